// JpegDecoder: the input callbacks over a stream or a buffer, the output
// callback that clips each band and blits it into the bitmap, the header pass
// and the decode with the mapping of the decoder's result codes.
#include "shared-module/jpegio/JpegDecoder.h"

#include <cassert>
#include <cstddef>
#include <cstring>

#include "py/nlr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Bytes a stream skip reads at a time.
constexpr size_t SKIP_CHUNK = 512;

jpegio_jpegdecoder_obj_t *holder(JDEC *jd) {
    return (jpegio_jpegdecoder_obj_t *)((uint8_t *)jd - offsetof(jpegio_jpegdecoder_obj_t, decoder));
}

size_t file_input(JDEC *jd, uint8_t *dest, size_t len) {
    jpegio_jpegdecoder_obj_t *self = holder(jd);
    if (dest == nullptr) {
        // Skipped by reading: any readable stream will do, seekable or not.
        uint8_t buf[SKIP_CHUNK];
        size_t total = 0;
        for (;;) {
            size_t to_discard = len - total < SKIP_CHUNK ? len - total : SKIP_CHUNK;
            size_t read = file_input(jd, buf, to_discard);
            total += read;
            if (read == 0 || total == len) {
                return total;
            }
        }
    }
    int errcode = 0;
    kr_uint_t result = kr_stream_rw(self->data_obj, dest, (kr_uint_t)len, &errcode, KR_STREAM_RW_READ);
    if (errcode != 0) {
        kr_raise_OSError(errcode);
    }
    return result;
}

size_t buffer_input(JDEC *jd, uint8_t *dest, size_t len) {
    jpegio_jpegdecoder_obj_t *self = holder(jd);
    // The buffer is asked for at every read: the program may have resized it
    // since open() (a bytearray then has new storage, or less of it), and its
    // end is where it ends now.
    kr_buffer_info_t now;
    size_t left = 0;
    if (kr_get_buffer(self->data_obj, &now, KR_BUF_READ) && now.len > self->buffer_read) {
        left = now.len - self->buffer_read;
    }
    size_t to_copy = len < left ? len : left;
    // An empty buffer may have no storage at all (a null pointer).
    if (dest != nullptr && to_copy != 0) {
        memcpy(dest, (const uint8_t *)now.buf + self->buffer_read, to_copy);
    }
    self->buffer_read += to_copy;
    return to_copy;
}

// Clips a block at (left, top) of the scaled image to lim and copies it; false
// once the block starts at or below the clip's bottom edge.
bool jpegio_jpegdecoder_blit_rect(jpegio_jpegdecoder_obj_t *self, displayio_bitmap_t *src, int left, int top) {
    int src_width = src->width, src_height = src->height;
    int x = self->x, y = self->y;
    int x1 = self->lim.x1 - left, x2 = self->lim.x2 - left;
    int y1 = self->lim.y1 - top, y2 = self->lim.y2 - top;
    if (y2 <= 0) {
        return false;
    }
    y2 = y2 < src_height ? y2 : src_height;
    if (x2 <= 0) {
        return true;
    }
    x2 = x2 < src_width ? x2 : src_width;
    if (x1 < 0) {
        x -= x1;
        x1 = 0;
    }
    if (y1 < 0) {
        y -= y1;
        y1 = 0;
    }
    assert(x1 >= 0);
    assert(y1 >= 0);
    assert(x2 <= src_width);
    assert(y2 <= src_height);
    common_hal_bitmaptools_blit(self->dest, src, (int16_t)x, (int16_t)y, (int16_t)x1, (int16_t)y1, (int16_t)x2,
                                (int16_t)y2, self->skip_source_index, self->skip_source_index_none,
                                self->skip_dest_index, self->skip_dest_index_none);
    return true;
}

// A block's pixels described as a bitmap of its own, rows [width] pixels apart.
displayio_bitmap_t block_bitmap(void *data, int width, int height) {
    displayio_bitmap_t b;
    memset(&b, 0, sizeof(b));
    b.width = (uint16_t)width;
    b.height = (uint16_t)height;
    b.data = (uint32_t *)data;
    b.stride = (uint16_t)(width / 2);
    b.bits_per_value = 16;
    b.bitmask = 0xFFFF;
    return b;
}

int bitmap_output(JDEC *jd, void *data, JRECT *rect) {
    jpegio_jpegdecoder_obj_t *self = holder(jd);
    int src_width = rect->right - rect->left + 1;
    int src_pixel_stride = src_width;
    int src_height = rect->bottom - rect->top + 1;
    if (src_width % 2 == 0) {
        displayio_bitmap_t block = block_bitmap(data, src_width, src_height);
        return jpegio_jpegdecoder_blit_rect(self, &block, rect->left, rect->top) ? 1 : 0;
    }
    // Rows of an odd width do not start on word boundaries: one at a time.
    for (int r = 0; r < src_height; r++) {
        displayio_bitmap_t row = block_bitmap((uint16_t *)data + (size_t)r * src_pixel_stride, src_width, 1);
        if (!jpegio_jpegdecoder_blit_rect(self, &row, rect->left, rect->top + r)) {
            return 0;
        }
    }
    return 1;
}

