// The bus-device implementation: lock waits, probing, and the SPI entry and
// exit sequences, every bus operation a method call by name.
#include "shared-module/tindrel_bus_device/__init__.h"

#include "py/nlr.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Both device kinds do their bus work by looking a method up by name and calling it, so this file
// needs no knowledge of the bus's concrete type. Each operation first takes the lock through the
// shared wait loop. Calls made under the lock run inside an nlr frame whose failure branch gives
// the lock back and re-raises. For SPI, enter must come before exit: the lock taken by the first
// is held across the caller's transfers and released by the second.
kr_obj_t call0(kr_obj_t bus, qstr name) {
    kr_obj_t m[2];
    kr_load_method(bus, name, m);
    return kr_call_method_n_kw(0, 0, m);
}

// Calls try_lock() until it answers true.
void wait_for_lock(kr_obj_t bus) {
    kr_obj_t m[2];
    // One lookup serves every try; the pair holds the method and its self argument.
    kr_load_method(bus, KR_QSTR_try_lock, m);
    for (;;) {
        // Each try passes a copy, so the looked-up pair stays intact for the next one.
        kr_obj_t call[2] = {m[0], m[1]};
        if (kr_obj_is_true(kr_call_method_n_kw(0, 0, call))) {
            return;
        }
        background_callback_run_all();
        if (kr_hal_is_interrupted()) {
            // This can raise, which is the way out of the loop when the lock never comes free. No
            // lock is held here, so callers wait outside their nlr frames.
            kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        }
    }
}

// unlock() on the way out of an exception: one of its own is dropped, so the
// first exception is the one that passes on.
void unlock_quietly(kr_obj_t bus) {
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and nonzero when an exception lands here. The missing
    // else branch is what drops that exception.
    if (nlr_push(&nlr) == 0) {
        call0(bus, KR_QSTR_unlock);
        nlr_pop();
    }
}

// Takes the raw pin level, not "selected": with cs_active_value false, enter passes false and exit
// passes true. Without a pin it does nothing.
void set_cs(tindrel_bus_device_spidevice_obj_t *self, bool value) {
    if (self->chip_select != kr_const_none) {
        common_hal_digitalio_digitalinout_set_value(
            (digitalio_digitalinout_obj_t *)KR_OBJ_TO_PTR(self->chip_select), value);
    }
}

}  // namespace

void common_hal_tindrel_bus_device_i2cdevice_construct(tindrel_bus_device_i2cdevice_obj_t *self, kr_obj_t i2c,
                                                      uint8_t device_address) {
    self->i2c = i2c;
    self->device_address = device_address;
}

void common_hal_tindrel_bus_device_i2cdevice_lock(tindrel_bus_device_i2cdevice_obj_t *self) {
    wait_for_lock(self->i2c);
}

void common_hal_tindrel_bus_device_i2cdevice_unlock(tindrel_bus_device_i2cdevice_obj_t *self) {
    call0(self->i2c, KR_QSTR_unlock);
}

void common_hal_tindrel_bus_device_i2cdevice_probe_for_device(tindrel_bus_device_i2cdevice_obj_t *self) {
    wait_for_lock(self->i2c);
    bool found = false;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_obj_t m[3];
        kr_load_method(self->i2c, KR_QSTR_probe, m);
        // Slot 2 follows the method and self, and is the single positional argument counted in the
        // call below.
        m[2] = KR_OBJ_NEW_SMALL_INT(self->device_address);
        found = kr_obj_is_true(kr_call_method_n_kw(1, 0, m));
        // The frame must be popped before normal flow goes on, or a later exception would jump
        // back into this finished block.
        nlr_pop();
    } else {
        unlock_quietly(self->i2c);
        nlr_jump(nlr.ret_val);
    }
    call0(self->i2c, KR_QSTR_unlock);
    // Raised only after the unlock and outside the nlr frame, so a missing device leaves the bus
    // free and is not unlocked twice.
    if (!found) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("No I2C device at address: 0x%x"), self->device_address);
    }
}

void common_hal_tindrel_bus_device_spidevice_construct(tindrel_bus_device_spidevice_obj_t *self, kr_obj_t spi,
                                                      kr_obj_t cs, bool cs_active_value, uint32_t baudrate,
                                                      uint8_t polarity, uint8_t phase, uint8_t extra_clocks) {
    self->spi = spi;
    self->chip_select = cs;
    self->cs_active_value = cs_active_value;
    self->baudrate = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    self->extra_clocks = extra_clocks;
}

kr_obj_t common_hal_tindrel_bus_device_spidevice_enter(tindrel_bus_device_spidevice_obj_t *self) {
    wait_for_lock(self->spi);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // Two slots for method and self, then four keyword pairs of name and value.
        kr_obj_t call[2 + 8];
        kr_load_method(self->spi, KR_QSTR_configure, call);
        call[2] = KR_OBJ_NEW_QSTR(KR_QSTR_baudrate);
        // A 32-bit rate may not fit a small int, so it gets the general constructor; the 8-bit
        // settings always fit.
        call[3] = kr_obj_new_int_from_uint(self->baudrate);
        call[4] = KR_OBJ_NEW_QSTR(KR_QSTR_polarity);
        call[5] = KR_OBJ_NEW_SMALL_INT(self->polarity);
        call[6] = KR_OBJ_NEW_QSTR(KR_QSTR_phase);
        call[7] = KR_OBJ_NEW_SMALL_INT(self->phase);
        call[8] = KR_OBJ_NEW_QSTR(KR_QSTR_bits);
        call[9] = KR_OBJ_NEW_SMALL_INT(8);
        kr_call_method_n_kw(0, 4, call);
        nlr_pop();
    } else {
        unlock_quietly(self->spi);
        nlr_jump(nlr.ret_val);
    }
    // Selecting comes after configure, so the device does not see the clock settings change while
    // it is selected.
    set_cs(self, self->cs_active_value);
    return self->spi;
}

void common_hal_tindrel_bus_device_spidevice_exit(tindrel_bus_device_spidevice_obj_t *self) {
    // Deselect first: the extra clocks are meant to reach the device with chip select inactive.
    set_cs(self, !self->cs_active_value);
    if (self->extra_clocks != 0) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            kr_obj_t buffer = kr_obj_new_bytearray_of_zeros(1);
            kr_buffer_info_t info;
            kr_get_buffer_raise(buffer, &info, KR_BUF_WRITE);
            ((uint8_t *)info.buf)[0] = 0xFF;
            kr_obj_t m[2];
            kr_load_method(self->spi, KR_QSTR_write, m);
            // Rounds the clocks up to whole bytes: 1 to 8 send one byte, 9 sends two. The sum is
            // done in int, so 255 gives 32 bytes without wrapping.
            for (int i = 0; i < (self->extra_clocks + 7) / 8; i++) {
                kr_obj_t call[3] = {m[0], m[1], buffer};
                kr_call_method_n_kw(1, 0, call);
            }
            nlr_pop();
        } else {
            unlock_quietly(self->spi);
            nlr_jump(nlr.ret_val);
        }
    }
    call0(self->spi, KR_QSTR_unlock);
}
