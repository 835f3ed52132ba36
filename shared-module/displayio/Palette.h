// The colour model every display layer shares: a target's colour-space record,
// the per-pixel records between a compositor and a pixel shader, the input
// formats of a ColorConverter, and the Palette store with its per-entry cache.
#pragma once

#include <cstdint>

#include "py/obj.h"

// The native pixel format of one display target. A cache keyed on such a record
// keys on its identity and on grayscale/grayscale_bit, which an e-paper driver
// changes between the passes of one refresh.
struct _displayio_colorspace_t {
    uint8_t depth;  // bits per target pixel
    uint8_t bytes_per_cell;
    uint8_t tricolor_hue;  // 240-step hue of the first highlight colour
    uint8_t fourcolor_hue;  // hue of the second highlight colour
    uint8_t grayscale_bit;  // right shift from 8-bit luma to a grey level
    bool grayscale;
    bool tricolor;
    bool fourcolor;
    bool sixcolor;
    bool sevencolor;
    bool pixels_in_byte_share_row;
    bool reverse_pixels_in_byte;
    bool reverse_bytes_in_word;
    bool dither;  // read by nothing: dithering is the shader's choice
};

// One source value handed to a shader; the conversion reads pixel, tile_x and
// tile_y (the dither noise is taken at the latter).
struct displayio_input_pixel_t {
    uint32_t pixel;
    uint16_t x;
    uint16_t y;
    uint8_t tile;
    uint16_t tile_x;
    uint16_t tile_y;
};

// The caller sets opaque true and pixel 0 before asking a shader; a shader that
// yields no colour sets opaque false and leaves pixel; a cache hit writes pixel.
struct displayio_output_pixel_t {
    uint32_t pixel;
    bool opaque;
};

// Input formats of a ColorConverter (Python: displayio.Colorspace).
enum displayio_colorspace_t : uint8_t {
    DISPLAYIO_COLORSPACE_RGB888 = 0,
    DISPLAYIO_COLORSPACE_RGB565 = 1,
    DISPLAYIO_COLORSPACE_RGB555 = 2,
    DISPLAYIO_COLORSPACE_RGB565_SWAPPED = 3,
    DISPLAYIO_COLORSPACE_RGB555_SWAPPED = 4,
    DISPLAYIO_COLORSPACE_BGR565 = 5,
    DISPLAYIO_COLORSPACE_BGR555 = 6,
    DISPLAYIO_COLORSPACE_BGR565_SWAPPED = 7,
    DISPLAYIO_COLORSPACE_BGR555_SWAPPED = 8,
    DISPLAYIO_COLORSPACE_L8 = 9,
};

// One palette entry; cached_colorspace is an identity key only, never followed.
struct _displayio_color_t {
    uint32_t rgb888;
    const _displayio_colorspace_t *cached_colorspace;
    uint32_t cached_color;
    uint8_t cached_colorspace_grayscale_bit;
    bool cached_colorspace_grayscale;
    bool transparent;
};

// Words of a palette's row table: an entry's converted colour for a target of
// at most this depth (so below 2^16), or one of the two markers.
constexpr uint8_t DISPLAYIO_PALETTE_ROW_MAX_DEPTH = 16;
constexpr uint32_t DISPLAYIO_PALETTE_ROW_TRANSPARENT = 0x80000000u;  // no colour
constexpr uint32_t DISPLAYIO_PALETTE_ROW_UNKNOWN = 0xFFFFFFFFu;  // not converted since the last change
// The bit both markers have and no colour has.
constexpr uint32_t DISPLAYIO_PALETTE_ROW_MARKER = 0x80000000u;

struct displayio_palette_t {
    kr_obj_base_t base;
    _displayio_color_t *colors;  // color_count entries, unscanned block
    uint32_t color_count;
    bool needs_refresh;
    bool dither;
    // The compositors' table: one word per entry for the target row_colorspace
    // (an identity key, with the two grey fields as the entry caches key them),
    // so that a row of indexes is shaded by one lookup each. Unscanned,
    // color_count words; null for a palette made without one (a static one).
    uint8_t row_grayscale_bit;
    bool row_grayscale;
    const _displayio_colorspace_t *row_colorspace;
    uint32_t *row_colours;
};

