// The one place where a negative RTOS error number becomes a Python exception.
#pragma once

// Returns for 0; otherwise prints the error's name (or "Zephyr error %d")
// on the RTOS console and raises OSError with the positive number.
void raise_zephyr_error(int err);
