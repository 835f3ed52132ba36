// A vector shape as a layer: placement under the Group's transform, the dirty
// bookkeeping between refreshes and the pixel fill through the shape's shader.
// Coordinates follow the display's 16-bit arithmetic: sums wrap at 2^16.
#include "shared-module/vectorio/VectorShape.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"

void vectorio_set_on_dirty(vectorio_event_t *slot, vectorio_event_t event) {
    if (slot->obj != KR_OBJ_NULL) {
        kr_raise_TypeError(KR_ERROR_TEXT("can only have one parent"));
    }
    *slot = event;
}

namespace {

vectorio_vector_shape_t *native(kr_obj_t o) { return (vectorio_vector_shape_t *)KR_OBJ_TO_PTR(o); }

void short_bound_check(kr_int_t i, qstr name) { kr_arg_validate_int_range(i, -32768, 32767, name); }

void check_bounds_and_set_x(vectorio_vector_shape_t *self, kr_int_t x) {
    short_bound_check(x, KR_QSTR_x);
    self->x = (int16_t)x;
}

void check_bounds_and_set_y(vectorio_vector_shape_t *self, kr_int_t y) {
    short_bound_check(y, KR_QSTR_y);
    self->y = (int16_t)y;
}

void area_transpose(displayio_area_t *a) {
    int16_t t = a->x1;
    a->x1 = a->y1;
    a->y1 = t;
    t = a->x2;
    a->x2 = a->y2;
    a->y2 = t;
}

// The shape's bounding area placed on the display; a mirrored axis maps shape
// coordinate s to P - 1 - s about the unmirrored origin P.
void get_screen_area(vectorio_vector_shape_t *self, displayio_area_t *out) {
    self->ishape.get_area(self->ishape.shape, out);
    const displayio_buffer_transform_t *t = self->absolute_transform;
    int16_t X, Y;
    if (!t->transpose_xy) {
        X = (int16_t)(t->x + t->dx * self->x);
        Y = (int16_t)(t->y + t->dy * self->y);
        if (t->dx < 1) {
            X = (int16_t)(X - 1);
            out->x1 = (int16_t)(1 - out->x1);
            out->x2 = (int16_t)(1 - out->x2);
        }
        if (t->dy < 1) {
            Y = (int16_t)(Y - 1);
            out->y1 = (int16_t)(1 - out->y1);
            out->y2 = (int16_t)(1 - out->y2);
        }
    } else {
        X = (int16_t)(t->x + t->dx * self->y);
        Y = (int16_t)(t->y + t->dy * self->x);
        if (t->dx < 1) {
            X = (int16_t)(X - 1);
            out->y1 = (int16_t)(1 - out->y1);
            out->y2 = (int16_t)(1 - out->y2);
        }
        if (t->dy < 1) {
            Y = (int16_t)(Y - 1);
            out->x1 = (int16_t)(1 - out->x1);
            out->x2 = (int16_t)(1 - out->x2);
        }
        area_transpose(out);
    }
    displayio_area_canon(out);
    displayio_area_shift(out, X, Y);
}

}  // namespace

void screen_to_shape_coordinates(vectorio_vector_shape_t *self, uint16_t x, uint16_t y, int16_t *out_shape_x,
                                 int16_t *out_shape_y) {
    const displayio_buffer_transform_t *t = self->absolute_transform;
    int16_t sx, sy;
    if (!t->transpose_xy) {
        sx = (int16_t)(x - t->x - self->x * t->dx);
        sy = (int16_t)(y - t->y - self->y * t->dy);
        if (t->dx < 1) {
            sx = (int16_t)(-sx - 1);
        }
        if (t->dy < 1) {
            sy = (int16_t)(-sy - 1);
        }
    } else {
        sx = (int16_t)(y - t->y - self->x * t->dy);
        sy = (int16_t)(x - t->x - self->y * t->dx);
        if (t->dx < 1) {
            sy = (int16_t)(-sy - 1);
        }
        if (t->dy < 1) {
            sx = (int16_t)(-sx - 1);
        }
    }
    *out_shape_x = sx;
    *out_shape_y = sy;
}

