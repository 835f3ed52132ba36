// The port's console UART: a static UART object over the device-tree console
// UART, whose receive queue also sets how much host input the line reads.
#include "ports/zephyr-fl/supervisor/serial.h"

#include "ports/zephyr-fl/common-hal/busio/UART.h"
#include "rtos/host.h"

namespace {

busio_uart_obj_t uart_console;
uint8_t buffer[PORT_SERIAL_RX_BUFFER];
bool built;

}  // namespace

void port_serial_early_init() {
    if (built) {
        return;
    }
    built = true;
    uart_console.base.type = &busio_uart_type;
    common_hal_busio_uart_construct_from_device(&uart_console, rtos_dt_console_uart(), PORT_SERIAL_RX_BUFFER, buffer,
                                                true);
    rtos_host_set_rx_queue(&uart_console.msgq);
}

void port_serial_init() {}

bool port_serial_connected() { return true; }

int port_serial_read() {
    if (!built) {
        return -1;
    }
    uint8_t c;
    int errcode;
    return common_hal_busio_uart_read(&uart_console, &c, 1, &errcode) == 1 ? c : -1;
}

uint32_t port_serial_bytes_available() {
    return built ? common_hal_busio_uart_rx_characters_available(&uart_console) : 0;
}

void port_serial_write_substring(const char *text, uint32_t length) {
    port_serial_early_init();
    zephyr_uart_write_blocking(&uart_console, reinterpret_cast<const uint8_t *>(text), length);
}

busio_uart_obj_t *port_serial_uart() { return &uart_console; }
