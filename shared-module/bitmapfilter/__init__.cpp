// The bitmapfilter pixel passes. Pixels are RGB565 with the bytes exchanged:
// a cell v holds the colour ((v & 0xFF) << 8) | (v >> 8). Every pass tests the
// depth before it touches a pixel and cannot fail once it has begun.
#include "shared-module/bitmapfilter/__init__.h"

#include <cmath>
#include <cstring>

#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/misc.h"
#include "py/runtime.h"

namespace {

// The exchange is its own inverse, so one function both decodes a cell and encodes a colour: pure
// red, 0xF800, is stored as 0x00F8. Bits above the low 16 are dropped.
inline uint16_t swap16(uint32_t v) { return (uint16_t)(((v & 0xFF) << 8) | ((v >> 8) & 0xFF)); }

// The stride counts 32-bit words, so the row offset is added to the word pointer before the cast
// to 16-bit cells. The row number is not checked; callers keep it within the height.
inline uint16_t *row16(const displayio_bitmap_t *b, int y) {
    return (uint16_t *)(b->data + (size_t)y * b->stride);
}

inline int r5_of(uint32_t c) { return (int)((c >> 11) & 0x1F); }
inline int g6_of(uint32_t c) { return (int)((c >> 5) & 0x3F); }
inline int b5_of(uint32_t c) { return (int)(c & 0x1F); }

// Takes 64 bits so that a wide product is limited before it is narrowed to int.
inline int clamp_int(int64_t v, int hi) { return v < 0 ? 0 : v > hi ? hi : (int)v; }

// roundf(x) as int32, saturating; NaN gives 0.
int32_t fixed(float x) {
    float r = roundf(x);
    if (!(r == r)) {
        return 0;
    }
    // As a float this constant is 2^31, and the next float below it is 2147483520, so every value
    // that passes both tests fits the cast.
    if (r >= 2147483647.0f) {
        return INT32_MAX;
    }
    if (r <= -2147483648.0f) {
        return INT32_MIN;
    }
    return (int32_t)r;
}

// Each channel is widened to 8 bits by repeating its top bits (31 becomes 255). The weights add up
// to 128, so white gives exactly 255 and the result can index a 256-entry table.
inline int luma_of(uint32_t c) {
    int r5 = r5_of(c), g6 = g6_of(c), b5 = b5_of(c);
    int r8 = (r5 << 3) | (r5 >> 2), g8 = (g6 << 2) | (g6 >> 4), b8 = (b5 << 3) | (b5 >> 2);
    return (38 * r8 + 75 * g8 + 15 * b8) >> 7;
}

void check_depth(const displayio_bitmap_t *bitmap) {
    if (bitmap->bits_per_value != 16) {
        kr_raise_ValueError(KR_ERROR_TEXT("unsupported bitmap depth"));
    }
}

inline bool masked(const displayio_bitmap_t *mask, int x, int y) {
    return mask != nullptr && common_hal_displayio_bitmap_get_pixel(mask, (int16_t)x, (int16_t)y) != 0;
}

// Applies [f] (colour -> colour) to every unprotected pixel in place.
template <typename F> void map_pixels(displayio_bitmap_t *bitmap, const displayio_bitmap_t *mask, F f) {
    for (int y = 0; y < bitmap->height; y++) {
        uint16_t *row = row16(bitmap, y);
        if (mask == nullptr) {
            for (int x = 0; x < bitmap->width; x++) {
                // The callback sees and returns plain RGB565; the byte order is dealt with here
                // alone.
                row[x] = swap16(f(swap16(row[x])));
            }
            continue;
        }
        for (int x = 0; x < bitmap->width; x++) {
            if (!masked(mask, x, y)) {
                row[x] = swap16(f(swap16(row[x])));
            }
        }
    }
}

// One buffer kept between calls and shared by its users, so a pointer into it is good only until
// the next allocation call.
void *scratchpad = nullptr;
size_t scratchpad_size = 0;

// The ring of [rows] rows of [cols] 16-bit cells in the scratch buffer.
void scratch_bitmap16(displayio_bitmap_t *buf, int rows, int cols) {
    buf->width = (uint16_t)cols;
    buf->height = (uint16_t)rows;
    // Two cells share a word and an odd column count is rounded up: 5 columns take 3 words.
    buf->stride = (uint16_t)((cols + 1) / 2);
    buf->data = (uint32_t *)bitmapfilter_scratchpad_alloc((size_t)rows * buf->stride * 4);
}

}  // namespace

