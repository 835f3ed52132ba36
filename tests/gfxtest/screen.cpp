// _gfxtest's stand-in for a display: Screen (a panel of a Target's format with
// a root Group placed by the display rotation, refreshed through the layer
// tree in pieces the way a bus display cuts them), Shape (a one-colour
// rectangle that answers the draw protocol, without draw_set_hidden), and the
// helpers set_top_left, top_left and readonly. Test infrastructure: pyrun only.
#include <algorithm>
#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/displayio/ColorConverter.h"
#include "tests/gfxtest/gfxtest.h"

namespace {

// Words of a bus display's standard pixel buffer.
constexpr uint32_t STANDARD_BUFFER_WORDS = 128;

struct gfxtest_screen_t {
    kr_obj_base_t base;
    kr_obj_t target;  // the Target whose record every fill uses
    kr_obj_t root;  // the root Group
    const _displayio_colorspace_t *cs;
    displayio_buffer_transform_t transform;  // the root's parent record
    displayio_area_t panel;  // the whole panel
    displayio_area_t frame_area;  // the panel widened to whole bytes (packed depths)
    uint8_t *frame;  // frame_area in the target's layout, unscanned
    uint32_t frame_bytes;
    bool general_path;
    bool full_refresh;
};

// --- pixel layout of an area ---------------------------------------------------------

uint32_t pixels_per_byte(const _displayio_colorspace_t *cs) { return cs->depth >= 8 ? 1 : 8u / cs->depth; }

// Bytes an area of w x h pixels takes in the target's layout.
uint32_t area_bytes(const _displayio_colorspace_t *cs, uint32_t w, uint32_t h) {
    if (cs->depth >= 8) {
        return w * h * ((cs->depth + 7) / 8);
    }
    uint32_t p = pixels_per_byte(cs);
    if (cs->pixels_in_byte_share_row) {
        return (w * h + p - 1) / p;
    }
    return w * ((h + p - 1) / p);
}

// Byte position and shift of pixel (c, r) of an area w wide, packed depths.
void packed_place(const _displayio_colorspace_t *cs, int32_t c, int32_t r, int32_t w, uint32_t *byte,
                  uint32_t *shift) {
    int32_t p = (int32_t)pixels_per_byte(cs);
    int32_t j = r * w + c;
    if (!cs->pixels_in_byte_share_row) {
        j = c * p + (r / p) * p * w + r % p;
    }
    int32_t s = (j % p) * cs->depth;
    if (cs->reverse_pixels_in_byte) {
        s = (p - 1) * cs->depth - s;
    }
    *byte = (uint32_t)(j / p);
    *shift = (uint32_t)s;
}

uint32_t read_pixel(const _displayio_colorspace_t *cs, const uint8_t *buf, int32_t c, int32_t r, int32_t w) {
    uint32_t i = (uint32_t)(r * w + c);
    switch (cs->depth) {
        case 32: { uint32_t v; std::memcpy(&v, buf + 4 * i, 4); return v; }
        case 24: return buf[3 * i] | buf[3 * i + 1] << 8 | (uint32_t)buf[3 * i + 2] << 16;
        case 16: { uint16_t v; std::memcpy(&v, buf + 2 * i, 2); return v; }
        case 8: return buf[i];
        default: break;
    }
    uint32_t byte, shift;
    packed_place(cs, c, r, w, &byte, &shift);
    return (buf[byte] >> shift) & ((1u << cs->depth) - 1);
}

void store_pixel(const _displayio_colorspace_t *cs, uint8_t *buf, int32_t c, int32_t r, int32_t w, uint32_t v) {
    uint32_t i = (uint32_t)(r * w + c);
    switch (cs->depth) {
        case 32: std::memcpy(buf + 4 * i, &v, 4); return;
        case 24: buf[3 * i] = (uint8_t)v; buf[3 * i + 1] = (uint8_t)(v >> 8); buf[3 * i + 2] = (uint8_t)(v >> 16); return;
        case 16: { uint16_t h = (uint16_t)v; std::memcpy(buf + 2 * i, &h, 2); return; }
        case 8: buf[i] = (uint8_t)v; return;
        default: break;
    }
    uint32_t byte, shift;
    packed_place(cs, c, r, w, &byte, &shift);
    uint8_t m = (uint8_t)(((1u << cs->depth) - 1) << shift);
    buf[byte] = (uint8_t)((buf[byte] & ~m) | ((v << shift) & m));
}

// --- refresh -------------------------------------------------------------------------

displayio_group_t *root_of(gfxtest_screen_t *self) { return (displayio_group_t *)KR_OBJ_TO_PTR(self->root); }

// The display core's clip: the overlap with the panel, widened to whole bytes
// below 8 bits along the axis whose pixels share a byte.
bool clip_area(const gfxtest_screen_t *self, const displayio_area_t *area, displayio_area_t *clipped) {
    if (!displayio_area_compute_overlap(&self->panel, area, clipped)) {
        return false;
    }
    const _displayio_colorspace_t *cs = self->cs;
    if (cs->depth >= 8) {
        return true;
    }
    int32_t ppb = (int32_t)pixels_per_byte(cs) * std::max<int32_t>(cs->bytes_per_cell, 1);
    int16_t *lo = cs->pixels_in_byte_share_row ? &clipped->x1 : &clipped->y1;
    int16_t *hi = cs->pixels_in_byte_share_row ? &clipped->x2 : &clipped->y2;
    *lo = (int16_t)(*lo / ppb * ppb);
    *hi = (int16_t)((*hi + ppb - 1) / ppb * ppb);
    return true;
}

// One piece: cleared mask and buffer (room for [capacity] pixels), the root's
// fill, then [sink] gets the buffer.
template <typename Sink>
void fill_piece(gfxtest_screen_t *self, const displayio_area_t *piece, uint32_t *buffer, uint32_t *mask,
                uint32_t capacity, Sink sink) {
    std::memset(buffer, 0, (capacity + 2) * 4);
    std::memset(mask, 0, (capacity / 32 + 1) * 4);
    bool saved = displayio_tilegrid_force_general_path;
    displayio_tilegrid_force_general_path = self->general_path;
    displayio_group_fill_area(root_of(self), self->cs, piece, mask, buffer);
    displayio_tilegrid_force_general_path = saved;
    sink(piece, (const uint8_t *)buffer);
}

// Cuts a clipped area into the pieces a bus display renders at a time: a
// 128-word buffer, or one row (column strips on transposed panels) when the
// area does not fit it.
template <typename Sink>
void render_area(gfxtest_screen_t *self, const displayio_area_t *area, Sink sink) {
    displayio_area_t clipped;
    if (!clip_area(self, area, &clipped)) {
        return;
    }
    const _displayio_colorspace_t *cs = self->cs;
    uint32_t rows = displayio_area_height(&clipped), cols = displayio_area_width(&clipped);
    uint32_t pixels_per_word = 32u / cs->depth;
    if (pixels_per_word == 0) {
        pixels_per_word = 1;
    }
    if (displayio_area_size(&clipped) > STANDARD_BUFFER_WORDS * pixels_per_word) {
        uint32_t buffer_pixels = pixels_per_word * STANDARD_BUFFER_WORDS;
        if (self->transform.transpose_xy && cs->depth >= 8) {
            rows = std::min(rows, buffer_pixels);
            cols = buffer_pixels / rows;
        } else {
            rows = std::max<uint32_t>(buffer_pixels / cols, 1);
            if (cs->depth < 8 && !cs->pixels_in_byte_share_row) {
                uint32_t p = pixels_per_byte(cs);
                rows = std::max(rows / p * p, p);
            }
        }
    }
    // Every piece fits rows x cols pixels; room for every depth's layout. On
    // the stack, as a display's refresh keeps them.
    uint32_t capacity = rows * cols;
    auto *buffer = (uint32_t *)__builtin_alloca((capacity + 2) * sizeof(uint32_t));
    auto *mask = (uint32_t *)__builtin_alloca((capacity / 32 + 1) * sizeof(uint32_t));
    for (int32_t x1 = clipped.x1; x1 < clipped.x2; x1 += (int32_t)cols) {
        for (int32_t y1 = clipped.y1; y1 < clipped.y2; y1 += (int32_t)rows) {
            displayio_area_t piece = {(int16_t)x1, (int16_t)y1,
                                      (int16_t)std::min<int32_t>(clipped.x2, x1 + (int32_t)cols),
                                      (int16_t)std::min<int32_t>(clipped.y2, y1 + (int32_t)rows), nullptr};
            fill_piece(self, &piece, buffer, mask, capacity, sink);
        }
    }
}

// Copies a piece's pixels into a frame laid out over frame_area.
void copy_into(const gfxtest_screen_t *self, uint8_t *frame, const displayio_area_t *piece, const uint8_t *buffer) {
    int32_t pw = displayio_area_width(piece), fw = displayio_area_width(&self->frame_area);
    if (self->cs->depth >= 8) {
        // Whole bytes per pixel: the piece's rows are runs of the frame's rows.
        int32_t bytes = (self->cs->depth + 7) / 8;
        for (int32_t y = piece->y1; y < piece->y2; y++) {
            std::memcpy(frame + ((y - self->frame_area.y1) * fw + (piece->x1 - self->frame_area.x1)) * bytes,
                        buffer + (y - piece->y1) * pw * bytes, (size_t)pw * bytes);
        }
        return;
    }
    for (int32_t y = piece->y1; y < piece->y2; y++) {
        for (int32_t x = piece->x1; x < piece->x2; x++) {
            uint32_t v = read_pixel(self->cs, buffer, x - piece->x1, y - piece->y1, pw);
            store_pixel(self->cs, frame, x - self->frame_area.x1, y - self->frame_area.y1, fw, v);
        }
    }
}

kr_obj_t area_tuple(const displayio_area_t *a) {
    kr_obj_t items[4] = {KR_OBJ_NEW_SMALL_INT(a->x1), KR_OBJ_NEW_SMALL_INT(a->y1), KR_OBJ_NEW_SMALL_INT(a->x2),
                         KR_OBJ_NEW_SMALL_INT(a->y2)};
    return kr_obj_new_tuple(4, items);
}

gfxtest_screen_t *to_screen(kr_obj_t o) { return (gfxtest_screen_t *)KR_OBJ_TO_PTR(o); }

// refresh(full=False): collects the tree's areas (or takes the whole panel),
// draws them into the frame and finishes the refresh; the collected areas.
kr_obj_t screen_refresh(size_t n_args, const kr_obj_t *args) {
    gfxtest_screen_t *self = to_screen(args[0]);
    bool full = self->full_refresh || (n_args > 1 && kr_obj_is_true(args[1]));
    displayio_area_t whole = self->panel;
    whole.next = nullptr;
    const displayio_area_t *areas = full ? &whole : displayio_group_get_refresh_areas(root_of(self), nullptr);
    kr_obj_t drawn = kr_obj_new_list(0, nullptr);
    for (const displayio_area_t *a = areas; a != nullptr; a = a->next) {
        kr_obj_list_append(drawn, area_tuple(a));
        render_area(self, a, [self](const displayio_area_t *piece, const uint8_t *buffer) {
            copy_into(self, self->frame, piece, buffer);
        });
    }
    displayio_group_finish_refresh(root_of(self));
    self->full_refresh = false;
    return drawn;
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(screen_refresh_obj, 1, 2, screen_refresh);

// collect(): the areas the next refresh would draw, collected without drawing
// or finishing (for timing the collection; the change marks stay).
kr_obj_t screen_collect(kr_obj_t self_in) {
    gfxtest_screen_t *self = to_screen(self_in);
    kr_obj_t areas = kr_obj_new_list(0, nullptr);
    for (const displayio_area_t *a = displayio_group_get_refresh_areas(root_of(self), nullptr); a != nullptr;
         a = a->next) {
        kr_obj_list_append(areas, area_tuple(a));
    }
    return areas;
}
KR_DEFINE_CONST_FUN_OBJ_1(screen_collect_obj, screen_collect);

kr_obj_t screen_frame(kr_obj_t self_in) {
    gfxtest_screen_t *self = to_screen(self_in);
    return kr_obj_new_bytes(self->frame, self->frame_bytes);
}
KR_DEFINE_CONST_FUN_OBJ_1(screen_frame_obj, screen_frame);

// render_full(): the whole panel drawn afresh into a new frame; the layers'
// change records are left as they are.
kr_obj_t screen_render_full(kr_obj_t self_in) {
    gfxtest_screen_t *self = to_screen(self_in);
    auto *frame = (uint8_t *)m_malloc_without_collect(self->frame_bytes);
    std::memset(frame, 0, self->frame_bytes);
    render_area(self, &self->panel, [self, frame](const displayio_area_t *piece, const uint8_t *buffer) {
        copy_into(self, frame, piece, buffer);
    });
    kr_obj_t result = kr_obj_new_bytes(frame, self->frame_bytes);
    m_free(frame);
    return result;
}
KR_DEFINE_CONST_FUN_OBJ_1(screen_render_full_obj, screen_render_full);

// fill(x1, y1, x2, y2, mask=None): one root fill of that piece over a cleared
// buffer and the given mask words; (buffer bytes, mask words, covered).
kr_obj_t screen_fill(size_t n_args, const kr_obj_t *args) {
    gfxtest_screen_t *self = to_screen(args[0]);
    displayio_area_t piece = {(int16_t)kr_obj_get_int(args[1]), (int16_t)kr_obj_get_int(args[2]),
                              (int16_t)kr_obj_get_int(args[3]), (int16_t)kr_obj_get_int(args[4]), nullptr};
    uint32_t pixels = displayio_area_size(&piece);
    if (displayio_area_empty(&piece) || piece.x2 < piece.x1 || piece.y2 < piece.y1 || pixels > 32768) {
        kr_raise_ValueError(KR_ERROR_TEXT("piece must be a non-empty area of at most 32768 pixels"));
    }
    size_t mask_words = pixels / 32 + 1;
    uint32_t *mask = m_new(uint32_t, mask_words);
    std::memset(mask, 0, mask_words * 4);
    if (n_args > 5 && args[5] != kr_const_none) {
        size_t len;
        kr_obj_t *items;
        kr_obj_get_array(args[5], &len, &items);
        for (size_t i = 0; i < len && i < mask_words; i++) {
            mask[i] = (uint32_t)kr_obj_get_int_truncated(items[i]);
        }
    }
    size_t words = pixels + 2;
    uint32_t *buffer = m_new(uint32_t, words);
    std::memset(buffer, 0, words * 4);
    bool saved = displayio_tilegrid_force_general_path;
    displayio_tilegrid_force_general_path = self->general_path;
    bool covered = displayio_group_fill_area(root_of(self), self->cs, &piece, mask, buffer);
    displayio_tilegrid_force_general_path = saved;
    kr_obj_t mask_list = kr_obj_new_list(mask_words, nullptr);
    for (size_t i = 0; i < mask_words; i++) {
        ((kr_obj_list_t *)KR_OBJ_TO_PTR(mask_list))->items[i] = kr_obj_new_int_from_uint(mask[i]);
    }
    kr_obj_t items[3] = {
        kr_obj_new_bytes((const uint8_t *)buffer,
                         area_bytes(self->cs, displayio_area_width(&piece), displayio_area_height(&piece))),
        mask_list, kr_obj_new_bool(covered)};
    m_free(buffer);
    m_free(mask);
    return kr_obj_new_tuple(3, items);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(screen_fill_obj, 5, 6, screen_fill);

void screen_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    gfxtest_screen_t *self = to_screen(self_in);
    if (dest[0] != KR_OBJ_NULL) {
        return;  // read-only attributes
    }
    if (attr == KR_QSTR_root) {
        dest[0] = self->root;
    } else if (attr == KR_QSTR_general_path) {
        dest[0] = kr_obj_new_bool(self->general_path);
    } else {
        dest[1] = KR_OBJ_MARKER;  // go on to the locals table
    }
}

// The display core's record for a rotation of the logical w x h display.
void set_rotation(gfxtest_screen_t *self, int32_t rotation, uint16_t width, uint16_t height) {
    displayio_buffer_transform_t *t = &self->transform;
    *t = {0, 0, 1, 1, 1, 0, 0, false, false, false};
    rotation %= 360;
    if (rotation < 0) {
        rotation += 360;
    }
    if (rotation == 180) {
        t->mirror_x = t->mirror_y = true;
    } else if (rotation == 270) {
        t->transpose_xy = t->mirror_y = true;
    } else if (rotation != 0) {
        t->transpose_xy = t->mirror_x = true;
    }
    self->panel = {0, 0, (int16_t)(t->transpose_xy ? height : width), (int16_t)(t->transpose_xy ? width : height),
                   nullptr};
    if (t->mirror_x) {
        t->x = (uint16_t)self->panel.x2;
        t->dx = -1;
    }
    if (t->mirror_y) {
        t->y = (uint16_t)self->panel.y2;
        t->dy = -1;
    }
}

// Screen(width, height, target, rotation=0, general_path=False).
kr_obj_t screen_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    enum { ARG_width, ARG_height, ARG_target, ARG_rotation, ARG_general_path };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_width, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_height, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_target, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_rotation, KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_general_path, KR_ARG_BOOL, {.u_bool = false}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    uint16_t width = (uint16_t)kr_arg_validate_int_range(vals[ARG_width].u_int, 1, 2048, KR_QSTR_width);
    uint16_t height = (uint16_t)kr_arg_validate_int_range(vals[ARG_height].u_int, 1, 2048, KR_QSTR_height);
    const _displayio_colorspace_t *cs = gfxtest_target_colorspace(vals[ARG_target].u_obj);
    if (cs->depth == 0 || (cs->depth > 8 && cs->depth != 16 && cs->depth != 24 && cs->depth != 32)) {
        kr_raise_ValueError(KR_ERROR_TEXT("unsupported target depth"));
    }
    auto *self = kr_obj_malloc(gfxtest_screen_t, type);
    self->target = vals[ARG_target].u_obj;
    self->cs = cs;
    self->general_path = vals[ARG_general_path].u_bool;
    set_rotation(self, vals[ARG_rotation].u_int, width, height);
    clip_area(self, &self->panel, &self->frame_area);
    self->frame_area.x1 = 0;
    self->frame_area.y1 = 0;
    self->frame_bytes = area_bytes(cs, displayio_area_width(&self->frame_area), displayio_area_height(&self->frame_area));
    self->frame = (uint8_t *)m_malloc_without_collect(self->frame_bytes);
    std::memset(self->frame, 0, self->frame_bytes);
    // The root as a display core attaches it: placed, claimed and shown.
    auto *root = (displayio_group_t *)kr_obj_malloc_helper(sizeof(displayio_group_t), &displayio_group_type);
    common_hal_displayio_group_construct(root, 1, 0, 0);
    displayio_group_update_transform(root, &self->transform);
    root->in_group = true;
    displayio_group_set_hidden_by_parent(root, false);
    self->root = KR_OBJ_FROM_PTR(root);
    self->full_refresh = true;
    return KR_OBJ_FROM_PTR(self);
}

const kr_rom_map_elem_t screen_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_refresh), KR_ROM_PTR(&screen_refresh_obj)},
    {KR_ROM_QSTR(KR_QSTR_frame), KR_ROM_PTR(&screen_frame_obj)},
    {KR_ROM_QSTR(KR_QSTR_fill), KR_ROM_PTR(&screen_fill_obj)},
    {KR_ROM_QSTR(KR_QSTR_render_full), KR_ROM_PTR(&screen_render_full_obj)},
    {KR_ROM_QSTR(KR_QSTR_collect), KR_ROM_PTR(&screen_collect_obj)},
};
KR_DEFINE_CONST_DICT(screen_locals_dict, screen_locals_table);

