// Rectangle copy between bitmaps (or within one), with the source and
// destination skip values; when both sides store whole bytes per value of one
// depth, rows are moved in pixel memory (whole, or through the skip values).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "py/runtime.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-module/bitmaptools/pixels.h"

namespace {

// The part of a blit that lands: [w] x [h] pixels from (sx, sy) of the source
// to (dx, dy) of the destination.
struct blit_span_t {
    int32_t sx, sy, dx, dy, w, h;
};

// The rectangle cut to the destination; false (take the general path) unless
// both depths are the same 8, 16 or 32 bits and the source rectangle lies in
// the source. Positions are 32-bit here, so no sum wraps.
bool clip_whole_values(const displayio_bitmap_t *destination, const displayio_bitmap_t *source, int32_t x, int32_t y,
                       int32_t x1, int32_t y1, int32_t x2, int32_t y2, blit_span_t *span) {
    uint32_t bits_per_value = destination->bits_per_value;
    if (bits_per_value != source->bits_per_value || bits_per_value < 8 || x1 < 0 || y1 < 0 ||
        x2 > source->width || y2 > source->height || destination->data == nullptr || source->data == nullptr) {
        return false;
    }
    blit_span_t s = {x1, y1, x, y, x2 - x1, y2 - y1};
    if (s.dx < 0) {
        s.sx -= s.dx;
        s.w += s.dx;
        s.dx = 0;
    }
    if (s.dy < 0) {
        s.sy -= s.dy;
        s.h += s.dy;
        s.dy = 0;
    }
    s.w = std::min(s.w, destination->width - s.dx);
    s.h = std::min(s.h, destination->height - s.dy);
    *span = s;
    return true;
}

// Row [r] of the span's [h], taken bottom up when rows move down inside one
// bitmap, so that no source row is overwritten before it is read.
inline int32_t row_in_order(const displayio_bitmap_t *destination, const displayio_bitmap_t *source,
                            const blit_span_t &s, int32_t j) {
    return destination == source && s.dy > s.sy ? s.h - 1 - j : j;
}

void blit_rows(displayio_bitmap_t *destination, displayio_bitmap_t *source, const blit_span_t &s) {
    size_t bytes_per_value = destination->bits_per_value / 8;
    size_t row_len = (size_t)s.w * bytes_per_value;
    // Whole rows of two bitmaps of one row length are one block of memory;
    // a block already in place (a decoder's band packed into the rows) stays.
    if (s.dx == 0 && s.sx == 0 && row_len == (size_t)destination->stride * 4 && destination->stride == source->stride) {
        uint8_t *to = bitmaptools_row(destination, s.dy), *from = bitmaptools_row(source, s.sy);
        if (to != from) {
            memmove(to, from, row_len * s.h);
        }
        return;
    }
    for (int32_t j = 0; j < s.h; j++) {
        int32_t r = row_in_order(destination, source, s, j);
        // memmove covers sideways overlap within one row.
        memmove(bitmaptools_row(destination, s.dy + r) + s.dx * bytes_per_value,
                bitmaptools_row(source, s.sy + r) + s.sx * bytes_per_value, row_len);
    }
}

// One row of a blit with skip values: d[i] takes s[i] unless s[i] is the
// source skip value or d[i] the destination's. Written as a select of the
// old value, so that the compiler turns it into vector blends. Overlap can only
// be within one row of one bitmap: moving right it runs from the end, so
// every source pixel is read before it is overwritten.
template <typename T, bool SKIP_S, bool SKIP_D>
void skip_row(T *d, const T *s, int32_t n, T skip_s, T skip_d) {
    if ((uintptr_t)d > (uintptr_t)s && (uintptr_t)d < (uintptr_t)(s + n)) {
        for (int32_t i = n - 1; i >= 0; i--) {
            T v = s[i], old = d[i];
            d[i] = (!SKIP_S || v != skip_s) && (!SKIP_D || old != skip_d) ? v : old;
        }
        return;
    }
    for (int32_t i = 0; i < n; i++) {
        T v = s[i], old = d[i];
        d[i] = (!SKIP_S || v != skip_s) && (!SKIP_D || old != skip_d) ? v : old;
    }
}

template <typename T, bool SKIP_S, bool SKIP_D>
void skip_rows(displayio_bitmap_t *destination, displayio_bitmap_t *source, const blit_span_t &s, uint32_t skip_s,
               uint32_t skip_d) {
    for (int32_t j = 0; j < s.h; j++) {
        int32_t r = row_in_order(destination, source, s, j);
        skip_row<T, SKIP_S, SKIP_D>((T *)bitmaptools_row(destination, s.dy + r) + s.dx,
                                    (const T *)bitmaptools_row(source, s.sy + r) + s.sx, s.w, (T)skip_s, (T)skip_d);
    }
}

template <typename T>
void skip_rows_of(displayio_bitmap_t *destination, displayio_bitmap_t *source, const blit_span_t &s, uint32_t skip_s,
                  bool skip_s_none, uint32_t skip_d, bool skip_d_none) {
    if (skip_d_none) {
        skip_rows<T, true, false>(destination, source, s, skip_s, skip_d);
    } else if (skip_s_none) {
        skip_rows<T, false, true>(destination, source, s, skip_s, skip_d);
    } else {
        skip_rows<T, true, true>(destination, source, s, skip_s, skip_d);
    }
}

// The copy row by row in pixel memory; false (nothing touched) where
// clip_whole_values refuses. A skip value wider than the depth never matches
// a pixel, and so skips nothing.
bool blit_whole_values(displayio_bitmap_t *destination, displayio_bitmap_t *source, int32_t x, int32_t y, int32_t x1,
                       int32_t y1, int32_t x2, int32_t y2, uint32_t skip_s, bool skip_s_none, uint32_t skip_d,
                       bool skip_d_none) {
    blit_span_t s;
    if (!clip_whole_values(destination, source, x, y, x1, y1, x2, y2, &s)) {
        return false;
    }
    if (s.w <= 0 || s.h <= 0) {
        return true;
    }
    uint32_t mask = bitmaptools_value_mask(destination->bits_per_value);
    skip_s_none = skip_s_none || skip_s > mask;
    skip_d_none = skip_d_none || skip_d > mask;
    if (skip_s_none && skip_d_none) {
        blit_rows(destination, source, s);
        return true;
    }
    switch (destination->bits_per_value) {
        case 8: skip_rows_of<uint8_t>(destination, source, s, skip_s, skip_s_none, skip_d, skip_d_none); break;
        case 16: skip_rows_of<uint16_t>(destination, source, s, skip_s, skip_s_none, skip_d, skip_d_none); break;
        default: skip_rows_of<uint32_t>(destination, source, s, skip_s, skip_s_none, skip_d, skip_d_none); break;
    }
    return true;
}

}  // namespace

