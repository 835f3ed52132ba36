// A budget of bytecode jumps for running untrusted code in tests and fuzz
// targets: a background callback that re-queues itself at every jump and,
// once the budget is spent, schedules KeyboardInterrupt so the run ends.
#pragma once

#include "py/scheduler.h"
#include "supervisor/shared/background_callback.h"

namespace run_budget {

inline background_callback_t g_callback;
inline long g_left;

inline void tick(void *) {
    if (--g_left <= 0) {
        kr_sched_keyboard_interrupt();
        return;
    }
    background_callback_add(&g_callback, tick, nullptr);
}

// Starts a budget of [jumps] safe points; call stop() when the run is over.
inline void start(long jumps) {
    g_left = jumps;
    background_callback_add(&g_callback, tick, nullptr);
}

// Ends the budget and drops a KeyboardInterrupt it left pending.
inline void stop() {
    g_left = 0;
    g_callback.fun = nullptr;
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}

}  // namespace run_budget
