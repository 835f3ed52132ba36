// Built-in fixed-cell fonts: one constant strip of equal cells, printable
// ASCII by arithmetic and a short UTF-8 list of further characters. The
// supervisor's 6 x 12 instance is supervisor/shared/terminal_font.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"

struct fontio_builtinfont_t {
    kr_obj_base_t base;
    const displayio_bitmap_t *bitmap;  // cell i: columns i * width .. i * width + width - 1
    uint8_t width;  // cell width, also every advance
    uint8_t height;
    const uint8_t *unicode_characters;  // glyphs 95 onward, UTF-8, not terminated
    uint16_t unicode_characters_len;
};

extern const kr_obj_type_t fontio_builtinfont_type;

// Glyph index of [codepoint]: 0..94 for 32..126, 95 + n for the n-th further
// character (first place wins), 255 when the font has none.
uint8_t fontio_builtinfont_get_glyph_index(const fontio_builtinfont_t *self, kr_uint_t codepoint);
kr_obj_t common_hal_fontio_builtinfont_get_bitmap(const fontio_builtinfont_t *self);
// (width, height) of every cell.
kr_obj_t common_hal_fontio_builtinfont_get_bounding_box(const fontio_builtinfont_t *self);
// A new fontio.Glyph, or None when the font has no glyph for [codepoint].
kr_obj_t common_hal_fontio_builtinfont_get_glyph(const fontio_builtinfont_t *self, kr_uint_t codepoint);
