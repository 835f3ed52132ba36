// Console output of the port: the bytes the board's console UART sends.
#pragma once

#include <cstddef>

// Sends [len] bytes of [str] to the console, with a "\r" before each "\n"
// that does not directly follow a "\r" within this call. Reports no error.
void kr_hal_stdout_tx_strn_cooked(const char *str, size_t len);
