// Colour conversion for display targets: measures, packers, dither noise, the
// target cases of displayio_convert_color in their order, input decoding, and
// the ColorConverter shader with its one-entry cache.
#include "shared-module/displayio/ColorConverter.h"

#include "py/runtime.h"

namespace {

// Channels of a colour word; red comes from bits 16-23 only, so a word with a
// fourth byte (a 32-bit BMP's alpha) measures as its colour.
inline uint32_t red_of(uint32_t c) { return (c >> 16) & 0xFF; }
inline uint32_t green_of(uint32_t c) { return (c >> 8) & 0xFF; }
inline uint32_t blue_of(uint32_t c) { return c & 0xFF; }

inline uint32_t max3(uint32_t a, uint32_t b, uint32_t c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
inline uint32_t min3(uint32_t a, uint32_t b, uint32_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }

// Hue window around a highlight colour: 10 steps inside the wheel, 20 across
// the seam between 239 and 0.
constexpr int HUE_WINDOW = 10;
constexpr int HUE_SEAM = 220;
// Chroma at or below which a colour counts as grey for highlight matching.
constexpr uint8_t HIGHLIGHT_MIN_CHROMA = 16;
// Chroma below which a six/seven-colour panel shows black or white.
constexpr uint8_t SIXCOLOR_MIN_CHROMA = 64;

// The signed difference is tested on both sides, and a large one means the hues are close across
// the seam: highlight 230 and pixel 8 differ by 222, yet lie 18 steps apart round the wheel, and
// match. Highlight 120 and pixel 131 differ by -11 and do not.
bool hue_matches(uint8_t pixel_hue, uint8_t highlight_hue) {
    int16_t d = (int16_t)((int)highlight_hue - (int)pixel_hue);
    return (d >= -HUE_WINDOW && d <= HUE_WINDOW) || d <= -HUE_SEAM || d >= HUE_SEAM;
}

inline uint32_t clamp255(uint32_t v) { return v > 255 ? 255 : v; }

// Row of the six/seven-colour hue table: upper hue bound and the two indexes.
struct hue_class_t {
    uint8_t max_hue, six, seven;
};
// The first row whose bound is not below the hue wins, so the rows must stay in ascending order:
// hue 9 takes the first, hue 10 the second. The first and last rows carry the same indexes because
// red lies on both sides of the seam. The closing 255 catches every remaining 8-bit hue.
constexpr hue_class_t HUE_CLASSES[] = {
    {9, 3, 4}, {30, 2, 6}, {62, 2, 5}, {126, 6, 2}, {211, 5, 3}, {255, 3, 4},
};

const hue_class_t &hue_class(uint32_t color) {
    uint8_t hue = displayio_colorconverter_compute_hue(color);
    for (const auto &c : HUE_CLASSES) {
        if (hue <= c.max_hue) {
            return c;
        }
    }
    return HUE_CLASSES[5];
}

// 16-bit value with its two bytes exchanged.
inline uint32_t swap16(uint32_t p) { return ((p & 0xFF) << 8) | ((p >> 8) & 0xFF); }

}  // namespace

// --- colour measures and packers ------------------------------------------------------

uint8_t displayio_colorconverter_compute_luma(uint32_t c) {
    // The weights add up to 255, so a grey keeps its own level and white gives exactly 255. Pure
    // red gives 19.
    return (uint8_t)((red_of(c) * 19 + green_of(c) * 182 + blue_of(c) * 54) / 255);
}

uint8_t displayio_colorconverter_compute_chroma(uint32_t c) {
    uint32_t r = red_of(c), g = green_of(c), b = blue_of(c);
    return (uint8_t)(max3(r, g, b) - min3(r, g, b));
}

uint8_t displayio_colorconverter_compute_hue(uint32_t c) {
    int32_t r = (int32_t)red_of(c), g = (int32_t)green_of(c), b = (int32_t)blue_of(c);
    int32_t max = (int32_t)max3((uint32_t)r, (uint32_t)g, (uint32_t)b);
    int32_t chroma = max - (int32_t)min3((uint32_t)r, (uint32_t)g, (uint32_t)b);
    // A grey has no hue, and the divisions below would divide by zero. The 0 returned is also the
    // hue of red, so callers have to judge the chroma before they trust the hue.
    if (chroma == 0) {
        return 0;
    }
    int32_t h;
    // The largest channel picks the sector, centred on 0 for red, 80 for green and 160 for blue,
    // and the other two channels move the hue up to 40 steps to either side. Pure green gives (0 +
    // 2 * 255) * 40 / 255 = 80.
    if (r == max) {
        h = ((g - b) * 40 / chroma) % 240;
    } else if (g == max) {
        h = ((b - r) + 2 * chroma) * 40 / chroma;
    } else {
        h = ((r - g) + 4 * chroma) * 40 / chroma;
    }
    // Only the red sector goes negative, when blue exceeds green: 0xFF0010 gives -16 * 40 / 255 =
    // -2, which wraps to 238.
    if (h < 0) {
        h += 240;
    }
    return (uint8_t)h;
}

uint8_t displayio_colorconverter_compute_rgb332(uint32_t c) {
    // Red is not masked; the cast to 8 bits drops whatever a fourth byte shifts in above it.
    // 0xFF8040 packs as 7, 4 and 1, giving 0xF1.
    return (uint8_t)(((c >> 21) << 5) | (((c >> 13) & 7) << 2) | ((c >> 6) & 3));
}

uint8_t displayio_colorconverter_compute_rgbd(uint32_t c) {
    return (uint8_t)((((c >> 23) & 1) << 3) | (((c >> 15) & 1) << 2) | (((c >> 7) & 1) << 1));
}

uint8_t displayio_colorconverter_compute_sixcolor(uint32_t c) {
    // Dull colours are settled by brightness first because their hue is unreliable. A vivid one
    // goes through the hue table: 0x00FF00 has hue 80 and gets index 6 here, but 2 in the
    // seven-colour set.
    if (displayio_colorconverter_compute_chroma(c) < SIXCOLOR_MIN_CHROMA) {
        return displayio_colorconverter_compute_luma(c) >= 128 ? 1 : 0;
    }
    return hue_class(c).six;
}

uint8_t displayio_colorconverter_compute_sevencolor(uint32_t c) {
    if (displayio_colorconverter_compute_chroma(c) < SIXCOLOR_MIN_CHROMA) {
        return displayio_colorconverter_compute_luma(c) >= 128 ? 1 : 0;
    }
    return hue_class(c).seven;
}

void displayio_colorconverter_compute_tricolor(const _displayio_colorspace_t *colorspace, uint8_t pixel_chroma,
                                               uint8_t pixel_hue, uint32_t *color) {
    // With grayscale set, the incoming level survives unless the hue matches the highlight, which
    // forces it to 0. With grayscale clear, the result is a plain highlight mask: 1 on a match, 0
    // for greys and other hues.
    if (pixel_chroma <= HIGHLIGHT_MIN_CHROMA) {
        if (!colorspace->grayscale) {
            *color = 0;
        }
        return;
    }
    if (hue_matches(pixel_hue, colorspace->tricolor_hue)) {
        *color = colorspace->grayscale ? 0 : 1;
    } else if (!colorspace->grayscale) {
        *color = 0;
    }
}

// The level is halved first, so at depth 2 the luma levels 0-3 become 0 or 1 and leave 2 and 3
// free for the two highlight colours.
void displayio_colorconverter_compute_fourcolor(const _displayio_colorspace_t *colorspace, uint8_t pixel_chroma,
                                                uint8_t pixel_hue, uint32_t *color) {
    *color >>= 1;
    if (pixel_chroma <= HIGHLIGHT_MIN_CHROMA) {
        return;
    }
    if (hue_matches(pixel_hue, colorspace->tricolor_hue)) {
        *color = 2;
    }
    // Tested independently of the match above, so a hue within both windows ends as 3.
    if (hue_matches(pixel_hue, colorspace->fourcolor_hue)) {
        *color = 3;
    }
}

// --- dither noise -------------------------------------------------------------------------

uint32_t displayio_colorconverter_dither_noise_1(uint32_t n) {
    n = n ^ (n >> 13);
    // The arithmetic wraps modulo 2^32, which is well defined for unsigned values and part of the
    // noise sequence; the mask leaves 31 bits for the scaling below. For n = 0 this is 1376312589,
    // which scales to 163.
    uint32_t nn = (n * (n * n * 60493u + 19990303u) + 1376312589u) & 0x7FFFFFFFu;
    // Single precision, one rounding per step, as the board computes it (the
    // build keeps float expressions unfused). The result is below 256.
    float f = (float)nn / 2147483648.0f * 255.0f;
    return (uint32_t)f;
}

uint32_t displayio_colorconverter_dither_noise_2(uint32_t x, uint32_t y) {
    // The noise depends on position alone, so a pixel redrawn with the same colour gets the same
    // result each time.
    return displayio_colorconverter_dither_noise_1(x + y * 65535u);
}

// --- conversion ---------------------------------------------------------------------------

void displayio_convert_color(const _displayio_colorspace_t *colorspace, bool dither,
                             const displayio_input_pixel_t *input_pixel, displayio_output_pixel_t *output_color) {
    uint32_t word = input_pixel->pixel;
    uint8_t depth = colorspace->depth;
    if (dither) {
        uint32_t tx = input_pixel->tile_x, ty = input_pixel->tile_y;
        uint32_t randr = displayio_colorconverter_dither_noise_2(tx, ty);
        // Shifting the sample position by 33 gives each channel its own noise value; with one
        // shared value the three would rise together.
        uint32_t randg = displayio_colorconverter_dither_noise_2(tx + 33, ty);
        uint32_t randb = displayio_colorconverter_dither_noise_2(tx, ty + 33);
        uint32_t r = red_of(word), g = green_of(word), b = blue_of(word);
        if (depth == 16) {
            // The bits RGB565 drops.
            r += randr & 7;
            g += randg & 3;
            b += randb & 7;
        } else {
            // The mask covers the bits a shallow target loses: 127 at depth 1, 15 at depth 4. From
            // depth 8 up it is 0 and the colour gets no noise.
            uint32_t m = depth < 8 ? 255u >> depth : 0;
            r += randr & m;
            g += randg & m;
            b += randb & m;
        }
        // Clamping stops a carry into the next channel: 250 + 7 = 257 becomes 255. Rebuilding the
        // word also drops a fourth byte.
        word = clamp255(r) << 16 | clamp255(g) << 8 | clamp255(b);
    }
    uint32_t pixel;
    // The order of these cases decides which setting wins: a 16-bit target ignores the highlight
    // and grayscale flags, and the highlight flags come before plain grayscale.
    if (depth == 16) {
        pixel = displayio_colorconverter_compute_rgb565(word);
        if (colorspace->reverse_bytes_in_word) {
            pixel = swap16(pixel);
        }
    } else if (colorspace->tricolor || colorspace->fourcolor) {
        // The shift keeps the top depth bits of the luma and needs a depth of at most 8.
        pixel = displayio_colorconverter_compute_luma(word) >> (8 - depth);
        uint8_t chroma = displayio_colorconverter_compute_chroma(word);
        uint8_t hue = displayio_colorconverter_compute_hue(word);
        if (colorspace->tricolor) {
            displayio_colorconverter_compute_tricolor(colorspace, chroma, hue, &pixel);
        } else {
            displayio_colorconverter_compute_fourcolor(colorspace, chroma, hue, &pixel);
        }
    } else if (colorspace->grayscale && depth <= 8) {
        // grayscale_bit selects which luma bits go out, so a target can be drawn in several
        // passes. Luma 180 is binary 10110100: at depth 1, bit 7 gives 1 and bit 6 gives 0.
        pixel = (uint32_t)(displayio_colorconverter_compute_luma(word) >> colorspace->grayscale_bit) &
                ((1u << depth) - 1);
    } else if (depth == 32 || depth == 24) {
        pixel = word;
    } else if (depth == 8) {
        pixel = displayio_colorconverter_compute_rgb332(word);
    } else if (depth == 4) {
        pixel = colorspace->sixcolor     ? displayio_colorconverter_compute_sixcolor(word)
                : colorspace->sevencolor ? displayio_colorconverter_compute_sevencolor(word)
                                         : displayio_colorconverter_compute_rgbd(word);
    } else {
        // Reached, for example, by depth 2 without grayscale or a highlight flag.
        output_color->opaque = false;
        return;
    }
    output_color->pixel = pixel;
    output_color->opaque = true;
}

uint32_t displayio_colorconverter_convert_pixel(displayio_colorspace_t colorspace, uint32_t pixel) {
    switch (colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED:
        case DISPLAYIO_COLORSPACE_RGB555_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR555_SWAPPED:
            // A swapped format is the plain one with its two bytes exchanged.
            pixel = swap16(pixel);
            // Once the bytes are exchanged the plain format name must replace the swapped one,
            // since the switch below knows only the plain ones. 0x00F8 in RGB565_SWAPPED becomes
            // 0xF800 and decodes to 0xF80000.
            colorspace = colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED   ? DISPLAYIO_COLORSPACE_RGB565
                         : colorspace == DISPLAYIO_COLORSPACE_RGB555_SWAPPED ? DISPLAYIO_COLORSPACE_RGB555
                         : colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED ? DISPLAYIO_COLORSPACE_BGR565
                                                                             : DISPLAYIO_COLORSPACE_BGR555;
            break;
        default: break;
    }
    uint32_t r, g, b;
    switch (colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565:
        case DISPLAYIO_COLORSPACE_BGR565:
            // The low bits are filled with zeros, so 0xFFFF decodes to 0xF8FCF8 and not full
            // white; packing that as RGB565 gives 0xFFFF again. Red is taken without a mask, which
            // expects a value of at most 16 bits.
            r = (pixel >> 11) << 3;
            g = ((pixel >> 5) & 0x3F) << 2;
            b = (pixel & 0x1F) << 3;
            if (colorspace == DISPLAYIO_COLORSPACE_BGR565) {
                uint32_t t = r;
                r = b;
                b = t;
            }
            return r << 16 | g << 8 | b;
        case DISPLAYIO_COLORSPACE_RGB555:
        case DISPLAYIO_COLORSPACE_BGR555: {
            // Repeats the top bits in the low ones so that the full range is reached: 31 becomes
            // 248 | 7 = 255, and 16 becomes 132.
            auto widen = [](uint32_t x) { return (x << 3) | (x >> 2); };
            r = widen((pixel >> 10) & 0x1F);
            g = widen((pixel >> 5) & 0x1F);
            b = widen(pixel & 0x1F);
            if (colorspace == DISPLAYIO_COLORSPACE_BGR555) {
                uint32_t t = r;
                r = b;
                b = t;
            }
            return r << 16 | g << 8 | b;
        }
        // The multiplication copies the level into all three channels: 0x80 gives 0x808080.
        case DISPLAYIO_COLORSPACE_L8: return (pixel & 0xFF) * 0x10101;
        default: return pixel;
    }
}

// --- the ColorConverter shader ---------------------------------------------------------------

void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither,
                                                   displayio_colorspace_t input_colorspace) {
    self->dither = dither;
    self->transparent_color = DISPLAYIO_NO_TRANSPARENT_COLOR;
    self->input_colorspace = (uint8_t)input_colorspace;
    // Only the depth of the converter's own target is assigned and the cache fields are left
    // alone, so the record has to arrive zeroed for the cache to start empty.
    self->output_colorspace.depth = 16;
}

