// TilePaletteMapper: binding (tables sized to the grid), table reads and
// stores, and the per-pixel shader step in front of the target shader.
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/TileGrid.h"

namespace {

// Largest entry value for a ColorConverter target: a 24-bit colour word.
constexpr kr_int_t MAX_CONVERTER_VALUE = 0xFFFFFF;

// The answer decides three things: the starting rows in bind, the value limit in set_mapping and
// the lookup in get_color. A shader of another type is handled as a ColorConverter.
bool targets_palette(const tilepalettemapper_tilepalettemapper_t *self) {
    return kr_obj_is_exact_type(self->pixel_shader, &displayio_palette_type);
}

// Row of tile (x, y), computed in full width (grids past 65536 tiles).
uint32_t *row_of(const tilepalettemapper_tilepalettemapper_t *self, uint32_t x, uint32_t y) {
    // Rows are stored line by line: in a grid 10 tiles wide, tile (3, 2) uses row 3 + 2 * 10 = 23.
    // Nothing is checked here, so the mapper must be bound and the tile inside the grid.
    return self->tile_mappings[x + y * (uint32_t)self->width_in_tiles];
}

}  // namespace

// The tables and their sizes are not set here but in bind, once the grid is known. None in
// tilegrid is the unbound mark that bind tests.
void common_hal_tilepalettemapper_tilepalettemapper_construct(tilepalettemapper_tilepalettemapper_t *self,
                                                              kr_obj_t pixel_shader, uint16_t input_color_count) {
    self->pixel_shader = pixel_shader;
    self->input_color_count = input_color_count;
    self->tilegrid = kr_const_none;
}

uint16_t common_hal_tilepalettemapper_tilepalettemapper_get_width(tilepalettemapper_tilepalettemapper_t *self) {
    return self->width_in_tiles;
}

uint16_t common_hal_tilepalettemapper_tilepalettemapper_get_height(tilepalettemapper_tilepalettemapper_t *self) {
    return self->height_in_tiles;
}

kr_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_pixel_shader(tilepalettemapper_tilepalettemapper_t *self) {
    return self->pixel_shader;
}

kr_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_tilegrid(tilepalettemapper_tilepalettemapper_t *self) {
    return self->tilegrid;
}

// Gives each tile of the grid its own row of input_color_count entries. The fields are stored
// last, so an allocation that raises leaves the mapper unbound and bind can be called again.
void tilepalettemapper_tilepalettemapper_bind(tilepalettemapper_tilepalettemapper_t *self,
                                              displayio_tilegrid_t *tilegrid) {
    if (self->tilegrid != kr_const_none) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("TilePaletteMapper may only be bound to a TileGrid once"));
    }
    uint16_t width = common_hal_displayio_tilegrid_get_width(tilegrid);
    uint16_t height = common_hal_displayio_tilegrid_get_height(tilegrid);
    // The cast comes before the multiplication because two 16-bit values would otherwise multiply
    // as int, which 65535 * 65535 overflows where int has 32 bits.
    size_t tiles = (size_t)width * height;
    size_t count = self->input_color_count;
    // The row array is scanned, so the rows allocated so far stay alive while
    // later ones are allocated; the mapper records nothing until all are there.
    auto **rows = (uint32_t **)m_malloc(tiles * sizeof(uint32_t *));
    // Clears the slots before the first row is allocated, since a collection during a later
    // allocation would otherwise read leftover words as pointers.
    for (size_t i = 0; i < tiles; i++) {
        rows[i] = nullptr;
    }
    bool identity = targets_palette(self);
    for (size_t i = 0; i < tiles; i++) {
        if (count == 0) {
            continue;  // a row of no entries is no block
        }
        auto *row = (uint32_t *)m_malloc_without_collect(count * sizeof(uint32_t));
        for (size_t j = 0; j < count; j++) {
            // With four input colours a palette row starts as 0, 1, 2, 3, so pixels keep their
            // index. A converter row starts as zeros, so those pixels give colour word 0 until
            // set_mapping changes them.
            row[j] = identity ? (uint32_t)j : 0;
        }
        rows[i] = row;
    }
    self->tile_mappings = rows;
    self->width_in_tiles = width;
    self->height_in_tiles = height;
    self->tilegrid = KR_OBJ_FROM_PTR(tilegrid);
}

