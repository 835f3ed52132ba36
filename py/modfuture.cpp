// The __future__ module: the compiler gives `from __future__ import x` no
// meaning of its own, so the module only has to bind the usual feature names
// (each to True) for those imports to run.
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

const kr_rom_map_elem_t kr_module___future___globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR___future__)},
    {KR_ROM_QSTR(KR_QSTR_nested_scopes), KR_ROM_TRUE},
    {KR_ROM_QSTR(KR_QSTR_generators), KR_ROM_TRUE},
    {KR_ROM_QSTR(KR_QSTR_division), KR_ROM_TRUE},
    {KR_ROM_QSTR(KR_QSTR_absolute_import), KR_ROM_TRUE},
    {KR_ROM_QSTR(KR_QSTR_with_statement), KR_ROM_TRUE},
    {KR_ROM_QSTR(KR_QSTR_print_function), KR_ROM_TRUE},
    {KR_ROM_QSTR(KR_QSTR_unicode_literals), KR_ROM_TRUE},
    {KR_ROM_QSTR(KR_QSTR_generator_stop), KR_ROM_TRUE},
    {KR_ROM_QSTR(KR_QSTR_annotations), KR_ROM_TRUE},
};
KR_DEFINE_CONST_DICT(kr_module___future___globals, kr_module___future___globals_table);

}  // namespace

extern const kr_obj_module_t kr_module___future__;
constinit const kr_obj_module_t kr_module___future__ = {{&kr_type_module},
                                                        (kr_obj_dict_t *)&kr_module___future___globals};
KR_REGISTER_MODULE(KR_QSTR___future__, kr_module___future__);
