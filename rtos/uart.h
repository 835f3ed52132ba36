// The UART driver of the board's console UART: interrupt-driven receive and
// transmit through a callback, polled output, and the line configuration.
// The line itself is the host console (rtos/host).
#pragma once

#include <cstdint>

#include <cstddef>
#include <vector>

#include "rtos/device.h"

typedef void (*uart_irq_callback_user_data_t)(const device *dev, void *user_data);

enum uart_config_parity : uint8_t {
    UART_CFG_PARITY_NONE = 0,
    UART_CFG_PARITY_ODD = 1,
    UART_CFG_PARITY_EVEN = 2,
    UART_CFG_PARITY_MARK = 3,
    UART_CFG_PARITY_SPACE = 4,
};
enum uart_config_stop_bits : uint8_t {
    UART_CFG_STOP_BITS_0_5 = 0,
    UART_CFG_STOP_BITS_1 = 1,
    UART_CFG_STOP_BITS_1_5 = 2,
    UART_CFG_STOP_BITS_2 = 3,
};
enum uart_config_data_bits : uint8_t {
    UART_CFG_DATA_BITS_5 = 0,
    UART_CFG_DATA_BITS_6 = 1,
    UART_CFG_DATA_BITS_7 = 2,
    UART_CFG_DATA_BITS_8 = 3,
    UART_CFG_DATA_BITS_9 = 4,
};
enum uart_config_flow_control : uint8_t {
    UART_CFG_FLOW_CTRL_NONE = 0,
    UART_CFG_FLOW_CTRL_RTS_CTS = 1,
    UART_CFG_FLOW_CTRL_DTR_DSR = 2,
    UART_CFG_FLOW_CTRL_RS485 = 3,
};
struct uart_config {
    uint32_t baudrate;
    uint8_t parity;
    uint8_t stop_bits;
    uint8_t data_bits;
    uint8_t flow_ctrl;
};

// Sets the interrupt callback (null removes it): 0, or -ENOSYS for a device
// that is not a UART.
int uart_irq_callback_user_data_set(const device *dev, uart_irq_callback_user_data_t cb, void *user_data);
// While enabled, the callback runs (in interrupt context, at yield points)
// whenever received bytes wait (rx) or the transmitter can take bytes (tx).
void uart_irq_rx_enable(const device *dev);
void uart_irq_rx_disable(const device *dev);
void uart_irq_tx_enable(const device *dev);
void uart_irq_tx_disable(const device *dev);
// Latches the interrupt state for the ready queries; returns 1.
int uart_irq_update(const device *dev);
// Non-zero when received bytes wait (and the rx interrupt is enabled).
int uart_irq_rx_ready(const device *dev);
// Bytes the transmitter takes now when the tx interrupt is enabled, else 0.
int uart_irq_tx_ready(const device *dev);
// Moves up to [size] received bytes into [rx]; returns the count.
int uart_fifo_read(const device *dev, uint8_t *rx, int size);
// Hands up to [size] bytes to the transmitter; returns the count taken.
int uart_fifo_fill(const device *dev, const uint8_t *tx, int size);
// Sends one byte, waiting until the transmitter takes it.
void uart_poll_out(const device *dev, unsigned char c);
// Takes one received byte: 0, or -1 when none waits.
int uart_poll_in(const device *dev, unsigned char *c);
// Line configuration: 0; -EINVAL for a setting the line cannot take.
int uart_config_get(const device *dev, uart_config *cfg);
int uart_configure(const device *dev, const uart_config *cfg);

// --- uart1, the UART on the board's pins ---------------------------------------------------------
// The calls above serve it too. Its line runs at 300 to 1,000,000 baud
// (uart_configure answers -EINVAL otherwise, or for data bits other than 8);
// the receive FIFO holds 32 bytes, the transmit FIFO 16 behind the shift
// register; the transmit interrupt is pending while its FIFO is empty.
extern const device rtos_uart_controllers[1];
bool rtos_uart_line_is(const device *dev);
// The driver side (called through the calls above).
int rtos_uart_line_callback_set(uart_irq_callback_user_data_t cb, void *user_data);
void rtos_uart_line_irq_enable(bool rx, bool on);
int rtos_uart_line_rx_ready();
int rtos_uart_line_tx_ready();
int rtos_uart_line_fifo_read(uint8_t *out, int size);
int rtos_uart_line_fifo_fill(const uint8_t *data, int size);
void rtos_uart_line_poll_out(unsigned char c);
int rtos_uart_line_poll_in(unsigned char *c);
int rtos_uart_line_config_get(uart_config *cfg);
int rtos_uart_line_configure(const uart_config *cfg);
// The test's end of the wire: [n] bytes that arrive one frame after another
// from now (false, sending none, when more than RTOS_UART_LINE_MAX bytes
// would then be on their way); the bytes the board has sent completely so
// far (forgotten once taken; the first 1 MiB of them is kept, the count of
// the rest returned); receive overruns since start.
constexpr size_t RTOS_UART_LINE_MAX = 1 << 20;
bool rtos_uart_line_send(const uint8_t *data, size_t n);
uint64_t rtos_uart_line_take(std::vector<uint8_t> *out);
uint64_t rtos_uart_line_overruns();
// Back to the start state (unit tests).
void rtos_uart_line_reset_for_test();
