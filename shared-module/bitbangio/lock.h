// The software buses' lock: an advisory flag with no owner, tested and set
// inside the global interrupt lock.
#pragma once

#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"

// True when [self]'s flag was clear and is now set.
template <typename Bus>
bool bitbangio_try_lock(Bus *self) {
    bool taken = false;
    common_hal_mcu_disable_interrupts();
    if (!self->locked) {
        self->locked = true;
        taken = true;
    }
    common_hal_mcu_enable_interrupts();
    return taken;
}
