// The nesting interrupt lock. The whole board runs on one host thread, and
// interrupt and timer contexts run only at the main thread's yield points,
// never while the lock is held, so holding it is a matter of the count.
#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"

#include "supervisor/shared/safe_mode.h"

static volatile uint32_t nesting_count = 0;

void common_hal_mcu_disable_interrupts() {
    nesting_count = nesting_count + 1;
}

void common_hal_mcu_enable_interrupts() {
    if (nesting_count == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    nesting_count = nesting_count - 1;
}