void common_hal_vectorio_vector_shape_construct(vectorio_vector_shape_t *self, vectorio_ishape_t ishape,
                                                kr_obj_t pixel_shader, int32_t x, int32_t y) {
    check_bounds_and_set_x(self, x);
    check_bounds_and_set_y(self, y);
    self->pixel_shader = pixel_shader;
    self->ishape = ishape;
    self->absolute_transform = &null_transform;
    self->ephemeral_dirty_area.x1 = self->ephemeral_dirty_area.x2;
    self->ephemeral_dirty_area.next = nullptr;
    self->current_area_dirty = true;
    get_screen_area(self, &self->current_area);
}

bool common_hal_vectorio_vector_shape_contains(vectorio_vector_shape_t *self, kr_int_t x, kr_int_t y) {
    short_bound_check(x, KR_QSTR_x);
    short_bound_check(y, KR_QSTR_y);
    int16_t sx, sy;
    screen_to_shape_coordinates(self, (uint16_t)x, (uint16_t)y, &sx, &sy);
    return self->ishape.get_pixel(self->ishape.shape, sx, sy) != 0;
}

kr_int_t common_hal_vectorio_vector_shape_get_x(vectorio_vector_shape_t *self) { return self->x; }
kr_int_t common_hal_vectorio_vector_shape_get_y(vectorio_vector_shape_t *self) { return self->y; }

void common_hal_vectorio_vector_shape_set_x(vectorio_vector_shape_t *self, kr_int_t x) {
    if (x == self->x) {
        return;
    }
    check_bounds_and_set_x(self, x);
    common_hal_vectorio_vector_shape_set_dirty(KR_OBJ_FROM_PTR(self));
}

void common_hal_vectorio_vector_shape_set_y(vectorio_vector_shape_t *self, kr_int_t y) {
    if (y == self->y) {
        return;
    }
    check_bounds_and_set_y(self, y);
    common_hal_vectorio_vector_shape_set_dirty(KR_OBJ_FROM_PTR(self));
}

kr_obj_t common_hal_vectorio_vector_shape_get_location(vectorio_vector_shape_t *self) {
    kr_obj_t items[2] = {kr_obj_new_int(self->x), kr_obj_new_int(self->y)};
    return kr_obj_new_tuple(2, items);
}

void common_hal_vectorio_vector_shape_set_location(vectorio_vector_shape_t *self, kr_obj_t xy) {
    // Only tuple-compatible objects have a length and items to read here.
    if (!kr_obj_is_tuple_compatible(xy)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be of type %q, not %q"), KR_QSTR_location, KR_QSTR_tuple,
                                kr_obj_get_type_qstr(xy));
    }
    size_t len;
    kr_obj_t *items;
    kr_obj_tuple_get(xy, &len, &items);
    kr_arg_validate_length(len, 2, KR_QSTR_location);
    kr_int_t x = kr_arg_validate_type_int(items[0], KR_QSTR_x);
    kr_int_t y = kr_arg_validate_type_int(items[1], KR_QSTR_y);
    bool changed = false;
    if (x != self->x) {
        check_bounds_and_set_x(self, x);
        changed = true;
    }
    if (y != self->y) {
        check_bounds_and_set_y(self, y);
        changed = true;
    }
    if (changed) {
        common_hal_vectorio_vector_shape_set_dirty(KR_OBJ_FROM_PTR(self));
    }
}

kr_int_t common_hal_vectorio_vector_shape_get_hidden(vectorio_vector_shape_t *self) { return self->hidden; }

void common_hal_vectorio_vector_shape_set_hidden(vectorio_vector_shape_t *self, bool hidden) {
    self->hidden = hidden;
    common_hal_vectorio_vector_shape_set_dirty(KR_OBJ_FROM_PTR(self));
}

kr_obj_t common_hal_vectorio_vector_shape_get_pixel_shader(vectorio_vector_shape_t *self) {
    return self->pixel_shader;
}

