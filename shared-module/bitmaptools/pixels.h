// Helpers the bitmaptools operations share: dirty marking of a rectangle given
// in 32-bit coordinates, and direct row access to a bitmap's pixel memory.
#pragma once

#include <cstdint>

#include "shared-module/displayio/Bitmap.h"

// Clips x1..x2, y1..y2 (ordered, 32-bit, x2 and y2 exclusive) to the bitmap and
// merges it into the dirty area; an empty result adds nothing. RuntimeError
// "Read-only" for a read-only bitmap, whatever the rectangle.
void bitmaptools_mark_clipped(displayio_bitmap_t *b, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Sets columns x1..x2-1 of row [y] (inside the bitmap) to [value] in pixel
// memory, cut to the depth. Marks nothing; the caller has refused read-only.
void bitmaptools_fill_span(displayio_bitmap_t *b, int32_t y, int32_t x1, int32_t x2, uint32_t value);

// Row [y] of [b] as bytes.
inline uint8_t *bitmaptools_row(const displayio_bitmap_t *b, int32_t y) {
    return (uint8_t *)(b->data + (size_t)y * b->stride);
}

// 2^bits - 1 for 1..32 bits, computed without an overflowing shift.
inline uint32_t bitmaptools_value_mask(uint32_t bits) {
    return (uint32_t)(((uint64_t)1 << bits) - 1);
}

// Stores [value] at (x, y), which lies inside [b] (data not null), cut to the
// depth; no read-only test and no dirty marking: the caller has done both.
inline void bitmaptools_store(displayio_bitmap_t *b, int32_t x, int32_t y, uint32_t value) {
    uint8_t *row = bitmaptools_row(b, y);
    switch (b->bits_per_value) {
        case 8: row[x] = (uint8_t)value; break;
        case 16: ((uint16_t *)row)[x] = (uint16_t)value; break;
        case 32: ((uint32_t *)row)[x] = value; break;
        default: displayio_bitmap_write_pixel(b, (int16_t)x, (int16_t)y, value); break;
    }
}

// The value at (x, y), which lies inside [b] (data not null).
inline uint32_t bitmaptools_load(const displayio_bitmap_t *b, int32_t x, int32_t y) {
    const uint8_t *row = bitmaptools_row(b, y);
    switch (b->bits_per_value) {
        case 8: return row[x];
        case 16: return ((const uint16_t *)row)[x];
        case 32: return ((const uint32_t *)row)[x];
        default: return common_hal_displayio_bitmap_get_pixel(b, (int16_t)x, (int16_t)y);
    }
}
