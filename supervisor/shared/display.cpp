// The display terminal's static screen (the splash group with the scroll area,
// the mascot and the status row; the terminal palette and the mascot's
// bitmap and palette) and its set-up: font choice (an LVGL font file on the
// drive or the built-in 6 x 12 font), scale, layout, the shared tile buffer
// and tear-down. The terminal itself is shared-module/terminalio.
#include "supervisor/shared/display.h"

#include <array>
#include <cstring>

#include "py/krport.h"
#include "py/objlist.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/terminal_font.h"

namespace {

// Starting the terminal picks a font, derives scale, columns and rows from its glyph size, places
// two text grids on the splash group and gives them one shared block of cells before the terminal
// object is constructed over them. tilegrid_tiles is both that block and the sign that the
// terminal runs: a start returns at once when it is set, a stop when it is null. The group, grids
// and mascot are static and outlast a stop. So does an on-disk font, which stays loaded until a
// later start replaces it.
constexpr uint16_t SPRITE_SIZE = 12;
constexpr uint32_t MAX_SCALE1_COLUMNS = 120;  // more columns than this at scale 1: scale 2
constexpr uint32_t MAX_CELLS = 65535;
constexpr char DEFAULT_FONT_PATH[] = "/fonts/terminal.lvfontbin";

uint8_t *tilegrid_tiles = nullptr;  // both text grids' cells; set while started
lvfontio_ondiskfont_t *lvfont = nullptr;  // the on-disk font in use (port heap)
// True only during the nested call in supervisor_start_terminal that falls back to the built-in
// font.
bool skip_lv_font = false;
// Static because check_for_custom_font hands out a pointer to it that is used after it returns;
// the next call may overwrite it.
char custom_font_path[128];

_displayio_color_t terminal_colors[2] = {
    {0x000000, nullptr, 0, 0, false, false},
    {0xFFFFFF, nullptr, 0, 0, false, false},
};

// The mascot: a coiled snake in the colour indices of sivvet_colors, 0 clear.
_displayio_color_t sivvet_colors[7] = {
    {0x000000, nullptr, 0, 0, false, true},  {0x8428BC, nullptr, 0, 0, false, false},
    {0xFF89BC, nullptr, 0, 0, false, false}, {0x7BEFFE, nullptr, 0, 0, false, false},
    {0x51395F, nullptr, 0, 0, false, false}, {0xFFFFFF, nullptr, 0, 0, false, false},
    {0x0736A0, nullptr, 0, 0, false, false},
};

// One digit a pixel, twelve to a row. A digit above 6 would have no entry in sivvet_colors.
constexpr const char *SIVVET_ROWS[SPRITE_SIZE] = {
    "000011110000",
    "000113311000",
    "000115411000",
    "000111111220",
    "000001100000",
    "001111100000",
    "012222110000",
    "011000011000",
    "001100011000",
    "000111110000",
    "066222221110",
    "006666666600",
};

// 4 bits a pixel, the leftmost in a byte's high nibble; rows of 2 words.
constexpr std::array<uint32_t, 2 * SPRITE_SIZE> pack_sprite() {
    std::array<uint32_t, 2 * SPRITE_SIZE> words{};
    for (int y = 0; y < SPRITE_SIZE; y++) {
        for (int x = 0; x < SPRITE_SIZE; x++) {
            uint32_t v = (uint32_t)(SIVVET_ROWS[y][x] - '0');
            int byte = x / 2;
            // Bytes fill a word from its low end, and the even pixel takes the high nibble. In row
            // 1, x = 4 (value 1) is in byte 2 and shifts by 16 + 4 = 20, x = 5 (value 3) by 16, so
            // that byte becomes 0x13.
            uint32_t shift = (uint32_t)(byte % 4) * 8 + (x % 2 == 0 ? 4 : 0);
            words[(size_t)(y * 2 + byte / 4)] |= v << shift;
        }
    }
    return words;
}
// constinit makes the build fail unless the packing is done at compile time, so the data is ready
// before any code runs.
constinit const std::array<uint32_t, 2 * SPRITE_SIZE> sivvet_bitmap_data = pack_sprite();

displayio_palette_t supervisor_terminal_color = {{&displayio_palette_type}, terminal_colors, 2, false, false, 0, false, nullptr, nullptr};
displayio_palette_t sivvet_palette = {{&displayio_palette_type}, sivvet_colors, 7, false, false, 0, false, nullptr, nullptr};

// These fields must agree with pack_sprite: 12 pixels of 4 bits need 6 bytes, rounded up to a
// stride of 2 words; x >> 1 finds the byte, x & 1 the pixel in it, and 0xF keeps one pixel's bits.
displayio_bitmap_t sivvet_bitmap = {
    .base = {&displayio_bitmap_type},
    .width = SPRITE_SIZE,
    .height = SPRITE_SIZE,
    // Never written: read-only.
    .data = const_cast<uint32_t *>(sivvet_bitmap_data.data()),
    .stride = 2,
    .bits_per_value = 4,
    .x_shift = 1,
    .x_mask = 1,
    .dirty_area = {0, 0, 0, 0, nullptr},
    .bitmask = 0xF,
    .read_only = true,
    .data_alloc = false,
};

// A grid of one [w] x [h] tile over [bitmap], a member of the splash group.
displayio_tilegrid_t one_tile_grid(const void *bitmap, const void *shader, uint16_t w, uint16_t h, uint16_t tiles,
                                   bool inline_tile) {
    // Starts from all zeros, so the grid sits at 0, 0 with no transform until something places it.
    displayio_tilegrid_t g{};
    g.base.type = &displayio_tilegrid_type;
    g.bitmap = KR_OBJ_FROM_PTR(bitmap);
    g.pixel_shader = KR_OBJ_FROM_PTR(shader);
    g.pixel_width = w;
    g.pixel_height = h;
    g.bitmap_width_in_tiles = tiles;
    g.tiles_in_bitmap = tiles;
    g.width_in_tiles = 1;
    g.height_in_tiles = 1;
    g.tile_width = w;
    g.tile_height = h;
    g.tiles = nullptr;  // inline: tile 0
    // True for the mascot, which needs no cell storage. The text grids pass false and have no
    // cells until give_tiles runs.
    g.inline_tiles = inline_tile;
    // Set by hand because the grids sit in a static member list and are not added by a call.
    g.in_group = true;
    g.full_change = true;
    return g;
}

// Sets a text grid's cells and place; the caller gives it tiles and a bitmap.
void lay_out(displayio_tilegrid_t *g, uint16_t glyph_w, uint16_t glyph_h, uint16_t cols, uint16_t rows, int32_t x,
             int32_t y) {
    g->tile_width = glyph_w;
    g->tile_height = glyph_h;
    g->width_in_tiles = cols;
    g->height_in_tiles = rows;
    g->pixel_width = (uint16_t)(cols * glyph_w);
    g->pixel_height = (uint16_t)(rows * glyph_h);
    g->x = (int16_t)x;
    g->y = (int16_t)y;
    // Clears any scroll offset left from an earlier run, so that the first row of cells is the top
    // row again.
    g->top_left_x = 0;
    g->top_left_y = 0;
    g->full_change = true;
    // Sizes changed under the same placement: recompute where it lands.
    if (g->absolute_transform != nullptr) {
        displayio_tilegrid_update_transform(g, g->absolute_transform);
    }
}

// The glyphs lie side by side in one strip, so the tiles across and the tiles in total are the
// same number. The bitmap goes in last, when the counts that describe it are already in place.
void give_tiles(displayio_tilegrid_t *g, uint8_t *tiles, kr_obj_t bitmap, uint16_t glyphs) {
    g->tiles = tiles;
    g->inline_tiles = false;
    g->tiles_in_bitmap = glyphs;
    g->bitmap_width_in_tiles = glyphs;
    common_hal_displayio_tilegrid_set_bitmap(g, bitmap);
}

// Closes and frees the on-disk font; the grids are first pointed back at the
// built-in font so that nothing shows a freed strip.
void release_lvfont() {
    if (lvfont == nullptr) {
        return;
    }
    kr_obj_t builtin = KR_OBJ_FROM_PTR(&supervisor_terminal_font_bitmap);
    for (displayio_tilegrid_t *g : {&supervisor_terminal_scroll_area_text_grid,
                                    &supervisor_terminal_status_bar_text_grid}) {
        if (g->bitmap != builtin) {
            // The same count of built-in glyphs the grids are first set up with; a count left from
            // the on-disk font would not fit this strip.
            g->tiles_in_bitmap = 95;
            g->bitmap_width_in_tiles = 95;
            g->bitmap = builtin;
            g->full_change = true;
        }
    }
    // The terminal holds its own pointer to the font, which has to be moved off it before the
    // memory is freed.
    if (supervisor_terminal.font == KR_OBJ_FROM_PTR(lvfont)) {
        supervisor_terminal.font = KR_OBJ_FROM_PTR(&supervisor_terminal_font);
    }
    common_hal_lvfontio_ondiskfont_deinit(lvfont);
    port_free(lvfont);
    // Makes a second call return early instead of freeing the font again.
    lvfont = nullptr;
}

}  // namespace