void common_hal_vectorio_vector_shape_set_pixel_shader(vectorio_vector_shape_t *self, kr_obj_t pixel_shader) {
    self->pixel_shader = pixel_shader;
    common_hal_vectorio_vector_shape_set_dirty(KR_OBJ_FROM_PTR(self));
}

void common_hal_vectorio_vector_shape_set_dirty(kr_obj_t vector_shape) {
    vectorio_vector_shape_t *self = native(vector_shape);
    displayio_area_t area = {0, 0, 0, 0, nullptr};
    get_screen_area(self, &area);
    if (!displayio_area_equal(&area, &self->current_area)) {
        displayio_area_union(&self->current_area, &self->ephemeral_dirty_area, &self->ephemeral_dirty_area);
        displayio_area_copy(&area, &self->current_area);
    }
    self->current_area_dirty = true;
}

// --- draw protocol -------------------------------------------------------------------------

bool vectorio_vector_shape_force_general_path = false;

namespace {

// What one fill call draws with, and what it has found so far.
struct fill_ctx_t {
    vectorio_vector_shape_t *self;
    const _displayio_colorspace_t *cs;
    const displayio_area_t *area;
    uint32_t *mask;
    uint32_t *buffer;
    int32_t linestride;
    kr_obj_t shader;
    bool is_palette;
    // Without dither noise a colour depends on the index alone: the last
    // conversion is reused while the index repeats.
    bool reuse;
    uint32_t last_v;  // 0: nothing converted yet (0 is never a colour)
    displayio_output_pixel_t last_out;
    bool full_coverage;
};

// The shader's colour of shape value [v] at display (x, y), shape (sx, sy);
// the shape coordinates feed the dither noise, so a dithered pattern moves
// with the shape.
displayio_output_pixel_t shade(fill_ctx_t &c, uint32_t v, int32_t x, int32_t y, int16_t sx, int16_t sy) {
    if (c.reuse && v == c.last_v) {
        return c.last_out;
    }
    displayio_input_pixel_t in = {v - 1, (uint16_t)x, (uint16_t)y, 0, (uint16_t)sx, (uint16_t)sy};
    displayio_output_pixel_t out = {0, true};
    if (c.is_palette) {
        displayio_palette_get_color((displayio_palette_t *)KR_OBJ_TO_PTR(c.shader), c.cs, &in, &out);
    } else {
        displayio_colorconverter_convert((displayio_colorconverter_t *)KR_OBJ_TO_PTR(c.shader), c.cs, &in, &out);
    }
    c.last_v = v;
    c.last_out = out;
    return out;
}

// A drawn pixel: its mask bit is set and its value written, also when the
// shader gave no colour (the value it left, 0).
inline void store(fill_ctx_t &c, int32_t i, const displayio_output_pixel_t &out) {
    if (!out.opaque) {
        c.full_coverage = false;
    }
    switch (c.cs->depth) {
        case 16: ((uint16_t *)c.buffer)[i] = (uint16_t)out.pixel; break;
        case 32: c.buffer[i] = out.pixel; break;
        default: displayio_write_pixel(c.cs, c.buffer, i, out.pixel, c.linestride); break;
    }
}

// Along a display row the shape coordinate that follows x moves by one pixel:
// sx without transposition, sy with it, backwards when mirrored.
int16_t row_step(const vectorio_vector_shape_t *self) { return self->absolute_transform->dx < 1 ? -1 : 1; }

// Display row y from x1 to x2 (exclusive), pixel by pixel through get_pixel.
void fill_row_pixels(fill_ctx_t &c, int32_t y, int32_t x1, int32_t x2) {
    vectorio_vector_shape_t *self = c.self;
    const displayio_buffer_transform_t *t = self->absolute_transform;
    int16_t step = row_step(self);
    int16_t sx, sy;
    screen_to_shape_coordinates(self, (uint16_t)x1, (uint16_t)y, &sx, &sy);
    uint16_t i = (uint16_t)((y - c.area->y1) * c.linestride + (x1 - c.area->x1));
    for (int32_t x = x1; x < x2; x++, i++, t->transpose_xy ? (sy = (int16_t)(sy + step)) : (sx = (int16_t)(sx + step))) {
        if (displayio_mask_test(c.mask, i)) {
            continue;
        }
        uint32_t v = self->ishape.get_pixel(self->ishape.shape, sx, sy);
        if (v == 0) {
            c.full_coverage = false;
            continue;
        }
        displayio_mask_set(c.mask, i);
        store(c, i, shade(c, v, x, y, sx, sy));
    }
}

// One colour for the undrawn pixels of indexes [i0, i1) (T: the target's 16-
// or 32-bit element), their mask bits set; the elements of each mask word
// that lies below [limit] (the area's pixel count, the buffer's end) are
// stored without a branch per pixel. True when it drew any.
template <typename T>
bool claim_fill(uint32_t *mask, T *buffer, int32_t i0, int32_t i1, int32_t limit, T value) {
    bool any = false;
    T values[32];
    std::fill_n(values, 32, value);
    while (i0 < i1) {
        uint32_t bit = i0 & 31;
        int32_t n = std::min<int32_t>(32 - (int32_t)bit, i1 - i0);
        uint32_t *word = &mask[i0 >> 5];
        uint32_t clear = ~*word & (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1) << bit);
        *word |= clear;
        any |= clear != 0;
        T *dst = buffer + (i0 - (int32_t)bit);
        if (clear == 0xFFFFFFFFu) {
            for (int k = 0; k < 32; k++) {
                dst[k] = value;
            }
        } else if (clear != 0 && i0 - (int32_t)bit + 32 <= limit) {
            displayio_select_store(dst, clear, values);
        } else {
            for (; clear != 0; clear &= clear - 1) {
                dst[__builtin_ctz(clear)] = value;
            }
        }
        i0 += n;
    }
    return any;
}

