// The supervisor's built-in terminal font (6 x 12 cells, code points 32 to
// 126), exported to programs as terminalio.FONT.
#pragma once

#include "shared-module/displayio/Bitmap.h"
#include "shared-module/fontio/BuiltinFont.h"

extern const displayio_bitmap_t supervisor_terminal_font_bitmap;
extern const fontio_builtinfont_t supervisor_terminal_font;
