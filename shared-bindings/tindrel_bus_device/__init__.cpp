// The tindrel_bus_device module and its two submodules, each also a built-in
// module under its dotted name.
#include "py/objmodule.h"
#include "shared-module/tindrel_bus_device/__init__.h"

namespace {

// Builds three constant module objects: two submodules that each expose one device class, and a
// parent whose globals point at both. Each one goes through the same chain of name table, constant
// dict over the table, and module object holding the dict. The submodule objects must be defined
// before the parent's table, which takes their addresses. The registrations at the end make the
// parent and both submodules known by name.
const kr_rom_map_elem_t tindrel_bus_device_i2c_device_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_i2c_device)},
    {KR_ROM_QSTR(KR_QSTR_I2CDevice), KR_ROM_PTR(&tindrel_bus_device_i2cdevice_type)},
};

const kr_rom_map_elem_t tindrel_bus_device_spi_device_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_spi_device)},
    {KR_ROM_QSTR(KR_QSTR_SPIDevice), KR_ROM_PTR(&tindrel_bus_device_spidevice_type)},
};

}  // namespace

KR_DEFINE_CONST_DICT(tindrel_bus_device_i2c_device_globals, tindrel_bus_device_i2c_device_globals_table);
KR_DEFINE_CONST_DICT(tindrel_bus_device_spi_device_globals, tindrel_bus_device_spi_device_globals_table);

// A const object at namespace scope has internal linkage in C++, so the extern declaration comes
// first to make the symbol visible to other translation units. constinit makes the build fail if
// the object would need code at start-up.
extern const kr_obj_module_t tindrel_bus_device_i2c_device_module;
constinit const kr_obj_module_t tindrel_bus_device_i2c_device_module = {
    {&kr_type_module}, (kr_obj_dict_t *)&tindrel_bus_device_i2c_device_globals};
extern const kr_obj_module_t tindrel_bus_device_spi_device_module;
constinit const kr_obj_module_t tindrel_bus_device_spi_device_module = {
    {&kr_type_module}, (kr_obj_dict_t *)&tindrel_bus_device_spi_device_globals};

namespace {

const kr_rom_map_elem_t tindrel_bus_device_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_tindrel_bus_device)},
    {KR_ROM_QSTR(KR_QSTR_i2c_device), KR_ROM_PTR(&tindrel_bus_device_i2c_device_module)},
    {KR_ROM_QSTR(KR_QSTR_spi_device), KR_ROM_PTR(&tindrel_bus_device_spi_device_module)},
};

}  // namespace

KR_DEFINE_CONST_DICT(tindrel_bus_device_module_globals, tindrel_bus_device_module_globals_table);

extern const kr_obj_module_t tindrel_bus_device_module;
constinit const kr_obj_module_t tindrel_bus_device_module = {{&kr_type_module},
                                                             (kr_obj_dict_t *)&tindrel_bus_device_module_globals};
KR_REGISTER_MODULE(KR_QSTR_tindrel_bus_device, tindrel_bus_device_module);
// Registers the same object that the parent holds as i2c_device, so both routes give one module.
// Its __name__ is the short i2c_device, not the dotted name.
KR_REGISTER_MODULE(KR_QSTR_tindrel_bus_device_dot_i2c_device, tindrel_bus_device_i2c_device_module);
KR_REGISTER_MODULE(KR_QSTR_tindrel_bus_device_dot_spi_device, tindrel_bus_device_spi_device_module);