// The tuple is a copy of the row, so later calls to set_mapping do not alter it. The caller must
// pass a tile inside the bound grid.
kr_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_mapping(tilepalettemapper_tilepalettemapper_t *self,
                                                                    uint16_t x, uint16_t y) {
    size_t count = self->input_color_count;
    kr_obj_tuple_t *t = (kr_obj_tuple_t *)KR_OBJ_TO_PTR(kr_obj_new_tuple(count, nullptr));
    const uint32_t *row = row_of(self, x, y);
    for (size_t j = 0; j < count; j++) {
        t->items[j] = kr_obj_new_int_from_uint(row[j]);
    }
    return KR_OBJ_FROM_PTR(t);
}

void common_hal_tilepalettemapper_tilepalettemapper_set_mapping(tilepalettemapper_tilepalettemapper_t *self,
                                                                uint16_t x, uint16_t y, size_t len,
                                                                const kr_obj_t *items) {
    kr_int_t max_value = MAX_CONVERTER_VALUE;
    if (targets_palette(self)) {
        // Entries for a palette are indexes into it: a palette of 16 colours accepts 0 to 15.
        max_value =
            (kr_int_t)common_hal_displayio_palette_get_len((displayio_palette_t *)KR_OBJ_TO_PTR(self->pixel_shader)) -
            1;
    }
    uint32_t *row = row_of(self, x, y);
    // A short list replaces just the leading entries: two values for a row of four leave entries 2
    // and 3 as they were. Values past the row's end are neither checked nor stored.
    size_t n = len < self->input_color_count ? len : self->input_color_count;
    for (size_t i = 0; i < n; i++) {
        kr_int_t v = kr_arg_validate_type_int(items[i], KR_QSTR_mapping_value);
        row[i] = (uint32_t)kr_arg_validate_int_range(v, 0, max_value, KR_QSTR_mapping_value);
    }
    // Rows are read when pixels are drawn, so the tile has to be marked for its new colours to
    // appear. This uses the grid stored by bind.
    displayio_tilegrid_mark_tile_dirty((displayio_tilegrid_t *)KR_OBJ_TO_PTR(self->tilegrid), x, y);
}

void tilepalettemapper_tilepalettemapper_get_color(tilepalettemapper_tilepalettemapper_t *self,
                                                   const _displayio_colorspace_t *colorspace,
                                                   const displayio_input_pixel_t *input_pixel,
                                                   displayio_output_pixel_t *output_color, uint16_t x_tile_index,
                                                   uint16_t y_tile_index) {
    // The lookup changes a copy, which leaves the caller's pixel intact and passes its other
    // fields on to the target shader.
    displayio_input_pixel_t mapped = *input_pixel;
    // A tile outside the grid or a pixel value without an entry skips the table: with four input
    // colours, pixel 5 reaches the target shader as 5.
    if (x_tile_index < self->width_in_tiles && y_tile_index < self->height_in_tiles &&
        input_pixel->pixel < self->input_color_count) {
        mapped.pixel = row_of(self, x_tile_index, y_tile_index)[input_pixel->pixel];
    }
    if (targets_palette(self)) {
        displayio_palette_get_color((displayio_palette_t *)KR_OBJ_TO_PTR(self->pixel_shader), colorspace, &mapped,
                                    output_color);
    } else {
        displayio_colorconverter_convert((displayio_colorconverter_t *)KR_OBJ_TO_PTR(self->pixel_shader),
                                         colorspace, &mapped, output_color);
    }
}
