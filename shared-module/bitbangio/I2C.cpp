// The software I2C bus: open-drain line primitives over DigitalInOut shims,
// START and STOP, byte transfers with acknowledges, probe, write and read
// transactions, construction with its initial STOP, and the lock. Timing is
// busy waits of whole microseconds; no background work runs meanwhile.
#include "shared-module/bitbangio/I2C.h"

#include <cerrno>

#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOutProtocol.h"
#include "shared-module/bitbangio/lock.h"

namespace {

// Half a bit period is this over the frequency, in microseconds.
constexpr uint32_t DELAY_NUMERATOR = 500000;

// --- line primitives ------------------------------------------------------------------------

void delay(bitbangio_i2c_obj_t *self) { common_hal_mcu_delay_us(self->us_delay); }

bool scl_low(bitbangio_i2c_obj_t *self) { return digitalinout_set_value(self->scl, false) == 0; }
bool sda_low(bitbangio_i2c_obj_t *self) { return digitalinout_set_value(self->sda, false) == 0; }
bool sda_release(bitbangio_i2c_obj_t *self) { return digitalinout_set_value(self->sda, true) == 0; }

// Releases SCL, waits a half bit, then polls it every microsecond while a
// target holds it low. The poll reads the line as an input with the pull-up
// and leaves it a released open-drain output again before a time-out raises.
bool scl_release(bitbangio_i2c_obj_t *self) {
    if (digitalinout_set_value(self->scl, true) != 0) {
        return false;
    }
    uint32_t count = self->us_timeout;
    delay(self);
    digitalinout_switch_to_input(self->scl, PULL_UP);
    while (count != 0) {
        bool high;
        if (digitalinout_get_value(self->scl, &high) != 0) {
            return false;
        }
        if (high) {
            break;
        }
        common_hal_mcu_delay_us(1);
        count--;
    }
    digitalinout_switch_to_output(self->scl, true, DRIVE_MODE_OPEN_DRAIN);
    if (count == 0) {
        kr_raise_msg_varg(&kr_type_TimeoutError, KR_ERROR_TEXT("%q too long"), KR_QSTR_timeout);
    }
    return true;
}

// Samples SDA as an input with the pull-up, then releases it again.
bool sda_read(bitbangio_i2c_obj_t *self, bool *bit) {
    digitalinout_switch_to_input(self->sda, PULL_UP);
    if (digitalinout_get_value(self->sda, bit) != 0) {
        return false;
    }
    digitalinout_switch_to_output(self->sda, true, DRIVE_MODE_OPEN_DRAIN);
    return true;
}

// --- conditions and bytes -------------------------------------------------------------------

// SDA falls while SCL is high; SCL is left high, SDA low.
bool start(bitbangio_i2c_obj_t *self) {
    if (!sda_release(self)) {
        return false;
    }
    delay(self);
    scl_release(self);
    sda_low(self);
    delay(self);
    return true;
}

// SDA rises while SCL is high; both lines are left released.
bool stop(bitbangio_i2c_obj_t *self) {
    delay(self);
    if (!sda_low(self)) {
        return false;
    }
    delay(self);
    scl_release(self);
    sda_release(self);
    delay(self);
    return true;
}

// 1 acknowledged, 0 not, -1 a pin failure.
int write_byte(bitbangio_i2c_obj_t *self, uint8_t value) {
    delay(self);
    if (!scl_low(self)) {
        return -1;
    }
    for (int i = 7; i >= 0; i--) {
        if ((value >> i) & 1) {
            sda_release(self);
        } else {
            sda_low(self);
        }
        delay(self);
        scl_release(self);
        scl_low(self);
    }
    sda_release(self);
    delay(self);
    scl_release(self);
    bool nack;
    if (!sda_read(self, &nack)) {
        return -1;
    }
    delay(self);
    scl_low(self);
    return nack ? 0 : 1;
}

// Eight bits in, MSB first, then the acknowledge ([ack]) or not.
bool read_byte(bitbangio_i2c_obj_t *self, uint8_t *value, bool ack) {
    delay(self);
    if (!scl_low(self)) {
        return false;
    }
    delay(self);
    uint8_t b = 0;
    for (int i = 0; i < 8; i++) {
        scl_release(self);
        bool bit = false;
        sda_read(self, &bit);
        b = (uint8_t)((b << 1) | (bit ? 1 : 0));
        scl_low(self);
        delay(self);
    }
    *value = b;
    if (ack) {
        sda_low(self);
    }
    delay(self);
    scl_release(self);
    scl_low(self);
    sda_release(self);
    return true;
}

// START and the address byte: 0, EIO or ENODEV. [*started] tells whether the
// START went out (a failed one sends no STOP).
uint8_t begin(bitbangio_i2c_obj_t *self, uint16_t address, bool read, bool *started) {
    *started = start(self);
    if (!*started) {
        return EIO;
    }
    int r = write_byte(self, (uint8_t)(address << 1 | (read ? 1 : 0)));
    return r < 0 ? EIO : r == 0 ? ENODEV : 0;
}

void mark_deinit(bitbangio_i2c_obj_t *self) {
    self->scl = KR_OBJ_NULL;
    self->sda = KR_OBJ_NULL;
    self->own_scl = false;
    self->own_sda = false;
}

}  // namespace