// Display row y from x1 to x2 (exclusive) through the shape's runs on the
// line of shape coordinates it crosses: the same pixels get_pixel covers,
// drawn a stretch of undrawn pixels at a time. False when the line cannot be
// answered so (its coordinates wrap at 16 bits, or it has too many runs).
bool fill_row_runs(fill_ctx_t &c, int32_t y, int32_t x1, int32_t x2) {
    vectorio_vector_shape_t *self = c.self;
    bool along_x = !self->absolute_transform->transpose_xy;
    int32_t step = row_step(self);
    int16_t sx, sy;
    screen_to_shape_coordinates(self, (uint16_t)x1, (uint16_t)y, &sx, &sy);
    int32_t s0 = along_x ? sx : sy;  // the moving coordinate at x1, unwrapped from here on
    int16_t fixed = along_x ? sy : sx;
    int32_t s_last = s0 + step * (x2 - 1 - x1);
    int32_t lo = std::min(s0, s_last), hi = std::max(s0, s_last);
    // A guard: the overlap of a screen area never reaches such a row, since a
    // screen area with one edge wrapped at 16 bits comes out inverted and
    // meets nothing, and one with both wrapped is shifted whole.
    if (lo < INT16_MIN || hi > INT16_MAX) {
        return false;
    }
    vectorio_run_t runs[VECTORIO_MAX_RUNS];
    uint32_t count;
    uint32_t v = self->ishape.get_runs(self->ishape.shape, along_x, fixed, (int16_t)lo, (int16_t)hi, runs, &count);
    if (count == VECTORIO_TOO_MANY_RUNS) {
        return false;
    }
    int32_t row = (y - c.area->y1) * c.linestride - c.area->x1;  // index of display x is row + x
    int32_t gap_from = x1;
    for (uint32_t k = 0; k < count; k++) {
        // Runs ascend in shape coordinates; a mirrored row meets them backwards.
        const vectorio_run_t &r = runs[step > 0 ? k : count - 1 - k];
        int32_t xa = step > 0 ? x1 + (r.start - s0) : x1 + (s0 - (r.end - 1));
        int32_t xb = xa + (r.end - r.start);
        if (displayio_mask_any_clear(c.mask, row + gap_from, row + xa)) {
            c.full_coverage = false;
        }
        auto at = [&](int32_t j) {
            int32_t x = j - row;
            int16_t s = (int16_t)(s0 + step * (x - x1));
            return shade(c, v, x, y, along_x ? s : fixed, along_x ? fixed : s);
        };
        if (c.reuse && (c.cs->depth == 16 || c.cs->depth == 32)) {
            // One colour for the run, converted once the run has a pixel to draw.
            if (v != c.last_v && !displayio_mask_any_clear(c.mask, row + xa, row + xb)) {
                gap_from = xb;
                continue;
            }
            displayio_output_pixel_t out = at(row + xa);
            int32_t limit = (int32_t)displayio_area_size(c.area);
            bool drew = c.cs->depth == 16 ? claim_fill(c.mask, (uint16_t *)c.buffer, row + xa, row + xb, limit,
                                                       (uint16_t)out.pixel)
                                          : claim_fill(c.mask, c.buffer, row + xa, row + xb, limit, out.pixel);
            if (drew && !out.opaque) {
                c.full_coverage = false;
            }
        } else {
            displayio_mask_claim(c.mask, row + xa, row + xb, [&](int32_t i, int32_t n) {
                for (int32_t j = i; j < i + n; j++) {
                    store(c, j, at(j));
                }
            });
        }
        gap_from = xb;
    }
    if (displayio_mask_any_clear(c.mask, row + gap_from, row + x2)) {
        c.full_coverage = false;
    }
    return true;
}

