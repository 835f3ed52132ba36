// The Bluetooth LE serial service: the console's input from the RX
// characteristic and its output as TX notifications, for the console
// multiplexer (supervisor/shared/serial.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// The base UUID of the serial and guard services, least significant byte
// first: C0A5xxxx-4665-7272-6F6C-697465424C45 with the 16-bit value in bytes
// 12 and 13.
extern const uint8_t ferrolite_base_uuid[16];

// Builds the service once, after the file-transfer service.
void supervisor_start_bluetooth_serial();
// True once the service is built, whether or not a central is linked.
bool ble_serial_connected();
// Bytes waiting from a central (0 to 256); 0 before the service exists.
uint32_t ble_serial_available();
// The next byte a central wrote (waiting up to 100 ms), or -1 when none.
int ble_serial_read_char();
// Sends [len] bytes as TX notifications to a subscribed central; dropped
// (the rest of them) without one, when the link goes or on a pending
// keyboard interrupt.
void ble_serial_write(const char *text, size_t len);
