// busio.UART on an RTOS UART device: received bytes move from the driver's
// interrupt callback into a queue of single bytes (the interrupt character,
// when enabled, becomes a pending KeyboardInterrupt instead); writes hand
// their bytes to the driver from the same callback; the console writes by
// polled output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "rtos/kernel.h"
#include "rtos/uart.h"

struct mcu_pin_obj_t;

typedef enum {
    BUSIO_UART_PARITY_NONE = 0,
    BUSIO_UART_PARITY_EVEN = 1,
    BUSIO_UART_PARITY_ODD = 2,
} busio_uart_parity_t;

struct busio_uart_obj_t {
    kr_obj_base_t base;
    const device *uart_device;  // null once deinitialised
    k_msgq msgq;                // received bytes, one per message
    k_timeout_t timeout;        // read time-out per byte; K_FOREVER: no limit
    k_timeout_t write_timeout;
    const uint8_t *tx_data;     // next byte of the write in progress
    size_t tx_len;              // bytes of it not yet taken by the driver
    k_sem tx_done;
    uint8_t *receiver_buffer;   // receive storage this object owns, if any
    const mcu_pin_obj_t *tx;
    const mcu_pin_obj_t *rx;
    const mcu_pin_obj_t *rts;
    const mcu_pin_obj_t *cts;
    bool rx_paused;
    bool flow_control;
    bool sigint_enabled;
    bool dynamic;  // made from pins (deinit tears it down)
};

extern const kr_obj_type_t busio_uart_type;

// Wraps the device-tree device [uart_device] with caller-owned receive
// storage of [receiver_buffer_size] bytes; the object owns nothing.
kr_obj_t common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const device *uart_device,
                                                     uint16_t receiver_buffer_size, uint8_t *receiver_buffer,
                                                     bool sigint_enabled);
// A UART from pins through the pin broker (which grants none here): raises
// NotImplementedError "RS485" for [rs485_dir], "%q must be %d" for bits
// other than 8, then the broker's refusal.
void common_hal_busio_uart_construct(busio_uart_obj_t *self, const mcu_pin_obj_t *tx, const mcu_pin_obj_t *rx,
                                     const mcu_pin_obj_t *rts, const mcu_pin_obj_t *cts,
                                     const mcu_pin_obj_t *rs485_dir, bool rs485_invert, uint32_t baudrate,
                                     uint8_t bits, busio_uart_parity_t parity, uint8_t stop, kr_float_t timeout,
                                     uint16_t receiver_buffer_size, uint8_t *receiver_buffer, bool sigint_enabled);
bool common_hal_busio_uart_deinited(busio_uart_obj_t *self);
// Ends an object made from pins; a device-made object keeps working.
void common_hal_busio_uart_deinit(busio_uart_obj_t *self);
// Takes up to [len] bytes, each waiting at most the time-out afresh, in
// slices of 10 ms that serve background work and end on a pending
// exception (with the bytes so far); returns the count. [errcode] is never
// written.
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *errcode);
// Hands [len] bytes to the driver through the interrupt callback, waiting in
// 10 ms slices that serve background work and stop on a pending exception;
// returns the bytes taken. [errcode] is never written.
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len, int *errcode);
// Polled output of every byte, in order.
void zephyr_uart_write_blocking(busio_uart_obj_t *self, const uint8_t *data, size_t len);
uint32_t common_hal_busio_uart_get_baudrate(busio_uart_obj_t *self);
void common_hal_busio_uart_set_baudrate(busio_uart_obj_t *self, uint32_t baudrate);
// Seconds; -1.0 for no limit.
kr_float_t common_hal_busio_uart_get_timeout(busio_uart_obj_t *self);
// Negative: no limit; else rounded up to whole 100 us ticks.
void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, kr_float_t timeout);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self);
bool common_hal_busio_uart_ready_to_tx(busio_uart_obj_t *self);
// The interrupt callback registered with the driver ([user_data]: the object).
void serial_cb(const device *dev, void *user_data);
