// The Palette store and its shader lookup: entries of 24-bit colours with a
// transparency flag and a cache of the colour converted for one target record.
#include "shared-module/displayio/Palette.h"

#include "py/misc.h"
#include "shared-module/displayio/ColorConverter.h"

void common_hal_displayio_palette_construct(displayio_palette_t *self, uint16_t color_count, bool dither) {
    self->color_count = color_count;
    // Unscanned: the only pointer in an entry is an identity key, never followed.
    self->colors = (_displayio_color_t *)m_malloc_without_collect(sizeof(_displayio_color_t) * color_count);
    self->dither = dither;
}

void common_hal_displayio_palette_set_color(displayio_palette_t *self, uint32_t palette_index, uint32_t color) {
    _displayio_color_t *entry = &self->colors[palette_index];
    if (entry->rgb888 == color) {
        return;
    }
    entry->rgb888 = color;
    entry->cached_colorspace = nullptr;
    self->needs_refresh = true;
}

uint32_t common_hal_displayio_palette_get_color(displayio_palette_t *self, uint32_t palette_index) {
    return self->colors[palette_index].rgb888;
}

void common_hal_displayio_palette_make_transparent(displayio_palette_t *self, uint32_t palette_index) {
    self->colors[palette_index].transparent = true;
    self->needs_refresh = true;
}

void common_hal_displayio_palette_make_opaque(displayio_palette_t *self, uint32_t palette_index) {
    self->colors[palette_index].transparent = false;
    self->needs_refresh = true;
}

bool common_hal_displayio_palette_is_transparent(displayio_palette_t *self, uint32_t palette_index) {
    return self->colors[palette_index].transparent;
}

uint32_t common_hal_displayio_palette_get_len(displayio_palette_t *self) { return self->color_count; }

void common_hal_displayio_palette_set_dither(displayio_palette_t *self, bool dither) { self->dither = dither; }

bool common_hal_displayio_palette_get_dither(displayio_palette_t *self) { return self->dither; }

bool displayio_palette_needs_refresh(displayio_palette_t *self) { return self->needs_refresh; }

void displayio_palette_finish_refresh(displayio_palette_t *self) { self->needs_refresh = false; }

void displayio_palette_convert_entry(displayio_palette_t *self, const _displayio_colorspace_t *colorspace,
                                     const displayio_input_pixel_t *input_pixel,
                                     displayio_output_pixel_t *output_color) {
    _displayio_color_t *entry = &self->colors[input_pixel->pixel];
    displayio_input_pixel_t colour = *input_pixel;
    colour.pixel = entry->rgb888;
    displayio_convert_color(colorspace, self->dither, &colour, output_color);
    // A dithering palette never caches (each pixel has its own noise), and a
    // conversion that yields no colour is not remembered.
    if (!self->dither && output_color->opaque) {
        entry->cached_colorspace = colorspace;
        entry->cached_color = output_color->pixel;
        entry->cached_colorspace_grayscale = colorspace->grayscale;
        entry->cached_colorspace_grayscale_bit = colorspace->grayscale_bit;
    }
}