// --- Shape -----------------------------------------------------------------------------

struct gfxtest_shape_t {
    kr_obj_base_t base;
    const displayio_buffer_transform_t *transform;  // null_transform when detached
    int16_t x, y;
    uint16_t width, height;
    uint32_t color;  // 0xRRGGBB
    displayio_area_t current_area;
    displayio_area_t ephemeral_dirty_area;  // areas left since the last refresh (empty: x1 == x2)
    kr_obj_t fills;  // None, or a list that records every fill's area as (x1, y1, x2, y2)
    bool dirty;
    bool in_group;
};

gfxtest_shape_t *to_shape(kr_obj_t o) { return (gfxtest_shape_t *)KR_OBJ_TO_PTR(o); }

void shape_compute_area(gfxtest_shape_t *self, displayio_area_t *out) {
    const displayio_buffer_transform_t *t = self->transform;
    int32_t ax = self->x, ay = self->y, aw = self->width, ah = self->height;
    if (t->transpose_xy) {
        std::swap(ax, ay);
        std::swap(aw, ah);
    }
    int32_t x1 = (int16_t)t->x + t->dx * ax, x2 = (int16_t)t->x + t->dx * (ax + aw);
    int32_t y1 = (int16_t)t->y + t->dy * ay, y2 = (int16_t)t->y + t->dy * (ay + ah);
    out->x1 = (int16_t)std::min(x1, x2);
    out->x2 = (int16_t)std::max(x1, x2);
    out->y1 = (int16_t)std::min(y1, y2);
    out->y2 = (int16_t)std::max(y1, y2);
}

