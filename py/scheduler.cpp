// The pending-exception slot, the keyboard-interrupt path and the event hooks.
// No queue of scheduled Python callbacks is kept: the slot is all there is.
#include "py/scheduler.h"

#include "py/krport.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"

void kr_sched_exception(kr_obj_t exc) {
    KR_STATE_THREAD(kr_pending_exception) = exc;
    // Running bytecode looks for it at its next jump, whatever busy waits
    // (printing, background passes) come first: held until it is taken.
    rtos_hold_yield(exc != KR_OBJ_NULL);
}

void kr_sched_keyboard_interrupt() {
    KR_STATE_VM(kr_kbd_exception).traceback = (kr_obj_traceback_t *)&kr_const_empty_traceback_obj;
    kr_sched_exception(KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_kbd_exception)));
    kr_interrupt_sem_give();
}

// The first test reads the slot without the lock, so a poll with nothing
// pending costs one load. The slot is emptied under the lock, so a store that
// races with it is either taken now or left for the next safe point, and no
// value is raised twice.
void kr_handle_pending(kr_handle_pending_behaviour_t behavior) {
    if (behavior == KR_HANDLE_PENDING_CALLBACKS_ONLY) {
        return;
    }
    if (KR_STATE_THREAD(kr_pending_exception) == KR_OBJ_NULL) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    kr_obj_t obj = KR_STATE_THREAD(kr_pending_exception);
    if (obj != KR_OBJ_NULL) {
        KR_STATE_THREAD(kr_pending_exception) = KR_OBJ_NULL;
        rtos_hold_yield(false);
        if (behavior == KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
            common_hal_mcu_enable_interrupts();
            nlr_raise(obj);
        }
    }
    common_hal_mcu_enable_interrupts();
}

void kr_event_handle_nowait() {
    background_callback_run_all();
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
}

void kr_event_wait_indefinite() {
    kr_event_handle_nowait();
}

void kr_event_wait_ms(kr_uint_t timeout_ms) {
    (void)timeout_ms;
    kr_event_handle_nowait();
}
