// One device on a shared bus: an I2C target at a fixed address, or an SPI
// device behind an optional chip-select pin with the settings it needs and
// extra clocks after each transaction. The bus is any object with the right
// methods (busio, bitbangio, or a Python class), called by name. A bus method
// that raises while the lock is held gives the lock back (chip select
// inactive) before the exception passes on.
#pragma once

#include <cstdint>

#include "ports/zephyr-fl/common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

struct tindrel_bus_device_i2cdevice_obj_t {
    kr_obj_base_t base;
    kr_obj_t i2c;
    uint8_t device_address;
};

struct tindrel_bus_device_spidevice_obj_t {
    kr_obj_base_t base;
    kr_obj_t spi;
    uint32_t baudrate;
    uint8_t polarity;
    uint8_t phase;
    uint8_t extra_clocks;
    kr_obj_t chip_select;  // a DigitalInOut, or None
    bool cs_active_value;
};

extern const kr_obj_type_t tindrel_bus_device_i2cdevice_type;
extern const kr_obj_type_t tindrel_bus_device_spidevice_type;

void common_hal_tindrel_bus_device_i2cdevice_construct(tindrel_bus_device_i2cdevice_obj_t *self, kr_obj_t i2c,
                                                      uint8_t device_address);
// Calls try_lock() until it answers true; background work and a pending
// exception between tries.
void common_hal_tindrel_bus_device_i2cdevice_lock(tindrel_bus_device_i2cdevice_obj_t *self);
void common_hal_tindrel_bus_device_i2cdevice_unlock(tindrel_bus_device_i2cdevice_obj_t *self);
// ValueError "No I2C device at address: 0x%x" when probe() says no.
void common_hal_tindrel_bus_device_i2cdevice_probe_for_device(tindrel_bus_device_i2cdevice_obj_t *self);

void common_hal_tindrel_bus_device_spidevice_construct(tindrel_bus_device_spidevice_obj_t *self, kr_obj_t spi,
                                                      kr_obj_t cs, bool cs_active_value, uint32_t baudrate,
                                                      uint8_t polarity, uint8_t phase, uint8_t extra_clocks);
// Locks, configures and selects; returns the bus.
kr_obj_t common_hal_tindrel_bus_device_spidevice_enter(tindrel_bus_device_spidevice_obj_t *self);
// Deselects, sends the extra clocks, unlocks.
void common_hal_tindrel_bus_device_spidevice_exit(tindrel_bus_device_spidevice_obj_t *self);
