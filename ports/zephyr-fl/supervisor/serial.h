// The port's console: a UART object on the board's console UART (device-tree
// node "uart@c6000") with a 1024-byte receive queue and the interrupt
// character on; output by polled writes.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of the console UART's receive queue; a byte arriving when it is full is dropped.
constexpr uint16_t PORT_SERIAL_RX_BUFFER = 1024;

// Builds the console UART object (once; later calls do nothing).
void port_serial_early_init();
// Late set-up hook: nothing to do here.
void port_serial_init();
// The UART is always there to talk to.
bool port_serial_connected();
// One received byte 0 to 255, or -1 when none waits.
int port_serial_read();
uint32_t port_serial_bytes_available();
// Sends all [length] bytes by polled output.
void port_serial_write_substring(const char *text, uint32_t length);
// The console's UART object (built by port_serial_early_init).
struct busio_uart_obj_t *port_serial_uart();
