// TilePaletteMapper: a shader that gives every tile of the one TileGrid it is
// bound to a colour table of its own in front of a Palette or ColorConverter.
// The Python class is in shared-bindings/tilepalettemapper.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/Palette.h"

struct displayio_tilegrid_t;

struct tilepalettemapper_tilepalettemapper_t {
    kr_obj_base_t base;
    kr_obj_t pixel_shader;  // exactly a Palette or a ColorConverter
    kr_obj_t tilegrid;  // the bound grid; None while unbound
    uint16_t width_in_tiles;  // 0 while unbound
    uint16_t height_in_tiles;
    uint16_t input_color_count;  // entries per tile table
    uint32_t **tile_mappings;  // one unscanned row per tile, row-major; null while unbound
};

extern const kr_obj_type_t tilepalettemapper_tilepalettemapper_type;

// Stores the target shader (type checked by the caller) and the count; unbound.
void common_hal_tilepalettemapper_tilepalettemapper_construct(tilepalettemapper_tilepalettemapper_t *self,
                                                              kr_obj_t pixel_shader, uint16_t input_color_count);
uint16_t common_hal_tilepalettemapper_tilepalettemapper_get_width(tilepalettemapper_tilepalettemapper_t *self);
uint16_t common_hal_tilepalettemapper_tilepalettemapper_get_height(tilepalettemapper_tilepalettemapper_t *self);
kr_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_pixel_shader(tilepalettemapper_tilepalettemapper_t *self);
kr_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_tilegrid(tilepalettemapper_tilepalettemapper_t *self);
// Sizes the tables to [tilegrid] (identity rows for a Palette, zeros for a
// converter). RuntimeError "TilePaletteMapper may only be bound to a TileGrid
// once" when bound already. Every row is allocated before the grid is
// recorded, so a MemoryError leaves the mapper unbound.
void tilepalettemapper_tilepalettemapper_bind(tilepalettemapper_tilepalettemapper_t *self,
                                              displayio_tilegrid_t *tilegrid);
// Tile (x, y)'s table (inside the bound grid) as a new tuple of ints.
kr_obj_t common_hal_tilepalettemapper_tilepalettemapper_get_mapping(tilepalettemapper_tilepalettemapper_t *self,
                                                                    uint16_t x, uint16_t y);
// Stores items[0..len) (len at most input_color_count) as tile (x, y)'s first
// entries, each checked as it is stored (TypeError/ValueError naming
// mapping_value; earlier entries stay stored), then marks the tile dirty.
void common_hal_tilepalettemapper_tilepalettemapper_set_mapping(tilepalettemapper_tilepalettemapper_t *self,
                                                                uint16_t x, uint16_t y, size_t len,
                                                                const kr_obj_t *items);
// The shader: the tile's entry for the source value (a value past the table,
// or a tile outside the bound grid, goes through unchanged), then the target.
void tilepalettemapper_tilepalettemapper_get_color(tilepalettemapper_tilepalettemapper_t *self,
                                                   const _displayio_colorspace_t *colorspace,
                                                   const displayio_input_pixel_t *input_pixel,
                                                   displayio_output_pixel_t *output_color, uint16_t x_tile_index,
                                                   uint16_t y_tile_index);
