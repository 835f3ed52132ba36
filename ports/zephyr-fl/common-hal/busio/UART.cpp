// UART objects over RTOS UART devices: construction from a device-tree
// device or from pins (through the pin broker), the interrupt callback,
// reads, writes, time-outs and the queue.
#include "ports/zephyr-fl/common-hal/busio/UART.h"

#include "ports/zephyr-fl/common-hal/zephyr_kernel/__init__.h"
#include "ports/zephyr-fl/internal-modules/iobroker/iobroker.h"
#include "py/argcheck.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "rtos/device.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"
#include "ports/zephyr-fl/supervisor/port.h"

namespace {

// Reads and writes wait in slices of 100 ticks (10 ms).
constexpr k_timeout_t WRITE_SLICE = K_TICKS(100);
constexpr int64_t SLICE_TICKS = 100;
// Must agree with the kernel's tick length, because set_timeout divides by it to build K_TICKS
// values and timeout_to_seconds multiplies by it to undo that.
constexpr uint64_t US_PER_TICK = 100;

// The flag is cleared before the interrupt is enabled, because the callback may run at once and
// pause again. Clearing it afterwards would erase that new pause and leave reception off with
// nothing to restart it.
void resume_rx(busio_uart_obj_t *self) {
    if (self->rx_paused) {
        self->rx_paused = false;
        uart_irq_rx_enable(self->uart_device);
    }
}

// The K_FOREVER test comes first because that value is a marker and not a duration to be scaled. A
// time-out of 25 ticks gives 2500 us and so 0.0025 seconds.
kr_float_t timeout_to_seconds(k_timeout_t timeout) {
    if (K_TIMEOUT_EQ(timeout, K_FOREVER)) {
        return -1.0f;
    }
    uint64_t us = (uint64_t)timeout.ticks * US_PER_TICK;
    return (kr_float_t)us / 1000000.0f;
}

// One byte within the time-out, waited for in slices between which
// background work runs; false on time-out or a pending exception.
bool get_byte(busio_uart_obj_t *self, uint8_t *out) {
    // A zero time-out, or a byte already queued, needs no waiting, so background work is not run
    // on this path.
    if (self->timeout.ticks == 0 || k_msgq_num_used_get(&self->msgq) > 0) {
        return k_msgq_get(&self->msgq, out, K_NO_WAIT) == 0;
    }
    bool forever = K_TIMEOUT_EQ(self->timeout, K_FOREVER);
    int64_t left = self->timeout.ticks;
    for (;;) {
        // A limit of 250 ticks is waited as 100, 100 and 50. Without a limit each slice is 100
        // ticks, and the running value of left is ignored.
        int64_t slice = forever || left > SLICE_TICKS ? SLICE_TICKS : left;
        if (k_msgq_get(&self->msgq, out, K_TICKS(slice)) == 0) {
            return true;
        }
        left -= slice;
        if (!forever && left <= 0) {
            return false;
        }
        background_callback_run_all();
        if (kr_hal_is_interrupted()) {
            return false;
        }
    }
}

}  // namespace

kr_obj_t common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const device *uart_device,
                                                     uint16_t receiver_buffer_size, uint8_t *receiver_buffer,
                                                     bool sigint_enabled) {
    self->base.type = &busio_uart_type;
    self->uart_device = uart_device;
    self->dynamic = false;
    self->receiver_buffer = nullptr;
    self->tx = self->rx = self->rts = self->cts = nullptr;
    int res = uart_irq_callback_user_data_set(uart_device, serial_cb, self);
    if (res < 0) {
        printk("<err> busio_uart: Failed to set UART IRQ callback: %d\n", res);
    }
    // The message size is 1, so the buffer size in bytes is also the number of bytes the queue can
    // hold. The queue keeps using this storage, which must outlive it.
    k_msgq_init(&self->msgq, reinterpret_cast<char *>(receiver_buffer), 1, receiver_buffer_size);
    self->timeout = K_FOREVER;
    self->write_timeout = K_FOREVER;
    self->tx_len = 0;
    self->tx_data = nullptr;
    // Starts empty with a limit of 1, so a writer blocks until serial_cb reports that the last
    // byte was taken.
    k_sem_init(&self->tx_done, 0, 1);
    self->rx_paused = false;
    self->flow_control = false;
    self->sigint_enabled = sigint_enabled;
    // Enabled last: from here on the callback may run, and it uses the queue and the flags set
    // above.
    uart_irq_rx_enable(uart_device);
    return KR_OBJ_FROM_PTR(self);
}