displayio_tilegrid_t supervisor_terminal_scroll_area_text_grid =
    one_tile_grid(&supervisor_terminal_font_bitmap, &supervisor_terminal_color, 6, 12, 95, false);
displayio_tilegrid_t supervisor_terminal_status_bar_text_grid =
    one_tile_grid(&supervisor_terminal_font_bitmap, &supervisor_terminal_color, 6, 12, 95, false);
displayio_tilegrid_t supervisor_sivvet_sprite =
    one_tile_grid(&sivvet_bitmap, &sivvet_palette, SPRITE_SIZE, SPRITE_SIZE, 1, true);

terminalio_terminal_obj_t supervisor_terminal = {
    .base = {&terminalio_terminal_type},
    .font = KR_OBJ_FROM_PTR(&supervisor_terminal_font),
    .cursor_x = 0,
    .cursor_y = 0,
    .scroll_area = nullptr,
    .status_bar = nullptr,
    .status_x = 0,
    .status_y = 0,
    .first_row = 0,
    .vt_scroll_top = 0,
    .vt_scroll_end = 0,
    .osc_command = 0,
    .in_osc_command = false,
};

namespace {
// The members in drawing order: the status row last, on top.
kr_obj_t members[3] = {KR_OBJ_FROM_PTR(&supervisor_terminal_scroll_area_text_grid),
                       KR_OBJ_FROM_PTR(&supervisor_sivvet_sprite),
                       KR_OBJ_FROM_PTR(&supervisor_terminal_status_bar_text_grid)};
// Length and capacity are both 3, over the static array above.
kr_obj_list_t splash_children = {{&kr_type_list}, 3, 3, members};
}  // namespace