// Grows the shared buffer when it is too small and never shrinks it; a size of 0 frees it and
// returns null. The contents are not cleared, so a user must write a cell before reading it.
void *bitmapfilter_scratchpad_alloc(size_t sz) {
    if (sz == 0) {
        port_free(scratchpad);
        scratchpad = nullptr;
        scratchpad_size = 0;
        return nullptr;
    }
    if (scratchpad == nullptr) {
        scratchpad = port_malloc(sz, false);
        scratchpad_size = scratchpad != nullptr ? sz : 0;
    } else if (scratchpad_size < sz) {
        void *grown = port_realloc(scratchpad, sz, false);
        if (grown != nullptr) {
            scratchpad = grown;
            scratchpad_size = sz;
        } else {
            // After a refused growth the old block is freed too, so pointer and size are back in
            // the empty state before the failure is reported below.
            port_free(scratchpad);
            scratchpad = nullptr;
            scratchpad_size = 0;
        }
    }
    if (scratchpad == nullptr) {
        m_malloc_fail(sz);
    }
    return scratchpad;
}

// --- morph ---------------------------------------------------------------------------------

void shared_module_bitmapfilter_morph(displayio_bitmap_t *bitmap, const displayio_bitmap_t *mask, int ksize,
                                      const int32_t *krn, float m, float b, bool threshold, int offset, bool invert) {
    // A result cannot go straight into the bitmap, since rows up to ksize below still read the
    // original pixels. Finished rows wait in a ring of ksize + 1, the current row and the ksize
    // before it.
    const int brows = ksize + 1;
    // Gain and bias in 16.16 fixed point. The bias factor is 63 * 65536, so b = 0.25 adds 15.75 to
    // red and blue and, doubled below, 31.5 to green, before the floor.
    const int64_t m_int = fixed(65536.0f * m);
    const int64_t b_int = fixed(4128768.0f * b);
    check_depth(bitmap);
    const int width = bitmap->width, height = bitmap->height;
    displayio_bitmap_t buf;
    scratch_bitmap16(&buf, brows, width);
    const int kside = 2 * ksize + 1;
    for (int y = 0; y < height; y++) {
        uint16_t *out = row16(&buf, y % brows);
        const uint16_t *here = row16(bitmap, y);
        // Where the whole kernel lies inside the bitmap the first branch below skips the
        // coordinate clamping; both branches take the weights in the same order.
        const bool y_inside = y >= ksize && y < height - ksize;
        for (int x = 0; x < width; x++) {
            if (masked(mask, x, y)) {
                out[x] = here[x];
                continue;
            }
            int64_t r_acc = 0, g_acc = 0, b_acc = 0;
            // The kernel is read row by row, top left first, and must hold (2 * ksize + 1) squared
            // weights.
            const int32_t *w = krn;
            if (y_inside && x >= ksize && x < width - ksize) {
                for (int j = -ksize; j <= ksize; j++) {
                    const uint16_t *src = row16(bitmap, y + j) + x - ksize;
                    for (int k = 0; k < kside; k++) {
                        uint32_t c = swap16(src[k]);
                        int64_t wk = *w++;
                        r_acc += wk * r5_of(c);
                        g_acc += wk * g6_of(c);
                        b_acc += wk * b5_of(c);
                    }
                }
            } else {
                for (int j = -ksize; j <= ksize; j++) {
                    // Outside the bitmap the nearest edge pixel stands in, so the weights always
                    // apply in full.
                    int yy = y + j < 0 ? 0 : y + j >= height ? height - 1 : y + j;
                    const uint16_t *src = row16(bitmap, yy);
                    for (int k = -ksize; k <= ksize; k++) {
                        int xx = x + k < 0 ? 0 : x + k >= width ? width - 1 : x + k;
                        uint32_t c = swap16(src[xx]);
                        int64_t wk = *w++;
                        r_acc += wk * r5_of(c);
                        g_acc += wk * g6_of(c);
                        b_acc += wk * b5_of(c);
                    }
                }
            }
            // Formed in 64 bits; floor shifts as the 32-bit form would give where it does not overflow.
            int r = clamp_int((r_acc * m_int + b_int) >> 16, 31);
            int g = clamp_int((g_acc * m_int + 2 * b_int) >> 16, 63);
            int bl = clamp_int((b_acc * m_int + b_int) >> 16, 31);
            uint32_t result = (uint32_t)((r << 11) | (g << 5) | bl);
            if (threshold) {
                // The cell in the bitmap is still the original here, because this row is copied
                // back only after it is finished. With a filtered luma of 100, an offset of 10 and
                // an original of 120, 90 < 120 gives white, or black when inverted.
                int yn = luma_of(result), yp = luma_of(swap16(here[x]));
                result = ((yn - offset < yp) != invert) ? 0xFFFF : 0x0000;
            }
            out[x] = swap16(result);
        }
        // The next row reads no higher than y + 1 - ksize, so row y - ksize can now be
        // overwritten. Its ring slot is the one the next row reuses: with ksize 1, row 0 leaves
        // slot 0 before row 2 enters it.
        if (y >= ksize && width > 0) {  // a bitmap of no width has no rows to copy
            memcpy(row16(bitmap, y - ksize), row16(&buf, (y - ksize) % brows), (size_t)width * 2);
        }
    }
    // The last ksize rows are still in the ring; a bitmap with fewer rows than that is copied back
    // whole here.
    for (int y = height - ksize > 0 ? height - ksize : 0; y < height && width > 0; y++) {
        memcpy(row16(bitmap, y), row16(&buf, y % brows), (size_t)width * 2);
    }
}