void common_hal_busio_uart_construct(busio_uart_obj_t *self, const mcu_pin_obj_t *tx, const mcu_pin_obj_t *rx,
                                     const mcu_pin_obj_t *rts, const mcu_pin_obj_t *cts,
                                     const mcu_pin_obj_t *rs485_dir, bool rs485_invert, uint32_t baudrate,
                                     uint8_t bits, busio_uart_parity_t parity, uint8_t stop, kr_float_t timeout,
                                     uint16_t receiver_buffer_size, uint8_t *receiver_buffer, bool sigint_enabled) {
    (void)rs485_invert;
    // The argument checks come before the buffer and the device are obtained, so a refusal here
    // has nothing to give back.
    if (rs485_dir != nullptr) {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("RS485"));
    }
    kr_arg_validate_int(bits, 8, KR_QSTR_bits);
    // Stays null when the caller supplies the storage, so that deinit frees only a buffer
    // allocated here.
    uint8_t *owned = nullptr;
    if (receiver_buffer == nullptr) {
        owned = (uint8_t *)m_malloc(receiver_buffer_size);
        receiver_buffer = owned;
    }
    // An absent pin is passed as PACKAGE_PIN_NONE, so the broker receives a value for each of the
    // four roles.
    auto package = [](const mcu_pin_obj_t *p) { return p != nullptr ? p->package_pin : PACKAGE_PIN_NONE; };
    const device *dev = nullptr;
    int r = iobroker_uart_allocate(package(tx), package(rx), package(rts), package(cts), &dev);
    if (r < 0) {
        switch (r) {
        case -ENODEV:
            kr_raise_ValueError(KR_ERROR_TEXT("All UART peripherals are in use"));
        case -EBUSY:
            kr_raise_ValueError(KR_ERROR_TEXT("Internal resource(s) in use"));
        case -EINVAL:
            raise_ValueError_invalid_pins();
        default:
            kr_raise_NotImplementedError_varg(KR_ERROR_TEXT("Use device tree to define %q devices"), KR_QSTR_UART);
        }
    }
    common_hal_busio_uart_construct_from_device(self, dev, receiver_buffer_size, receiver_buffer, sigint_enabled);
    // These assignments must follow the call above, which resets dynamic, the owned buffer and the
    // pins. They must also precede device_init, because deinit does nothing unless dynamic is set.
    self->dynamic = true;
    self->receiver_buffer = owned;
    self->tx = tx;
    self->rx = rx;
    self->rts = rts;
    self->cts = cts;
    r = device_init(dev);
    if (r < 0 && r != -EALREADY) {
        common_hal_busio_uart_deinit(self);
        raise_zephyr_error(r);
    }
    // Any stop value other than 1 selects two stop bits. Hardware flow control needs both RTS and
    // CTS; with only one of them given it stays off.
    uart_config cfg = {baudrate,
                       parity == BUSIO_UART_PARITY_EVEN  ? (uint8_t)UART_CFG_PARITY_EVEN
                       : parity == BUSIO_UART_PARITY_ODD ? (uint8_t)UART_CFG_PARITY_ODD
                                                         : (uint8_t)UART_CFG_PARITY_NONE,
                       stop == 1 ? (uint8_t)UART_CFG_STOP_BITS_1 : (uint8_t)UART_CFG_STOP_BITS_2,
                       UART_CFG_DATA_BITS_8,
                       rts != nullptr && cts != nullptr ? (uint8_t)UART_CFG_FLOW_CTRL_RTS_CTS
                                                        : (uint8_t)UART_CFG_FLOW_CTRL_NONE};
    r = uart_configure(dev, &cfg);
    if (r < 0) {
        printk("<err> busio_uart: uart_configure failed: %d (baudrate=%u stop=%u flow=%u)\n", r, (unsigned)baudrate,
               (unsigned)stop, rts != nullptr && cts != nullptr ? 1u : 0u);
        common_hal_busio_uart_deinit(self);
        raise_zephyr_error(r);
    }
    // Replaces the unlimited time-out that the device constructor put in place.
    common_hal_busio_uart_set_timeout(self, timeout);
}

