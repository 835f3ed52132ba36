// The Python class record of busio.UART. Its constructor, methods and
// properties come with the bus classes; the console's UART object needs the
// type now.
#include "ports/zephyr-fl/common-hal/busio/UART.h"

KR_DEFINE_CONST_OBJ_TYPE(busio_uart_type, KR_QSTR_UART, 0);