void shape_set_dirty(kr_obj_t self_in) {
    gfxtest_shape_t *self = to_shape(self_in);
    displayio_area_t area = {0, 0, 0, 0, nullptr};
    shape_compute_area(self, &area);
    if (!displayio_area_equal(&area, &self->current_area)) {
        displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, &self->ephemeral_dirty_area);
        displayio_area_copy(&area, &self->current_area);
    }
    self->dirty = true;
}

bool shape_fill_area(kr_obj_t self_in, const _displayio_colorspace_t *cs, const displayio_area_t *area,
                     uint32_t *mask, uint32_t *buffer) {
    gfxtest_shape_t *self = to_shape(self_in);
    if (self->fills != kr_const_none) {
        kr_obj_list_append(self->fills, area_tuple(area));
    }
    displayio_area_t overlap;
    if (!displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    displayio_input_pixel_t in = {self->color, 0, 0, 0, 0, 0};
    displayio_output_pixel_t out = {0, true};
    displayio_convert_color(cs, false, &in, &out);
    int32_t w = displayio_area_width(area);
    for (int32_t y = overlap.y1; y < overlap.y2; y++) {
        for (int32_t x = overlap.x1; x < overlap.x2; x++) {
            int32_t i = (y - area->y1) * w + (x - area->x1);
            if (!displayio_mask_test(mask, i) && out.opaque) {
                displayio_mask_set(mask, i);
                displayio_write_pixel(cs, buffer, i, out.pixel, w);
            }
        }
    }
    return out.opaque && displayio_area_equal(&overlap, area);
}

bool shape_get_dirty_area(kr_obj_t self_in, displayio_area_t *out) {
    gfxtest_shape_t *self = to_shape(self_in);
    displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, out);
    return true;
}

