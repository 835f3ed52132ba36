// The port half of os: random bytes from the RTOS's secure random source.
#pragma once

#include <cstdint>

#include "py/obj.h"

// Fills [buffer] with [length] random bytes; true on success.
bool common_hal_os_urandom(uint8_t *buffer, kr_uint_t length);
