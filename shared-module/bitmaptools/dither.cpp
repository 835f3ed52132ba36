// Error-diffusion dither to two levels: luminance rows in three rotating
// buffers (the current row and the two below), serpentine scanning, and the
// Atkinson or Floyd-Steinberg table spreading each pixel's error with
// truncating divisions. Scratch memory comes from the port heap, zeroed, and
// lives for the call only.
#include <algorithm>
#include <cstring>

#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/misc.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-module/bitmaptools/pixels.h"

namespace {

struct dither_term_t {
    int8_t dx, dy, dl;
};

// A diffusion table: [count] terms, a margin [mx] of at least the widest
// horizontal reach, and the share [dl] carried to the next pixel along the row.
struct bitmaptools_dither_algorithm_info_t {
    uint8_t count, mx, dl;
    dither_term_t terms[4];
};

constexpr bitmaptools_dither_algorithm_info_t atkinson = {4, 2, 32, {{2, 0, 32}, {-1, 1, 32}, {0, 1, 32}, {0, 2, 32}}};
constexpr bitmaptools_dither_algorithm_info_t floyd_stenberg = {3, 1, 112, {{-1, 1, 48}, {0, 1, 80}, {1, 1, 16}}};
constexpr const bitmaptools_dither_algorithm_info_t *algorithms[] = {&atkinson, &floyd_stenberg};

constexpr int SWAP_BYTES = 1, SWAP_RED_BLUE = 2;

// Luminance of source row [y] into entries 0..width-1 of [luminance_data], its
// margins cleared; rows at or past the height are left alone.
void fill_row(const displayio_bitmap_t *bitmap, int swap, int16_t *luminance_data, int y, int mx) {
    if (y >= bitmap->height) {
        return;
    }
    int w = bitmap->width;
    std::fill(luminance_data - mx, luminance_data, 0);
    std::fill(luminance_data + w, luminance_data + w + mx, 0);
    const uint8_t *row = bitmaptools_row(bitmap, y);
    if (bitmap->bits_per_value == 8) {
        std::copy(row, row + w, luminance_data);
        return;
    }
    const uint16_t *cells = (const uint16_t *)row;
    for (int x = 0; x < w; x++) {
        uint32_t value = cells[x];
        if (swap & SWAP_BYTES) {
            value = ((value >> 8) | (value << 8)) & 0xFFFF;
        }
        uint32_t red = (value >> 8) & 0xF8, green = (value >> 3) & 0xFC, blue = (value << 3) & 0xFF;
        if (swap & SWAP_RED_BLUE) {
            std::swap(red, blue);
        }
        luminance_data[x] = (int16_t)((red * 78 + green * 154 + blue * 29) / 256);
    }
}

void write_pixels(displayio_bitmap_t *bitmap, int y, const bool *data) {
    uint8_t *row = bitmaptools_row(bitmap, y);
    int w = bitmap->width;
    if (bitmap->bits_per_value == 1) {
        for (int i = 0; i < (w + 7) / 8; i++) {
            uint8_t byte = 0;
            for (int b = 0; b < 8; b++) {
                byte = (uint8_t)((byte << 1) | data[8 * i + b]);
            }
            row[i] = byte;
        }
        return;
    }
    uint16_t *cells = (uint16_t *)row;
    for (int x = 0; x < w; x++) {
        cells[x] = data[x] ? 0xFFFF : 0;
    }
}

// One pixel: threshold, then the error spread by the table's terms ([dir] -1
// mirrors them on right-to-left rows); the carried share is returned. The
// table is a template argument, so each algorithm's loop is unrolled.
template <const bitmaptools_dither_algorithm_info_t *info>
inline int16_t diffuse(int16_t *const rows[3], int x, int dir, int16_t err, bool *out) {
    int32_t pixel_in = rows[0][x] + err;
    bool pixel_out = pixel_in > 127;
    out[x] = pixel_out;
    int16_t e = (int16_t)(pixel_out ? pixel_in - 255 : pixel_in);
    for (int i = 0; i < info->count; i++) {
        const dither_term_t &t = info->terms[i];
        int16_t *entry = &rows[t.dy][x + dir * t.dx];
        *entry = (int16_t)(*entry + (e * t.dl) / 256);
    }
    return (int16_t)((e * info->dl) / 256);
}

void rotate(int16_t *rows[3]) {
    int16_t *first = rows[0];
    rows[0] = rows[1];
    rows[1] = rows[2];
    rows[2] = first;
}

// The serpentine scan: a row left to right, the next right to left, each
// written out, the buffers rotated and the next source row loaded.
template <const bitmaptools_dither_algorithm_info_t *info>
void diffuse_rows(displayio_bitmap_t *dest_bitmap, const displayio_bitmap_t *source_bitmap, int swap,
                  int16_t *rows[3], bool *out) {
    int w = dest_bitmap->width, h = dest_bitmap->height, mx = info->mx;
    int16_t err = 0;
    for (int y = 0; y < h;) {
        for (int x = 0; x < w; x++) {
            err = diffuse<info>(rows, x, 1, err, out);
        }
        write_pixels(dest_bitmap, y, out);
        rotate(rows);
        if (++y == h) {
            break;
        }
        fill_row(source_bitmap, swap, rows[2], y + 2, mx);
        for (int x = w - 1; x >= 0; x--) {
            err = diffuse<info>(rows, x, -1, err, out);
        }
        write_pixels(dest_bitmap, y, out);
        rotate(rows);
        fill_row(source_bitmap, swap, rows[2], y + 3, mx);
        y++;
    }
}

}  // namespace

