// The bitmapfilter operations: in-place filters over 16-bit bitmaps holding
// RGB565 colours with their two bytes exchanged. Each works on plain values the
// binding has prepared, raises only the depth, size and scratch-memory errors,
// all before the first pixel is written, and calls no Python code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Palette.h"

// The three channel tables of one lookup call (entries within 0..31, 0..63, 0..31).
struct bitmapfilter_lookup_table_t {
    uint8_t r[32];
    uint8_t g[64];
    uint8_t b[32];
};

// Convolution with the (2 * ksize + 1)^2 weights of [krn], multiplier [m] and
// addend [b]; with [threshold] every result becomes 0xFFFF or 0 by comparing
// luma. Works through a ring of ksize + 1 rows in the module's scratch buffer.
void shared_module_bitmapfilter_morph(displayio_bitmap_t *bitmap, const displayio_bitmap_t *mask, int ksize,
                                      const int32_t *krn, float m, float b, bool threshold, int offset, bool invert);
// Channel mix through the 3 x 4 matrix [weights] (rows red, green, blue; the
// fourth column an offset, 1.0 the channel's maximum).
void shared_module_bitmapfilter_mix(displayio_bitmap_t *bitmap, const displayio_bitmap_t *mask,
                                    const float weights[12]);
void shared_module_bitmapfilter_solarize(displayio_bitmap_t *bitmap, const displayio_bitmap_t *mask,
                                         float threshold);
void shared_module_bitmapfilter_lookup(displayio_bitmap_t *bitmap, const displayio_bitmap_t *mask,
                                       const bitmapfilter_lookup_table_t *table);
// [palette]: 256 entries, of which only rgb888 is read.
void shared_module_bitmapfilter_false_color(displayio_bitmap_t *bitmap, const displayio_bitmap_t *mask,
                                            const _displayio_color_t *palette);
// Fills the 4096-byte table of [table_obj] from fun(i / 63, j / 63); the
// table's buffer is asked for again after every call of [fun], and TypeError
// (the table's) is raised when it is no longer a writable 4096-byte buffer.
void shared_module_bitmapfilter_blend_precompute(kr_obj_t fun, kr_obj_t table_obj);
void shared_module_bitmapfilter_blend(displayio_bitmap_t *bitmap, const displayio_bitmap_t *src1,
                                      const displayio_bitmap_t *src2, const displayio_bitmap_t *mask,
                                      const uint8_t *lookup);

// The table's bytes when [obj] grants a buffer for [flags] (KR_BUF_READ or
// KR_BUF_WRITE) exactly 4096 bytes long, else null; never raises.
uint8_t *bitmapfilter_get_blend_table(kr_obj_t obj, kr_uint_t flags);
// TypeError "%q must be of type %q or %q, not %q" for a refused table.
[[noreturn]] void bitmapfilter_raise_table_error(qstr arg_name, qstr first, qstr second, kr_obj_t obj);

// imlib's full-range YCbCr to RGB565 (natural byte order).
uint16_t imlib_yuv_to_rgb(uint8_t y, int8_t u, int8_t v);

// The scratch block: at least [sz] bytes, or, for 0, releases it and gives null.
// MemoryError when it cannot be had (the old block is then released).
void *bitmapfilter_scratchpad_alloc(size_t sz);
