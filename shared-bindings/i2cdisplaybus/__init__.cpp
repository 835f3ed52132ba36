// The i2cdisplaybus module: I2CDisplayBus.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"

namespace {
// Makes the I2CDisplayBus type importable from Python by way of a constant name table, a dict
// wrapped around it and a registered module object.
const kr_rom_map_elem_t i2cdisplaybus_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_i2cdisplaybus)},
    {KR_ROM_QSTR(KR_QSTR_I2CDisplayBus), KR_ROM_PTR(&i2cdisplaybus_i2cdisplaybus_type)},
};
KR_DEFINE_CONST_DICT(i2cdisplaybus_module_globals, i2cdisplaybus_module_globals_table);
}  // namespace

// A const object at namespace scope has internal linkage in C++; this declaration ahead of the
// definition makes it external.
extern const kr_obj_module_t i2cdisplaybus_module;
constinit const kr_obj_module_t i2cdisplaybus_module = {{&kr_type_module},
                                                        (kr_obj_dict_t *)&i2cdisplaybus_module_globals};
KR_REGISTER_MODULE(KR_QSTR_i2cdisplaybus, i2cdisplaybus_module);
