// Reload requests and auto-reload: why the current run started, the reload
// exception made pending, and the quiet period after file changes.
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
} supervisor_run_reason_t;

// Reasons that suspend auto-reload, as bits.
enum : uint32_t {
    AUTORELOAD_SUSPEND_REPL = 0x1,
    AUTORELOAD_SUSPEND_BLE = 0x2,
    AUTORELOAD_SUSPEND_USB = 0x4,
    AUTORELOAD_SUSPEND_WEB = 0x8,
};

// Quiet period after the last trigger before the program runs again: more than this.
constexpr uint32_t AUTORELOAD_QUIET_MS = 750;

// The run-reason store.
void supervisor_set_run_reason(supervisor_run_reason_t run_reason);
supervisor_run_reason_t supervisor_get_run_reason();

// Records [run_reason] and makes the interpreter's reload exception pending
// (no allocation), then wakes the main task.
void reload_initiate(supervisor_run_reason_t run_reason);

// Switching on forgets a recorded trigger; switching off keeps it.
void autoreload_enable();
void autoreload_disable();
bool autoreload_is_enabled();
void autoreload_suspend(uint32_t suspend_reason_mask);
void autoreload_resume(uint32_t suspend_reason_mask);
// A file changed: when enabled and not suspended, records the time and, for
// the first trigger of a burst, makes a reload request.
void autoreload_trigger();
// A trigger is recorded, nothing suspends auto-reload and more than 750 ms
// have passed since the last trigger.
bool autoreload_ready();
// A trigger is recorded.
bool autoreload_pending();
// Forgets the recorded trigger.
void autoreload_reset();