void shape_update_transform(kr_obj_t self_in, const displayio_buffer_transform_t *transform) {
    to_shape(self_in)->transform = transform != nullptr ? transform : &null_transform;
    shape_set_dirty(self_in);
}

void shape_finish_refresh(kr_obj_t self_in) {
    gfxtest_shape_t *self = to_shape(self_in);
    self->ephemeral_dirty_area.x1 = self->ephemeral_dirty_area.x2 = 0;
    self->dirty = false;
}

displayio_area_t *shape_get_refresh_areas(kr_obj_t self_in, displayio_area_t *tail) {
    gfxtest_shape_t *self = to_shape(self_in);
    if (!self->dirty) {
        return tail;
    }
    if (!displayio_area_empty(&self->ephemeral_dirty_area)) {
        self->ephemeral_dirty_area.next = tail;
        tail = &self->ephemeral_dirty_area;
    }
    self->current_area.next = tail;
    return &self->current_area;
}

bool shape_set_in_group(kr_obj_t self_in, bool in_group) {
    gfxtest_shape_t *self = to_shape(self_in);
    bool was = self->in_group;
    self->in_group = in_group;
    return was;
}

kr_obj_t shape_protocol_self(kr_obj_t layer) { return layer; }

const vectorio_draw_protocol_impl_t shape_draw_impl = {
    shape_fill_area,         shape_get_dirty_area, shape_update_transform, shape_finish_refresh,
    shape_get_refresh_areas, shape_set_dirty,      nullptr,                shape_set_in_group,
};

