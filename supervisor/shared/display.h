// The supervisor's display side: the splash group that displays show between
// runs and the display terminal drawn in it (its text grids, the built-in
// font's palette and the mascot sprite), sized to a display when it starts.
#pragma once

#include <cstdint>

#include "shared-module/displayio/Group.h"
#include "shared-module/lvfontio/OnDiskFont.h"
#include "shared-module/terminalio/Terminal.h"

// The splash group: static, read-only; shown by a display after construction
// and between runs, exported as displayio.FERROLITE_TERMINAL.
extern displayio_group_t ferrolite_splash;
// The display terminal: detached (writes dropped) while stopped.
extern terminalio_terminal_obj_t supervisor_terminal;
extern displayio_tilegrid_t supervisor_terminal_scroll_area_text_grid;
extern displayio_tilegrid_t supervisor_terminal_status_bar_text_grid;

// Builds the display terminal for a display of [width] x [height] pixels;
// nothing when one is built already. It stays stopped when the size leaves no
// room for a status cell, asks for 65536 cells or more, or the tile buffer
// cannot be had.
void supervisor_start_terminal(uint16_t width, uint16_t height);
// Takes the terminal down; nothing when none is built.
void supervisor_stop_terminal();
bool supervisor_terminal_started();

// The terminal font file on the drive: FERROLODE_TERMINAL_FONT when that file
// exists, else /fonts/terminal.lvfontbin when it exists; false for neither.
bool check_for_custom_font(const char **font_path_out);
// Constructs [font] on the port heap with [max_slots] slots; true when it opened.
bool init_lvfont(lvfontio_ondiskfont_t *font, const char *font_path, uint16_t max_slots);
