// The interpreter's console output: raw writes (also captured for
// boot_out.txt while boot.py runs), line-end cooking and zero-terminated text.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/vstr.h"

// Set by the supervisor while boot.py runs: console output is also appended
// here, 512 bytes at most in all (the end marked "[truncated due to length]").
extern vstr_t *boot_output;

// Sends [len] bytes to every console (after the capture above); returns what
// serial_write_substring returns.
kr_uint_t kr_hal_stdout_tx_strn(const char *str, size_t len);
// Sends [len] bytes with a "\r" before each "\n" that does not directly
// follow a "\r" within this call.
void kr_hal_stdout_tx_strn_cooked(const char *str, size_t len);
void kr_hal_stdout_tx_str(const char *str);
