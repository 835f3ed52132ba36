// Console output of the port: the bytes the board's console UART sends.
#pragma once

#include <cstddef>
#include <cstdint>

// Sends [len] bytes of [str] to the console unchanged; returns [len].
uint32_t kr_hal_stdout_tx_strn(const char *str, size_t len);
// The same for a NUL-terminated [str].
void kr_hal_stdout_tx_str(const char *str);

// Sends [len] bytes of [str] to the console, with a "\r" before each "\n"
// that does not directly follow a "\r" within this call. Reports no error.
void kr_hal_stdout_tx_strn_cooked(const char *str, size_t len);

// Waits for and returns one input byte (0 to 255) of the console. The end of
// the host's input reads as Ctrl-D (4), as a terminal's end-of-file key does.
int kr_hal_stdin_rx_chr(void);
// Console readiness for select: the readable flag (1) when asked for and
// input is waiting; the console never reports itself writable.
uintptr_t kr_hal_stdio_poll(uintptr_t poll_flags);
