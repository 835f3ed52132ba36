// The text terminal: UTF-8 text, a few controls and escape sequences turned
// into tile indexes of a scroll-area TileGrid (a ring of rows scrolled by
// moving the grid's origin) and of an optional status-bar TileGrid that title
// sequences fill. It draws no pixels. The Python class is in
// shared-bindings/terminalio; the supervisor's display terminal is another
// record of this type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/TileGrid.h"

struct terminalio_terminal_obj_t {
    kr_obj_base_t base;
    kr_obj_t font;  // a fontio.BuiltinFont or an lvfontio.OnDiskFont
    uint16_t cursor_x;  // grid coordinates of the scroll area
    uint16_t cursor_y;
    displayio_tilegrid_t *scroll_area;  // null: detached, writes do nothing
    displayio_tilegrid_t *status_bar;  // null: no title line
    uint16_t status_x;
    uint16_t status_y;  // equal to the bar's height: the title line is full
    uint16_t first_row;
    uint16_t vt_scroll_top;
    uint16_t vt_scroll_end;
    uint16_t osc_command;  // number of the title sequence being received
    bool in_osc_command;  // from the title sequence's ';' to its terminator
};

extern const kr_obj_type_t terminalio_terminal_type;

// Fills both grids with spaces (their old cells are not glyph uses) and puts
// the scroll origin on row 1, so the cursor's row 0 is the bottom line.
void common_hal_terminalio_terminal_construct(terminalio_terminal_obj_t *self, displayio_tilegrid_t *scroll_area,
                                              kr_obj_t font, displayio_tilegrid_t *status_bar);
// Draws [data]; always takes all of it. A tile index the grid cannot show
// raises the TileGrid's ValueError out of the write.
size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *self, const uint8_t *data, size_t len,
                                            int *errcode);
uint16_t common_hal_terminalio_terminal_get_cursor_x(terminalio_terminal_obj_t *self);
uint16_t common_hal_terminalio_terminal_get_cursor_y(terminalio_terminal_obj_t *self);
bool common_hal_terminalio_terminal_ready_to_tx(terminalio_terminal_obj_t *self);
// Blanks the status bar (releasing its glyphs) and homes the status cursor.
void terminalio_terminal_clear_status_bar(terminalio_terminal_obj_t *self);

// Tile index of [codepoint] in [font] (one use taken of an on-disk font's
// slot, or of both slots of a full-width glyph); 0xFFFF when there is none.
uint16_t terminalio_terminal_get_glyph_index(kr_obj_t font, kr_uint_t codepoint, bool *is_full_width);
