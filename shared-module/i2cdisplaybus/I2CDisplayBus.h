// I2CDisplayBus: a display controller at one address of an I2C bus, with an
// optional reset pin. The record lives in the registry's display-bus slot;
// its operations frame commands and pixel data with the control bytes 0x80
// and 0x40, one I2C write per send.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/zephyr-fl/common-hal/busio/I2C.h"
#include "ports/zephyr-fl/common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"
#include "shared-module/displayio/bus_core.h"

struct i2cdisplaybus_i2cdisplaybus_obj_t {
    kr_obj_base_t base;
    busio_i2c_obj_t *bus;  // the program's bus, or inline_bus once moved; null after deinit
    busio_i2c_obj_t inline_bus;
    digitalio_digitalinout_obj_t reset;  // NoneType: no reset pin
    uint16_t address;
};

extern const kr_obj_type_t i2cdisplaybus_i2cdisplaybus_type;
// The operations a display-bus record binds for this kind.
extern const displayio_display_bus_kind_t i2cdisplaybus_display_bus_kind;

// Claims and pulses [reset] (or null), then probes the low 8 bits of
// [device_address]; no answer frees the slot (NoneType), releases the pin and
// raises ValueError "Unable to find I2C Display at %x".
void common_hal_i2cdisplaybus_i2cdisplaybus_construct(i2cdisplaybus_i2cdisplaybus_obj_t *self,
                                                      busio_i2c_obj_t *i2c, uint16_t device_address,
                                                      const mcu_pin_obj_t *reset);
// Deinitialises the I2C bus only when it was moved into the slot; releases the reset pin.
void common_hal_i2cdisplaybus_i2cdisplaybus_deinit(i2cdisplaybus_i2cdisplaybus_obj_t *self);
// Low, 4 us, high on the reset pin; false without one.
bool common_hal_i2cdisplaybus_i2cdisplaybus_reset(kr_obj_t obj);
bool common_hal_i2cdisplaybus_i2cdisplaybus_bus_free(kr_obj_t obj);
bool common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(kr_obj_t obj);
// One I2C write to the full address: every command byte behind 0x80, or
// 0x40 before the data. The write's result is not examined.
void common_hal_i2cdisplaybus_i2cdisplaybus_send(kr_obj_t obj, display_byte_type_t data_type,
                                                 display_chip_select_behavior_t chip_select, const uint8_t *data,
                                                 uint32_t data_length);
// The Python send: [command] and [data] all as command bytes in one write,
// once the bus is had (waiting with background work). Ends on a pending
// exception, or with the deinitialised ValueError when the I2C bus is gone;
// MemoryError for a frame that cannot be had, before the bus is taken.
void common_hal_i2cdisplaybus_i2cdisplaybus_send_command(i2cdisplaybus_i2cdisplaybus_obj_t *self, uint8_t command,
                                                         const uint8_t *data, size_t data_length);
void common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(kr_obj_t obj);
void common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs(kr_obj_t obj);
// End of a run: a bus object on the collected heap is copied into the slot
// (its lock made fresh and free) and the heap object marked deinitialised.
void i2cdisplaybus_i2cdisplaybus_move_bus(i2cdisplaybus_i2cdisplaybus_obj_t *self);
