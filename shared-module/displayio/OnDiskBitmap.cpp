// BMP reading for OnDiskBitmap: header parse into a 138-byte buffer, shader
// from the file, row geometry, and pixel reads through a 64-byte window with
// bottom-up rows and 16-bit bit-field decoding (low bits left 0).
#include "shared-module/displayio/OnDiskBitmap.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Byte offsets of the fields this reader takes from the headers.
enum : uint32_t {
    OFF_DATA_OFFSET = 10,
    OFF_HEADER_SIZE = 14,
    OFF_WIDTH = 18,
    OFF_HEIGHT = 22,
    OFF_BITS_PER_PIXEL = 28,
    OFF_COMPRESSION = 30,
    OFF_COLORS_USED = 46,
    OFF_MASKS = 54,
    FIRST_READ = 26,  // the file header and the info header's first 12 bytes
    FILE_HEADER = 14,
};
constexpr uint32_t COMPRESSION_NONE = 0;
constexpr uint32_t COMPRESSION_BITFIELDS = 3;
// A colour table's byte count is kept in 16 bits: 16384 entries would wrap.
constexpr uint32_t MAX_COLORS = 16384;
constexpr uint32_t MASK_BYTES = 12;

// The little-endian 32-bit value at byte offset 2 * [index], two 16-bit words.
uint32_t read_word(const uint16_t *bmp_header, uint32_t index) {
    return (uint32_t)bmp_header[index] | ((uint32_t)bmp_header[index + 1] << 16);
}

uint32_t field(const uint16_t *hdr, uint32_t offset) { return read_word(hdr, offset / 2); }

[[noreturn]] void invalid_file() { kr_arg_error_invalid(KR_QSTR_file); }

// One read request of [size] bytes into [buf]; OSError on a stream error,
// the caller's refusal when fewer bytes came.
bool read_exact(kr_obj_t file, void *buf, uint32_t size) {
    int errcode = 0;
    kr_uint_t n = kr_stream_rw(file, buf, size, &errcode, KR_STREAM_RW_READ | KR_STREAM_RW_ONCE);
    if (errcode != 0) {
        kr_raise_OSError(errcode);
    }
    return n == size;
}

void seek_or_raise(kr_obj_t file, uint32_t offset) {
    int errcode = 0;
    if (kr_stream_seek(file, (kr_off_t)offset, 0, &errcode) == (kr_off_t)-1 || errcode != 0) {
        kr_raise_OSError(errcode);
    }
}

uint32_t bytes_per_pixel(uint8_t bits) { return displayio_ondiskbitmap_bytes_per_pixel(bits); }

bool supported_depth(uint32_t bits) {
    switch (bits) {
        case 1: case 2: case 4: case 8: case 16: case 24: case 32: return true;
        default: return false;
    }
}

// The palette of a 1- to 8-bit file: its colour table, or black and white when
// it declares fewer than two colours.
displayio_palette_t *palette_from_file(displayio_ondiskbitmap_t *self, uint32_t header_size, uint32_t colors) {
    auto *palette = (displayio_palette_t *)kr_obj_malloc_helper(sizeof(displayio_palette_t), &displayio_palette_type);
    if (colors < 2) {
        common_hal_displayio_palette_construct(palette, 2, false);
        common_hal_displayio_palette_set_color(palette, 0, 0x000000);
        common_hal_displayio_palette_set_color(palette, 1, 0xFFFFFF);
        return palette;
    }
    common_hal_displayio_palette_construct(palette, (uint16_t)colors, false);
    uint32_t table_bytes = colors * 4;
    auto *table = (uint8_t *)m_malloc_without_collect(table_bytes);
    seek_or_raise(self->file, FILE_HEADER + header_size);
    if (!read_exact(self->file, table, table_bytes)) {
        kr_raise_ValueError(KR_ERROR_TEXT("Unable to read color palette data"));
    }
    for (uint32_t i = 0; i < colors; i++) {
        // Blue, green, red and the reserved byte, which is kept (not masked).
        uint32_t c;
        std::memcpy(&c, table + 4 * i, 4);
        common_hal_displayio_palette_set_color(palette, i, c);
    }
    m_free(table);
    return palette;
}

}  // namespace