void common_hal_bitmaptools_dither(displayio_bitmap_t *dest_bitmap, displayio_bitmap_t *source_bitmap,
                                   displayio_colorspace_t colorspace, bitmaptools_dither_algorithm_t algorithm) {
    int w = dest_bitmap->width, h = dest_bitmap->height;
    displayio_area_t whole = {0, 0, (int16_t)w, (int16_t)h, nullptr};
    displayio_bitmap_set_dirty_area(dest_bitmap, &whole);
    // A released bitmap has no pixel memory to read or write.
    if (dest_bitmap->data == nullptr || source_bitmap->data == nullptr || w == 0 || h == 0) {
        return;
    }
    int swap = 0;
    if (colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED) {
        swap |= SWAP_BYTES;
    }
    if (colorspace == DISPLAYIO_COLORSPACE_BGR565 || colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED) {
        swap |= SWAP_RED_BLUE;
    }
    const bitmaptools_dither_algorithm_info_t *info = algorithms[algorithm == DITHER_ALGORITHM_FLOYD_STENBERG];
    int mx = info->mx;
    size_t row_len = (size_t)w + 2 * mx;
    size_t out_len = ((size_t)w + 31) & ~(size_t)31;
    // One block: three luminance rows, then the output row (false beyond w).
    size_t bytes = 3 * row_len * sizeof(int16_t) + out_len * sizeof(bool);
    auto *rowdata = (int16_t *)port_malloc_zero(bytes, false);
    if (rowdata == nullptr) {
        m_malloc_fail(bytes);
    }
    bool *out = (bool *)(rowdata + 3 * row_len);
    int16_t *rows[3] = {rowdata + mx, rowdata + row_len + mx, rowdata + 2 * row_len + mx};
    for (int i = 0; i < 3; i++) {
        fill_row(source_bitmap, swap, rows[i], i, mx);
    }
    if (info == &floyd_stenberg) {
        diffuse_rows<&floyd_stenberg>(dest_bitmap, source_bitmap, swap, rows, out);
    } else {
        diffuse_rows<&atkinson>(dest_bitmap, source_bitmap, swap, rows, out);
    }
    port_free(rowdata);
}
