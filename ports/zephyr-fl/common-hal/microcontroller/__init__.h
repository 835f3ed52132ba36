// The port's microcontroller services: the system's nesting interrupt lock,
// which guards every piece of state shared with tick and interrupt contexts;
// busy waits; what the next restart does, and the restart.
#pragma once

#include <cstdint>

#include "py/obj.h"

// Run modes for the next restart.
enum mcu_runmode_t : uint8_t {
    RUNMODE_UF2 = 0,
    RUNMODE_NORMAL = 1,
    RUNMODE_SAFE_MODE = 2,
    RUNMODE_BOOTLOADER = 3,
};

// Enters the lock, from any context; nests. The outermost enter locks the
// scheduler (outside interrupt context) and masks the simulated interrupts.
void common_hal_mcu_disable_interrupts();
// Leaves one level; the outermost leave unmasks interrupts (what fell due
// runs then) and unlocks the scheduler. A leave while the lock is not held
// restarts into SAFE_MODE_INTERRUPT_ERROR.
void common_hal_mcu_enable_interrupts();

// Busy waits of [us] microseconds; they run no background work.
void common_hal_mcu_delay_us(uint32_t us);
void kr_hal_delay_us(kr_uint_t us);

// Chooses what the next restart does: safe mode stores the programmatic
// safe-mode marker in the saved word; the boot-loader modes have no effect here.
void common_hal_mcu_on_next_reset(mcu_runmode_t runmode);
// Restarts the board (the retained file is written, the process ends with 1).
[[noreturn]] void common_hal_mcu_reset();

// Boot-loader request hooks: empty, this board has no boot loader.
void tinboot_request_update_mode(bool uf2);
void tinboot_clear_update_request();
