// The Palette store and its shader lookup: entries of 24-bit colours with a
// transparency flag and a cache of the colour converted for one target record,
// and the compact table of those colours that the compositors' rows read.
#include "shared-module/displayio/Palette.h"

#include <algorithm>

#include "py/misc.h"
#include "shared-module/displayio/ColorConverter.h"

void common_hal_displayio_palette_construct(displayio_palette_t *self, uint16_t color_count, bool dither) {
    self->color_count = color_count;
    // Unscanned: the only pointer in an entry is an identity key, never followed.
    self->colors = (_displayio_color_t *)m_malloc_without_collect(sizeof(_displayio_color_t) * color_count);
    self->dither = dither;
    self->row_colorspace = nullptr;  // keyed on no target: the first use fills it
    self->row_colours = (uint32_t *)m_malloc_without_collect(sizeof(uint32_t) * (color_count > 0 ? color_count : 1));
}

namespace {
void drop_row_word(displayio_palette_t *self, uint32_t palette_index) {
    if (self->row_colours != nullptr) {
        self->row_colours[palette_index] = DISPLAYIO_PALETTE_ROW_UNKNOWN;
    }
}
}  // namespace

void common_hal_displayio_palette_set_color(displayio_palette_t *self, uint32_t palette_index, uint32_t color) {
    _displayio_color_t *entry = &self->colors[palette_index];
    if (entry->rgb888 == color) {
        return;
    }
    entry->rgb888 = color;
    entry->cached_colorspace = nullptr;
    drop_row_word(self, palette_index);
    self->needs_refresh = true;
}

uint32_t common_hal_displayio_palette_get_color(displayio_palette_t *self, uint32_t palette_index) {
    return self->colors[palette_index].rgb888;
}

void common_hal_displayio_palette_make_transparent(displayio_palette_t *self, uint32_t palette_index) {
    self->colors[palette_index].transparent = true;
    drop_row_word(self, palette_index);
    self->needs_refresh = true;
}

void common_hal_displayio_palette_make_opaque(displayio_palette_t *self, uint32_t palette_index) {
    self->colors[palette_index].transparent = false;
    drop_row_word(self, palette_index);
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

// --- the row table ---------------------------------------------------------------------------
// A word holds what displayio_palette_get_color answers for its entry and the
// keyed target, for as long as the entry and the key stay: every change of an
// entry drops its word, and a new key drops them all.

uint32_t *displayio_palette_row_table(displayio_palette_t *self, const _displayio_colorspace_t *colorspace) {
    if (self->dither || self->row_colours == nullptr || colorspace->depth > DISPLAYIO_PALETTE_ROW_MAX_DEPTH) {
        return nullptr;
    }
    if (self->row_colorspace != colorspace || self->row_grayscale_bit != colorspace->grayscale_bit ||
        self->row_grayscale != colorspace->grayscale) {
        std::fill(self->row_colours, self->row_colours + self->color_count, DISPLAYIO_PALETTE_ROW_UNKNOWN);
        self->row_colorspace = colorspace;
        self->row_grayscale_bit = colorspace->grayscale_bit;
        self->row_grayscale = colorspace->grayscale;
    }
    return self->row_colours;
}

uint32_t displayio_palette_row_resolve(displayio_palette_t *self, uint32_t *table,
                                       const _displayio_colorspace_t *colorspace, uint32_t index,
                                       const displayio_input_pixel_t *at) {
    if (index >= self->color_count) {
        return DISPLAYIO_PALETTE_ROW_TRANSPARENT;
    }
    if (table[index] != DISPLAYIO_PALETTE_ROW_UNKNOWN) {
        return table[index];
    }
    displayio_input_pixel_t in = *at;
    in.pixel = index;
    displayio_output_pixel_t out = {0, true};
    displayio_palette_get_color(self, colorspace, &in, &out);
    table[index] = out.opaque ? out.pixel : DISPLAYIO_PALETTE_ROW_TRANSPARENT;
    return table[index];
}