displayio_group_t ferrolite_splash = {
    .base = {&displayio_group_type},
    .members = &splash_children,
    .absolute_transform = {},
    .dirty_area = {},
    .x = 0,
    .y = 0,
    .scale = 2,
    .parent_dx = 0,
    .parent_dy = 0,
    .parent_scale = 0,
    .item_removed = false,
    .in_group = false,
    .active = false,
    .hidden = false,
    .hidden_by_parent = false,
    .readonly = true,
};

// Tries the path from the settings first, then the default one, so a setting that names a missing
// file still ends at the default font if that exists. Without a drive, or with neither file, it
// returns false and leaves the output untouched. The path handed out is either the constant or
// custom_font_path, so the caller must not free it.
bool check_for_custom_font(const char **font_path_out) {
    supervisor_vfs_t *drive = filesystem_present() ? filesystem_ferrolode() : nullptr;
    if (drive == nullptr) {
        return false;
    }
    const char *candidate = DEFAULT_FONT_PATH;
    if (settings_get_str("FERROLODE_TERMINAL_FONT", custom_font_path, sizeof(custom_font_path)) == SETTINGS_OK) {
        candidate = custom_font_path;
    }
    const char *chosen = nullptr;
    if (supervisor_vfs_stat(drive, candidate, nullptr, nullptr, nullptr) == FR_OK) {
        chosen = candidate;
    } else if (supervisor_vfs_stat(drive, DEFAULT_FONT_PATH, nullptr, nullptr, nullptr) == FR_OK) {
        chosen = DEFAULT_FONT_PATH;
    }
    if (chosen != nullptr && font_path_out != nullptr) {
        *font_path_out = chosen;
    }
    return chosen != nullptr;
}

