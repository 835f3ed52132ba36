// Rectangle copy between bitmaps (or within one), with the source and
// destination skip values; whole row segments are moved directly in pixel
// memory when nothing is skipped and both sides store whole bytes per value.
#include <cstring>

#include "py/runtime.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-module/bitmaptools/pixels.h"

namespace {

// The copy as one overlap-safe move per row; false (nothing touched) unless
// both depths are the same 8, 16 or 32 bits and the source rectangle lies in
// the source. Positions are 32-bit here, so no sum wraps.
bool blit_rows_fast(displayio_bitmap_t *destination, displayio_bitmap_t *source, int32_t x, int32_t y, int32_t x1,
                    int32_t y1, int32_t x2, int32_t y2) {
    uint32_t bits_per_value = destination->bits_per_value;
    if (bits_per_value != source->bits_per_value || bits_per_value < 8 || x1 < 0 || y1 < 0 ||
        x2 > source->width || y2 > source->height || destination->data == nullptr || source->data == nullptr) {
        return false;
    }
    int32_t sx = x1, sy = y1, dx = x, dy = y, w = x2 - x1, h = y2 - y1;
    if (dx < 0) {
        sx -= dx;
        w += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy -= dy;
        h += dy;
        dy = 0;
    }
    if (dx + w > destination->width) {
        w = destination->width - dx;
    }
    if (dy + h > destination->height) {
        h = destination->height - dy;
    }
    if (w <= 0 || h <= 0) {
        return true;
    }
    size_t bytes_per_value = bits_per_value / 8;
    size_t row_len = (size_t)w * bytes_per_value;
    // Rows moving down inside one bitmap go from the last up, so no source row
    // is overwritten before it is read; memmove covers sideways overlap.
    bool bottom_up = destination == source && dy > sy;
    for (int32_t j = 0; j < h; j++) {
        int32_t r = bottom_up ? h - 1 - j : j;
        memmove(bitmaptools_row(destination, dy + r) + dx * bytes_per_value, bitmaptools_row(source, sy + r) + sx * bytes_per_value,
                row_len);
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
    if (skip_source_index_none && skip_dest_index_none && blit_rows_fast(destination, source, x, y, x1, y1, x2, y2)) {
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