// --- mix and solarize ----------------------------------------------------------------------

void shared_module_bitmapfilter_mix(displayio_bitmap_t *bitmap, const displayio_bitmap_t *mask,
                                    const float weights[12]) {
    // Three rows of four: the red, green and blue weights and the bias for each output channel.
    // Green has 6 bits against 5, so it is halved going into red or blue, and red and blue are
    // doubled going into green. The bias scales are 31 * 65535 and 63 * 65535.
    static const float scales[12] = {65536, 32768, 65536, 2031585, 131072, 65536, 131072, 4128705,
                                     65536, 32768, 65536, 2031585};
    int64_t wt[12];
    for (int i = 0; i < 12; i++) {
        wt[i] = fixed(weights[i] * scales[i]);
    }
    check_depth(bitmap);
    map_pixels(bitmap, mask, [&wt](uint32_t c) {
        int64_t r5 = r5_of(c), g6 = g6_of(c), b5 = b5_of(c);
        int r = clamp_int((wt[0] * r5 + wt[1] * g6 + wt[2] * b5 + wt[3]) >> 16, 31);
        int g = clamp_int((wt[4] * r5 + wt[5] * g6 + wt[6] * b5 + wt[7]) >> 16, 63);
        int b = clamp_int((wt[8] * r5 + wt[9] * g6 + wt[10] * b5 + wt[11]) >> 16, 31);
        return (uint32_t)((r << 11) | (g << 5) | b);
    });
}

