// The background-callback queue: interrupt handlers, timers and other RTOS
// contexts hand work to the main thread by queuing a caller-owned record; the
// main thread drains the queue at its safe points, one callback at a time,
// with the interrupt lock released and never re-entrantly.
#pragma once

typedef void (*background_callback_fun)(void *data);

// One deferred job, owned by its caller, which keeps it alive while it may be
// queued. It is queued exactly when prev is set or it is the queue's head.
struct background_callback_t {
    background_callback_fun fun;  // null: taken off the queue without a call
    void *data;                   // the argument passed to fun
    background_callback_t *next;
    background_callback_t *prev;
};

// Sets [cb]'s fun and data (also when it is already queued), then queues it.
// Any context.
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
// Queues [cb], whose fun and data are already set; a record already queued
// (or detached by a drain and not yet run) is not queued again. Any context.
void background_callback_add_core(background_callback_t *cb);
// The queue's first record; null when the queue is empty.
extern background_callback_t *volatile callback_head;
// True when the queue is not empty (read without the lock): the inline test
// that the bytecode machine makes at every jump before it drains the queue.
inline bool background_callback_pending() { return callback_head != nullptr; }
// Main thread only: the port's background work, then one drain of the queue in
// queue order. Records queued during the drain run in the next one. A call
// from inside a callback returns without draining.
void background_callback_run_all();
// The drain of background_callback_run_all alone, without the port's work: for
// a caller that has done that work inline and found the queue not empty.
void background_callback_drain();
// At the end of a run: drops every queued record that lies in the collected
// heap or whose data does (its links cleared), keeps the others in order, and
// clears the re-entry guard.
void background_callback_reset();
// Collector root hook: marks the data of every queued record.
void background_callback_gc_collect();
