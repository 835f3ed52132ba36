// The busio module: its bus classes.
#include "ports/zephyr-fl/common-hal/busio/I2C.h"
#include "ports/zephyr-fl/common-hal/busio/UART.h"
#include "py/objmodule.h"
#include "shared-bindings/busio/SPI.h"

namespace {

// Publishes the busio module: this table maps its name and three bus classes, the dictionary wraps
// the table, and the module object wraps the dictionary and is registered under the same name.
const kr_rom_map_elem_t busio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_busio)},
    {KR_ROM_QSTR(KR_QSTR_I2C), KR_ROM_PTR(&busio_i2c_type)},
    {KR_ROM_QSTR(KR_QSTR_SPI), KR_ROM_PTR(&busio_spi_type)},
    {KR_ROM_QSTR(KR_QSTR_UART), KR_ROM_PTR(&busio_uart_type)},
};

}  // namespace

KR_DEFINE_CONST_DICT(busio_module_globals, busio_module_globals_table);

// Gives the const object external linkage, which C++ otherwise withholds.
extern const kr_obj_module_t busio_module;
constinit const kr_obj_module_t busio_module = {{&kr_type_module}, (kr_obj_dict_t *)&busio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_busio, busio_module);