// Full-range YCbCr to RGB in 16.16 fixed point (91881 is 1.402), with u and v centred on 0. For y
// 128, u 0, v 100 the channels are 268, limited to 255, then 57 and 128. The result is plain
// RGB565, not a swapped cell.
uint16_t imlib_yuv_to_rgb(uint8_t y, int8_t u, int8_t v) {
    int r = y + ((v * 91881) >> 16);
    int g = y - ((u * 22554 + v * 46802) >> 16);
    int b = y + ((u * 116130) >> 16);
    r = r > 255 ? 255 : r < 0 ? 0 : r;
    g = g > 255 ? 255 : g < 0 ? 0 : g;
    b = b > 255 ? 255 : b < 0 ? 0 : b;
    return (uint16_t)(((r << 8) & 0xF800) | ((g << 3) & 0x07E0) | (b >> 3));
}

void shared_module_bitmapfilter_solarize(displayio_bitmap_t *bitmap, const displayio_bitmap_t *mask,
                                         float threshold) {
    const int64_t threshold_i = fixed(256.0f * threshold);
    check_depth(bitmap);
    map_pixels(bitmap, mask, [threshold_i](uint32_t c) {
        int r5 = r5_of(c), g6 = g6_of(c), b5 = b5_of(c);
        int r8 = (r5 << 3) | (r5 >> 2), g8 = (g6 << 2) | (g6 >> 4), b8 = (b5 << 3) | (b5 >> 2);
        int y = (38 * r8 + 75 * g8 + 15 * b8) >> 7;
        if (y <= threshold_i) {
            return c;
        }
        // Brightness above the threshold is mirrored about it: with 0.5 the threshold is 128, and
        // a luma of 200 becomes 56. A threshold of 1.0 gives 256, which no pixel exceeds.
        int yn = clamp_int(2 * threshold_i - y, 255);
        // Each set of weights adds up to 0, so greys have no colour difference, and the results
        // stay within -128 to 127, as the int8_t casts below need.
        int u = (-21 * r8 - 43 * g8 + 64 * b8) >> 7;
        int v = (64 * r8 - 54 * g8 - 10 * b8) >> 7;
        return (uint32_t)imlib_yuv_to_rgb((uint8_t)yn, (int8_t)u, (int8_t)v);
    });
}

// --- lookup and false colour ---------------------------------------------------------------

void shared_module_bitmapfilter_lookup(displayio_bitmap_t *bitmap, const displayio_bitmap_t *mask,
                                       const bitmapfilter_lookup_table_t *table) {
    check_depth(bitmap);
    map_pixels(bitmap, mask, [table](uint32_t c) {
        // Table entries are not masked: red and blue must be at most 31 and green at most 63, as a
        // green of 64 would set the lowest red bit.
        return (uint32_t)((table->r[r5_of(c)] << 11) | (table->g[g6_of(c)] << 5) | table->b[b5_of(c)]);
    });
}

void shared_module_bitmapfilter_false_color(displayio_bitmap_t *bitmap, const displayio_bitmap_t *mask,
                                            const _displayio_color_t *palette) {
    // The palette must have 256 entries. Converting it once leaves a single lookup per pixel;
    // 0xFF8040 becomes 0xFC08.
    uint16_t table[256];
    for (int i = 0; i < 256; i++) {
        uint32_t rgb = palette[i].rgb888;
        table[i] = (uint16_t)((((rgb >> 16) << 8) & 0xF800) | ((((rgb >> 8) & 0xFF) << 3) & 0x07E0) |
                              ((rgb & 0xFF) >> 3));
    }
    check_depth(bitmap);
    map_pixels(bitmap, mask, [&table](uint32_t c) { return (uint32_t)table[luma_of(c)]; });
}

// --- blend ---------------------------------------------------------------------------------

uint8_t *bitmapfilter_get_blend_table(kr_obj_t obj, kr_uint_t flags) {
    kr_buffer_info_t info;
    // The size is 64 * 64, one byte for each pair of 6-bit levels. Null covers both a non-buffer
    // and a wrong length, and the caller chooses the error.
    if (!kr_get_buffer(obj, &info, flags) || info.len != 4096) {
        return nullptr;
    }
    return (uint8_t *)info.buf;
}

