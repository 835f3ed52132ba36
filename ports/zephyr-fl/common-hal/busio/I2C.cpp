// I2C buses on RTOS I2C devices: construction (from the device tree, or from
// pins through the broker, which grants none here), the lock, probe and the
// three transfers with their error mapping.
#include "ports/zephyr-fl/common-hal/busio/I2C.h"

#include "ports/zephyr-fl/common-hal/zephyr_kernel/__init__.h"
#include "ports/zephyr-fl/internal-modules/iobroker/iobroker.h"
#include "py/runtime.h"
#include "rtos/i2c.h"
#include "shared-bindings/microcontroller/Pin.h"

namespace {

// Folds whatever the driver reports into four outcomes: 0, -ENOTSUP and -EBUSY pass unchanged, and
// any other number, -EINVAL for instance, comes back as -EIO. The write, read and write_read
// functions all return through here.
kr_negative_errno_t map_result(int r) {
    if (r == 0 || r == -ENOTSUP || r == -EBUSY) {
        return r;
    }
    return -EIO;
}

}  // namespace

// Both limits are inclusive: 400000 still gives the fast code and 400001 the fast-plus one. No
// frequency is refused, and 0 counts as standard.
uint32_t busio_i2c_speed_code(uint32_t frequency) {
    return frequency <= 100000 ? I2C_SPEED_STANDARD : frequency <= 400000 ? I2C_SPEED_FAST : I2C_SPEED_FAST_PLUS;
}

// With dynamic false, deinit and mark_deinit leave the bus alone, so it stays usable. The
// constructor from pins also starts here and then overwrites dynamic and the pins.
kr_obj_t common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const device *i2c_device) {
    self->base.type = &busio_i2c_type;
    self->i2c_device = i2c_device;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
    self->dynamic = false;
    self->sda = nullptr;
    self->scl = nullptr;
    return KR_OBJ_FROM_PTR(self);
}

// Each case ends in a call that raises and does not return, which is why there is no break and no
// path back to the caller.
void raise_no_i2c_peripheral(int err) {
    switch (err) {
    case -ENODEV:
        kr_raise_ValueError(KR_ERROR_TEXT("All I2C peripherals are in use"));
    case -EBUSY:
        kr_raise_ValueError(KR_ERROR_TEXT("Internal resource(s) in use"));
    case -EINVAL:
        raise_ValueError_invalid_pins();
    default:
        kr_raise_NotImplementedError_varg(KR_ERROR_TEXT("Use device tree to define %q devices"), KR_QSTR_I2C);
    }
}

void common_hal_busio_i2c_construct(busio_i2c_obj_t *self, const mcu_pin_obj_t *scl, const mcu_pin_obj_t *sda,
                                    uint32_t frequency, uint32_t timeout_ms) {
    (void)timeout_ms;
    const device *dev = nullptr;
    // The broker takes SDA before SCL, the reverse of this function's own parameter order.
    int r = iobroker_i2c_allocate(sda->package_pin, scl->package_pin, &dev);
    if (r < 0) {
        raise_no_i2c_peripheral(r);
    }
    common_hal_busio_i2c_construct_from_device(self, dev);
    // Set before the steps that can fail: deinit returns early for a bus that is not dynamic, so
    // the failure paths below would otherwise keep the claimed device.
    self->dynamic = true;
    self->sda = sda;
    self->scl = scl;
    r = device_init(dev);
    // -EALREADY means the device was initialised earlier, which is as good as success here.
    if (r < 0 && r != -EALREADY) {
        common_hal_busio_i2c_deinit(self);
        raise_zephyr_error(r);
    }
    r = i2c_configure(dev, I2C_SPEED_SET(busio_i2c_speed_code(frequency)));
    // The device goes back to the broker before the raise, since nothing after the raise runs.
    if (r < 0) {
        common_hal_busio_i2c_deinit(self);
        raise_zephyr_error(r);
    }
}

bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self) { return self->i2c_device == nullptr; }

void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self) {
    if (common_hal_busio_i2c_deinited(self) || !self->dynamic) {
        return;
    }
    iobroker_release(self->i2c_device);
    self->sda = nullptr;
    self->scl = nullptr;
    // Cleared after the release, which still needs the pointer. Null is what the deinited test
    // looks for, so a second deinit does nothing.
    self->i2c_device = nullptr;
}

void common_hal_busio_i2c_mark_deinit(busio_i2c_obj_t *self) {
    if (self->dynamic) {
        self->i2c_device = nullptr;
    }
}

bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t addr) {
    if (common_hal_busio_i2c_deinited(self)) {
        return false;
    }
    uint8_t scratch = 0;
    // A write of zero bytes sends only the address, so success means that a device acknowledged
    // it. The scratch byte just supplies a valid pointer. Every error, a busy bus included, reads
    // as false.
    return i2c_write(self->i2c_device, &scratch, 0, addr) == 0;
}

bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self) {
    if (common_hal_busio_i2c_deinited(self)) {
        return false;
    }
    // K_NO_WAIT turns a mutex held elsewhere into an immediate false instead of a wait.
    self->has_lock = k_mutex_lock(&self->mutex, K_NO_WAIT) == 0;
    return self->has_lock;
}

bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self) { return self->has_lock; }

void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self) {
    // Cleared while the mutex is still held: in the other order, a thread that took the lock in
    // between could have its own true overwritten.
    self->has_lock = false;
    k_mutex_unlock(&self->mutex);
}

kr_negative_errno_t common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *data, size_t len) {
    if (common_hal_busio_i2c_deinited(self)) {
        return -EIO;
    }
    return map_result(i2c_write(self->i2c_device, data, (uint32_t)len, addr));
}

kr_negative_errno_t common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t addr, uint8_t *data, size_t len) {
    if (common_hal_busio_i2c_deinited(self)) {
        return -EIO;
    }
    // An empty read succeeds without touching the bus, so its 0 does not show that a device is
    // present. An empty write, in contrast, does go to the driver.
    if (len == 0) {
        return 0;
    }
    return map_result(i2c_read(self->i2c_device, data, (uint32_t)len, addr));
}

kr_negative_errno_t common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t addr, const uint8_t *out_data,
                                                    size_t out_len, uint8_t *in_data, size_t in_len) {
    if (common_hal_busio_i2c_deinited(self)) {
        return -EIO;
    }
    return map_result(i2c_write_read(self->i2c_device, addr, out_data, out_len, in_data, in_len));
}
