// busio.SPI for other native modules: the exact-type check of a bus argument
// and the waiting lock (the SD card driver's).
#pragma once

#include "shared-module/busio/SPI.h"

// [obj] when its type is exactly busio.SPI; otherwise TypeError
// "%q must be of type %q, not %q" naming [arg_name].
busio_spi_obj_t *validate_obj_is_spi_bus(kr_obj_t obj, qstr arg_name);
// Takes the lock, trying until [timeout_ms] passes (false) or an exception
// is pending (false, left pending); background work runs between tries.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms);
