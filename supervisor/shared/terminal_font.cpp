// The built-in terminal font: the read-only 570 x 12 strip that
// tools/makefontdata.py generates from tools/fonts/6x12.bdf, and its font record.
#include "supervisor/shared/terminal_font.h"

#include "genhdr/terminal_font.generated.h"

static_assert(TERMINAL_FONT_BITMAP_WIDTH == 95 * TERMINAL_FONT_CELL_WIDTH, "one cell per code point 32..126");

constinit const displayio_bitmap_t supervisor_terminal_font_bitmap = {
    .base = {&displayio_bitmap_type},
    .width = TERMINAL_FONT_BITMAP_WIDTH,
    .height = TERMINAL_FONT_CELL_HEIGHT,
    // Never written: the bitmap is read-only, which every store checks first.
    .data = const_cast<uint32_t *>(terminal_font_words),
    .stride = TERMINAL_FONT_BITMAP_STRIDE,
    .bits_per_value = 1,
    .x_shift = 3,
    .x_mask = 7,
    .dirty_area = {0, 0, 0, 0, nullptr},
    .bitmask = 1,
    .read_only = true,
    .data_alloc = false,
};

constinit const fontio_builtinfont_t supervisor_terminal_font = {
    .base = {&fontio_builtinfont_type},
    .bitmap = &supervisor_terminal_font_bitmap,
    .width = TERMINAL_FONT_CELL_WIDTH,
    .height = TERMINAL_FONT_CELL_HEIGHT,
    .unicode_characters = nullptr,
    .unicode_characters_len = 0,
};
