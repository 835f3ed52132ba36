// fontio.BuiltinFont: the read-only face of a built-in font (no constructor:
// instances are constant data, such as terminalio.FONT).
#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-module/fontio/BuiltinFont.h"

namespace {

// Gives Python read access to a built-in font: its bitmap as a property, its bounding box and
// single glyphs through methods. Each function turns self into the native font with font_of and
// returns the object that the common_hal function makes. No state is kept or changed here.
const fontio_builtinfont_t *font_of(kr_obj_t self) { return (const fontio_builtinfont_t *)KR_OBJ_TO_PTR(self); }

kr_obj_t fontio_builtinfont_obj_get_bitmap(kr_obj_t self) {
    return common_hal_fontio_builtinfont_get_bitmap(font_of(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(fontio_builtinfont_get_bitmap_obj, fontio_builtinfont_obj_get_bitmap);
KR_DEFINE_CONST_PROP_GET(fontio_builtinfont_bitmap_obj, fontio_builtinfont_get_bitmap_obj);

kr_obj_t fontio_builtinfont_obj_get_bounding_box(kr_obj_t self) {
    return common_hal_fontio_builtinfont_get_bounding_box(font_of(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(fontio_builtinfont_get_bounding_box_obj, fontio_builtinfont_obj_get_bounding_box);

// Raises for a codepoint that is not an integer, before the font is consulted. The range is not
// checked here: the value is cast to unsigned, so -1 arrives as the largest kr_uint_t and the
// lookup has to deal with it.
kr_obj_t fontio_builtinfont_obj_get_glyph(kr_obj_t self, kr_obj_t codepoint) {
    kr_int_t cp = kr_arg_validate_type_int(codepoint, KR_QSTR_codepoint);
    return common_hal_fontio_builtinfont_get_glyph(font_of(self), (kr_uint_t)cp);
}
KR_DEFINE_CONST_FUN_OBJ_2(fontio_builtinfont_get_glyph_obj, fontio_builtinfont_obj_get_glyph);

// bitmap is a property and is read without parentheses, while get_bounding_box and get_glyph must
// be called.
const kr_rom_map_elem_t fontio_builtinfont_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_bitmap), KR_ROM_PTR(&fontio_builtinfont_bitmap_obj)},
    {KR_ROM_QSTR(KR_QSTR_get_bounding_box), KR_ROM_PTR(&fontio_builtinfont_get_bounding_box_obj)},
    {KR_ROM_QSTR(KR_QSTR_get_glyph), KR_ROM_PTR(&fontio_builtinfont_get_glyph_obj)},
};
KR_DEFINE_CONST_DICT(fontio_builtinfont_locals_dict, fontio_builtinfont_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(fontio_builtinfont_type, KR_QSTR_BuiltinFont, KR_TF_ACCESSORS,
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&fontio_builtinfont_locals_dict));
