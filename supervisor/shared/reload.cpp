// Reload requests and auto-reload. Everything runs in the main thread; the
// trigger time is volatile because idles read it between wake-ups.
#include "supervisor/shared/reload.h"

#include "ports/zephyr-fl/supervisor/port.h"
#include "py/krstate.h"
#include "py/scheduler.h"
#include "supervisor/shared/tick.h"

namespace {

supervisor_run_reason_t run_reason_store = RUN_REASON_STARTUP;

bool autoreload_enabled = false;
// A mask, not a count: suspending twice for one reason takes one resume, and auto-reload stays
// held until the last bit is cleared.
uint32_t autoreload_suspended = 0;
// Millisecond of the last accepted trigger; 0 means none (a trigger on
// millisecond 0 is stored as 1).
volatile uint32_t last_autoreload_trigger = 0;

}  // namespace

void supervisor_set_run_reason(supervisor_run_reason_t run_reason) { run_reason_store = run_reason; }

supervisor_run_reason_t supervisor_get_run_reason() { return run_reason_store; }

void reload_initiate(supervisor_run_reason_t run_reason) {
    // The reason is stored before the exception is made pending, so whoever handles the exception
    // already finds it.
    supervisor_set_run_reason(run_reason);
    kr_sched_exception(KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_reload_exception)));
    port_wake_main_task();
}

void autoreload_enable() {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}

void autoreload_disable() { autoreload_enabled = false; }

bool autoreload_is_enabled() { return autoreload_enabled; }

void autoreload_suspend(uint32_t suspend_reason_mask) { autoreload_suspended |= suspend_reason_mask; }

void autoreload_resume(uint32_t suspend_reason_mask) { autoreload_suspended &= ~suspend_reason_mask; }

void autoreload_trigger() {
    if (!autoreload_enabled || autoreload_suspended != 0) {
        return;
    }
    // Read before the time is overwritten: later triggers of a burst only push the quiet period
    // back and schedule no second exception.
    bool was_pending = last_autoreload_trigger != 0;
    uint32_t now = supervisor_ticks_ms32();
    last_autoreload_trigger = now == 0 ? 1 : now;
    if (!was_pending) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

bool autoreload_ready() {
    if (last_autoreload_trigger == 0 || autoreload_suspended != 0) {
        return false;
    }
    // The unsigned difference survives a wrap of the 32-bit count: a trigger at 0xFFFFFF00 read at
    // 0x200 gives 768, which is over 750.
    uint32_t since = supervisor_ticks_ms32() - last_autoreload_trigger;
    return since > AUTORELOAD_QUIET_MS;
}

// Unlike autoreload_ready, this looks at neither suspension nor the quiet period.
bool autoreload_pending() { return last_autoreload_trigger != 0; }

void autoreload_reset() { last_autoreload_trigger = 0; }