// A band packed straight into the bitmap's rows: when it lands there whole
// (16 bits, no skip values, unclipped, from the left edge of a bitmap of the
// image's width whose rows are exactly that far apart), the blit of the band
// then moves nothing and only marks the bitmap dirty, as for any band.
uint8_t *bitmap_band(JDEC *jd, const JRECT *rect) {
    jpegio_jpegdecoder_obj_t *self = holder(jd);
    displayio_bitmap_t *b = self->dest;
    int width = rect->right - rect->left + 1, top = rect->top, n = rect->bottom - rect->top + 1;
    int y = self->y + top - self->lim.y1;
    bool whole = b->bits_per_value == 16 && b->data != nullptr && !b->read_only && self->skip_source_index_none &&
                 self->skip_dest_index_none && self->x == 0 && rect->left == 0 && self->lim.x1 == 0 &&
                 self->lim.x2 >= width && b->width == width && (size_t)b->stride * 4 == (size_t)width * 2 &&
                 top >= self->lim.y1 && top + n <= self->lim.y2 && y + n <= b->height;
    return whole ? (uint8_t *)(b->data + (size_t)y * b->stride) : nullptr;
}

void check_jresult(JRESULT j) {
    kr_rom_error_text_t msg;
    switch (j) {
        case JDR_OK: return;
        case JDR_INTR: msg = KR_ERROR_TEXT("Interrupted by output function"); break;
        case JDR_INP: msg = KR_ERROR_TEXT("Device error or wrong termination of input stream"); break;
        case JDR_MEM1: msg = KR_ERROR_TEXT("Insufficient memory pool for the image"); break;
        case JDR_MEM2: msg = KR_ERROR_TEXT("Insufficient stream input buffer"); break;
        case JDR_PAR: msg = KR_ERROR_TEXT("Parameter error"); break;
        case JDR_FMT1: msg = KR_ERROR_TEXT("Data format error (may be broken data)"); break;
        case JDR_FMT2: msg = KR_ERROR_TEXT("Right format but not supported"); break;
        case JDR_FMT3: msg = KR_ERROR_TEXT("Unsupported JPEG (may be progressive)"); break;
        default: msg = nullptr; break;  // a RuntimeError with no arguments
    }
    kr_raise_msg(&kr_type_RuntimeError, msg);
}

void common_hal_jpegio_jpegdecoder_close(jpegio_jpegdecoder_obj_t *self) {
    self->data_obj = KR_OBJ_NULL;
    self->buffer_read = 0;
}

// Raises on after forgetting the source, so that the decoder never runs on a
// record whose preparation an exception cut short.
[[noreturn]] void close_and_raise(jpegio_jpegdecoder_obj_t *self, void *exc) {
    common_hal_jpegio_jpegdecoder_close(self);
    nlr_jump(exc);
}

kr_obj_t common_hal_jpegio_jpegdecoder_decode_common(jpegio_jpegdecoder_obj_t *self, jd_input_func fun) {
    JRESULT result;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        result = jd_prepare(&self->decoder, fun, self->workspace, JPEGIO_WORKSPACE_SIZE, nullptr);
        nlr_pop();
    } else {
        close_and_raise(self, nlr.ret_val);
    }
    if (result != JDR_OK) {
        common_hal_jpegio_jpegdecoder_close(self);
    }
    check_jresult(result);
    kr_obj_t size[2] = {KR_OBJ_NEW_SMALL_INT(self->decoder.width), KR_OBJ_NEW_SMALL_INT(self->decoder.height)};
    return kr_obj_new_tuple(2, size);
}

}  // namespace

void common_hal_jpegio_jpegdecoder_construct(jpegio_jpegdecoder_obj_t *self, bool software_ok) {
    self->data_obj = KR_OBJ_NULL;
    self->software_ok = software_ok;
}

void common_hal_jpegio_jpegdecoder_deinit(jpegio_jpegdecoder_obj_t *) {}

kr_obj_t common_hal_jpegio_jpegdecoder_set_source_file(jpegio_jpegdecoder_obj_t *self, kr_obj_t file_obj) {
    self->data_obj = file_obj;
    return common_hal_jpegio_jpegdecoder_decode_common(self, file_input);
}

kr_obj_t common_hal_jpegio_jpegdecoder_set_source_buffer(jpegio_jpegdecoder_obj_t *self, kr_obj_t buffer_obj) {
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(buffer_obj, &bufinfo, KR_BUF_READ);
    self->data_obj = buffer_obj;
    self->buffer_read = 0;
    return common_hal_jpegio_jpegdecoder_decode_common(self, buffer_input);
}

void common_hal_jpegio_jpegdecoder_decode_into(jpegio_jpegdecoder_obj_t *self, displayio_bitmap_t *bitmap, int scale,
                                               int16_t x, int16_t y, const bitmaptools_rect_t *lim,
                                               uint32_t skip_source_index, bool skip_source_index_none,
                                               uint32_t skip_dest_index, bool skip_dest_index_none) {
    if (self->data_obj == KR_OBJ_NULL) {
        kr_raise_msg_varg(&kr_type_RuntimeError, KR_ERROR_TEXT("%q() without %q()"), KR_QSTR_decode, KR_QSTR_open);
    }
    self->x = (uint16_t)x;
    self->y = (uint16_t)y;
    self->lim = *lim;
    self->skip_source_index = skip_source_index;
    self->skip_source_index_none = skip_source_index_none;
    self->skip_dest_index = skip_dest_index;
    self->skip_dest_index_none = skip_dest_index_none;
    self->dest = bitmap;
    if (!self->software_ok) {
        kr_raise_ValueError(KR_ERROR_TEXT("Operation or feature not supported"));
    }
    JRESULT result;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        self->decoder.bandfunc = bitmap_band;
        result = jd_decomp(&self->decoder, bitmap_output, (uint8_t)scale);
        nlr_pop();
    } else {
        close_and_raise(self, nlr.ret_val);
    }
    common_hal_jpegio_jpegdecoder_close(self);
    if (result != JDR_OK && result != JDR_INTR) {
        check_jresult(result);
    }
}
