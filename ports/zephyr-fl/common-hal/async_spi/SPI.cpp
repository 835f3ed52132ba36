// The asynchronous SPI layer: configuration slots, transfer start and
// completion through the RTOS driver's callback, the fill buffer of reads.
#include "ports/zephyr-fl/common-hal/async_spi/SPI.h"

#include <cerrno>
#include <cstring>

#include "ports/zephyr-fl/common-hal/zephyr_kernel/__init__.h"
#include "ports/zephyr-fl/internal-modules/iobroker/iobroker.h"
#include "ports/zephyr-fl/supervisor/port.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"

namespace {

// Runs one SPI transfer at a time on a Zephyr device and reports its end through a flag that the
// caller owns. A start function waits out an earlier transfer, registers the new flag and hands
// buffers stored in the object to the driver; the completion callback stores the result, raises
// the flag and wakes the main task. The caller then calls finish with the same flag to learn
// whether it worked. Errors at the start take the same path, so they show up in finish and not at
// the start call.
constexpr uint32_t DEFAULT_FREQUENCY = 100000;

void transfer_done(const device *dev, int result, void *userdata) {
    (void)dev;
    async_spi_spi_obj_t *self = (async_spi_spi_obj_t *)userdata;
    // Stored before the flag is raised, because the waiter may read the result as soon as it sees
    // the flag.
    self->result = result;
    *self->done = true;
    port_wake_main_task_from_isr();
}

// A registered transfer is waited for (sleeping 1 ms at a time) and
// unregistered; its result is dropped.
void wait_done(async_spi_spi_obj_t *self) {
    if (self->done == nullptr) {
        return;
    }
    while (!*self->done) {
        port_task_sleep_ms(1);
    }
    // Null means that no transfer is registered, so the buffers and the fill memory may be reused.
    self->done = nullptr;
}

// Length and pointer are reset together; a length of 0 makes the next read allocate.
void free_fill(async_spi_spi_obj_t *self) {
    port_free(self->fill);
    self->fill = nullptr;
    self->fill_len = 0;
}

// Changes settings by switching between two slots. Zephyr drivers commonly compare the address of
// the configuration to decide whether to set up the hardware again, so an edit in place could go
// unnoticed. From slot 0 at 100000 Hz, a request for 1000000 Hz fills slot 1 and makes it active;
// repeating the request changes nothing.
void apply_config(async_spi_spi_obj_t *self, uint32_t frequency, spi_operation_t operation) {
    spi_config &now = self->config[self->active_config];
    if (now.frequency == frequency && now.operation == operation) {
        return;
    }
    self->active_config = (uint8_t)(1 - self->active_config);
    self->config[self->active_config].frequency = frequency;
    self->config[self->active_config].operation = operation;
}

void *start(async_spi_spi_obj_t *self, const uint8_t *data_out, uint8_t *data_in, size_t len,
            ferrolode_async_flag_t *done) {
    wait_done(self);
    *done = false;
    // Registered before the driver is called, since the callback may run before that call returns.
    self->done = done;
    self->result = 0;
    // An empty transfer is complete at once and stays registered with result 0, so finish reports
    // success.
    if (len == 0) {
        *done = true;
        return nullptr;
    }
    // The descriptors are members because the driver still uses them after this function has
    // returned.
    self->tx_buf = {(void *)data_out, len};
    self->tx = {&self->tx_buf, data_out != nullptr ? 1u : 0u};
    self->rx_buf = {data_in, len};
    self->rx = {&self->rx_buf, data_in != nullptr ? 1u : 0u};
    int r;
    // A driver without an asynchronous entry is turned into an ordinary error result before
    // anything is called through it.
    if (spi_api_of(self->spi_device)->transceive_async == nullptr) {
        r = -ENOTSUP;
    } else {
        r = spi_transceive_cb(self->spi_device, &self->config[self->active_config],
                              data_out != nullptr ? &self->tx : nullptr, data_in != nullptr ? &self->rx : nullptr,
                              transfer_done, self);
    }
    // The callback does not come for a transfer that failed to start, so the flag is raised here;
    // otherwise the waiter would hang.
    if (r < 0) {
        self->result = r;
        *done = true;
    }
    return nullptr;
}

}  // namespace

// Any non-zero polarity or phase sets its bit: polarity 1 and phase 1 with 8 bits give SPI mode 3
// with 8-bit words.
spi_operation_t async_spi_operation_of(uint8_t polarity, uint8_t phase, uint8_t bits) {
    spi_operation_t op = SPI_WORD_SET(bits);
    if (polarity != 0) {
        op |= SPI_MODE_CPOL;
    }
    if (phase != 0) {
        op |= SPI_MODE_CPHA;
    }
    return op;
}

void common_hal_async_spi_spi_construct_from_device(async_spi_spi_obj_t *self, const device *dev) {
    ferrolode_async_lock_init(&self->lock);
    self->spi_device = dev;
    // Marks the device as not allocated here, so deinit will not release it.
    self->dynamic = false;
    self->clock = self->mosi = self->miso = nullptr;
    self->active_config = 0;
    // Both slots start out valid and equal, at 100 kHz in mode 0 with 8-bit words.
    for (spi_config &c : self->config) {
        c.frequency = DEFAULT_FREQUENCY;
        c.operation = async_spi_operation_of(0, 0, 8);
    }
    self->done = nullptr;
    self->fill = nullptr;
    self->fill_len = 0;
}

