// The nesting interrupt lock over the RTOS's scheduler lock and the simulated
// CPU's interrupt mask; the microsecond busy waits; the choice of what the
// next restart does, and the restart itself.
#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"

#include "ports/zephyr-fl/supervisor/port.h"
#include "rtos/kernel.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"

namespace {
volatile uint32_t nesting_count = 0;
uint32_t _irq_key;
}  // namespace

void common_hal_mcu_disable_interrupts() {
    if (nesting_count == 0) {
        if (!k_is_in_isr()) {
            k_sched_lock();
        }
        _irq_key = posix_irq_lock();
    }
    nesting_count = nesting_count + 1;
}

void common_hal_mcu_enable_interrupts() {
    if (nesting_count == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    nesting_count = nesting_count - 1;
    if (nesting_count == 0) {
        posix_irq_unlock(_irq_key);
        if (!k_is_in_isr()) {
            k_sched_unlock();
        }
    }
}

void common_hal_mcu_delay_us(uint32_t us) { k_busy_wait(us); }
void kr_hal_delay_us(kr_uint_t us) { k_busy_wait(us); }

void common_hal_mcu_on_next_reset(mcu_runmode_t runmode) {
    if (runmode == RUNMODE_UF2 || runmode == RUNMODE_BOOTLOADER) {
        tinboot_request_update_mode(true);
    } else if (runmode == RUNMODE_NORMAL || runmode == RUNMODE_SAFE_MODE) {
        tinboot_clear_update_request();
    }
    if (runmode == RUNMODE_SAFE_MODE) {
        safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    }
}

void common_hal_mcu_reset() {
    filesystem_flush();
    reset_cpu();
}

void tinboot_request_update_mode(bool uf2) { (void)uf2; }
void tinboot_clear_update_request() {}