// The construct call returns no result, so success is read from whether the font is left deinited.
// A null font gives false, which lets the caller pass on a failed allocation unchecked.
bool init_lvfont(lvfontio_ondiskfont_t *font, const char *font_path, uint16_t max_slots) {
    if (font == nullptr) {
        return false;
    }
    font->base.type = &lvfontio_ondiskfont_type;
    common_hal_lvfontio_ondiskfont_construct(font, font_path, max_slots, false);
    return !common_hal_lvfontio_ondiskfont_deinited(font);
}

bool supervisor_terminal_started() { return tilegrid_tiles != nullptr; }

// Sizes are worked out in locals first, and the static grids change only after the size check has
// passed. Any return before the cells are allocated leaves tilegrid_tiles null, so the terminal
// still counts as stopped and a later call starts over.
void supervisor_start_terminal(uint16_t width_px, uint16_t height_px) {
    if (tilegrid_tiles != nullptr) {
        return;
    }
    uint32_t scale = 2;
    uint16_t glyph_width = 0;
    uint16_t glyph_height = 0;
    const char *font_path = nullptr;
    bool use_lvfont = false;
    if (!skip_lv_font && check_for_custom_font(&font_path)) {
        // A throwaway font with a single slot, opened just to learn the glyph size: the real one
        // needs a slot count, which depends on the number of cells, which depends on the glyph
        // size.
        lvfontio_ondiskfont_t probe;
        if (init_lvfont(&probe, font_path, 1)) {
            if (common_hal_lvfontio_ondiskfont_cache_glyph(&probe, ' ', nullptr) >= 0) {
                common_hal_lvfontio_ondiskfont_get_dimensions(&probe, &glyph_width, &glyph_height);
                // The width is a divisor below, so a font that reports 0 is passed over for the
                // built-in one.
                use_lvfont = glyph_width != 0;
            }
            common_hal_lvfontio_ondiskfont_deinit(&probe);
        }
    }
    if (!use_lvfont) {
        glyph_width = supervisor_terminal_font.width;
        glyph_height = supervisor_terminal_font.height;
    }
    // With 6-pixel glyphs, a 720-pixel screen has 120 columns and gets scale 1; an 800-pixel one
    // has 133 and stays at 2.
    if (width_px / glyph_width <= MAX_SCALE1_COLUMNS) {
        scale = 1;
    }
    // A scale below 1 (or one no group holds) is not used: the default applies.
    kr_int_t setting;
    if (settings_get_int("FERROLODE_TERMINAL_SCALE", &setting) == SETTINGS_OK && setting >= 1 && setting <= 65535) {
        scale = (uint32_t)setting;
    }
    // A 320 x 240 screen with the 6 x 12 font at scale 1 gives 53 columns and 20 rows.
    uint32_t columns = width_px / (glyph_width * scale);
    uint32_t rows = height_px / (glyph_height * scale);
    columns = columns < 1 ? 1 : columns;
    // One row for the status bar and at least one to scroll.
    rows = rows < 2 ? 2 : rows;
    int32_t logical_w = (int32_t)(width_px / scale);
    int32_t logical_h = (int32_t)(height_px / scale);
    // The status row needs a cell beside the mascot, and the cells must fit
    // 16-bit counts: otherwise the terminal stays stopped.
    int32_t status_cells = (logical_w - (SPRITE_SIZE + 1)) / glyph_width;
    // The status row is counted at full width although it shows fewer cells beside the mascot:
    // (320 - 13) / 6 = 51 of the 53 in the example.
    uint32_t cells = columns * rows;
    if (logical_w < SPRITE_SIZE + 1 || status_cells < 1 || cells > MAX_CELLS) {
        return;
    }
    // The splash group is read-only, so the flag is lifted just for the scale change and then put
    // back as it was.
    bool was_readonly = ferrolite_splash.readonly;
    ferrolite_splash.readonly = false;
    common_hal_displayio_group_set_scale(&ferrolite_splash, scale);
    ferrolite_splash.readonly = was_readonly;

    displayio_tilegrid_t *status = &supervisor_terminal_status_bar_text_grid;
    displayio_tilegrid_t *scroll = &supervisor_terminal_scroll_area_text_grid;
    // The row ends at the right edge, and its bottom lines up with the mascot's: a 12-pixel font
    // sits at y = 0, a 16-pixel one at -4, with its top 4 pixels off the screen.
    lay_out(status, glyph_width, glyph_height, (uint16_t)status_cells, 1, logical_w - status_cells * glyph_width,
            SPRITE_SIZE - glyph_height);
    // Pushed against the right and bottom edges, so spare pixels fall at the left and top. In the
    // example x = 320 - 318 = 2 and y = 240 - 228 = 12, just under the mascot.
    lay_out(scroll, glyph_width, glyph_height, (uint16_t)columns, (uint16_t)(rows - 1),
            logical_w - (int32_t)(columns * glyph_width), logical_h - (int32_t)((rows - 1) * glyph_height));

    // A font from an earlier start may still be loaded; it has to go before lvfont is overwritten,
    // or its memory would be lost.
    release_lvfont();
    kr_obj_t font = KR_OBJ_FROM_PTR(&supervisor_terminal_font);
    kr_obj_t bitmap = KR_OBJ_FROM_PTR(&supervisor_terminal_font_bitmap);
    if (use_lvfont) {
        lvfont = (lvfontio_ondiskfont_t *)port_malloc(sizeof(lvfontio_ondiskfont_t), false);
        if (lvfont != nullptr) {
            std::memset(lvfont, 0, sizeof(*lvfont));
        }
        // One slot for each cell, so every cell can show a different glyph. The cast loses nothing
        // because cells was checked against MAX_CELLS.
        if (init_lvfont(lvfont, font_path, (uint16_t)cells)) {
            font = KR_OBJ_FROM_PTR(lvfont);
            bitmap = common_hal_lvfontio_ondiskfont_get_bitmap(lvfont);
        } else {
            port_free(lvfont);
            lvfont = nullptr;
            skip_lv_font = true;
            // Glyph size, scale and layout all came from the font that failed, so the whole start
            // runs again with the built-in one. tilegrid_tiles is still null, so the nested call
            // goes ahead, and skip_lv_font keeps it from coming back here.
            supervisor_start_terminal(width_px, height_px);
            skip_lv_font = false;
            return;
        }
    }
    // Taken from the bitmap so that it holds for either font: a strip 570 pixels wide has 95
    // glyphs of 6.
    uint32_t glyphs = common_hal_displayio_bitmap_get_width((displayio_bitmap_t *)KR_OBJ_TO_PTR(bitmap)) /
                      glyph_width;
    // An on-disk font can have as many slots as there are cells, so above 255 cells an index may
    // need two bytes. The example's 1060 cells take 2120 bytes.
    uint32_t bytes_per_cell = cells <= 255 ? 1 : 2;
    tilegrid_tiles = (uint8_t *)port_malloc(cells * bytes_per_cell, false);
    if (tilegrid_tiles == nullptr) {
        return;
    }
    std::memset(tilegrid_tiles, 0, cells * bytes_per_cell);
    give_tiles(status, tilegrid_tiles, bitmap, (uint16_t)glyphs);
    // The first row of the block belongs to the status bar and the scroll area starts after it, at
    // byte 53 * 2 = 106 in the example. Only the block's start may be passed to port_free.
    give_tiles(scroll, tilegrid_tiles + columns * bytes_per_cell, bitmap, (uint16_t)glyphs);
    common_hal_terminalio_terminal_construct(&supervisor_terminal, scroll, font, status);
}

// Clears every pointer into the freed block, in the grids and in the terminal, so nothing goes on
// using it. The on-disk font is left loaded, since the grids still point at its bitmap.
void supervisor_stop_terminal() {
    if (tilegrid_tiles == nullptr) {
        return;
    }
    port_free(tilegrid_tiles);
    tilegrid_tiles = nullptr;
    supervisor_terminal_scroll_area_text_grid.tiles = nullptr;
    supervisor_terminal_status_bar_text_grid.tiles = nullptr;
    supervisor_terminal.scroll_area = nullptr;
    supervisor_terminal.status_bar = nullptr;
}
