// The BMP reader behind OnDiskBitmap: parses a file's headers once, builds its
// pixel shader (a Palette from the colour table, or an RGB888 ColorConverter)
// and reads single pixels on demand through a 64-byte window of the file.
#pragma once

#include <cstdint>

#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"

// Bytes of the header buffer: the 14-byte file header and the longest
// (124-byte) info header, at the file's own offsets.
constexpr uint32_t DISPLAYIO_ODB_HEADER_BYTES = 138;
// Bytes of the pixel window.
constexpr uint32_t DISPLAYIO_ODB_WINDOW_BYTES = 64;
// A pixel whose bytes end past this offset lies beyond any stream position.
constexpr uint64_t DISPLAYIO_ODB_MAX_OFFSET = 0x7FFFFFFF;

struct displayio_ondiskbitmap_t {
    kr_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint16_t data_offset;  // low 16 bits of the file's pixel-data offset
    uint32_t stride;  // bytes per row in the file (32 bits: wide 32-bit rows exceed 16)
    uint32_t r_bitmask;  // channel masks, 16 bits per pixel only
    uint32_t g_bitmask;
    uint32_t b_bitmask;
    kr_obj_t file;  // KR_OBJ_NULL once closed
    union {
        void *pixel_shader_base;
        displayio_palette_t *palette;
        displayio_colorconverter_t *colorconverter;
    };
    bool bitfield_compressed;
    uint8_t bits_per_pixel;
    uint8_t cache_len;  // valid window bytes, 0 = empty
    uint32_t cache_start;  // file offset of the window's first byte
    uint8_t cache[DISPLAYIO_ODB_WINDOW_BYTES];
};

extern const kr_obj_type_t displayio_ondiskbitmap_type;

// Parses [file] (an open binary stream) into the zeroed record [self] and builds
// its shader. Raises OSError for stream errors, ValueError "Invalid %q" (file)
// for a bad signature, short header, unsupported depth, a colour count of 16384
// or more, or a zero size; the header-size, RLE and colour-table messages;
// MemoryError. All refusals come before any shader is made.
void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, kr_obj_t file);
// The pixel at (x, y) (0, 0 top left): a palette index (1-8 bits per pixel) or a
// colour word. 0 when closed, outside, or unreadable. Never raises.
uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y);
// Closes the file (OSError from the close keeps it open); nothing when closed.
void common_hal_displayio_ondiskbitmap_deinit(displayio_ondiskbitmap_t *self);
bool common_hal_displayio_ondiskbitmap_deinited(displayio_ondiskbitmap_t *self);
uint16_t common_hal_displayio_ondiskbitmap_get_width(displayio_ondiskbitmap_t *self);
uint16_t common_hal_displayio_ondiskbitmap_get_height(displayio_ondiskbitmap_t *self);
kr_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(displayio_ondiskbitmap_t *self);

// --- the pixel read's steps -------------------------------------------------------------
// Shared by get_pixel and the compositors' row reads, which take the pixels the
// window holds straight from it and call get_pixel for the others, so that the
// file is read exactly as pixel-by-pixel calls read it.

inline uint32_t displayio_ondiskbitmap_bytes_per_pixel(uint8_t bits) { return bits < 8 ? 1 : bits / 8u; }

// File offset of the first byte of pixel (x, y) of the image (both inside it).
inline uint64_t displayio_ondiskbitmap_offset(const displayio_ondiskbitmap_t *self, int32_t x, int32_t y) {
    uint8_t bits = self->bits_per_pixel;
    uint64_t offset = self->data_offset + (uint64_t)(self->height - 1 - y) * self->stride;
    return offset + (bits > 8 ? (uint64_t)x * (bits / 8u) : (uint64_t)x / (8u / bits));
}

// True when the window holds the [bpp] bytes from file offset [offset] on.
inline bool displayio_ondiskbitmap_window_holds(const displayio_ondiskbitmap_t *self, uint64_t offset, uint32_t bpp) {
    return self->cache_start <= offset && offset + bpp <= (uint64_t)self->cache_start + self->cache_len;
}

// The value of pixel column [x] of an image of [B] bytes a pixel (1 below 8
// bits) whose bytes start at [bytes] (in the window).
template <uint32_t B>
inline uint32_t displayio_ondiskbitmap_decode_as(const displayio_ondiskbitmap_t *self, const uint8_t *bytes,
                                                 int32_t x) {
    uint8_t bits = self->bits_per_pixel;
    if constexpr (B == 1) {
        uint32_t shift = 8 - bits - ((uint32_t)x % (8u / bits)) * bits;
        return ((uint32_t)bytes[0] >> shift) & ((1u << bits) - 1);
    } else if constexpr (B == 2) {
        // The shifts follow the green mask alone; the low bits stay 0.
        uint32_t v = bytes[0] | (uint32_t)bytes[1] << 8;
        bool g6 = self->g_bitmask == 0x07E0;
        uint32_t r = ((v & self->r_bitmask) >> (g6 ? 11 : 10)) & 0xFF;
        uint32_t g = ((v & self->g_bitmask) >> (g6 ? 5 : 4)) & 0xFF;
        uint32_t b = (v & self->b_bitmask) & 0xFF;
        return r << 19 | g << 10 | b << 3;
    } else if constexpr (B == 3) {
        return bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16;
    } else {
        uint32_t v = bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
        return self->bitfield_compressed ? v & 0xFFFFFF : v;
    }
}

inline uint32_t displayio_ondiskbitmap_decode(const displayio_ondiskbitmap_t *self, const uint8_t *bytes, int32_t x) {
    switch (displayio_ondiskbitmap_bytes_per_pixel(self->bits_per_pixel)) {
        case 1: return displayio_ondiskbitmap_decode_as<1>(self, bytes, x);
        case 2: return displayio_ondiskbitmap_decode_as<2>(self, bytes, x);
        case 3: return displayio_ondiskbitmap_decode_as<3>(self, bytes, x);
        default: return displayio_ondiskbitmap_decode_as<4>(self, bytes, x);
    }
}
