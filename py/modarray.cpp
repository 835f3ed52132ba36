// The array module: the array class. A file of the same name on the drive
// takes its place (extensible module).
#include "py/objarray.h"
#include "py/objmodule.h"

namespace {

const kr_rom_map_elem_t kr_module_array_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_array)},
    {KR_ROM_QSTR(KR_QSTR_array), KR_ROM_PTR(&kr_type_array)},
};
KR_DEFINE_CONST_DICT(kr_module_array_globals, kr_module_array_globals_table);

}  // namespace

extern const kr_obj_module_t kr_module_array;
constinit const kr_obj_module_t kr_module_array = {{&kr_type_module}, (kr_obj_dict_t *)&kr_module_array_globals};
KR_REGISTER_EXTENSIBLE_MODULE(KR_QSTR_array, kr_module_array);
