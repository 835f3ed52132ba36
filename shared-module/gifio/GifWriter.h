// The GIF writer: frames of one size and pixel format appended to a stream as
// an uncompressed GIF89a file (one 8-bit code per pixel, a clear code every
// 126) with a fixed 128-colour table, all assembled in one heap buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/stream.h"
#include "shared-module/displayio/Palette.h"

struct gifio_gifwriter_t {
    kr_obj_base_t base;
    kr_obj_t file;  // null while closed, and until construction has completed
    const kr_stream_p_t *file_proto;
    displayio_colorspace_t colorspace;
    int width;
    int height;
    int error;  // the latest stream error number, never reset
    uint8_t *data;
    size_t cur;
    size_t size;
    bool own_file;
    bool byteswap;
    bool dither;
};

extern const kr_obj_type_t gifio_gifwriter_type;

// [width] and [height] lie in 0..65535 (the binding checks). Raises OSError for
// a non-stream, TypeError for a text stream or an unaccepted colour space,
// MemoryError, and OSError for a failed write of the header.
void shared_module_gifio_gifwriter_construct(gifio_gifwriter_t *self, kr_obj_t file, int width, int height,
                                             displayio_colorspace_t colorspace, bool loop, bool dither,
                                             bool own_file);
// [delay] in centiseconds, 0 for no graphic control extension.
void shared_module_gifio_gifwriter_add_frame(gifio_gifwriter_t *self, const kr_buffer_info_t *bufinfo,
                                             int16_t delay);
void shared_module_gifio_gifwriter_close(gifio_gifwriter_t *self);
void shared_module_gifio_gifwriter_deinit(gifio_gifwriter_t *self);
bool shared_module_gifio_gifwriter_deinited(const gifio_gifwriter_t *self);
void shared_module_gifio_gifwriter_check_for_deinit(const gifio_gifwriter_t *self);
