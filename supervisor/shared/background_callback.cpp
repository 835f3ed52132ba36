// The background-callback queue: a doubly linked FIFO of caller-owned records,
// changed only under the interrupt lock, drained whole by the main thread.
#include "supervisor/shared/background_callback.h"

#include "ports/zephyr-fl/background.h"
#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "ports/zephyr-fl/supervisor/port.h"
#include "py/gc.h"

background_callback_t *volatile callback_head = nullptr;
static background_callback_t *volatile callback_tail = nullptr;
// Non-zero while a drain is in progress further up the call stack.
static int background_prevention_count = 0;

// Links [cb] after [tail] of the list [head]..[tail]; the caller holds the lock.
static void append(background_callback_t *volatile &head, background_callback_t *volatile &tail,
                   background_callback_t *cb) {
    cb->next = nullptr;
    cb->prev = tail;
    if (tail != nullptr) {
        tail->next = cb;
    } else {
        head = cb;
    }
    tail = cb;
}

void background_callback_add_core(background_callback_t *cb) {
    common_hal_mcu_disable_interrupts();
    if (cb->prev != nullptr || callback_head == cb) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    append(callback_head, callback_tail, cb);
    common_hal_mcu_enable_interrupts();
    // An idling main thread runs the queue; running bytecode drains it at
    // its next jump.
    port_wake_main_task();
    rtos_request_yield();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

// Every record of the detached list but the one running keeps its prev while
// it waits, so adding it again adds nothing; each record's links are cleared
// just before its call, from when on it may be queued again (for the next drain).
void background_callback_run_all() {
    port_background_task();
    background_callback_drain();
}

void background_callback_drain() {
    if (callback_head == nullptr) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    if (background_prevention_count != 0) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    background_prevention_count++;
    background_callback_t *cb = callback_head;
    callback_head = nullptr;
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->prev = nullptr;
        cb->next = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        common_hal_mcu_enable_interrupts();
        if (fun != nullptr) {
            fun(data);
        }
        common_hal_mcu_disable_interrupts();
        cb = next;
    }
    background_prevention_count--;
    common_hal_mcu_enable_interrupts();
}

void background_callback_reset() {
    common_hal_mcu_disable_interrupts();
    background_callback_t *volatile new_head = nullptr;
    background_callback_t *volatile new_tail = nullptr;
    background_callback_t *cb = callback_head;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        if (gc_ptr_on_heap(cb) || gc_ptr_on_heap(cb->data)) {
            cb->next = nullptr;
            cb->prev = nullptr;
        } else {
            append(new_head, new_tail, cb);
        }
        cb = next;
    }
    callback_head = new_head;
    callback_tail = new_tail;
    background_prevention_count = 0;
    common_hal_mcu_enable_interrupts();
}

void background_callback_gc_collect() {
    for (background_callback_t *cb = callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
}