// Shape(x, y, width, height, color).
kr_obj_t shape_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 5, 5, false);
    auto *self = kr_obj_malloc(gfxtest_shape_t, type);
    self->transform = &null_transform;
    self->x = (int16_t)kr_obj_get_int(args[0]);
    self->y = (int16_t)kr_obj_get_int(args[1]);
    self->width = (uint16_t)kr_obj_get_int(args[2]);
    self->height = (uint16_t)kr_obj_get_int(args[3]);
    self->color = (uint32_t)kr_obj_get_int(args[4]) & 0xFFFFFF;
    self->fills = kr_const_none;
    shape_compute_area(self, &self->current_area);
    return KR_OBJ_FROM_PTR(self);
}

// x and y are readable and writable; a new position marks the shape dirty.
// fills is None or a list (assign [] to record the area of every fill).
void shape_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    gfxtest_shape_t *self = to_shape(self_in);
    if (attr == KR_QSTR_fills) {
        if (dest[0] == KR_OBJ_NULL) {
            dest[0] = self->fills;
        } else if (dest[1] != KR_OBJ_NULL) {
            self->fills = kr_arg_validate_type_or_none(dest[1], &kr_type_list, KR_QSTR_fills);
            dest[0] = KR_OBJ_NULL;
        }
        return;
    }
    int16_t *field = attr == KR_QSTR_x ? &self->x : attr == KR_QSTR_y ? &self->y : nullptr;
    if (field == nullptr) {
        return;
    }
    if (dest[0] == KR_OBJ_NULL) {
        dest[0] = KR_OBJ_NEW_SMALL_INT(*field);
    } else if (dest[1] != KR_OBJ_NULL) {
        *field = (int16_t)kr_obj_get_int(dest[1]);
        shape_set_dirty(self_in);
        dest[0] = KR_OBJ_NULL;
    }
}

}  // namespace

