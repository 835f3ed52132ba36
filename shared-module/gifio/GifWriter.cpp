// GIF writer: the header and colour table at construction, one write per
// frame and one for the trailer. Codes are 8 bits wide throughout because a
// clear code precedes every run of at most 126 pixel codes.
#include "shared-module/gifio/GifWriter.h"

#include <cassert>
#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/misc.h"
#include "py/objarray.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

namespace {

// With codes 128 and 129 reserved, a decoder's new table entries start at 130. A run of 126 codes
// adds 125 of them, 130 to 254, so the table never reaches 256 entries, where codes would grow to
// 9 bits.
constexpr int RUN = 126;
// Signature, screen descriptor, 128 colours of three bytes and the loop extension: 416 bytes in
// all.
constexpr size_t HEADER_MAX = 6 + 7 + 384 + 19;

// Thresholds for dithering. They stay below one output step of their channel: 0 to 63 for the
// two-bit channels, whose steps are 64 wide, and 0 to 31 for the three-bit one, whose steps are 32
// wide.
const uint8_t rb_bayer[16] = {0, 33, 8, 42, 50, 16, 58, 25, 12, 46, 4, 37, 63, 29, 54, 21};
const uint8_t g_bayer[16] = {0, 16, 4, 20, 24, 8, 28, 12, 6, 22, 2, 18, 31, 14, 26, 10};

// Only gathers bytes in the buffer; the stream sees them at the next flush_data. The assertion is
// the sole bounds check, so the size computed at construction has to cover everything put in
// between two flushes.
void write_data(gifio_gifwriter_t *self, const void *data, size_t size) {
    assert(self->cur + size <= self->size);
    memcpy(self->data + self->cur, data, size);
    self->cur += size;
}

void write_byte(gifio_gifwriter_t *self, uint8_t v) { write_data(self, &v, 1); }

// GIF stores words low byte first: 320 (0x0140) goes out as 0x40, 0x01.
void write_word(gifio_gifwriter_t *self, uint16_t v) {
    uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    write_data(self, b, 2);
}

// Sends the gathered bytes in one write. The buffer is emptied even when the write fails, and the
// error is stored instead of raised, so that close can still finish its work before handle_error
// reports it.
void flush_data(gifio_gifwriter_t *self, kr_obj_t file) {
    if (self->cur == 0) {
        return;
    }
    int errcode = 0;
    self->file_proto->write(file, self->data, self->cur, &errcode);
    self->cur = 0;
    if (errcode != 0) {
        self->error = errcode;
    }
}

void handle_error(const gifio_gifwriter_t *self) {
    if (self->error != 0) {
        kr_raise_OSError(self->error);
    }
}

// A frame's 16-bit pixel; the buffer need not be aligned.
inline uint32_t load16(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// A FAT file the writer opened on a path is closed by the writer alone (see
// fat_file_hand_over): were the file left to its own finaliser, the collector
// could close it, running finalisers in block order, before the writer's
// finaliser writes the trailer.
bool owns_fat_file(const gifio_gifwriter_t *self, kr_obj_t file) {
    return self->own_file && kr_obj_is_fileio(file);
}

// Spread k evenly over 0 to 255, rounding to nearest: level2 gives 0, 85, 170, 255 for k = 0 to 3,
// and level3 runs from 0 to 255 for k = 0 to 7.
uint8_t level2(int k) { return (uint8_t)((3 + 510 * k) / 6); }
uint8_t level3(int k) { return (uint8_t)((7 + 510 * k) / 14); }

}  // namespace

void shared_module_gifio_gifwriter_construct(gifio_gifwriter_t *self, kr_obj_t file, int width, int height,
                                             displayio_colorspace_t colorspace, bool loop, bool dither,
                                             bool own_file) {
    // The writer stays closed (file null) until the header has gone out, so the
    // finaliser of a construction that failed writes nothing.
    self->file = KR_OBJ_NULL;
    self->file_proto = kr_get_stream_raise(file, KR_STREAM_OP_WRITE | KR_STREAM_OP_IOCTL);
    if (self->file_proto->is_text) {
        kr_raise_TypeError(KR_ERROR_TEXT("file must be a file opened in byte mode"));
    }
    self->width = width;
    self->height = height;
    self->colorspace = colorspace;
    self->dither = dither;
    self->own_file = own_file;
    // Room for the largest frame: each block takes 128 bytes (length, clear code, 126 pixels), and
    // the 22 are 8 for the delay extension, 10 for the image descriptor, 1 for the code size and 3
    // for the ending. 320 x 240 gives 610 blocks and 78102 bytes.
    uint64_t nblocks = ((uint64_t)width * (uint64_t)height + RUN - 1) / RUN;
    uint64_t size = 128 * nblocks + 22;
    // Small images need less for a frame than for the header, which goes through the same buffer.
    if (size < HEADER_MAX) {
        size = HEADER_MAX;
    }
    // Tested in 64 bits because the largest dimensions do pass this limit, and a 32-bit size_t
    // would wrap to a small allocation.
    if (size >= ((uint64_t)1 << 32)) {
        m_malloc_fail((size_t)size);
    }
    self->data = (uint8_t *)m_malloc_without_collect((size_t)size);
    self->size = (size_t)size;
    self->cur = 0;
    self->error = 0;
    write_data(self, "GIF89a", 6);
    write_word(self, (uint16_t)width);
    write_word(self, (uint16_t)height);
    // 0xF6 announces a global table of 128 colours; the zeros are the background index and the
    // aspect ratio.
    write_data(self, "\xF6\x00\x00", 3);
    bool blue_first;
    switch (colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565: case DISPLAYIO_COLORSPACE_RGB565_SWAPPED: blue_first = false; break;
        case DISPLAYIO_COLORSPACE_BGR565: case DISPLAYIO_COLORSPACE_BGR565_SWAPPED: blue_first = true; break;
        case DISPLAYIO_COLORSPACE_L8: blue_first = false; break;
        default: kr_raise_TypeError(KR_ERROR_TEXT("unsupported colorspace for GifWriter"));
    }
    self->byteswap = colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED ||
                     colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    // The index layout must match the packing in add_frame: bits 5-6 for the pixel's top field,
    // 2-4 for green, 0-1 for the low field. Blue-first formats swap the table's colours, not the
    // pixels: index 0x60 is pure red for RGB565 and pure blue for BGR565.
    for (int i = 0; i < 128; i++) {
        uint8_t rgb[3];
        if (colorspace == DISPLAYIO_COLORSPACE_L8) {
            rgb[0] = rgb[1] = rgb[2] = (uint8_t)((127 + 510 * i) / 254);
        } else {
            uint8_t hi = level2((i >> 5) & 3), lo = level2(i & 3);
            rgb[0] = blue_first ? lo : hi;
            rgb[1] = level3((i >> 2) & 7);
            rgb[2] = blue_first ? hi : lo;
        }
        write_data(self, rgb, 3);
    }
    if (loop) {
        write_data(self, "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    }
    flush_data(self, file);
    handle_error(self);
    // Done only once the header is out: if construction raises earlier, the file still has its own
    // finaliser to close it.
    if (owns_fat_file(self, file)) {
        fat_file_hand_over(file);
    }
    self->file = file;
}

void shared_module_gifio_gifwriter_add_frame(gifio_gifwriter_t *self, const kr_buffer_info_t *bufinfo,
                                             int16_t delay) {
    const size_t pixel_count = (size_t)self->width * (size_t)self->height;
    const bool grey = self->colorspace == DISPLAYIO_COLORSPACE_L8;
    const size_t needed = grey ? pixel_count : 2 * pixel_count;
    // The index needed - 1 must lie in the buffer (for no pixels: -1, the last byte).
    kr_get_index(&kr_type_memoryview, bufinfo->len, KR_OBJ_NEW_SMALL_INT((kr_int_t)needed - 1), false);
    // The packed byte 0x04 tells the viewer to leave the frame in place, with no transparent
    // colour.
    if (delay != 0) {
        write_data(self, "\x21\xF9\x04\x04", 4);
        write_word(self, (uint16_t)delay);
        write_data(self, "\x00\x00", 2);
    }
    // The image descriptor: the frame covers the whole canvas from 0,0 and has no local colour
    // table, so the global one applies.
    write_byte(self, 0x2C);
    write_word(self, 0);
    write_word(self, 0);
    write_word(self, (uint16_t)self->width);
    write_word(self, (uint16_t)self->height);
    write_byte(self, 0x00);
    // A minimum code size of 7 makes 128 the clear code, 129 the end code, and the first code
    // width 8 bits.
    write_byte(self, 0x07);
    // The pixel loop writes through this pointer, past write_data and its assertion; cur is stale
    // until it is set again after the loop.
    uint8_t *out = self->data + self->cur;
    const uint8_t *src8 = (const uint8_t *)bufinfo->buf;
    size_t done = 0;
    int x = 0, y = 0;
    while (done < pixel_count) {
        // The length byte counts the clear code too: 300 pixels make blocks of 126, 126 and 48,
        // with lengths 127, 127 and 49.
        size_t n = pixel_count - done < (size_t)RUN ? pixel_count - done : (size_t)RUN;
        *out++ = (uint8_t)(n + 1);
        *out++ = 0x80;
        if (grey) {
            for (size_t i = 0; i < n; i++) {
                *out++ = src8[done + i] >> 1;
            }
        } else if (!self->dither) {
            // Keeps the top two, three and two bits of the 565 fields, so 0xF800 becomes index
            // 0x60.
            for (size_t i = 0; i < n; i++) {
                uint32_t v = load16(src8 + 2 * (done + i));
                if (self->byteswap) {
                    v = ((v & 0xFF) << 8) | (v >> 8);
                }
                *out++ = (uint8_t)((((v >> 14) & 3) << 5) | (((v >> 8) & 7) << 2) | ((v >> 3) & 3));
            }
        } else {
            for (size_t i = 0; i < n; i++) {
                uint32_t v = load16(src8 + 2 * (done + i));
                if (self->byteswap) {
                    v = ((v & 0xFF) << 8) | (v >> 8);
                }
                // Each field is widened to 8 bits, then lowered by a threshold that depends on the
                // position. A value of 72 stays at level 1 where the threshold is at most 8 and
                // falls to level 0 elsewhere. Green and the low field read their patterns two
                // cells off.
                int hi = (int)((v >> 8) & 0xF8) - rb_bayer[(x & 3) * 4 + (y & 3)];
                int mid = (int)((v >> 3) & 0xFC) - g_bayer[(x & 3) * 4 + ((y + 2) & 3)];
                int lo = (int)((v << 3) & 0xFF) - rb_bayer[((x + 2) & 3) * 4 + (y & 3)];
                // Without the clamp a negative value would shift to -1 and set the bits of the
                // neighbouring fields.
                hi = hi < 0 ? 0 : hi;
                mid = mid < 0 ? 0 : mid;
                lo = lo < 0 ? 0 : lo;
                *out++ = (uint8_t)(((hi >> 6) << 5) | ((mid >> 5) << 2) | (lo >> 6));
                // Position is carried across blocks, since a block of 126 pixels can end in the
                // middle of a row.
                if (++x == self->width) {
                    x = 0;
                    y++;
                }
            }
        }
        done += n;
    }
    self->cur = (size_t)(out - self->data);
    // A one-byte block holding the end code 0x81, then the empty block that ends the image data.
    write_data(self, "\x01\x81\x00", 3);
    flush_data(self, self->file);
    handle_error(self);
}

// Needs an open writer; deinit is the call that also accepts a closed one. The error is raised
// last, once the file reference is gone, so a failed close still leaves the writer closed and is
// not tried again.
void shared_module_gifio_gifwriter_close(gifio_gifwriter_t *self) {
    kr_obj_t file = self->file;
    write_byte(self, 0x3B);
    flush_data(self, file);
    int errcode = 0;
    if (owns_fat_file(self, file)) {
        // Closed from here on, also when the device's exception comes out of the close.
        self->file = KR_OBJ_NULL;
        errcode = fat_file_close_owned(file);
    } else {
        // A stream that belongs to the caller is only flushed and stays open.
        self->file_proto->ioctl(file, self->own_file ? KR_STREAM_CLOSE : KR_STREAM_FLUSH, 0, &errcode);
    }
    self->file = KR_OBJ_NULL;
    // An error from closing replaces an earlier write error; without one, the earlier error is
    // still raised below.
    if (errcode != 0) {
        self->error = errcode;
    }
    handle_error(self);
}

void shared_module_gifio_gifwriter_deinit(gifio_gifwriter_t *self) {
    if (!shared_module_gifio_gifwriter_deinited(self)) {
        shared_module_gifio_gifwriter_close(self);
    }
}

bool shared_module_gifio_gifwriter_deinited(const gifio_gifwriter_t *self) { return self->file == KR_OBJ_NULL; }

void shared_module_gifio_gifwriter_check_for_deinit(const gifio_gifwriter_t *self) {
    if (shared_module_gifio_gifwriter_deinited(self)) {
        raise_deinited_error();
    }
}
