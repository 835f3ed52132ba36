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

// Luminance of one 16-bit source row, the byte and red/blue exchanges known
// at compile time so that the loop has no tests.
template <int SWAP>
void luminance_row(const uint16_t *cells, int w, int16_t *luminance_data) {
    for (int x = 0; x < w; x++) {
        uint32_t value = cells[x];
        if (SWAP & SWAP_BYTES) {
            value = ((value >> 8) | (value << 8)) & 0xFFFF;
        }
        uint32_t red = (value >> 8) & 0xF8, green = (value >> 3) & 0xFC, blue = (value << 3) & 0xFF;
        if (SWAP & SWAP_RED_BLUE) {
            std::swap(red, blue);
        }
        // The weighted sum is below 65536 (248 * 78 + 252 * 154 + 248 * 29),
        // so 16-bit lanes hold it.
        uint16_t sum = (uint16_t)((uint16_t)(red * 78) + (uint16_t)(green * 154) + (uint16_t)(blue * 29));
        luminance_data[x] = (int16_t)(sum / 256);
    }
}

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
    switch (swap) {
        case 0: luminance_row<0>(cells, w, luminance_data); break;
        case SWAP_BYTES: luminance_row<SWAP_BYTES>(cells, w, luminance_data); break;
        case SWAP_RED_BLUE: luminance_row<SWAP_RED_BLUE>(cells, w, luminance_data); break;
        default: luminance_row<SWAP_BYTES | SWAP_RED_BLUE>(cells, w, luminance_data); break;
    }
}

void write_pixels(displayio_bitmap_t *bitmap, int y, const bool *data) {
    uint8_t *row = bitmaptools_row(bitmap, y);
    int w = bitmap->width;
    if (bitmap->bits_per_value == 1) {
        // Eight 0/1 bytes, the first in the lowest bits of a little-endian
        // word, multiplied so that byte k lands alone on bit 63 - k: the top
        // byte is then the eight pixels, the first in its highest bit.
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packing reads bytes as a little-endian word");
        for (int i = 0; i < (w + 7) / 8; i++) {
            uint64_t eight;
            memcpy(&eight, data + 8 * i, sizeof(eight));
            row[i] = (uint8_t)((eight * 0x8040201008040201u) >> 56);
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

// Floyd-Steinberg's four shares of the error of a pixel whose value with the
// carried error is [pixel_in], each (e * weight) / 256 as diffuse truncates
// it. A table holds them for the values a pixel can reach (luminance 0..255,
// errors within +-128 as no share passes half the error); others are worked out.
struct floyd_stenberg_shares_t {
    int16_t behind, below, ahead, carried;
};
constexpr int SHARES_FROM = -256, SHARES_TO = 512;  // pixel_in values in the table

constexpr floyd_stenberg_shares_t shares_of(int32_t pixel_in) {
    int e = (int16_t)(pixel_in > 127 ? pixel_in - 255 : pixel_in);
    return {(int16_t)((e * 48) / 256), (int16_t)((e * 80) / 256), (int16_t)((e * 16) / 256),
            (int16_t)((e * 112) / 256)};
}

struct floyd_stenberg_table_t {
    floyd_stenberg_shares_t of[SHARES_TO - SHARES_FROM];
    constexpr floyd_stenberg_table_t() : of() {
        for (int i = 0; i < SHARES_TO - SHARES_FROM; i++) {
            of[i] = shares_of(i + SHARES_FROM);
        }
    }
};
constexpr floyd_stenberg_table_t floyd_stenberg_shares;

// Floyd-Steinberg along a whole row, [DIR] 1 left to right, -1 right to
// left: pixel x spreads its error to x - DIR, x and x + DIR of the row below.
// The row below's entries are carried in registers, each taking its three
// shares in the order diffuse gives them, and stored once. Returns the share
// carried on.
template <int DIR>
int16_t floyd_stenberg_row(const int16_t *current, int16_t *below, int w, int16_t err, bool *out) {
    int x = DIR > 0 ? 0 : w - 1;
    int16_t behind = below[x - DIR], here = below[x];
    for (int n = 0; n < w; n++, x += DIR) {
        int32_t pixel_in = current[x] + err;
        out[x] = pixel_in > 127;
        uint32_t at = (uint32_t)(pixel_in - SHARES_FROM);
        floyd_stenberg_shares_t sh =
            at < (uint32_t)(SHARES_TO - SHARES_FROM) ? floyd_stenberg_shares.of[at] : shares_of(pixel_in);
        below[x - DIR] = (int16_t)(behind + sh.behind);
        behind = (int16_t)(here + sh.below);
        here = (int16_t)(below[x + DIR] + sh.ahead);
        err = sh.carried;
    }
    below[x - DIR] = behind;
    below[x] = here;
    return err;
}

// One row of pixels in direction [dir] with the table's terms.
template <const bitmaptools_dither_algorithm_info_t *info>
int16_t diffuse_row(int16_t *const rows[3], int w, int dir, int16_t err, bool *out) {
    if constexpr (info == &floyd_stenberg) {
        static_assert(floyd_stenberg.count == 3 && floyd_stenberg.dl == 112, "the row loop spells out the terms");
        return dir > 0 ? floyd_stenberg_row<1>(rows[0], rows[1], w, err, out)
                       : floyd_stenberg_row<-1>(rows[0], rows[1], w, err, out);
    }
    if (dir > 0) {
        for (int x = 0; x < w; x++) {
            err = diffuse<info>(rows, x, 1, err, out);
        }
    } else {
        for (int x = w - 1; x >= 0; x--) {
            err = diffuse<info>(rows, x, -1, err, out);
        }
    }
    return err;
}

// The serpentine scan: a row left to right, the next right to left, each
// written out, the buffers rotated and the next source row loaded.
template <const bitmaptools_dither_algorithm_info_t *info>
void diffuse_rows(displayio_bitmap_t *dest_bitmap, const displayio_bitmap_t *source_bitmap, int swap,
                  int16_t *rows[3], bool *out) {
    int w = dest_bitmap->width, h = dest_bitmap->height, mx = info->mx;
    int16_t err = 0;
    for (int y = 0; y < h;) {
        err = diffuse_row<info>(rows, w, 1, err, out);
        write_pixels(dest_bitmap, y, out);
        rotate(rows);
        if (++y == h) {
            break;
        }
        fill_row(source_bitmap, swap, rows[2], y + 2, mx);
        err = diffuse_row<info>(rows, w, -1, err, out);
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
