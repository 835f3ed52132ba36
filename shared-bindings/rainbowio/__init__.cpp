// The rainbowio module: colorwheel(n) for any number n.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/rainbowio/__init__.h"

namespace {

// Makes the colour wheel callable from programs: the argument is read as a float, so ints work
// too, and the 24-bit colour always fits a small int. The table and registration below publish it
// as rainbowio.colorwheel.
kr_obj_t rainbowio_colorwheel(kr_obj_t n) { return KR_OBJ_NEW_SMALL_INT(colorwheel(kr_obj_get_float(n))); }
KR_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

const kr_rom_map_elem_t rainbowio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_rainbowio)},
    {KR_ROM_QSTR(KR_QSTR_colorwheel), KR_ROM_PTR(&rainbowio_colorwheel_obj)},
};
KR_DEFINE_CONST_DICT(rainbowio_module_globals, rainbowio_module_globals_table);

}  // namespace

extern const kr_obj_module_t rainbowio_module;
constinit const kr_obj_module_t rainbowio_module = {{&kr_type_module}, (kr_obj_dict_t *)&rainbowio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_rainbowio, rainbowio_module);
