// The TileGrid layer: a rectangle of equal tiles cut from one pixel source
// (Bitmap or OnDiskBitmap) and coloured by one shader (Palette, ColorConverter
// or TilePaletteMapper). State and placement, compositing into a target's
// pixel format, and the refresh areas it reports. The Python class is in
// shared-bindings/displayio/TileGrid.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/layer.h"

// Table entries are 8 bits while the source holds at most this many tiles.
constexpr uint16_t DISPLAYIO_TILEGRID_MAX_8BIT_TILES = 255;

struct displayio_tilegrid_t {
    kr_obj_base_t base;
    kr_obj_t bitmap;
    kr_obj_t pixel_shader;
    int16_t x;  // top-left corner in the parent's units
    int16_t y;
    uint16_t pixel_width;  // width_in_tiles * tile_width (16 bits)
    uint16_t pixel_height;
    uint16_t bitmap_width_in_tiles;
    uint16_t tiles_in_bitmap;  // also picks the entry width (8 or 16 bits)
    uint16_t width_in_tiles;
    uint16_t height_in_tiles;
    uint16_t tile_width;
    uint16_t tile_height;
    uint16_t top_left_x;  // scroll origin: the table cell in the top-left visual cell
    uint16_t top_left_y;
    // The table block (unscanned heap), or with inline_tiles the table itself
    // in this field's first 4 bytes; null without inline_tiles: no table.
    void *tiles;
    const displayio_buffer_transform_t *absolute_transform;  // the parent's; null outside a group
    // The group that holds the grid, whose record absolute_transform points
    // into: held so that the collector keeps the group while the grid refers
    // to it (a dropped group's members stay its members). Null outside a group.
    kr_obj_t parent;
    displayio_area_t dirty_area;  // grid pixels changed, while partial_change
    displayio_area_t previous_area;  // drawn at the last refresh; none while x1 == x2
    displayio_area_t current_area;  // covered now, display coordinates
    bool partial_change : 1;
    bool full_change : 1;
    bool moved : 1;
    bool inline_tiles : 1;
    bool in_group : 1;
    bool flip_x : 1;
    bool flip_y : 1;
    bool transpose_xy : 1;
    bool hidden : 1;
    bool hidden_by_parent : 1;
    bool rendered_hidden : 1;
};

extern const kr_obj_type_t displayio_tilegrid_type;

// --- state --------------------------------------------------------------------------
// Fills a zeroed record. The caller has checked the shader type and that the
// tile size divides the source; a table larger than 4 bytes inline is an
// unscanned block of width * height entries set to [default_tile] (MemoryError).
// A TilePaletteMapper shader is bound last (RuntimeError when bound already).
void common_hal_displayio_tilegrid_construct(displayio_tilegrid_t *self, kr_obj_t bitmap,
                                             uint16_t bitmap_width_in_tiles, uint16_t bitmap_height_in_tiles,
                                             kr_obj_t pixel_shader, uint16_t width, uint16_t height,
                                             uint16_t tile_width, uint16_t tile_height, uint16_t x, uint16_t y,
                                             uint16_t default_tile);
