// Colour conversion: the one function that turns a 24-bit colour into a
// target's pixel value (with optional dither noise), the colour measures and
// packers it uses, and the ColorConverter shader with its one-entry cache.
#pragma once

#include <cstdint>

#include "shared-module/displayio/Palette.h"

// Value of transparent_color meaning "no transparent value".
constexpr uint32_t DISPLAYIO_NO_TRANSPARENT_COLOR = 0x1000000;

struct displayio_colorconverter_t {
    kr_obj_base_t base;
    bool dither;
    uint8_t input_colorspace;  // a displayio_colorspace_t
    _displayio_colorspace_t output_colorspace;  // plain RGB565 target for convert()
    uint32_t transparent_color;  // raw source value; DISPLAYIO_NO_TRANSPARENT_COLOR for none
    const _displayio_colorspace_t *cached_colorspace;  // identity key only; null when empty
    uint32_t cached_input_pixel;
    uint32_t cached_output_color;
    uint8_t cached_colorspace_grayscale_bit;
    bool cached_colorspace_grayscale;
};

extern const kr_obj_type_t displayio_colorconverter_type;

// Colour measures on 0xRRGGBB (red taken from bits 16-23), 8 bits each.
// Luma: (r*19 + g*182 + b*54) / 255. Chroma: max - min. Hue: 0..239, red 0.
uint8_t displayio_colorconverter_compute_luma(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_chroma(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_hue(uint32_t color_rgb888);
// Packers: top bits of each channel, no rounding; rgbd is bits 23/15/7 as 8/4/2.
inline uint16_t displayio_colorconverter_compute_rgb565(uint32_t c) {
    return (uint16_t)(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F));
}
uint8_t displayio_colorconverter_compute_rgb332(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_rgbd(uint32_t color_rgb888);
// E-paper index sets of six- and seven-colour panels.
uint8_t displayio_colorconverter_compute_sixcolor(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_sevencolor(uint32_t color_rgb888);
// Adjust *color (a luma level) for three- and four-colour panels by hue match.
void displayio_colorconverter_compute_tricolor(const _displayio_colorspace_t *colorspace, uint8_t pixel_chroma,
                                               uint8_t pixel_hue, uint32_t *color);
void displayio_colorconverter_compute_fourcolor(const _displayio_colorspace_t *colorspace, uint8_t pixel_chroma,
                                                uint8_t pixel_hue, uint32_t *color);
// Position noise 0..255, computed in single precision exactly as the board does.
uint32_t displayio_colorconverter_dither_noise_1(uint32_t n);
uint32_t displayio_colorconverter_dither_noise_2(uint32_t x, uint32_t y);
// Decodes [pixel] given in input format [colorspace] to 0xRRGGBB.
uint32_t displayio_colorconverter_convert_pixel(displayio_colorspace_t colorspace, uint32_t pixel);

// input_pixel.pixel (a colour word) for [colorspace] into [output_color]: pixel
// and opaque true, or opaque false (pixel untouched) for an unhandled target.
// With [dither], noise at (tile_x, tile_y) is added before quantising.
void displayio_convert_color(const _displayio_colorspace_t *colorspace, bool dither,
                             const displayio_input_pixel_t *input_pixel, displayio_output_pixel_t *output_color);

// Stores dither and the input format, no transparent value, own target RGB565.
void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither,
                                                   displayio_colorspace_t input_colorspace);
// [input_color] converted for [colorspace] at position (0, 0) into *output_color;
// the transparent value gives 0.
void common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self,
                                                 const _displayio_colorspace_t *colorspace, uint32_t input_color,
                                                 uint32_t *output_color);
void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither);
bool common_hal_displayio_colorconverter_get_dither(displayio_colorconverter_t *self);
// RuntimeError "Only one color can be transparent at a time" when one is set.
void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self,
                                                          uint32_t transparent_color);
// Clears the transparent value whatever [transparent_color] is.
void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t transparent_color);
// The shader: transparent raw value gives opaque false; a non-dithering
// converter serves and stores its one-entry cache (not for a conversion that
// yields no colour).
void displayio_colorconverter_convert(displayio_colorconverter_t *self, const _displayio_colorspace_t *colorspace,
                                      const displayio_input_pixel_t *input_pixel,
                                      displayio_output_pixel_t *output_color);
// Always false / nothing: converter changes redraw nothing by themselves.
bool displayio_colorconverter_needs_refresh(displayio_colorconverter_t *self);
void displayio_colorconverter_finish_refresh(displayio_colorconverter_t *self);

// What displayio_colorconverter_convert gives a non-dithering [self] for raw
// value [raw] (not its transparent value) on a 16-bit target [colorspace]: the
// input format decoded, packed as RGB565, its bytes exchanged when the target
// asks. The converter's cache is neither read nor written.
inline uint16_t displayio_colorconverter_rgb565_of(const displayio_colorconverter_t *self,
                                                   const _displayio_colorspace_t *colorspace, uint32_t raw) {
    uint32_t c = self->input_colorspace == DISPLAYIO_COLORSPACE_RGB888
                     ? raw
                     : displayio_colorconverter_convert_pixel((displayio_colorspace_t)self->input_colorspace, raw);
    uint16_t p = displayio_colorconverter_compute_rgb565(c);
    return colorspace->reverse_bytes_in_word ? (uint16_t)(p << 8 | p >> 8) : p;
}