bool common_hal_busio_uart_deinited(busio_uart_obj_t *self) { return self->uart_device == nullptr; }

void common_hal_busio_uart_deinit(busio_uart_obj_t *self) {
    if (common_hal_busio_uart_deinited(self) || !self->dynamic) {
        return;
    }
    // Deinit also runs after a failed device_init, so the driver calls are made only on a device
    // that is ready.
    if (device_is_ready(self->uart_device)) {
        uart_irq_rx_disable(self->uart_device);
        // The callback is detached before the receive buffer is freed further down, since
        // serial_cb stores bytes in that memory through the queue.
        uart_irq_callback_user_data_set(self->uart_device, nullptr, nullptr);
    }
    iobroker_release(self->uart_device);
    self->tx = self->rx = self->rts = self->cts = nullptr;
    if (self->receiver_buffer != nullptr) {
        m_free(self->receiver_buffer);
        self->receiver_buffer = nullptr;
    }
    self->uart_device = nullptr;
}

// Runs in interrupt context and may serve both directions in one call: first the write in
// progress, then every received byte the driver holds.
void serial_cb(const device *dev, void *user_data) {
    auto *self = static_cast<busio_uart_obj_t *>(user_data);
    // The driver's interrupt state has to be refreshed before the ready tests below can be relied
    // on.
    uart_irq_update(dev);
    if (self->tx_len != 0 && uart_irq_tx_ready(dev)) {
        int n = uart_fifo_fill(dev, self->tx_data, (int)self->tx_len);
        if (n > 0) {
            // The driver may take only part of the data. If it accepts 16 of 20 bytes, the pointer
            // moves on by 16 and the 4 left wait for the next interrupt.
            self->tx_data += n;
            self->tx_len -= (size_t)n;
        }
        if (self->tx_len == 0) {
            // With nothing left to send, a transmit interrupt left on would keep firing on the
            // empty FIFO. The semaphore then wakes the waiting writer.
            uart_irq_tx_disable(dev);
            k_sem_give(&self->tx_done);
        }
    }
    if (!uart_irq_rx_ready(dev)) {
        return;
    }
    for (;;) {
        if (self->flow_control && k_msgq_num_free_get(&self->msgq) == 0) {
            self->rx_paused = true;
            uart_irq_rx_disable(dev);
            // A reader may have emptied the queue before rx_paused was set, and so not have
            // resumed reception. Checking again catches that; otherwise reception could stay off
            // with an empty queue.
            if (k_msgq_num_free_get(&self->msgq) == 0) {
                return;
            }
            resume_rx(self);
        }
        uint8_t byte;
        if (uart_fifo_read(dev, &byte, 1) != 1) {
            return;
        }
        // The interrupt character is never queued. It discards the input waiting before it,
        // schedules the exception and wakes the main task; bytes after it are still read.
        if (self->sigint_enabled && (int)byte == kr_interrupt_char) {
            common_hal_busio_uart_clear_rx_buffer(self);
            kr_sched_keyboard_interrupt();
            port_wake_main_task_from_isr();
            continue;
        }
        // A full queue drops the byte, and the main task is woken only for a byte that was stored.
        if (k_msgq_put(&self->msgq, &byte, K_NO_WAIT) == 0) {
            port_wake_main_task_from_isr();
        }
    }
}

