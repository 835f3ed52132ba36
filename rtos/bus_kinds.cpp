// The kinds of bus controller the hardware file can declare: one row each.
#include "rtos/bus.h"

extern const rtos_bus_kind rtos_bus_kind_i2c, rtos_bus_kind_spi, rtos_bus_kind_uart;

const rtos_bus_kind *const rtos_bus_kinds[] = {
    &rtos_bus_kind_i2c,
    &rtos_bus_kind_spi,
    &rtos_bus_kind_uart,
    nullptr,
};
