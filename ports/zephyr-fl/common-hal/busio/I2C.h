// busio.I2C on an RTOS I2C device: a bus record holding the controller and
// the lock that users take around their transactions. Each read, write or
// write-then-read is one RTOS transaction; the driver's error numbers fold
// into -EIO, -EBUSY and -ENOTSUP.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "rtos/device.h"
#include "rtos/kernel.h"

struct mcu_pin_obj_t;

// 0 on success or a negated error number.
typedef int kr_negative_errno_t;

struct busio_i2c_obj_t {
    kr_obj_base_t base;
    const device *i2c_device;  // null: deinitialised
    const mcu_pin_obj_t *sda;  // a bus from pins only
    const mcu_pin_obj_t *scl;
    k_mutex mutex;
    bool has_lock;
    bool dynamic;  // built from pins (its device goes back to the broker)
};

extern const kr_obj_type_t busio_i2c_type;

// A bus over a device of the device tree: never fails, neither initialises
// nor configures the device.
kr_obj_t common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const device *i2c_device);
// A bus from pins through the pin broker; raises on every refusal.
void common_hal_busio_i2c_construct(busio_i2c_obj_t *self, const mcu_pin_obj_t *scl, const mcu_pin_obj_t *sda,
                                    uint32_t frequency, uint32_t timeout_ms);
bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self);
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self);
// A dynamic bus reads as deinitialised afterwards, without giving its device back.
void common_hal_busio_i2c_mark_deinit(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t addr);
bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self);
bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self);
void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self);
kr_negative_errno_t common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *data, size_t len);
kr_negative_errno_t common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *data, size_t len);
kr_negative_errno_t common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *out_data,
                                                    size_t out_len, uint8_t *in_data, size_t in_len);
// The pin broker's refusal [err] as its exception.
[[noreturn]] void raise_no_i2c_peripheral(int err);
// The speed code of a frequency: 1 up to 100 kHz, 2 up to 400 kHz, 3 above.
uint32_t busio_i2c_speed_code(uint32_t frequency);
