// The touchio module: the TouchIn class.
#include "py/objmodule.h"
#include "shared-bindings/touchio/TouchIn.h"

namespace {

// Makes the TouchIn class importable by placing it in a constant globals table, wrapping that
// table in a module object and registering the object under the name touchio.
const kr_rom_map_elem_t touchio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_touchio)},
    {KR_ROM_QSTR(KR_QSTR_TouchIn), KR_ROM_PTR(&touchio_touchin_type)},
};
KR_DEFINE_CONST_DICT(touchio_module_globals, touchio_module_globals_table);

}  // namespace

extern const kr_obj_module_t touchio_module;
constinit const kr_obj_module_t touchio_module = {{&kr_type_module}, (kr_obj_dict_t *)&touchio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_touchio, touchio_module);
