// The supervisor tick, the millisecond clock and the timed delay.
#include "supervisor/shared/tick.h"

#include "ports/zephyr-fl/background.h"
#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "ports/zephyr-fl/supervisor/port.h"
#include "shared-module/displayio/__init__.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "shared-module/keypad/__init__.h"

namespace {

// The three rates must agree: 1024 raw ticks of 32 subticks make the 32768 subticks of a second.
constexpr uint64_t SUBTICKS_PER_RAW_TICK = 32;
constexpr uint64_t SUBTICKS_PER_SECOND = 32768;
constexpr uint64_t RAW_TICKS_PER_SECOND = 1024;

volatile size_t tick_enable_count = 0;
background_callback_t tick_callback;

}  // namespace

// The port gives whole raw ticks plus the subticks into the current one: 2 raw ticks and 5
// subticks give 69.
uint64_t _get_raw_subticks() {
    uint8_t sub;
    uint64_t raw = port_get_raw_ticks(&sub);
    return raw * SUBTICKS_PER_RAW_TICK + sub;
}

// Multiplies before dividing to keep the fraction: 1536 raw ticks give 1500 ms.
uint64_t supervisor_ticks_ms64() { return port_get_raw_ticks(nullptr) * 1000 / RAW_TICKS_PER_SECOND; }
uint32_t supervisor_ticks_ms32() { return (uint32_t)supervisor_ticks_ms64(); }

void supervisor_enable_tick() {
    // Interrupts stay off across the test and the increment, so the count and the port's tick
    // cannot get out of step.
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count == 0) {
        port_enable_tick();
    }
    tick_enable_count = tick_enable_count + 1;
    common_hal_mcu_enable_interrupts();
}

void supervisor_disable_tick() {
    common_hal_mcu_disable_interrupts();
    // Guards the unsigned count against wrapping below zero, which would leave the tick claimed
    // for good.
    if (tick_enable_count > 0) {
        tick_enable_count = tick_enable_count - 1;
    }
    if (tick_enable_count == 0) {
        port_disable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

size_t supervisor_tick_claims() { return tick_enable_count; }

void supervisor_tick() {
    filesystem_tick();
    keypad_tick();
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

void supervisor_background_tick(void *unused) {
    (void)unused;
    port_start_background_tick();
    // Checking the heap both before and after the work tells damage done earlier from damage done
    // by this pass.
    assert_heap_ok();
    displayio_background();
    filesystem_background();
    port_background_tick();
    assert_heap_ok();
    port_finish_background_tick();
}

void kr_hal_delay_ms(kr_uint_t ms) {
    uint64_t start = _get_raw_subticks();
    // Rounds down: 10 ms become 327 subticks.
    uint64_t length = (uint64_t)ms * SUBTICKS_PER_SECOND / 1000;
    uint64_t end = start + length;
    int64_t remaining = (int64_t)length;
    while (remaining > 0 && !kr_hal_is_interrupted()) {
        background_callback_run_all();
        if (kr_hal_is_interrupted()) {
            return;
        }
        // Measured again because the background work took time. Past the deadline the unsigned
        // difference wraps, and the signed cast turns it into a negative number that ends the
        // loop.
        remaining = (int64_t)(end - _get_raw_subticks());
        int64_t raw = remaining / (int64_t)SUBTICKS_PER_RAW_TICK;
        // Idles for whole raw ticks only: 327 subticks allow 10. A remainder under 32 subticks is
        // spent looping over background work until the deadline passes.
        if (raw >= 1) {
            port_interrupt_after_ticks((uint32_t)raw);
            port_idle_until_interrupt();
        }
        // An interrupt can end the idle early, so the time left is read from the clock, not
        // assumed to be used up.
        remaining = (int64_t)(end - _get_raw_subticks());
    }
}
