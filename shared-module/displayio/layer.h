// The contract between a parent layer and its members: the placement record a
// parent hands down, the identity placement, and the draw protocol through
// which a Group reaches layers whose code lives elsewhere (the vector shapes).
// Mask and buffer layout of a fill: one mask bit per area pixel (bit i % 32 of
// word i / 32), pixels packed by the target's depth (see TileGrid.cpp).
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/area.h"

// Where a layer's local coordinates land on the display: local (u, v) lands at
// (x + a*dx, y + b*dy), (a, b) = (u, v), or (v, u) with transpose_xy. The steps
// carry direction and accumulated scale; scale 0 marks a record that is on no
// display. x and y are kept modulo 2^16 and read as signed.
struct displayio_buffer_transform_t {
    uint16_t x;
    uint16_t y;
    int8_t dx;
    int8_t dy;
    uint8_t scale;
    uint16_t width;  // unused, stays 0
    uint16_t height;  // unused, stays 0
    bool mirror_x;
    bool mirror_y;
    bool transpose_xy;
};

// The identity placement a layer uses while it has no parent record. Never written.
extern const displayio_buffer_transform_t null_transform;

// --- draw protocol -------------------------------------------------------------------
// Operations of a draw-protocol layer, called on its protocol self.
typedef bool draw_fill_area_fun(kr_obj_t self, const _displayio_colorspace_t *colorspace,
                                const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
typedef bool draw_get_dirty_area_fun(kr_obj_t self, displayio_area_t *out);
typedef void draw_update_transform_fun(kr_obj_t self, const displayio_buffer_transform_t *transform);
typedef void draw_finish_refresh_fun(kr_obj_t self);
typedef displayio_area_t *draw_get_refresh_areas_fun(kr_obj_t self, displayio_area_t *tail);
typedef void draw_set_dirty_fun(kr_obj_t self);
typedef void draw_set_hidden_fun(kr_obj_t self, bool hidden);
typedef bool draw_set_in_group_fun(kr_obj_t self, bool in_group);
typedef kr_obj_t draw_get_protocol_self_fun(kr_obj_t layer);

// Every slot must be present except draw_set_hidden; without it a parent marks
// the layer dirty (draw_set_dirty) where it would tell it its hidden state.
struct vectorio_draw_protocol_impl_t {
    draw_fill_area_fun *draw_fill_area;
    draw_get_dirty_area_fun *draw_get_dirty_area;
    draw_update_transform_fun *draw_update_transform;
    draw_finish_refresh_fun *draw_finish_refresh;
    draw_get_refresh_areas_fun *draw_get_refresh_areas;
    draw_set_dirty_fun *draw_set_dirty;
    draw_set_hidden_fun *draw_set_hidden;
    draw_set_in_group_fun *draw_set_in_group;
};

// The protocol slot record of a draw-protocol type: name is KR_QSTR_protocol_draw.
struct vectorio_draw_protocol_t {
    kr_proto_name_t name;
    draw_get_protocol_self_fun *draw_get_protocol_self;
    const vectorio_draw_protocol_impl_t *draw_protocol_impl;
};

// The draw protocol of [obj]'s type, or null when it has none. Inline: a
// Group asks it of its members for every piece of a refresh.
inline const vectorio_draw_protocol_t *displayio_draw_protocol(kr_obj_t obj) {
    if (!kr_obj_is_obj(obj)) {
        return nullptr;  // no value of another form has a protocol slot
    }
    const kr_obj_type_t *type = ((const kr_obj_base_t *)KR_OBJ_TO_PTR(obj))->type;
    if (!KR_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    auto *proto = (const vectorio_draw_protocol_t *)KR_OBJ_TYPE_GET_SLOT(type, protocol);
    return proto->name == KR_QSTR_protocol_draw ? proto : nullptr;
}

// --- mask and buffer ---------------------------------------------------------------------
inline bool displayio_mask_test(const uint32_t *mask, int32_t i) { return (mask[i >> 5] >> (i & 31)) & 1; }
inline void displayio_mask_set(uint32_t *mask, int32_t i) { mask[i >> 5] |= 1u << (i & 31); }
// True when a pixel of indexes [i0, i1) has its mask bit clear.
inline bool displayio_mask_any_clear(const uint32_t *mask, int32_t i0, int32_t i1) {
    while (i0 < i1) {
        uint32_t bit = i0 & 31;
        int32_t n = 32 - (int32_t)bit < i1 - i0 ? 32 - (int32_t)bit : i1 - i0;
        uint32_t bits = (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1) << bit;
        if (~mask[i0 >> 5] & bits) {
            return true;
        }
        i0 += n;
    }
    return false;
}
// Claims the pixels of indexes [i0, i1) whose mask bit is clear: sets their
// bits and calls [span](i, n) for each stretch of n of them from index i on,
// in increasing order. The mask is read and written a word at a time.
template <typename Span>
void displayio_mask_claim(uint32_t *mask, int32_t i0, int32_t i1, Span span) {
    while (i0 < i1) {
        uint32_t bit = i0 & 31;
        int32_t n = 32 - (int32_t)bit < i1 - i0 ? 32 - (int32_t)bit : i1 - i0;
        uint32_t bits = (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1) << bit;
        uint32_t *word = &mask[i0 >> 5];
        uint32_t clear = ~*word & bits;
        *word |= clear;
        int32_t base = i0 - (int32_t)bit;
        while (clear != 0) {
            int first = __builtin_ctz(clear);
            uint32_t from_first = clear >> first;
            int len = from_first == 0xFFFFFFFFu ? 32 : __builtin_ctz(~from_first);
            span(base + first, len);
            clear &= len == 32 ? 0 : ~(((1u << len) - 1) << first);
        }
        i0 += n;
    }
}
// Stores vals[k] into dst[k] for each k of [0, 32) whose bit of [take] is set
// and keeps the other elements (T: a 16- or 32-bit pixel element; all 32 of
// dst must exist), a 16-byte vector at a time: a pixel loop without a branch
// per pixel for mask words that are partly drawn.
template <typename T>
inline void displayio_select_store(T *dst, uint32_t take, const T *vals) {
    constexpr int LANES = 16 / sizeof(T);
    typedef T lanes_t __attribute__((vector_size(16)));
    lanes_t bit_of_lane;
    for (int k = 0; k < LANES; k++) {
        bit_of_lane[k] = (T)(1u << k);
    }
    for (int q = 0; q < 32; q += LANES) {
        const T lane_bits = (T)((take >> q) & ((1u << LANES) - 1));
        lanes_t bits = (lanes_t){} + lane_bits;  // the word's bits for these lanes, in every lane
        lanes_t chosen = (lanes_t)((bits & bit_of_lane) != 0);
        lanes_t old, val;
        __builtin_memcpy(&old, dst + q, sizeof old);
        __builtin_memcpy(&val, vals + q, sizeof val);
        lanes_t out = (val & chosen) | (old & ~chosen);
        __builtin_memcpy(dst + q, &out, sizeof out);
    }
}
// Stores [value] as pixel [index] of an area [area_width] pixels wide in the
// target's format: 32, 24 (low three bytes, least significant first), 16 and
// 8 bits whole; depths 1-7 OR'd into bytes of 8/depth pixels (vertically
// adjacent ones unless pixels_in_byte_share_row; first pixel in the low bits
// unless reverse_pixels_in_byte). Other depths store nothing.
void displayio_write_pixel(const _displayio_colorspace_t *colorspace, uint32_t *buffer, int32_t index, uint32_t value,
                           int32_t area_width);