void common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self,
                                                 const _displayio_colorspace_t *colorspace, uint32_t input_color,
                                                 uint32_t *output_color) {
    displayio_input_pixel_t input = {input_color, 0, 0, 0, 0, 0};
    // Starting from 0 gives the caller a defined result when the shader leaves the pixel
    // untouched, as for the transparent value or an unhandled target.
    displayio_output_pixel_t output = {0, false};
    displayio_colorconverter_convert(self, colorspace, &input, &output);
    *output_color = output.pixel;
}

void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither) {
    self->dither = dither;
}

bool common_hal_displayio_colorconverter_get_dither(displayio_colorconverter_t *self) { return self->dither; }

void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self,
                                                          uint32_t transparent_color) {
    // Setting the same colour again is refused too; make_opaque has to come first.
    if (self->transparent_color != DISPLAYIO_NO_TRANSPARENT_COLOR) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("Only one color can be transparent at a time"));
    }
    self->transparent_color = transparent_color;
}

void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t transparent_color) {
    (void)transparent_color;
    self->transparent_color = DISPLAYIO_NO_TRANSPARENT_COLOR;
}

void displayio_colorconverter_convert(displayio_colorconverter_t *self, const _displayio_colorspace_t *colorspace,
                                      const displayio_input_pixel_t *input_pixel,
                                      displayio_output_pixel_t *output_color) {
    uint32_t raw = input_pixel->pixel;
    // Compared before decoding, so the transparent colour must be given in the input format, byte
    // order included.
    if (raw == self->transparent_color) {
        output_color->opaque = false;
        return;
    }
    // A dithered result depends on the tile position, which the cache key lacks, so dithering
    // bypasses the cache. The two grayscale fields are compared as well because the target's
    // address stays the same when they change between passes.
    if (!self->dither && self->cached_colorspace == colorspace && self->cached_input_pixel == raw &&
        self->cached_colorspace_grayscale_bit == colorspace->grayscale_bit &&
        self->cached_colorspace_grayscale == colorspace->grayscale) {
        // A hit writes the pixel alone and leaves opaque as the caller set it.
        output_color->pixel = self->cached_output_color;
        return;
    }
    // The copy keeps the tile position for the dither noise while its pixel is replaced by the
    // decoded colour.
    displayio_input_pixel_t decoded = *input_pixel;
    decoded.pixel = displayio_colorconverter_convert_pixel((displayio_colorspace_t)self->input_colorspace, raw);
    displayio_convert_color(colorspace, self->dither, &decoded, output_color);
    // A conversion that yields no colour is not remembered, so a later hit
    // never reports an untouched value as opaque.
    if (!self->dither && output_color->opaque) {
        self->cached_colorspace = colorspace;
        self->cached_input_pixel = raw;
        self->cached_output_color = output_color->pixel;
        self->cached_colorspace_grayscale = colorspace->grayscale;
        self->cached_colorspace_grayscale_bit = colorspace->grayscale_bit;
    }
}

bool displayio_colorconverter_needs_refresh(displayio_colorconverter_t *self) {
    (void)self;
    return false;
}

void displayio_colorconverter_finish_refresh(displayio_colorconverter_t *self) { (void)self; }
