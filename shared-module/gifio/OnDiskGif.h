// The on-disk GIF player: a GIF file of the FAT drive played frame by frame
// into a bitmap it owns, RGB565 with the bytes exchanged or palette indices,
// through the decoder of lib/gifdec whose working record lives in the object.
#pragma once

#include <cstdint>

#include "lib/gifdec/gifdec.h"
#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Palette.h"

struct gifio_ondiskgif_t {
    kr_obj_base_t base;
    GIFIMAGE gif;
    kr_obj_t file;
    displayio_bitmap_t *bitmap;  // null once deinitialised
    displayio_palette_t *palette;  // palette mode only
    int32_t duration;  // milliseconds, as the delays below
    int32_t frame_count;
    int32_t min_delay;
    int32_t max_delay;
};

extern const kr_obj_type_t gifio_ondiskgif_type;

// [file] is a binary file of the FAT filesystem (the binding checks). Measures
// it, checks the header and counts the frames; makes the bitmap (and palette).
// OSError from the stream, ValueError "%q must be <= %d" (width, 320) for a
// wide canvas, ValueError "Invalid %q" (file) for a header refused, MemoryError.
void common_hal_gifio_ondiskgif_construct(gifio_ondiskgif_t *self, kr_obj_t file, bool use_palette);
// Forgets the file (not closed) and releases the bitmap's pixels; harmless twice.
void common_hal_gifio_ondiskgif_deinit(gifio_ondiskgif_t *self);
bool common_hal_gifio_ondiskgif_deinited(const gifio_ondiskgif_t *self);
uint16_t common_hal_gifio_ondiskgif_get_width(const gifio_ondiskgif_t *self);
uint16_t common_hal_gifio_ondiskgif_get_height(const gifio_ondiskgif_t *self);
kr_obj_t common_hal_gifio_ondiskgif_get_bitmap(const gifio_ondiskgif_t *self);
kr_obj_t common_hal_gifio_ondiskgif_get_palette(const gifio_ondiskgif_t *self);
int32_t common_hal_gifio_ondiskgif_get_duration(const gifio_ondiskgif_t *self);
int32_t common_hal_gifio_ondiskgif_get_frame_count(const gifio_ondiskgif_t *self);
int32_t common_hal_gifio_ondiskgif_get_min_delay(const gifio_ondiskgif_t *self);
int32_t common_hal_gifio_ondiskgif_get_max_delay(const gifio_ondiskgif_t *self);
// Draws the next frame (the first after the last) and returns its delay in
// ms; unless the decoder failed, marks the whole bitmap dirty when [setDirty].
// OSError from the stream.
uint32_t common_hal_gifio_ondiskgif_next_frame(gifio_ondiskgif_t *self, bool setDirty);
