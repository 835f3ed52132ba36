// Work items, delayable work and the work queues that run them: the system
// work queue and the Bluetooth LE host's receive queue ("BT RX WQ"). A queue
// is a cooperative thread of the board; like every other context it runs only
// at the main thread's yield points (busy waits, sleeps, idles, blocking
// waits), never while the interrupt or scheduler lock is held. Queues run by
// priority (lower first), each item to the end before the next begins.
#pragma once

#include <cstdint>

#include "rtos/kernel.h"
#include "rtos/slist.h"

struct k_work;
typedef void (*k_work_handler_t)(k_work *work);

struct k_work_q {
    const char *name;
    int prio;           // cooperative priority: a lower number runs first
    sys_slist_t items;  // waiting to run, in submission order
    k_work_q *next;     // started queues, by priority
    bool started;
};

struct k_work {
    k_work_handler_t handler;
    k_work_q *queue;  // where it waits or last ran
    sys_snode_t node;
    bool queued;
};

struct k_work_delayable {
    k_work work;
    k_timer timer;       // runs out when the delay has passed
    k_work_q *target;    // queue it goes to when the delay ends
    bool scheduled;      // the delay is running
};

// The system work queue (priority -1) and the host's receive queue (-8).
extern k_work_q k_sys_work_q;
extern k_work_q bt_rx_work_q;

// Starts [queue] with [name] at [prio]; idempotent for a started queue.
void k_work_queue_start(k_work_q *queue, const char *name, int prio);

void k_work_init(k_work *work, k_work_handler_t handler);
// Queues [work] at the end of [queue] unless it already waits there (or in
// another queue); returns 1 when queued now, 0 when already waiting.
int k_work_submit_to_queue(k_work_q *queue, k_work *work);
inline int k_work_submit(k_work *work) { return k_work_submit_to_queue(&k_sys_work_q, work); }
// Whether [work] waits in a queue.
bool k_work_is_pending(const k_work *work);
// Takes a waiting item off its queue (a running one runs to its end).
// Returns true when it was waiting.
bool k_work_cancel(k_work *work);

void k_work_init_delayable(k_work_delayable *dwork, k_work_handler_t handler);
// Runs the handler on [queue] after [delay] (K_NO_WAIT: at the next yield
// point), replacing a delay that is still running; an item already waiting in
// a queue with no delay stays there. Returns 1 when scheduled or queued.
int k_work_reschedule_for_queue(k_work_q *queue, k_work_delayable *dwork, k_timeout_t delay);
inline int k_work_reschedule(k_work_delayable *dwork, k_timeout_t delay) {
    return k_work_reschedule_for_queue(&k_sys_work_q, dwork, delay);
}
// Cancels a running delay or a waiting run; does not wait for a running
// handler. Returns true when something was cancelled.
bool k_work_cancel_delayable(k_work_delayable *dwork);
// The delay runs or the item waits in a queue.
bool k_work_delayable_is_pending(const k_work_delayable *dwork);
// The delayable item that holds [work].
k_work_delayable *k_work_delayable_from_work(k_work *work);

// --- kernel side ----------------------------------------------------------------------------
// Runs the items waiting in started queues, highest priority first. Called by
// the kernel at yield points in thread context; an item queued by a handler
// during the pass runs at the next yield point. Returns true when items still
// wait.
bool rtos_work_run_pending();
// Items waiting in the queues. Kept by rtos/work.cpp; read-only elsewhere.
extern unsigned int rtos_work_waiting;
// Whether any started queue has an item waiting. Inline: the kernel's slow
// path makes this test at every pass.
inline bool rtos_work_any_pending() { return rtos_work_waiting != 0; }
// Forgets every queue and item (unit tests between cases).
void rtos_work_reset_for_test();