void common_hal_bitmaptools_blit(displayio_bitmap_t *destination, displayio_bitmap_t *source, int16_t x, int16_t y,
                                 int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t skip_source_index,
                                 bool skip_source_index_none, uint32_t skip_dest_index, bool skip_dest_index_none) {
    if (destination->read_only) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("Read-only"));
    }
    if (x2 < x1 || y2 < y1) {
        return;  // a reversed range copies nothing and marks nothing
    }
    int32_t w = x2 - x1, h = y2 - y1;
    int32_t dirty_x_max = x + w < destination->width ? x + w : destination->width;
    int32_t dirty_y_max = y + h < destination->height ? y + h : destination->height;
    // Bitmaps are at most 32767 wide and high, so the limits fit int16.
    displayio_area_t area = {x, y, (int16_t)dirty_x_max, (int16_t)dirty_y_max, nullptr};
    displayio_bitmap_set_dirty_area(destination, &area);

    bool x_reverse = x > x1, y_reverse = y > y1;
    if (blit_whole_values(destination, source, x, y, x1, y1, x2, y2, skip_source_index, skip_source_index_none,
                          skip_dest_index, skip_dest_index_none)) {
        return;
    }
    // Columns right to left when moving right and rows bottom up when moving
    // down: within one bitmap every source pixel is read before it is written.
    for (int32_t i = 0; i < w; i++) {
        int32_t xs_index = x_reverse ? x2 - 1 - i : x1 + i;
        int32_t xd_index = x_reverse ? x + w - 1 - i : x + i;
        if (xd_index < 0 || xd_index >= destination->width) {
            continue;
        }
        for (int32_t j = 0; j < h; j++) {
            int32_t ys_index = y_reverse ? y2 - 1 - j : y1 + j;
            int32_t yd_index = y_reverse ? y + h - 1 - j : y + j;
            if (yd_index < 0 || yd_index >= destination->height) {
                continue;
            }
            uint32_t value = common_hal_displayio_bitmap_get_pixel(source, (int16_t)xs_index, (int16_t)ys_index);
            if (!skip_dest_index_none &&
                common_hal_displayio_bitmap_get_pixel(destination, (int16_t)xd_index, (int16_t)yd_index) ==
                    skip_dest_index) {
                continue;
            }
            if (!skip_source_index_none && value == skip_source_index) {
                continue;
            }
            displayio_bitmap_write_pixel(destination, (int16_t)xd_index, (int16_t)yd_index, value);
        }
    }
}
