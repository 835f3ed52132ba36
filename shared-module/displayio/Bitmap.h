// The pixel store of the display system: a rectangle of 1- to 32-bit unsigned
// values packed into rows of whole 32-bit words, with a dirty rectangle for the
// display refresh. Its layout is a contract that decoders fill by hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"

// Depths below 8 pack several values into a byte, the leftmost pixel in the
// most significant bits; 8/16/32-bit values take a byte, a native 16-bit
// element or a word. Row y starts at word y * stride of data.
struct displayio_bitmap_t {
    kr_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint32_t *data;  // null once released (or for a zero-sized bitmap)
    uint16_t stride;  // 32-bit words per row
    uint8_t bits_per_value;  // 1, 2, 4, 8, 16 or 32
    uint8_t x_shift;  // log2 of values per byte, depths below 8
    size_t x_mask;  // values per byte - 1, depths below 8
    displayio_area_t dirty_area;  // clean when x1 == x2
    uint16_t bitmask;  // 2^bits_per_value - 1 (depths up to 16)
    bool read_only;
    bool data_alloc;  // the store allocated data itself
};
// Field order is the contract the decoders fill; keep it.
static_assert(offsetof(displayio_bitmap_t, width) < offsetof(displayio_bitmap_t, height) &&
              offsetof(displayio_bitmap_t, height) < offsetof(displayio_bitmap_t, data) &&
              offsetof(displayio_bitmap_t, data) < offsetof(displayio_bitmap_t, stride) &&
              offsetof(displayio_bitmap_t, stride) < offsetof(displayio_bitmap_t, bits_per_value) &&
              offsetof(displayio_bitmap_t, bits_per_value) < offsetof(displayio_bitmap_t, x_shift) &&
              offsetof(displayio_bitmap_t, x_shift) < offsetof(displayio_bitmap_t, x_mask) &&
              offsetof(displayio_bitmap_t, x_mask) < offsetof(displayio_bitmap_t, dirty_area) &&
              offsetof(displayio_bitmap_t, dirty_area) < offsetof(displayio_bitmap_t, bitmask) &&
              offsetof(displayio_bitmap_t, bitmask) < offsetof(displayio_bitmap_t, read_only) &&
              offsetof(displayio_bitmap_t, read_only) < offsetof(displayio_bitmap_t, data_alloc),
              "bitmap record field order");

extern const kr_obj_type_t displayio_bitmap_type;

// 32-bit words per row: (width * bits_per_value + 31) / 32 in 32-bit arithmetic.
uint32_t displayio_bitmap_stride(uint32_t width, uint32_t bits_per_value);

// construct_from_buffer with no buffer, writable.
void common_hal_displayio_bitmap_construct(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                           uint32_t bits_per_value);
// Fills the record over [data] (stride * height words, kept by the caller) or,
// when null, over a zeroed unscanned block of its own (data_alloc). Wholly dirty.
// NotImplementedError "Invalid bits per value" unless 1/2/4/8/16/32; MemoryError.
void common_hal_displayio_bitmap_construct_from_buffer(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                                       uint32_t bits_per_value, uint32_t *data, bool read_only);
// Forgets the storage (data null). An owned block is left to the collector, so
// a buffer view taken earlier still points at live memory. Harmless twice.
void common_hal_displayio_bitmap_deinit(displayio_bitmap_t *self);
// True when data is null.
bool common_hal_displayio_bitmap_deinited(const displayio_bitmap_t *self);
uint16_t common_hal_displayio_bitmap_get_width(const displayio_bitmap_t *self);
uint16_t common_hal_displayio_bitmap_get_height(const displayio_bitmap_t *self);
uint32_t common_hal_displayio_bitmap_get_bits_per_value(const displayio_bitmap_t *self);
// The value at (x, y); 0 outside the bitmap or when released.
uint32_t common_hal_displayio_bitmap_get_pixel(const displayio_bitmap_t *self, int16_t x, int16_t y);
// Stores [value] (masked to the depth) without dirty marking; outside positions
// and released bitmaps are ignored. RuntimeError "Read-only" first.
void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value);
// Marks (x, y)-(x+1, y+1) dirty, then writes. RuntimeError "Read-only".
void common_hal_displayio_bitmap_set_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value);
// Merges [area] (canonicalised copy) into the dirty rectangle, clipped to the
// bitmap; wholly outside leaves a clean bitmap clean. RuntimeError "Read-only".
void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *area);
// Layer refresh: [tail] when clean or read-only, else the bitmap's own dirty
// rectangle linked in front of tail (valid until the next call).
displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, displayio_area_t *tail);
// Marks clean (dirty x1 = x2 = 0) unless read-only.
void displayio_bitmap_finish_refresh(displayio_bitmap_t *self);
// Every word, row padding included, becomes the pattern of [value]; marks the
// whole bitmap dirty. RuntimeError "Read-only". Nothing is written when released.
void common_hal_displayio_bitmap_fill(displayio_bitmap_t *self, uint32_t value);
// Buffer view of the rows (len stride * height * 4, typecode B/H/I); 1 (refused)
// for a write request on a read-only bitmap or a released one, else 0.
int common_hal_displayio_bitmap_get_buffer(displayio_bitmap_t *self, kr_buffer_info_t *bufinfo, kr_uint_t flags);
