// The supervisor lock, changed under the interrupt lock.
#include "supervisor/shared/lock.h"

#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "supervisor/shared/background_callback.h"

bool supervisor_try_lock(supervisor_lock_t *lock) {
    bool grabbed = false;
    common_hal_mcu_disable_interrupts();
    // The test and the set share one interrupt-off stretch: a tick between them could take the
    // lock too, and both sides would believe they hold it.
    if (!*lock) {
        *lock = true;
        grabbed = true;
    }
    common_hal_mcu_enable_interrupts();
    return grabbed;
}

void supervisor_acquire_lock(supervisor_lock_t *lock) {
    while (!supervisor_try_lock(lock)) {
        // Callbacks run inside this wait, so call it only where they may run.
        background_callback_run_all();
    }
}

void supervisor_release_lock(supervisor_lock_t *lock) {
    common_hal_mcu_disable_interrupts();
    *lock = false;
    common_hal_mcu_enable_interrupts();
}
