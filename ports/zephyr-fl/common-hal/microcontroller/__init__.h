// The port's microcontroller services: the system's nesting interrupt lock,
// which guards every piece of state shared with tick and interrupt contexts.
#pragma once

#include <cstdint>

// Enters the lock, from any context; nests. Only the outermost enter keeps
// other contexts away; inner ones only count.
void common_hal_mcu_disable_interrupts();
// Leaves one level; the outermost leave lets other contexts run again. A leave
// while the lock is not held restarts into SAFE_MODE_INTERRUPT_ERROR.
void common_hal_mcu_enable_interrupts();
