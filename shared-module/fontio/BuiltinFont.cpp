// Built-in fonts: glyph indexes and the Glyph records of shared-bindings/fontio.
#include "shared-module/fontio/BuiltinFont.h"

#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/unicode.h"
#include "shared-bindings/fontio/__init__.h"

namespace {
constexpr kr_uint_t FIRST_PRINTABLE = 32;
constexpr kr_uint_t LAST_PRINTABLE = 126;
// Indexes are 8 bits wide and 255 means a missing glyph, so real ones run from 0 to 254. With 95
// taken by printable ASCII, the further list has room for 160 characters.
constexpr uint8_t NO_GLYPH = 255;
}  // namespace

uint8_t fontio_builtinfont_get_glyph_index(const fontio_builtinfont_t *self, kr_uint_t codepoint) {
    if (codepoint >= FIRST_PRINTABLE && codepoint <= LAST_PRINTABLE) {
        // The cells start at the space: 'A' is 65, so its index is 65 - 32 = 33.
        return (uint8_t)(codepoint - FIRST_PRINTABLE);
    }
    const byte *p = self->unicode_characters;
    const byte *end = p + self->unicode_characters_len;
    uint32_t n = 0;
    while (p < end) {
        if (utf8_get_char(p) == codepoint) {
            // 126 - 32 + 1 is 95, so the first listed character gets 95 and the third gets 97.
            return (uint8_t)(LAST_PRINTABLE - FIRST_PRINTABLE + 1 + n);
        }
        // The pointer moves by whole UTF-8 characters while n counts characters, so a two-byte
        // character still takes one cell.
        p = utf8_next_char(p);
        n++;
    }
    return NO_GLYPH;
}

kr_obj_t common_hal_fontio_builtinfont_get_bitmap(const fontio_builtinfont_t *self) {
    return KR_OBJ_FROM_PTR(self->bitmap);
}

kr_obj_t common_hal_fontio_builtinfont_get_bounding_box(const fontio_builtinfont_t *self) {
    kr_obj_t items[2] = {KR_OBJ_NEW_SMALL_INT(self->width), KR_OBJ_NEW_SMALL_INT(self->height)};
    return kr_obj_new_tuple(2, items);
}

kr_obj_t common_hal_fontio_builtinfont_get_glyph(const fontio_builtinfont_t *self, kr_uint_t codepoint) {
    uint8_t index = fontio_builtinfont_get_glyph_index(self, codepoint);
    if (index == NO_GLYPH) {
        return kr_const_none;
    }
    // The record refers to the shared strip, and the index picks the cell. Both offsets are 0
    // because each glyph fills its cell, and the second width is the horizontal advance.
    kr_obj_t fields[8] = {
        KR_OBJ_FROM_PTR(self->bitmap),
        KR_OBJ_NEW_SMALL_INT(index),
        KR_OBJ_NEW_SMALL_INT(self->width),
        KR_OBJ_NEW_SMALL_INT(self->height),
        KR_OBJ_NEW_SMALL_INT(0),
        KR_OBJ_NEW_SMALL_INT(0),
        KR_OBJ_NEW_SMALL_INT(self->width),
        KR_OBJ_NEW_SMALL_INT(0),
    };
    return namedtuple_make_new((const kr_obj_type_t *)&fontio_glyph_type, 8, 0, fields);
}
