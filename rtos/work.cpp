// Work queues on the one host thread: a queue is a list of waiting items that
// the kernel drains at yield points, in thread context; delayable work waits
// on a kernel timer whose expiry (interrupt context) queues the item.
#include "rtos/work.h"

#include <cstddef>

// Submitting an item appends it to its queue's list, marks it queued, raises the shared
// rtos_work_waiting count and asks for a yield. A later drain pass walks the started queues in
// priority order, takes items from the head and calls their handlers. Delayable work joins the
// same path when its timer expires. The queued flag, the list membership and the count have to
// change together, because a drain returns at once when the count is zero. Queues other than the
// system one must be started before they accept items.
k_work_q k_sys_work_q = {"sysworkq", -1, {nullptr, nullptr}, nullptr, false};
k_work_q bt_rx_work_q = {"BT RX WQ", -8, {nullptr, nullptr}, nullptr, false};

unsigned int rtos_work_waiting;

namespace {

k_work_q *queues;  // started queues, by priority

// Walks the links rather than the nodes, so removing the first queue needs no special case. A
// queue that is not in the list leaves it unchanged.
void unlink_queue(k_work_q *queue) {
    for (k_work_q **p = &queues; *p != nullptr; p = &(*p)->next) {
        if (*p == queue) {
            *p = queue->next;
            return;
        }
    }
}

k_work *take_head(k_work_q *queue) {
    // The queue must not be empty: the item is computed from the address of the node that comes
    // off the list.
    k_work *work = SYS_SLIST_CONTAINER(sys_slist_get(&queue->items), k_work, node);
    // Cleared before the handler runs, so a handler can submit its own item again.
    work->queued = false;
    rtos_work_waiting--;
    return work;
}

void delay_expired(k_timer *timer) {
    auto *dwork = static_cast<k_work_delayable *>(timer->user_data);
    dwork->scheduled = false;
    k_work_submit_to_queue(dwork->target, &dwork->work);
}

}  // namespace

void k_work_queue_start(k_work_q *queue, const char *name, int prio) {
    if (queue->started) {
        return;
    }
    queue->name = name;
    queue->prio = prio;
    sys_slist_init(&queue->items);
    queue->started = true;
    k_work_q **p = &queues;
    // Equal priorities keep their start order: with -8 and -1 started, another -1 goes behind
    // both, while a -4 goes between them.
    while (*p != nullptr && (*p)->prio <= prio) {
        p = &(*p)->next;
    }
    queue->next = *p;
    *p = queue;
}

void k_work_init(k_work *work, k_work_handler_t handler) {
    work->handler = handler;
    work->queue = nullptr;
    work->node.next = nullptr;
    work->queued = false;
}

int k_work_submit_to_queue(k_work_q *queue, k_work *work) {
    if (work->queued) {
        return 0;
    }
    // The system queue starts itself on its first submission; another queue that is not started
    // gives -ENODEV.
    if (queue == &k_sys_work_q && !queue->started) {
        k_work_queue_start(queue, queue->name, queue->prio);
    }
    if (!queue->started) {
        return -ENODEV;
    }
    work->queue = queue;
    work->queued = true;
    sys_slist_append(&queue->items, &work->node);
    rtos_work_waiting++;
    rtos_request_yield();
    return 1;
}

bool k_work_is_pending(const k_work *work) { return work->queued; }

bool k_work_cancel(k_work *work) {
    if (!work->queued) {
        return false;
    }
    if (sys_slist_find_and_remove(&work->queue->items, &work->node)) {
        rtos_work_waiting--;
    }
    work->queued = false;
    return true;
}

void k_work_init_delayable(k_work_delayable *dwork, k_work_handler_t handler) {
    k_work_init(&dwork->work, handler);
    k_timer_init(&dwork->timer, delay_expired, nullptr);
    dwork->timer.user_data = dwork;
    dwork->target = &k_sys_work_q;
    dwork->scheduled = false;
}

int k_work_reschedule_for_queue(k_work_q *queue, k_work_delayable *dwork, k_timeout_t delay) {
    dwork->target = queue;
    if (delay.ticks == 0) {
        // Without this stop the old delay would still expire and submit the item a second time.
        if (dwork->scheduled) {
            k_timer_stop(&dwork->timer);
            dwork->scheduled = false;
        }
        int r = k_work_submit_to_queue(queue, &dwork->work);
        // An item that was already waiting makes the submit return 0, which is reported as 1 here;
        // only errors pass through.
        return r < 0 ? r : 1;
    }
    if (dwork->work.queued) {
        return 0;
    }
    dwork->scheduled = true;
    // The zero period makes the timer fire once per start.
    k_timer_start(&dwork->timer, delay, K_NO_WAIT);
    return 1;
}

bool k_work_cancel_delayable(k_work_delayable *dwork) {
    bool was = dwork->scheduled;
    if (dwork->scheduled) {
        k_timer_stop(&dwork->timer);
        dwork->scheduled = false;
    }
    return k_work_cancel(&dwork->work) || was;
}

bool k_work_delayable_is_pending(const k_work_delayable *dwork) { return dwork->scheduled || dwork->work.queued; }

k_work_delayable *k_work_delayable_from_work(k_work *work) {
    // Valid only for a k_work embedded in a k_work_delayable, since it steps back by the member's
    // offset.
    return reinterpret_cast<k_work_delayable *>(reinterpret_cast<char *>(work) - offsetof(k_work_delayable, work));
}

// --- kernel side -----------------------------------------------------------------------------

bool rtos_work_run_pending() {
    if (!rtos_work_any_pending()) {
        return false;  // the common case: no counting pass
    }
    // Only what waits at the start of the pass runs now, so a handler that
    // queues work again cannot keep the main thread from going on.
    constexpr int max_queues = 8;
    int counts[max_queues] = {};
    int n = 0;
    for (k_work_q *q = queues; q != nullptr && n < max_queues; q = q->next, n++) {
        for (sys_snode_t *w = sys_slist_peek_head(&q->items); w != nullptr; w = w->next) {
            counts[n]++;
        }
    }
    n = 0;
    for (k_work_q *q = queues; q != nullptr && n < max_queues; q = q->next, n++) {
        // The count alone is not enough, as a handler can cancel items behind it: with two counted
        // and the second cancelled by the first, the list is empty at i = 1.
        for (int i = 0; i < counts[n] && !sys_slist_is_empty(&q->items); i++) {
            k_work *work = take_head(q);
            work->handler(work);
        }
    }
    return rtos_work_any_pending();
}

void rtos_work_reset_for_test() {
    while (queues != nullptr) {
        k_work_q *q = queues;
        unlink_queue(q);
        q->started = false;
        sys_slist_init(&q->items);
    }
    rtos_work_waiting = 0;
}
