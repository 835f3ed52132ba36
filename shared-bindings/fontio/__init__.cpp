// The fontio module: BuiltinFont and the Glyph record type.
#include "shared-bindings/fontio/__init__.h"

#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/fontio/BuiltinFont.h"

// Defines the constant Glyph named tuple type and publishes it with BuiltinFont in the fontio
// module. The order of the names fixes the tuple positions, from bitmap at 0 to shift_y at 7, so
// code that fills a Glyph must use the same order.
constinit const kr_obj_namedtuple_type_n_t<8> fontio_glyph_type = kr_namedtuple_type_const<8>(
    KR_QSTR_Glyph, {KR_QSTR_bitmap, KR_QSTR_tile_index, KR_QSTR_width, KR_QSTR_height, KR_QSTR_dx, KR_QSTR_dy,
                    KR_QSTR_shift_x, KR_QSTR_shift_y});

namespace {
const kr_rom_map_elem_t fontio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_fontio)},
    {KR_ROM_QSTR(KR_QSTR_BuiltinFont), KR_ROM_PTR(&fontio_builtinfont_type)},
    {KR_ROM_QSTR(KR_QSTR_Glyph), KR_ROM_PTR(&fontio_glyph_type)},
};
KR_DEFINE_CONST_DICT(fontio_module_globals, fontio_module_globals_table);
}  // namespace

// Gives the const module object external linkage, which it would otherwise lack in C++.
extern const kr_obj_module_t fontio_module;
constinit const kr_obj_module_t fontio_module = {{&kr_type_module}, (kr_obj_dict_t *)&fontio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_fontio, fontio_module);
