// The korrin module: const as a run-time identity function, so that
// `from korrin import const` works; the parser folds const() by name alone.
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

const kr_rom_map_elem_t kr_module_korrin_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_korrin)},
    {KR_ROM_QSTR(KR_QSTR_const), KR_ROM_PTR(&kr_identity_obj)},
};
KR_DEFINE_CONST_DICT(kr_module_korrin_globals, kr_module_korrin_globals_table);

}  // namespace

extern const kr_obj_module_t kr_module_korrin;
constinit const kr_obj_module_t kr_module_korrin = {{&kr_type_module}, (kr_obj_dict_t *)&kr_module_korrin_globals};
KR_REGISTER_MODULE(KR_QSTR_korrin, kr_module_korrin);