const vectorio_draw_protocol_t gfxtest_shape_draw_protocol = {KR_QSTR_protocol_draw, shape_protocol_self,
                                                              &shape_draw_impl};

KR_DEFINE_CONST_OBJ_TYPE(gfxtest_screen_type, KR_QSTR_Screen, 0, KR_SLOT(make_new, screen_make_new),
                         KR_SLOT(attr, screen_attr), KR_SLOT(locals_dict, (kr_obj_dict_t *)&screen_locals_dict));
KR_DEFINE_CONST_OBJ_TYPE(gfxtest_shape_type, KR_QSTR_Shape, 0, KR_SLOT(make_new, shape_make_new),
                         KR_SLOT(attr, shape_attr), KR_SLOT(protocol, &gfxtest_shape_draw_protocol));

// set_top_left(grid, x, y): the scroll origin, which has no Python face.
kr_obj_t gfxtest_set_top_left(kr_obj_t grid, kr_obj_t x, kr_obj_t y) {
    common_hal_displayio_tilegrid_set_top_left(native_tilegrid(grid), (uint16_t)kr_obj_get_int(x),
                                               (uint16_t)kr_obj_get_int(y));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_3(gfxtest_set_top_left_obj, gfxtest_set_top_left);

// top_left(grid): the scroll origin (top_left_x, top_left_y).
kr_obj_t gfxtest_top_left(kr_obj_t grid) {
    displayio_tilegrid_t *g = native_tilegrid(grid);
    kr_obj_t items[2] = {KR_OBJ_NEW_SMALL_INT(g->top_left_x), KR_OBJ_NEW_SMALL_INT(g->top_left_y)};
    return kr_obj_new_tuple(2, items);
}
KR_DEFINE_CONST_FUN_OBJ_1(gfxtest_top_left_obj, gfxtest_top_left);

// readonly(group): sets the read-only flag, as the splash group carries it.
kr_obj_t gfxtest_readonly(kr_obj_t group) {
    native_group(group)->readonly = true;
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(gfxtest_readonly_obj, gfxtest_readonly);
