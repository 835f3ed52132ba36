// The bitbangio module: I2C and SPI buses on any free pins, every edge made
// in software.
#include "py/objmodule.h"
#include "shared-module/bitbangio/I2C.h"
#include "shared-module/bitbangio/SPI.h"

namespace {

const kr_rom_map_elem_t bitbangio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_bitbangio)},
    {KR_ROM_QSTR(KR_QSTR_I2C), KR_ROM_PTR(&bitbangio_i2c_type)},
    {KR_ROM_QSTR(KR_QSTR_SPI), KR_ROM_PTR(&bitbangio_spi_type)},
};

}  // namespace

KR_DEFINE_CONST_DICT(bitbangio_module_globals, bitbangio_module_globals_table);

extern const kr_obj_module_t bitbangio_module;
constinit const kr_obj_module_t bitbangio_module = {{&kr_type_module}, (kr_obj_dict_t *)&bitbangio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_bitbangio, bitbangio_module);
