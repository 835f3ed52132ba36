// The SPI bus over the asynchronous layer: lock operations and blocking
// transfers.
#include "shared-module/busio/SPI.h"

#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Waits for the record's flag, running background work; an exception pending
// after a pass ends the wait: the transfer is let finish, then the exception
// is raised (false when it went away meanwhile).
bool wait_and_finish(busio_spi_obj_t *self, void *context) {
    // The flag is tested before any background work, so a transfer that is already complete
    // returns at once.
    for (;;) {
        if (self->done) {
            return common_hal_async_spi_spi_transfer_finish(&self->async_spi, context, &self->done);
        }
        background_callback_run_all();
        if (kr_hal_is_interrupted()) {
            break;
        }
    }
    // Comes before the exception is raised. The raise leaves this function by a jump, and a
    // transfer still running would go on using the caller's buffers and the done flag.
    common_hal_async_spi_spi_transfer_cancel(&self->async_spi, context, &self->done);
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    return false;
}

}  // namespace

void common_hal_busio_spi_construct(busio_spi_obj_t *self, const mcu_pin_obj_t *clock, const mcu_pin_obj_t *mosi,
                                    const mcu_pin_obj_t *miso, bool half_duplex) {
    // Refused before the pins are touched, so a failed call leaves nothing claimed.
    if (half_duplex) {
        kr_raise_NotImplementedError_varg(KR_ERROR_TEXT("%q"), KR_QSTR_half_duplex);
    }
    common_hal_async_spi_spi_construct(&self->async_spi, clock, mosi, miso);
}

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const device *dev) {
    common_hal_async_spi_spi_construct_from_device(&self->async_spi, dev);
    self->done = false;
}

bool common_hal_busio_spi_deinited(busio_spi_obj_t *self) {
    return common_hal_async_spi_spi_deinited(&self->async_spi);
}

void common_hal_busio_spi_deinit(busio_spi_obj_t *self) { common_hal_async_spi_spi_deinit(&self->async_spi); }

void common_hal_busio_spi_mark_deinit(busio_spi_obj_t *self) {
    common_hal_async_spi_spi_mark_deinit(&self->async_spi);
}

bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits) {
    // The true is constant and says nothing about whether the settings were accepted.
    common_hal_async_spi_spi_configure(&self->async_spi, baudrate, polarity, phase, bits);
    return true;
}

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self) {
    // A deinited bus reports false, just as a held lock does, and its lock is not touched.
    if (common_hal_busio_spi_deinited(self)) {
        return false;
    }
    // Does not wait. The lock belongs to the asynchronous object, so blocking and asynchronous
    // users of this bus compete for the same one.
    return ferrolode_async_lock_try(common_hal_async_spi_spi_get_lock(&self->async_spi));
}

bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self) {
    return ferrolode_async_lock_held(common_hal_async_spi_spi_get_lock(&self->async_spi));
}

void common_hal_busio_spi_unlock(busio_spi_obj_t *self) {
    ferrolode_async_lock_release(common_hal_async_spi_spi_get_lock(&self->async_spi));
}

bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len) {
    // Starts the transfer and then blocks in wait_and_finish, which keeps the data in place until
    // the hardware is done with it. There is one done flag per object, so only one transfer may be
    // in flight; the read and transfer calls follow the same pattern.
    void *context = common_hal_async_spi_spi_write_start(&self->async_spi, data, len, &self->done);
    return wait_and_finish(self, context);
}

bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value) {
    // write_value is the byte sent out while reading, since SPI receives only while it clocks
    // something out.
    void *context = common_hal_async_spi_spi_readinto_start(&self->async_spi, data, len, write_value, &self->done);
    return wait_and_finish(self, context);
}

bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len) {
    // Both buffers must hold at least len bytes, as the one length covers both directions.
    void *context =
        common_hal_async_spi_spi_write_readinto_start(&self->async_spi, data_out, data_in, len, &self->done);
    return wait_and_finish(self, context);
}

uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self) {
    return common_hal_async_spi_spi_get_frequency(&self->async_spi);
}
