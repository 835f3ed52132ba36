// bitmaptools: drawing into, copying between and transforming displayio
// bitmaps. The operations (common_hal_bitmaptools_*) live in
// shared-module/bitmaptools/; this header is their contract and that of the
// coordinate validator the image codecs share with the Python bindings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/argcheck.h"
#include "py/enum.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Palette.h"

// --- enumerations ------------------------------------------------------------------

enum bitmaptools_blendmode_t {
    BITMAPTOOLS_BLENDMODE_NORMAL = 0,
    BITMAPTOOLS_BLENDMODE_SCREEN = 1,
};

enum bitmaptools_dither_algorithm_t {
    DITHER_ALGORITHM_ATKINSON = 0,
    DITHER_ALGORITHM_FLOYD_STENBERG = 1,
};

extern const kr_obj_type_t bitmaptools_blendmode_type;
extern const kr_obj_type_t bitmaptools_dither_algorithm_type;
extern const fl_enum_obj_t bitmaptools_blendmode_Normal_obj;
extern const fl_enum_obj_t bitmaptools_blendmode_Screen_obj;
extern const fl_enum_obj_t dither_algorithm_Atkinson_obj;
extern const fl_enum_obj_t dither_algorithm_FloydStenberg_obj;

// --- coordinate validation -----------------------------------------------------------

// A rectangle of pixels x1 <= x < x2, y1 <= y < y2, also readable as arr[4].
union bitmaptools_rect_t {
    struct {
        int16_t x1, y1, x2, y2;
    };
    int16_t arr[4];
};

// Checks the argument cells x1, y1, x2, y2 in the order x1, x2, y1, y2: x1 an
// int in 0..width, x2 None (the width) or an int in x1..width, the same for y
// with height. TypeError "%q must be of type %q, not %q" or ValueError
// "%q must be %d-%d", always naming x1, x2, y1 or y2.
bitmaptools_rect_t bitmaptools_validate_coord_range_pair(const kr_arg_val_t in[4], int width, int height);

// --- operations --------------------------------------------------------------------
// Each refuses a read-only destination with RuntimeError "Read-only" where its
// comment says; positions outside a bitmap are never errors (reads give 0,
// writes are dropped).

// Copies the source rectangle x1..x2, y1..y2 to (x, y) of [destination],
// unconverted; source values equal to skip_source_index and destination pixels
// holding skip_dest_index are left alone unless their *_none flag is set. The
// same bitmap may be both, overlapping. Marks the destination rectangle dirty
// first (even when every pixel is skipped); a reversed range does nothing.
void common_hal_bitmaptools_blit(displayio_bitmap_t *destination, displayio_bitmap_t *source, int16_t x, int16_t y,
                                 int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint32_t skip_source_index,
                                 bool skip_source_index_none, uint32_t skip_dest_index, bool skip_dest_index_none);

// Marks the line's box (clipped) dirty, then draws it, both ends included.
void common_hal_bitmaptools_draw_line(displayio_bitmap_t *destination, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                                      uint32_t value);
// Lines between consecutive points (and back to the first when [close]) of two
// arrays of [points_len] signed elements of [point_size] bytes; marks the
// points' box afterwards. No points: nothing drawn or marked.
void common_hal_bitmaptools_draw_polygon(displayio_bitmap_t *destination, const void *xs, const void *ys,
                                         size_t points_len, int point_size, uint32_t value, bool close);
// Marks the circle's box (clipped) dirty, then draws its outline.
void common_hal_bitmaptools_draw_circle(displayio_bitmap_t *destination, int16_t x, int16_t y, int16_t radius,
                                        uint32_t value);

// Stores new_color wherever old_color is; marks nothing. "Read-only" only at a match.
void common_hal_bitmaptools_replace_color(displayio_bitmap_t *destination, uint32_t old_color, uint32_t new_color);
// Orders and clips the rectangle, marks it dirty, fills it with [value].
void common_hal_bitmaptools_fill_region(displayio_bitmap_t *destination, int16_t x1, int16_t y1, int16_t x2,
                                        int16_t y2, uint32_t value);
// Replaces the 4-connected region of replaced_color_value (0x7FFFFFFF: the start
// pixel's value) around (x, y) with fill_color_value, breadth first, running
// background work and stopping at a pending interrupt after each pixel; marks
// the filled box only when it completes. MemoryError keeps what was filled.
void common_hal_bitmaptools_boundary_fill(displayio_bitmap_t *destination, int16_t x, int16_t y,
                                          uint32_t fill_color_value, uint32_t replaced_color_value);

// Rotates [source] by [angle] about (px, py) and scales it by [scale] onto
// (ox, oy) of [self], inside the two clip rectangles (ordered, within their bitmaps).
void common_hal_bitmaptools_rotozoom(displayio_bitmap_t *self, int16_t ox, int16_t oy, int16_t dest_clip0_x,
                                     int16_t dest_clip0_y, int16_t dest_clip1_x, int16_t dest_clip1_y,
                                     displayio_bitmap_t *source, int16_t px, int16_t py, int16_t source_clip0_x,
                                     int16_t source_clip0_y, int16_t source_clip1_x, int16_t source_clip1_y,
                                     kr_float_t angle, kr_float_t scale, uint32_t skip_index, bool skip_index_none);

// Composites source2 over source1 into [destination] (equal sizes and depth: L8
// at 8 bits or an RGB565 variant at 16; mask null or 8 bits of the same size).
void common_hal_bitmaptools_alphablend(displayio_bitmap_t *destination, displayio_bitmap_t *source1,
                                       displayio_bitmap_t *source2, displayio_colorspace_t colorspace,
                                       kr_float_t factor1, kr_float_t factor2, bitmaptools_blendmode_t blendmode,
                                       uint32_t skip_source1_index, bool skip_source1_index_none,
                                       uint32_t skip_source2_index, bool skip_source2_index_none,
                                       displayio_bitmap_t *mask);

// Error-diffuses [source_bitmap] (L8 at 8 bits, an RGB565 variant at 16) into
// the 1- or 16-bit [dest_bitmap] of the same size. MemoryError for scratch.
void common_hal_bitmaptools_dither(displayio_bitmap_t *dest_bitmap, displayio_bitmap_t *source_bitmap,
                                   displayio_colorspace_t colorspace, bitmaptools_dither_algorithm_t algorithm);

// Stores the elements of [data] (element_size 1, 2, 4 or 8 bytes, unsigned)
// row by row into x1..x2, y1..y2 (inside the bitmap), skipping elements equal
// to skip_value when skip_specified; marks the rectangle afterwards.
void common_hal_bitmaptools_arrayblit(displayio_bitmap_t *self, const void *data, int element_size, int x1, int y1,
                                      int x2, int y2, bool skip_specified, uint32_t skip_value);
// Reads every row of [self] from the stream [file] in a raw layout. OSError
// "stream operation not supported", EOFError for a short row, OSError(errno)
// for a stream error; rows read before a failure stay written.
void common_hal_bitmaptools_readinto(displayio_bitmap_t *self, kr_obj_t file, int element_size, int bits_per_pixel,
                                     bool reverse_pixels_in_element, bool swap_bytes, bool reverse_rows);