void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, kr_obj_t file) {
    uint16_t hdr[DISPLAYIO_ODB_HEADER_BYTES / 2] = {};
    uint8_t *hdr_bytes = (uint8_t *)hdr;
    self->file = file;
    self->cache_len = 0;

    seek_or_raise(file, 0);
    if (!read_exact(file, hdr_bytes, FIRST_READ) || hdr_bytes[0] != 'B' || hdr_bytes[1] != 'M') {
        invalid_file();
    }
    uint32_t header_size = field(hdr, OFF_HEADER_SIZE);
    // A 12-byte (OS/2) header is refused: its fields lie elsewhere.
    if (header_size != 40 && header_size != 108 && header_size != 124) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("Only Windows format, uncompressed BMP supported: given header size is %d"),
                                 (int)header_size);
    }
    if (!read_exact(file, hdr_bytes + FIRST_READ, header_size - 12)) {
        invalid_file();
    }
    uint32_t compression = field(hdr, OFF_COMPRESSION);
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_BITFIELDS) {
        kr_raise_ValueError(KR_ERROR_TEXT("RLE-compressed BMP not supported"));
    }
    self->data_offset = (uint16_t)field(hdr, OFF_DATA_OFFSET);
    self->bitfield_compressed = compression == COMPRESSION_BITFIELDS;
    self->bits_per_pixel = (uint8_t)field(hdr, OFF_BITS_PER_PIXEL);
    self->width = (uint16_t)field(hdr, OFF_WIDTH);
    self->height = (uint16_t)field(hdr, OFF_HEIGHT);
    uint8_t bits = self->bits_per_pixel;
    uint32_t colors = field(hdr, OFF_COLORS_USED);
    if (colors == 0) {
        colors = bits <= 8 ? 1u << bits : 0;
    }
    // Refusals of what the reader cannot read, all before a shader is made: a
    // depth it does not decode, a colour table too long for its 16-bit count,
    // and an empty image (a tile grid over it would divide by zero).
    if (!supported_depth(field(hdr, OFF_BITS_PER_PIXEL) & 0xFF) || (bits <= 8 && colors >= MAX_COLORS) ||
        self->width == 0 || self->height == 0) {
        invalid_file();
    }

    if (bits > 8) {
        auto *cc = (displayio_colorconverter_t *)kr_obj_malloc_helper(sizeof(displayio_colorconverter_t),
                                                                       &displayio_colorconverter_type);
        common_hal_displayio_colorconverter_construct(cc, false, DISPLAYIO_COLORSPACE_RGB888);
        self->colorconverter = cc;
        if (bits == 16) {
            if (header_size > 55 || self->bitfield_compressed) {
                if (header_size == 40 && !read_exact(file, hdr_bytes + OFF_MASKS, MASK_BYTES)) {
                    invalid_file();
                }
                self->r_bitmask = field(hdr, OFF_MASKS);
                self->g_bitmask = field(hdr, OFF_MASKS + 4);
                self->b_bitmask = field(hdr, OFF_MASKS + 8);
            } else {
                self->r_bitmask = 0x7C00;
                self->g_bitmask = 0x03E0;
                self->b_bitmask = 0x001F;
            }
        }
    } else {
        self->palette = palette_from_file(self, header_size, colors);
    }

    // Rows are whole 32-bit words in the file, computed in 32 bits.
    if (bits > 8) {
        self->stride = ((uint32_t)self->width * bytes_per_pixel(bits) + 3) & ~3u;
    } else {
        self->stride = (((uint32_t)self->width * bits + 31) & ~31u) / 8;
    }
}

uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y) {
    if (self->file == KR_OBJ_NULL || x < 0 || x >= self->width || y < 0 || y >= self->height) {
        return 0;
    }
    uint32_t bpp = displayio_ondiskbitmap_bytes_per_pixel(self->bits_per_pixel);
    uint64_t offset = displayio_ondiskbitmap_offset(self, x, y);
    // Past what a stream position holds: no file here has such bytes.
    if (offset + bpp > DISPLAYIO_ODB_MAX_OFFSET) {
        return 0;
    }
    if (!displayio_ondiskbitmap_window_holds(self, offset, bpp)) {
        int errcode = 0;
        if (kr_stream_seek(self->file, (kr_off_t)offset, 0, &errcode) == (kr_off_t)-1 || errcode != 0) {
            return 0;
        }
        self->cache_start = (uint32_t)offset;
        errcode = 0;
        kr_uint_t n = kr_stream_rw(self->file, self->cache, DISPLAYIO_ODB_WINDOW_BYTES, &errcode,
                                   KR_STREAM_RW_READ | KR_STREAM_RW_ONCE);
        if (errcode != 0 || n < bpp) {
            self->cache_len = 0;
            return 0;
        }
        self->cache_len = (uint8_t)n;
    }
    return displayio_ondiskbitmap_decode(self, self->cache + (offset - self->cache_start), x);
}

void common_hal_displayio_ondiskbitmap_deinit(displayio_ondiskbitmap_t *self) {
    if (self->file == KR_OBJ_NULL) {
        return;
    }
    kr_stream_close(self->file);
    self->file = KR_OBJ_NULL;
}

bool common_hal_displayio_ondiskbitmap_deinited(displayio_ondiskbitmap_t *self) { return self->file == KR_OBJ_NULL; }

uint16_t common_hal_displayio_ondiskbitmap_get_width(displayio_ondiskbitmap_t *self) { return self->width; }

uint16_t common_hal_displayio_ondiskbitmap_get_height(displayio_ondiskbitmap_t *self) { return self->height; }

kr_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(displayio_ondiskbitmap_t *self) {
    return KR_OBJ_FROM_PTR(self->pixel_shader_base);
}