extern const kr_obj_type_t displayio_palette_type;

// Callers guarantee 0 <= [palette_index] < color_count for every operation below.
// Stores the count and [dither]; allocates zeroed entries (black, opaque,
// uncached) and the row table (keyed on no target) unscanned. MemoryError.
void common_hal_displayio_palette_construct(displayio_palette_t *self, uint16_t color_count, bool dither);
// A different colour is stored, drops the entry's cache and table word and sets
// needs_refresh; the same colour changes nothing.
void common_hal_displayio_palette_set_color(displayio_palette_t *self, uint32_t palette_index, uint32_t color);
uint32_t common_hal_displayio_palette_get_color(displayio_palette_t *self, uint32_t palette_index);
// Set or clear the entry's transparent flag and drop its table word; both always
// set needs_refresh.
void common_hal_displayio_palette_make_transparent(displayio_palette_t *self, uint32_t palette_index);
void common_hal_displayio_palette_make_opaque(displayio_palette_t *self, uint32_t palette_index);
bool common_hal_displayio_palette_is_transparent(displayio_palette_t *self, uint32_t palette_index);
uint32_t common_hal_displayio_palette_get_len(displayio_palette_t *self);
// Stores the flag only: no refresh, caches kept.
void common_hal_displayio_palette_set_dither(displayio_palette_t *self, bool dither);
bool common_hal_displayio_palette_get_dither(displayio_palette_t *self);
bool displayio_palette_needs_refresh(displayio_palette_t *self);
void displayio_palette_finish_refresh(displayio_palette_t *self);
// The entry's conversion for [colorspace] (past the cache test), stored in the
// entry's cache unless the palette dithers or no colour came out.
void displayio_palette_convert_entry(displayio_palette_t *self, const _displayio_colorspace_t *colorspace,
                                     const displayio_input_pixel_t *input_pixel,
                                     displayio_output_pixel_t *output_color);

// The shader: colour of entry input_pixel.pixel for [colorspace] into [output_color].
// Out of range or transparent: opaque false, pixel untouched. A non-dithering
// palette serves and stores the entry's cache (keyed on the record's identity,
// grayscale and grayscale_bit); a conversion that yields no colour is not cached.
// Inline: a cache hit is a bounds test, two flag tests and three comparisons.
inline void displayio_palette_get_color(displayio_palette_t *self, const _displayio_colorspace_t *colorspace,
                                        const displayio_input_pixel_t *input_pixel,
                                        displayio_output_pixel_t *output_color) {
    uint32_t index = input_pixel->pixel;
    if (index >= self->color_count || self->colors[index].transparent) {
        output_color->opaque = false;
        return;
    }
    const _displayio_color_t *entry = &self->colors[index];
    if (!self->dither && entry->cached_colorspace == colorspace &&
        entry->cached_colorspace_grayscale_bit == colorspace->grayscale_bit &&
        entry->cached_colorspace_grayscale == colorspace->grayscale) {
        output_color->pixel = entry->cached_color;
        return;
    }
    displayio_palette_convert_entry(self, colorspace, input_pixel, output_color);
}

// The row table of a non-dithering palette for [colorspace], keyed on it (every
// word unknown when it held another target's colours); null when the palette
// dithers or has no table, or the target is deeper than the table's words hold.
uint32_t *displayio_palette_row_table(displayio_palette_t *self, const _displayio_colorspace_t *colorspace);

// The table word of [index] (an index of any value) once resolved: the marker
// TRANSPARENT for an index out of range or a transparent entry, else the
// colour, converted through displayio_palette_get_color (which serves or fills
// the entry's cache) when the word was unknown. [table] is the palette's row
// table for [colorspace]; [at] gives the conversion the pixel's place.
uint32_t displayio_palette_row_resolve(displayio_palette_t *self, uint32_t *table,
                                       const _displayio_colorspace_t *colorspace, uint32_t index,
                                       const displayio_input_pixel_t *at);
