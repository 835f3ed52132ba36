// The pending exception: one slot in the thread state through which interrupt
// handlers, RTOS callbacks and timers ask the interpreter to raise an exception
// (KeyboardInterrupt, a reload, a watchdog timeout) at its next safe point.
// Also the event hooks that waiting loops call once per pass.
#pragma once

#include <cstdint>

#include "py/obj.h"

// What kr_handle_pending does with a pending exception.
typedef enum : uint8_t {
    KR_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 0,  // take it out and drop it
    KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,        // take it out and raise it
    KR_HANDLE_PENDING_CALLBACKS_ONLY = 2,                  // leave it; do nothing
} kr_handle_pending_behaviour_t;

// Stores [exc] in the slot, replacing one not yet raised. A single word
// store: safe from any context; [exc] is not checked. Null empties the slot.
void kr_sched_exception(kr_obj_t exc);

// Schedules the preallocated KeyboardInterrupt with an empty traceback (an
// earlier Ctrl-C's entries are never carried over) and gives the interrupt
// semaphore. Callable from interrupt context and RTOS callbacks.
void kr_sched_keyboard_interrupt();

// Empties the slot and raises or drops its exception according to [behavior];
// with nothing pending it returns at once, taking no lock. A raise leaves the
// interrupt lock first. Runs no callbacks.
void kr_handle_pending(kr_handle_pending_behaviour_t behavior);

// Runs the queued background callbacks, then raises a pending exception.
void kr_event_handle_nowait();
// For a long native loop that runs no bytecode: one kr_event_handle_nowait
// in every [per] steps counted down in [*left], so that the console is served
// and a Ctrl-C (or another pending exception) raised from inside the loop.
inline void kr_event_handle_every(uint32_t *left, uint32_t per) {
    if (--*left == 0) {
        *left = per;
        kr_event_handle_nowait();
    }
}
// One kr_event_handle_nowait; never sleeps or blocks.
void kr_event_wait_indefinite();
// One kr_event_handle_nowait; [timeout_ms] is not used (the caller's own loop times out).
void kr_event_wait_ms(kr_uint_t timeout_ms);
