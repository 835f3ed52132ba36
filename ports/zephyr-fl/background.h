// The port's share of background work: on the simulated board every
// background pass is a 100 microsecond busy wait, which is what moves
// simulated time on (and lets timers, the console UART and the host be
// served) while the main thread polls or runs bytecode.
#pragma once

#include "rtos/kernel.h"
#include "supervisor/shared/background_callback.h"

// Simulated time one background pass takes.
constexpr uint32_t PORT_BACKGROUND_WAIT_US = 100;

// The port's work at the start of every background pass: the busy wait.
// Inline: the bytecode machine makes one at every jump.
inline void port_background_task() { k_busy_wait(PORT_BACKGROUND_WAIT_US); }

// The bytecode machine's pass at every jump and call: the same busy wait, and
// a drain of the background queue when the wait reached a yield point
// (queuing a callback or scheduling an exception makes the next busy wait
// reach one), so a jump with nothing due costs a subtraction and a test.
// True when it reached one: the caller then looks for a pending exception.
// The yield point's common form (a bare host poll) makes no call of its own
// in the kernel, so it is called from here directly.
[[gnu::always_inline]] inline bool port_vm_background_pass() {
    rtos_budget_ns -= (int64_t)PORT_BACKGROUND_WAIT_US * 1000;
    if (rtos_budget_ns <= 0) {
        rtos_yield_slow();
        if (background_callback_pending()) {
            background_callback_run_all();
        }
        return true;
    }
    return false;
}

// Hooks inside the supervisor's background tick; nothing to do on this board.
void port_start_background_tick();
void port_background_tick();
void port_finish_background_tick();