size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *errcode) {
    (void)errcode;
    size_t i = 0;
    // Stops at the first byte that does not arrive. A request for 10 bytes of which 3 come returns
    // 3, after one full time-out spent on the fourth.
    while (i < len && get_byte(self, &data[i])) {
        i++;
    }
    // Only a byte taken out makes room, so a paused receiver is restarted only then.
    if (i > 0) {
        resume_rx(self);
    }
    return i;
}

size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len, int *errcode) {
    (void)errcode;
    // Needed for more than speed: serial_cb gives the semaphore only after sending something, so
    // an empty write would wait until an exception.
    if (len == 0) {
        return 0;
    }
    // Drops a completion left over from an earlier write that stopped just as its last byte was
    // taken; it would end this one early.
    k_sem_reset(&self->tx_done);
    self->tx_data = data;
    // A nonzero length is what lets serial_cb send, so the pointer is set before it and the
    // interrupt enabled after both. The callback reads the caller's buffer directly.
    self->tx_len = len;
    uart_irq_tx_enable(self->uart_device);
    while (k_sem_take(&self->tx_done, WRITE_SLICE) != 0) {
        background_callback_run_all();
        if (kr_hal_is_interrupted()) {
            break;
        }
    }
    uart_irq_tx_disable(self->uart_device);
    // With interrupts locked, the callback cannot take bytes between reading the remainder and
    // zeroing it, so the count stays exact. If 4 of 10 bytes are left, the result is 6.
    unsigned int key = posix_irq_lock();
    size_t left = self->tx_len;
    self->tx_len = 0;
    posix_irq_unlock(key);
    return len - left;
}

void zephyr_uart_write_blocking(busio_uart_obj_t *self, const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; i++) {
        uart_poll_out(self->uart_device, data[i]);
    }
}

uint32_t common_hal_busio_uart_get_baudrate(busio_uart_obj_t *self) {
    uart_config cfg = {};
    uart_config_get(self->uart_device, &cfg);
    return cfg.baudrate;
}

void common_hal_busio_uart_set_baudrate(busio_uart_obj_t *self, uint32_t baudrate) {
    uart_config cfg = {};
    // The current settings are read first so that parity, stop bits and flow control survive the
    // change of speed.
    uart_config_get(self->uart_device, &cfg);
    cfg.baudrate = baudrate;
    uart_configure(self->uart_device, &cfg);
}

kr_float_t common_hal_busio_uart_get_timeout(busio_uart_obj_t *self) { return timeout_to_seconds(self->timeout); }

void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, kr_float_t timeout) {
    if (timeout < 0) {
        self->timeout = K_FOREVER;
        return;
    }
    kr_float_t us_f = timeout * 1000000.0f;
    // Converted explicitly: a value past the 64-bit range saturates.
    uint64_t us = us_f >= 18446744073709551616.0f ? UINT64_MAX : (uint64_t)us_f;
    // Rounds up, so 250 us becomes 3 ticks and 1 us becomes 1. Rounding down would turn short
    // waits into 0, which get_byte treats as no wait at all.
    self->timeout = K_TICKS((int64_t)((us + US_PER_TICK - 1) / US_PER_TICK));
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    return k_msgq_num_used_get(&self->msgq);
}

// The purge comes first, so that a paused receiver restarts with an empty queue. serial_cb calls
// this too, so it has to stay fit for interrupt context.
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self) {
    k_msgq_purge(&self->msgq);
    resume_rx(self);
}

bool common_hal_busio_uart_ready_to_tx(busio_uart_obj_t *self) {
    (void)self;
    return true;
}