bool common_hal_displayio_tilegrid_get_hidden(displayio_tilegrid_t *self);
// Stores [hidden]; clears rendered_hidden; showing sets full_change.
void common_hal_displayio_tilegrid_set_hidden(displayio_tilegrid_t *self, bool hidden);
// The same for the parent's hidden state.
void displayio_tilegrid_set_hidden_by_parent(displayio_tilegrid_t *self, bool hidden);
bool displayio_tilegrid_get_rendered_hidden(displayio_tilegrid_t *self);
kr_int_t common_hal_displayio_tilegrid_get_x(displayio_tilegrid_t *self);
kr_int_t common_hal_displayio_tilegrid_get_y(displayio_tilegrid_t *self);
// A new position sets moved and recomputes that axis of current_area under the
// parent's transform; the current value (compared in full) changes nothing.
void common_hal_displayio_tilegrid_set_x(displayio_tilegrid_t *self, kr_int_t x);
void common_hal_displayio_tilegrid_set_y(displayio_tilegrid_t *self, kr_int_t y);
kr_obj_t common_hal_displayio_tilegrid_get_pixel_shader(displayio_tilegrid_t *self);
// Stores the shader and sets full_change, then binds a TilePaletteMapper
// (RuntimeError when it is bound already; the shader stays stored).
void common_hal_displayio_tilegrid_set_pixel_shader(displayio_tilegrid_t *self, kr_obj_t pixel_shader);
kr_obj_t common_hal_displayio_tilegrid_get_bitmap(displayio_tilegrid_t *self);
// Stores a source of the old one's size (checked by the caller); full_change.
void common_hal_displayio_tilegrid_set_bitmap(displayio_tilegrid_t *self, kr_obj_t bitmap);
uint16_t common_hal_displayio_tilegrid_get_width(displayio_tilegrid_t *self);
uint16_t common_hal_displayio_tilegrid_get_height(displayio_tilegrid_t *self);
uint16_t common_hal_displayio_tilegrid_get_tile_width(displayio_tilegrid_t *self);
uint16_t common_hal_displayio_tilegrid_get_tile_height(displayio_tilegrid_t *self);
bool common_hal_displayio_tilegrid_get_flip_x(displayio_tilegrid_t *self);
bool common_hal_displayio_tilegrid_get_flip_y(displayio_tilegrid_t *self);
bool common_hal_displayio_tilegrid_get_transpose_xy(displayio_tilegrid_t *self);
// A changed flip sets full_change.
void common_hal_displayio_tilegrid_set_flip_x(displayio_tilegrid_t *self, bool flip_x);
void common_hal_displayio_tilegrid_set_flip_y(displayio_tilegrid_t *self, bool flip_y);
// A changed transposition of a square grid sets full_change; of another grid
// recomputes current_area (against null_transform outside a group) and sets moved.
void common_hal_displayio_tilegrid_set_transpose_xy(displayio_tilegrid_t *self, bool transpose_xy);
// Stores the scroll origin and sets full_change.
void common_hal_displayio_tilegrid_set_top_left(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
// Tile index of table cell (x, y), inside the grid; 0 without a table.
uint16_t common_hal_displayio_tilegrid_get_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
// ValueError "Tile index out of bounds" for an index of tiles_in_bitmap or more;
// then stores it (no table: nothing) and marks the cell dirty.
void common_hal_displayio_tilegrid_set_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y, uint16_t tile_index);
// Adds the visual cell showing table cell (x, y) to dirty_area; partial_change.
void displayio_tilegrid_mark_tile_dirty(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
// Hit test in the parent's units against the untransposed extent.
bool common_hal_displayio_tilegrid_contains(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
// Sets in_group to whether [transform] is given and keeps the pointer; with one,
// sets moved and recomputes current_area.
void displayio_tilegrid_update_transform(displayio_tilegrid_t *self, const displayio_buffer_transform_t *transform);
// previous_area into [area] (its next kept); false when there is none.
bool displayio_tilegrid_get_previous_area(displayio_tilegrid_t *self, displayio_area_t *area);

// --- compositing --------------------------------------------------------------------
// Draws the grid's opaque pixels inside [area] whose mask bit is clear, in the
// target's format, setting their bits; true when every pixel of the area is
// drawn afterwards. False, writing nothing, without a table, hidden or apart.
bool displayio_tilegrid_fill_area(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
                                  const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
// Test switch: every fill takes the general path (the row path's reference).
extern bool displayio_tilegrid_force_general_path;

// --- refresh areas ------------------------------------------------------------------
// Links the grid's changed display areas in front of [tail] and returns the head.
displayio_area_t *displayio_tilegrid_get_refresh_areas(displayio_tilegrid_t *self, displayio_area_t *tail);
// Records what is shown now, clears the change flags and those of the source and shader.
void displayio_tilegrid_finish_refresh(displayio_tilegrid_t *self);