// The fill of a visible shape whose area may meet [area]; out of line, as a
// Group asks every member of every piece and most pieces miss most shapes.
[[gnu::noinline]] bool fill_overlap(vectorio_vector_shape_t *self, const _displayio_colorspace_t *colorspace,
                                    const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    displayio_area_t overlap;
    if (!displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    kr_obj_t shader = self->pixel_shader;
    bool is_palette = kr_obj_is_type(shader, &displayio_palette_type);
    bool shader_dither = is_palette ? ((displayio_palette_t *)KR_OBJ_TO_PTR(shader))->dither
                                    : ((displayio_colorconverter_t *)KR_OBJ_TO_PTR(shader))->dither;
    fill_ctx_t c = {self, colorspace, area, mask, buffer, displayio_area_width(area), shader, is_palette,
                    !colorspace->dither && !shader_dither, 0, {0, true}, displayio_area_equal(&overlap, area)};
    bool runs = !vectorio_vector_shape_force_general_path && self->ishape.get_runs != nullptr;
    for (int32_t y = overlap.y1; y < overlap.y2; y++) {
        if (!runs || !fill_row_runs(c, y, overlap.x1, overlap.x2)) {
            fill_row_pixels(c, y, overlap.x1, overlap.x2);
        }
    }
    return c.full_coverage;
}

}  // namespace

bool vectorio_vector_shape_fill_area(kr_obj_t self_in, const _displayio_colorspace_t *colorspace,
                                     const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    vectorio_vector_shape_t *self = native(self_in);
    const displayio_area_t *a = &self->current_area;
    // Most pieces are rows of the display that most shapes miss: rows first,
    // as a test that only passes areas that may meet (the overlap decides).
    if (self->hidden || area->y2 <= a->y1 || a->y2 <= area->y1) {
        return false;
    }
    return fill_overlap(self, colorspace, area, mask, buffer);
}

bool vectorio_vector_shape_get_dirty_area(kr_obj_t self_in, displayio_area_t *out_area) {
    vectorio_vector_shape_t *self = native(self_in);
    displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, out_area);
    return true;
}

void vectorio_vector_shape_update_transform(kr_obj_t self_in, const displayio_buffer_transform_t *group_transform) {
    vectorio_vector_shape_t *self = native(self_in);
    self->absolute_transform = group_transform != nullptr ? group_transform : &null_transform;
    common_hal_vectorio_vector_shape_set_dirty(self_in);
}