void bitmapfilter_raise_table_error(qstr arg_name, qstr first, qstr second, kr_obj_t obj) {
    kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, first, second,
                            kr_obj_get_type_qstr(obj));
}

void shared_module_bitmapfilter_blend_precompute(kr_obj_t fun, kr_obj_t table_obj) {
    // One 63rd, so levels 0 to 63 span 0.0 to 1.0.
    const float step = 0.015873017f;
    for (int i = 0; i < 64; i++) {
        kr_obj_t fi = kr_obj_new_float((float)i * step);
        for (int j = 0; j < 64; j++) {
            kr_obj_t fj = kr_obj_new_float((float)j * step);
            float res = kr_obj_get_float(kr_call_function_2(fun, fi, fj));
            // The function may have resized or released the table: ask for it again.
            uint8_t *table = bitmapfilter_get_blend_table(table_obj, KR_BUF_WRITE);
            if (table == nullptr) {
                bitmapfilter_raise_table_error(KR_QSTR_table, KR_QSTR_NoneType, KR_QSTR_WritableBuffer, table_obj);
            }
            // Negative results and NaN fail both tests and stay 0; 0.5 gives 31.5, which rounds to
            // 32.
            uint8_t entry = 0;
            if (res > 1.0f) {
                entry = 63;
            } else if (res >= 0.0f) {
                entry = (uint8_t)roundf(63.0f * res);
            }
            table[i * 64 + j] = entry;
        }
    }
}

namespace {
void check_matching_details(const displayio_bitmap_t *b1, const displayio_bitmap_t *b2) {
    if (b1->width != b2->width || b1->height != b2->height || b1->bits_per_value != b2->bits_per_value) {
        kr_raise_ValueError(KR_ERROR_TEXT("bitmap size and depth must match"));
    }
}
}  // namespace

void shared_module_bitmapfilter_blend(displayio_bitmap_t *bitmap, const displayio_bitmap_t *src1,
                                      const displayio_bitmap_t *src2, const displayio_bitmap_t *mask,
                                      const uint8_t *lookup) {
    check_matching_details(bitmap, src1);
    check_matching_details(bitmap, src2);
    // The depths were just found equal, so testing one bitmap covers all three.
    check_depth(bitmap);
    for (int y = 0; y < bitmap->height; y++) {
        uint16_t *dst = row16(bitmap, y);
        const uint16_t *s1 = row16(src1, y), *s2 = row16(src2, y);
        for (int x = 0; x < bitmap->width; x++) {
            // Both source cells are read before the destination cell is written, so the
            // destination may be one of the sources.
            uint16_t cell1 = s1[x];
            if (masked(mask, x, y)) {
                dst[x] = cell1;
                continue;
            }
            uint32_t p1 = swap16(cell1), p2 = swap16(s2[x]);
            int r1 = r5_of(p1), r2 = r5_of(p2), b1 = b5_of(p1), b2 = b5_of(p2);
            // Red and blue are widened to 6 bits to share green's table, the low bit repeated so
            // that 31 becomes 63; the result is halved again below.
            r1 = (r1 << 1) | (r1 & 1);
            r2 = (r2 << 1) | (r2 & 1);
            b1 = (b1 << 1) | (b1 & 1);
            b2 = (b2 << 1) | (b2 & 1);
            // The first source picks the table row and the second the column, matching the
            // argument order in the precompute: levels 63 and 32 read entry 4064. Entries must not
            // exceed 63, or they spill into the neighbouring channel.
            uint32_t r = lookup[r1 * 64 + r2] >> 1, g = lookup[g6_of(p1) * 64 + g6_of(p2)],
                     b = lookup[b1 * 64 + b2] >> 1;
            dst[x] = swap16(((r << 11) | (g << 5) | b) & 0xFFFF);
        }
    }
}
