// Raw numbers into pixels: elements of a memory buffer into a rectangle
// (arrayblit), and raw pixel rows read from a stream (readinto), each number
// cut to the bitmap's depth. readinto's row buffer comes from the port heap and
// is freed on every exit, a raise out of the stream's read included.
#include <cstring>
#include <utility>

#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-module/bitmaptools/pixels.h"

namespace {

// Element [i] of [data], unsigned, in machine byte order; 8-byte elements whole.
inline uint64_t element(const uint8_t *data, size_t i, int element_size) {
    switch (element_size) {
        case 2: { uint16_t v; std::memcpy(&v, data + 2 * i, 2); return v; }
        case 4: { uint32_t v; std::memcpy(&v, data + 4 * i, 4); return v; }
        case 8: { uint64_t v; std::memcpy(&v, data + 8 * i, 8); return v; }
        default: return data[i];
    }
}

}  // namespace

void common_hal_bitmaptools_arrayblit(displayio_bitmap_t *self, const void *data, int element_size, int x1, int y1,
                                      int x2, int y2, bool skip_specified, uint32_t skip_value) {
    uint32_t mask = bitmaptools_value_mask(common_hal_displayio_bitmap_get_bits_per_value(self));
    const uint8_t *bytes = (const uint8_t *)data;
    size_t i = 0;
    for (int y = y1; y < y2; y++) {
        for (int x = x1; x < x2; x++, i++) {
            uint64_t v = element(bytes, i, element_size);
            if (skip_specified && (uint32_t)v == skip_value) {
                continue;
            }
            displayio_bitmap_write_pixel(self, (int16_t)x, (int16_t)y, (uint32_t)v & mask);
        }
    }
    displayio_area_t area = {(int16_t)x1, (int16_t)y1, (int16_t)x2, (int16_t)y2, nullptr};
    displayio_bitmap_set_dirty_area(self, &area);
}

// --- readinto ----------------------------------------------------------------------------

namespace {

// Frees the row buffer when a raise leaves the read.
struct row_guard_t {
    nlr_jump_callback_node_t callback;
    void *buffer;
};

void free_row(void *ctx) {
    port_free(((row_guard_t *)ctx)->buffer);
}

// Pixel [x] of a row of [bits_per_pixel] (the layout of the raw format).
inline uint32_t raw_pixel(const uint8_t *row, int x, int bits_per_pixel, bool reverse) {
    switch (bits_per_pixel) {
        case 1: {
            int pos = reverse ? 7 - (x & 7) : (x & 7);
            return (row[x / 8] >> pos) & 1;
        }
        case 2: {
            int pos = 2 * (reverse ? 3 - (x & 3) : (x & 3));
            return (row[x / 4] >> pos) & 3;
        }
        case 4: {
            int pos = 4 * (reverse ? 1 - (x & 1) : (x & 1));
            return (row[x / 2] >> pos) & 0xF;
        }
        case 8:
            return row[x];
        case 16: {
            uint16_t v;
            std::memcpy(&v, row + 2 * x, 2);
            return v;
        }
        case 24:
            return ((uint32_t)row[3 * x] << 16) | ((uint32_t)row[3 * x + 1] << 8) | row[3 * x + 2];
        default: {
            uint32_t v;
            std::memcpy(&v, row + 4 * x, 4);
            return v;
        }
    }
}

void swap_elements(uint8_t *row, size_t rowsize, int element_size) {
    if (element_size == 2) {
        for (size_t i = 0; i < rowsize; i += 2) {
            std::swap(row[i], row[i + 1]);
        }
    } else if (element_size == 4) {
        for (size_t i = 0; i < rowsize; i += 4) {
            std::swap(row[i], row[i + 3]);
            std::swap(row[i + 1], row[i + 2]);
        }
    }
}

}  // namespace

void common_hal_bitmaptools_readinto(displayio_bitmap_t *self, kr_obj_t file, int element_size, int bits_per_pixel,
                                     bool reverse_pixels_in_element, bool swap_bytes, bool reverse_rows) {
    uint32_t mask = bitmaptools_value_mask(common_hal_displayio_bitmap_get_bits_per_value(self));
    kr_get_stream_raise(file, KR_STREAM_OP_READ);
    displayio_area_t whole = {0, 0, (int16_t)self->width, (int16_t)self->height, nullptr};
    displayio_bitmap_set_dirty_area(self, &whole);
    int width = self->width, height = self->height;
    size_t elements_per_row = ((size_t)bits_per_pixel * width + 8 * element_size - 1) / (8 * element_size);
    size_t rowsize = (size_t)element_size * elements_per_row;
    if (height == 0 || rowsize == 0) {
        return;
    }
    size_t rowsize_in_u32 = (rowsize + 3) / 4;
    // Zeroed and a whole number of words, so a 2-byte swap of the last odd
    // byte pairs it with a defined 0.
    row_guard_t guard;
    guard.buffer = port_malloc_zero(rowsize_in_u32 * 4, false);
    if (guard.buffer == nullptr) {
        m_malloc_fail(rowsize_in_u32 * 4);
    }
    auto *row = (uint8_t *)guard.buffer;
    nlr_push_jump_callback(&guard.callback, free_row);
    for (int y = 0; y < height; y++) {
        int y_draw = reverse_rows ? height - 1 - y : y;
        int error = 0;
        kr_uint_t got = kr_stream_rw(file, row, (kr_uint_t)rowsize, &error, KR_STREAM_RW_READ);
        if (error != 0) {
            kr_raise_OSError(error);
        }
        if (got != rowsize) {
            kr_raise_msg(&kr_type_EOFError, nullptr);
        }
        if (swap_bytes) {
            swap_elements(row, rowsize, element_size);
        }
        for (int x = 0; x < width; x++) {
            displayio_bitmap_write_pixel(self, (int16_t)x, (int16_t)y_draw,
                                         raw_pixel(row, x, bits_per_pixel, reverse_pixels_in_element) & mask);
        }
    }
    nlr_pop_jump_callback(true);
}