void common_hal_async_spi_spi_construct(async_spi_spi_obj_t *self, const mcu_pin_obj_t *clock,
                                        const mcu_pin_obj_t *mosi, const mcu_pin_obj_t *miso) {
    const device *dev = nullptr;
    // 0xFFFF stands in for a data pin that was not given; the clock is required and is read
    // without a check.
    int r = iobroker_spi_allocate(clock->package_pin, mosi != nullptr ? mosi->package_pin : 0xFFFF,
                                  miso != nullptr ? miso->package_pin : 0xFFFF, &dev);
    if (r == -ENODEV) {
        kr_raise_ValueError(KR_ERROR_TEXT("All SPI peripherals are in use"));
    }
    if (r == -EBUSY) {
        kr_raise_ValueError(KR_ERROR_TEXT("Internal resource(s) in use"));
    }
    if (r < 0) {
        kr_raise_NotImplementedError_varg(KR_ERROR_TEXT("Use device tree to define %q devices"), KR_QSTR_SPI);
    }
    common_hal_async_spi_spi_construct_from_device(self, dev);
    // Set after the shared constructor, which clears this flag and the pins.
    self->dynamic = true;
    self->clock = clock;
    self->mosi = mosi;
    self->miso = miso;
    r = device_init(dev);
    // A device that is already initialised is fine. For other errors deinit gives the peripheral
    // back before the raise, which works because dynamic is set by now.
    if (r < 0 && r != -EALREADY) {
        common_hal_async_spi_spi_deinit(self);
        raise_zephyr_error(r);
    }
}

bool common_hal_async_spi_spi_deinited(const async_spi_spi_obj_t *self) { return self->spi_device == nullptr; }

void common_hal_async_spi_spi_deinit(async_spi_spi_obj_t *self) {
    if (common_hal_async_spi_spi_deinited(self)) {
        return;
    }
    ferrolode_async_lock_deinit(&self->lock);
    // The driver may still be reading the fill buffer, so the transfer must end before that memory
    // is freed and the device released.
    wait_done(self);
    free_fill(self);
    // A bus made from an existing device keeps its pointer and therefore does not count as
    // deinited afterwards.
    if (self->dynamic) {
        iobroker_release(self->spi_device);
        self->spi_device = nullptr;
        self->clock = self->mosi = self->miso = nullptr;
    }
}

// Only forgets the device: it neither waits, frees the fill buffer nor releases the peripheral. A
// later deinit returns at once.
void common_hal_async_spi_spi_mark_deinit(async_spi_spi_obj_t *self) {
    if (self->dynamic) {
        self->spi_device = nullptr;
    }
}

void common_hal_async_spi_spi_configure(async_spi_spi_obj_t *self, uint32_t baudrate, uint8_t polarity,
                                        uint8_t phase, uint8_t bits) {
    apply_config(self, baudrate, async_spi_operation_of(polarity, phase, bits));
}

ferrolode_async_lock_obj_t *common_hal_async_spi_spi_get_lock(async_spi_spi_obj_t *self) { return &self->lock; }

uint32_t common_hal_async_spi_spi_get_frequency(const async_spi_spi_obj_t *self) {
    return self->config[self->active_config].frequency;
}

void *common_hal_async_spi_spi_write_start(async_spi_spi_obj_t *self, const uint8_t *data, size_t len,
                                           ferrolode_async_flag_t *done) {
    return start(self, data, nullptr, len, done);
}

void *common_hal_async_spi_spi_readinto_start(async_spi_spi_obj_t *self, uint8_t *data, size_t len,
                                              uint8_t write_value, ferrolode_async_flag_t *done) {
    // Needed ahead of the wait in start, because the fill buffer is replaced or overwritten below
    // while an earlier read could still be sending it.
    wait_done(self);
    if (len == 0) {
        return start(self, nullptr, data, 0, done);
    }
    // The buffer only grows: after a 64-byte read, one of 16 bytes reuses it and one of 128
    // replaces it. The old contents are not needed, so it is freed first.
    if (self->fill_len < len) {
        free_fill(self);
        self->fill = (uint8_t *)port_malloc(len, false);
        if (self->fill == nullptr) {
            // Registered as a finished transfer with an error, so finish returns false for it.
            self->result = -ENOMEM;
            *done = true;
            self->done = done;
            return nullptr;
        }
        self->fill_len = len;
    }
    // Written anew for each read, since the value to send may differ from the last one.
    std::memset(self->fill, write_value, len);
    return start(self, self->fill, data, len, done);
}

void *common_hal_async_spi_spi_write_readinto_start(async_spi_spi_obj_t *self, const uint8_t *data_out,
                                                    uint8_t *data_in, size_t len, ferrolode_async_flag_t *done) {
    return start(self, data_out, data_in, len, done);
}

bool common_hal_async_spi_spi_transfer_finish(async_spi_spi_obj_t *self, void *context,
                                              ferrolode_async_flag_t *done) {
    (void)context;
    // Another flag, or none, is registered: this transfer has already been waited out and its
    // result dropped, so it counts as finished.
    if (self->done != done) {
        return true;
    }
    // There is no wait here. The caller must have seen the flag raised, as the result is still 0
    // while the transfer runs.
    self->done = nullptr;
    return self->result == 0;
}

void common_hal_async_spi_spi_transfer_cancel(async_spi_spi_obj_t *self, void *context,
                                              ferrolode_async_flag_t *done) {
    (void)context;
    // Nothing is aborted: cancelling waits until the transfer has ended, after which the caller's
    // buffers are no longer in use. With a different flag registered there is nothing left to wait
    // for.
    if (self->done == done) {
        wait_done(self);
    }
}
