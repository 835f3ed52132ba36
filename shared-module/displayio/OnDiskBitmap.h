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
