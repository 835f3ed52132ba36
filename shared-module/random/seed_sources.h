// Where the random generator's first seed comes from: the port's random source
// (os) and, when that fails, the monotonic millisecond clock (time).
#pragma once

#include <cstdint>

#include "py/obj.h"

// Fills [length] bytes at [buffer] from the random source; false on failure
// (the bytes are then not to be used).
bool common_hal_os_urandom(uint8_t *buffer, kr_uint_t length);
// Milliseconds since the port began counting ticks; never fails.
uint64_t common_hal_time_monotonic_ms(void);