void shared_module_bitbangio_i2c_construct(bitbangio_i2c_obj_t *self, kr_obj_t scl, kr_obj_t sda, uint32_t frequency,
                                           uint32_t us_timeout) {
    mark_deinit(self);
    self->us_timeout = us_timeout;
    self->us_delay = DELAY_NUMERATOR / frequency;
    if (self->us_delay == 0) {
        self->us_delay = 1;
    }
    bool use_port = !gc_alloc_possible() || !gc_ptr_on_heap(self);
    bool own;
    self->scl = digitalinout_protocol_from_pin(scl, KR_QSTR_scl, false, use_port, &own);
    self->own_scl = own;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        self->sda = digitalinout_protocol_from_pin(sda, KR_QSTR_sda, false, use_port, &own);
        self->own_sda = own;
        digitalinout_switch_to_output(self->scl, true, DRIVE_MODE_OPEN_DRAIN);
        digitalinout_switch_to_output(self->sda, true, DRIVE_MODE_OPEN_DRAIN);
        if (!stop(self)) {
            kr_raise_OSError(EIO);
        }
        nlr_pop();
    } else {
        shared_module_bitbangio_i2c_deinit(self);
        nlr_jump(nlr.ret_val);
    }
}

bool shared_module_bitbangio_i2c_deinited(bitbangio_i2c_obj_t *self) { return self->scl == KR_OBJ_NULL; }

void shared_module_bitbangio_i2c_deinit(bitbangio_i2c_obj_t *self) {
    if (shared_module_bitbangio_i2c_deinited(self)) {
        return;
    }
    if (self->own_scl) {
        digitalinout_deinit(self->scl);
        ferrolode_free_obj(self->scl);
    }
    if (self->own_sda) {
        digitalinout_deinit(self->sda);
        ferrolode_free_obj(self->sda);
    }
    mark_deinit(self);
}

bool shared_module_bitbangio_i2c_try_lock(bitbangio_i2c_obj_t *self) { return bitbangio_try_lock(self); }

bool shared_module_bitbangio_i2c_has_lock(bitbangio_i2c_obj_t *self) { return self->locked; }
void shared_module_bitbangio_i2c_unlock(bitbangio_i2c_obj_t *self) { self->locked = false; }

bool shared_module_bitbangio_i2c_probe(bitbangio_i2c_obj_t *self, uint8_t address) {
    if (!start(self)) {
        kr_raise_OSError(EIO);
    }
    int r = write_byte(self, (uint8_t)(address << 1));
    stop(self);
    if (r < 0) {
        kr_raise_OSError(EIO);
    }
    return r == 1;
}

uint8_t shared_module_bitbangio_i2c_write(bitbangio_i2c_obj_t *self, uint16_t address, const uint8_t *data,
                                          size_t len, bool transmit_stop_bit) {
    bool started;
    uint8_t status = begin(self, address, false, &started);
    if (!started) {
        return status;
    }
    for (size_t i = 0; status == 0 && i < len; i++) {
        if (write_byte(self, data[i]) != 1) {
            status = EIO;
        }
    }
    if (transmit_stop_bit) {
        stop(self);
    }
    return status;
}

uint8_t shared_module_bitbangio_i2c_read(bitbangio_i2c_obj_t *self, uint16_t address, uint8_t *data, size_t len) {
    bool started;
    uint8_t status = begin(self, address, true, &started);
    if (!started) {
        return status;
    }
    for (size_t i = 0; status == 0 && i < len; i++) {
        if (!read_byte(self, &data[i], i + 1 < len)) {
            status = EIO;
        }
    }
    stop(self);
    return status;
}