void vectorio_vector_shape_finish_refresh(kr_obj_t self_in) {
    vectorio_vector_shape_t *self = native(self_in);
    if (displayio_area_empty(&self->ephemeral_dirty_area) && !self->current_area_dirty) {
        return;
    }
    self->ephemeral_dirty_area.x1 = self->ephemeral_dirty_area.x2;
    self->ephemeral_dirty_area.next = nullptr;
    self->current_area.next = nullptr;
    self->current_area_dirty = false;
    if (kr_obj_is_type(self->pixel_shader, &displayio_palette_type)) {
        displayio_palette_finish_refresh((displayio_palette_t *)KR_OBJ_TO_PTR(self->pixel_shader));
    } else if (kr_obj_is_type(self->pixel_shader, &displayio_colorconverter_type)) {
        displayio_colorconverter_finish_refresh((displayio_colorconverter_t *)KR_OBJ_TO_PTR(self->pixel_shader));
    }
}

displayio_area_t *vectorio_vector_shape_get_refresh_areas(kr_obj_t self_in, displayio_area_t *tail) {
    vectorio_vector_shape_t *self = native(self_in);
    kr_obj_t shader = self->pixel_shader;
    bool changed = self->current_area_dirty ||
                   (kr_obj_is_type(shader, &displayio_palette_type) &&
                    displayio_palette_needs_refresh((displayio_palette_t *)KR_OBJ_TO_PTR(shader))) ||
                   (kr_obj_is_type(shader, &displayio_colorconverter_type) &&
                    displayio_colorconverter_needs_refresh((displayio_colorconverter_t *)KR_OBJ_TO_PTR(shader)));
    displayio_area_t *pending = &self->ephemeral_dirty_area;
    bool pending_empty = displayio_area_empty(pending);
    if (!changed) {
        if (pending_empty) {
            return tail;
        }
        pending->next = tail;
        return pending;
    }
    if (pending_empty) {
        self->current_area_dirty = true;
        self->current_area.next = tail;
        return &self->current_area;
    }
    displayio_area_t overlap = {0, 0, 0, 0, nullptr};
    uint32_t overlap_size = 0;
    if (displayio_area_compute_overlap(pending, &self->current_area, &overlap)) {
        overlap_size = displayio_area_size(&overlap);
    }
    displayio_area_t u = {0, 0, 0, 0, nullptr};
    displayio_area_union(pending, &self->current_area, &u);
    uint32_t union_size = displayio_area_size(&u);
    uint32_t current_size = displayio_area_size(&self->current_area);
    uint32_t dirty_size = displayio_area_size(pending);
    uint32_t waste = union_size + overlap_size - current_size - dirty_size;
    if ((current_size < dirty_size ? current_size : dirty_size) < waste) {
        self->current_area.next = tail;
        pending->next = &self->current_area;
    } else {
        displayio_area_copy(&u, pending);
        pending->next = tail;
    }
    return pending;
}

bool vectorio_vector_shape_set_in_group(kr_obj_t self_in, bool in_group) {
    vectorio_vector_shape_t *self = native(self_in);
    bool was_in_group = self->in_group;
    self->in_group = in_group;
    return was_in_group;
}

const vectorio_draw_protocol_impl_t vectorio_vector_shape_draw_protocol_impl = {
    vectorio_vector_shape_fill_area,
    vectorio_vector_shape_get_dirty_area,
    vectorio_vector_shape_update_transform,
    vectorio_vector_shape_finish_refresh,
    vectorio_vector_shape_get_refresh_areas,
    common_hal_vectorio_vector_shape_set_dirty,
    nullptr,
    vectorio_vector_shape_set_in_group,
};

// Internal: no constructor and no members, never handed to Python code.
KR_DEFINE_CONST_OBJ_TYPE(vectorio_vector_shape_type, KR_QSTR_VectorShape, KR_TF_ACCESSORS);
