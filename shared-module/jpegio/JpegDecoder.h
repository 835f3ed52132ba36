// The JPEG decoder object: the decoder's record and its 3500-byte pool held
// inside it, the source being read (a stream or a buffer read in place), and
// the clip, placement and skip values of the decode under way.
#pragma once

#include <cstdint>

#include "lib/jpegdec/jpegdec.h"
#include "py/obj.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-module/displayio/Bitmap.h"

// The decoder's work pool: what the image's header segments may occupy.
constexpr size_t JPEGIO_WORKSPACE_SIZE = 3500;

struct jpegio_jpegdecoder_obj_t {
    kr_obj_base_t base;
    JDEC decoder;
    alignas(4) uint8_t workspace[JPEGIO_WORKSPACE_SIZE];
    kr_obj_t data_obj;  // KR_OBJ_NULL: no image open
    size_t buffer_read;  // a buffer source: the bytes of it read so far
    displayio_bitmap_t *dest;
    uint16_t x, y;
    bitmaptools_rect_t lim;  // in the scaled image, x2 and y2 exclusive
    uint32_t skip_source_index;
    uint32_t skip_dest_index;
    bool skip_source_index_none;
    bool skip_dest_index_none;
    bool software_ok;
};

extern const kr_obj_type_t jpegio_jpegdecoder_type;

void common_hal_jpegio_jpegdecoder_construct(jpegio_jpegdecoder_obj_t *self, bool software_ok);
// Nothing to release: the decoder keeps working after it.
void common_hal_jpegio_jpegdecoder_deinit(jpegio_jpegdecoder_obj_t *self);
// Each reads the headers of a new source and returns (width, height) of the
// full-size image. RuntimeError with the decoder's message on a failure code,
// OSError from a stream; whenever an exception leaves, no image stays open.
kr_obj_t common_hal_jpegio_jpegdecoder_set_source_file(jpegio_jpegdecoder_obj_t *self, kr_obj_t file_obj);
kr_obj_t common_hal_jpegio_jpegdecoder_set_source_buffer(jpegio_jpegdecoder_obj_t *self, kr_obj_t buffer_obj);
// Decodes the open image at 1 / 2^[scale] into [bitmap]: scaled-image pixels in
// [lim] land from (x, y), through the blit and its skip values. RuntimeError
// "%q() without %q()" with no image, ValueError when software decoding is not
// allowed (the image stays open); otherwise the image is closed afterwards.
void common_hal_jpegio_jpegdecoder_decode_into(jpegio_jpegdecoder_obj_t *self, displayio_bitmap_t *bitmap, int scale,
                                               int16_t x, int16_t y, const bitmaptools_rect_t *lim,
                                               uint32_t skip_source_index, bool skip_source_index_none,
                                               uint32_t skip_dest_index, bool skip_dest_index_none);
