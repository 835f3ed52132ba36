// The serial console multiplexer: every console (Bluetooth LE serial service,
// display terminal, board serial hook, the port's UART) behind one set of
// serial_ functions, and the interpreter's console input and polling on it.
#pragma once

#include <cstddef>
#include <cstdint>

// Brings the consoles up once (board hook, then the port's UART).
void serial_early_init();
// Late set-up hooks of the board and the port, when the workflows start.
void serial_init();
// Some console is there to talk to (always, on this board).
bool serial_connected();
// Input bytes waiting on all consoles together.
uint32_t serial_bytes_available();
// One input byte 0 to 255 in fixed console priority, or -1 when none waits.
int serial_read();
// Writes to every console; returns the count the display terminal took
// ([length] when display writes are disabled or no terminal runs).
uint32_t serial_write_substring(const char *text, uint32_t length);
void serial_write(const char *text);
// Set the write-disable flags; return their previous values.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// Board hooks: empty on this board.
void board_serial_early_init();
void board_serial_init();
bool board_serial_connected();
int board_serial_read();
uint32_t board_serial_bytes_available();
void board_serial_write_substring(const char *text, uint32_t length);

// Waits for one input byte (0 to 255), running background work and raising
// a pending exception (a KeyboardInterrupt typed on the console) meanwhile.
int kr_hal_stdin_rx_chr();
// Console readiness for select: the readable flag (1) when asked for and input
// is waiting; the console never reports itself writable.
uintptr_t kr_hal_stdio_poll(uintptr_t poll_flags);
