// Dirty marking in 32-bit coordinates and row spans written in pixel memory.
#include "shared-module/bitmaptools/pixels.h"

#include <algorithm>

void bitmaptools_mark_clipped(displayio_bitmap_t *b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // Both ends are clamped to the same range, so a box wholly outside collapses to nothing:
    // columns 70 to 80 on a width of 64 both become 64.
    x1 = std::clamp<int32_t>(x1, 0, b->width);
    x2 = std::clamp<int32_t>(x2, 0, b->width);
    y1 = std::clamp<int32_t>(y1, 0, b->height);
    y2 = std::clamp<int32_t>(y2, 0, b->height);
    displayio_area_t area = {0, 0, 0, 0, nullptr};
    if (x1 < x2 && y1 < y2) {
        area = {(int16_t)x1, (int16_t)y1, (int16_t)x2, (int16_t)y2, nullptr};
    }
    // Called even with the empty area, because the refusal of a read-only bitmap comes from here.
    displayio_bitmap_set_dirty_area(b, &area);
}

void bitmaptools_fill_span(displayio_bitmap_t *b, int32_t y, int32_t x1, int32_t x2, uint32_t value) {
    // Callers may pass a reversed range after clipping; std::fill would run past the row on one.
    if (b->data == nullptr || x1 >= x2) {
        return;
    }
    uint8_t *row = bitmaptools_row(b, y);
    switch (b->bits_per_value) {
        case 8:
            std::fill((uint8_t *)row + x1, (uint8_t *)row + x2, (uint8_t)value);
            break;
        case 16:
            std::fill((uint16_t *)row + x1, (uint16_t *)row + x2, (uint16_t)value);
            break;
        case 32:
            std::fill((uint32_t *)row + x1, (uint32_t *)row + x2, value);
            break;
        // Other depths, such as 1 bit, have no whole element per pixel to fill, so each goes
        // through the pixel writer.
        default:
            for (int32_t x = x1; x < x2; x++) {
                displayio_bitmap_write_pixel(b, (int16_t)x, (int16_t)y, value);
            }
            break;
    }
}
