// os.urandom's source on the simulated board.
#include "ports/zephyr-fl/common-hal/os/__init__.h"

#include "rtos/device.h"

bool common_hal_os_urandom(uint8_t *buffer, kr_uint_t length) { return sys_csrand_get(buffer, length) == 0; }
