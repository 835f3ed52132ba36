// The tables of requests the simulated devices add to the control socket's
// own: one line per table.
#include "rtos/control_ops.h"

extern const rtos_control_op rtos_bus_ops[], rtos_i2c_ops[], rtos_uart_ops[], rtos_sdcard_ops[];
extern const rtos_control_op rtos_heap_ops[];
extern const rtos_control_op rtos_panel_ops[];

const rtos_control_op *const rtos_control_tables[] = {
    rtos_bus_ops,
    rtos_i2c_ops,
    rtos_uart_ops,
    rtos_sdcard_ops,
    rtos_heap_ops,
    rtos_panel_ops,
    nullptr,
};
