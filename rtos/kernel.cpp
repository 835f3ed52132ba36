// The kernel: simulated clock and its slow path, timers, interrupt sources,
// locks, waits and the kernel objects. Everything runs on the main host
// thread; "interrupt context" is a flag set while a handler or expiry runs.
#include "rtos/kernel.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "rtos/host.h"
#include "rtos/work.h"

int64_t rtos_check_at_ns = 0;
int64_t rtos_budget_ns = 0;

namespace {

// --- state ---------------------------------------------------------------------------------
k_thread main_thread = {0, {0, 0, 0}};
k_timer *timer_head;  // running timers, by due time then start order
uint64_t timer_seq;
const rtos_irq_source *irq_sources[RTOS_MAX_IRQ_SOURCES];
int irq_source_count;
// What keeps a pass of the slow path off its quiet form (quiet_pass), in
// one word that the pass tests with one load.
struct kernel_flags {
    bool irq_pending_check;  // a source may have become pending
    bool irq_masked;
    bool yield_requested;  // a yield point must come at the next busy wait
    bool yield_held;       // every busy wait is a yield point (rtos_hold_yield)
    bool in_isr;
    bool in_slow;  // the slow path is running (a busy wait inside it only moves time)
    bool spare[2];
};
static_assert(sizeof(kernel_flags) == sizeof(uint64_t));
kernel_flags flags = {true, false, false, false, false, false, {false, false}};
bool any_flag() {
    uint64_t word;
    std::memcpy(&word, &flags, sizeof word);
    return word != 0;
}
bool deferred;  // the slow path fell due while interrupts were masked
int sched_depth;
int64_t next_host_poll_ns = RTOS_HOST_POLL_NS;
const rtos_time_gate *time_gates[RTOS_MAX_TIME_GATES];
int time_gate_count;

// The earliest of the gates' limits.
int64_t gate_limit() {
    int64_t limit = INT64_MAX;
    for (int i = 0; i < time_gate_count; i++) {
        int64_t l = time_gates[i]->limit();
        limit = l < limit ? l : limit;
    }
    return limit;
}

// At a limit the board waits for the party that holds the clock; a gate
// that grants more time lets the next one at its limit block in turn.
void block_at_gates() {
    for (int i = 0; i < time_gate_count;) {
        if (rtos_now() >= time_gates[i]->limit()) {
            time_gates[i]->block();
            i = 0;  // a block may have moved any gate's limit, or removed its own
        } else {
            i++;
        }
    }
}

void set_now(int64_t t) { rtos_budget_ns = rtos_check_at_ns - t; }

// Adds [item] to the [count] entries of [list] unless it is there (false);
// a full list of [max] ends the process (the board is built with too many).
template <typename T>
bool add_once(const T **list, int &count, int max, const T *item, const char *what) {
    for (int i = 0; i < count; i++) {
        if (list[i] == item) {
            return false;
        }
    }
    if (count == max) {
        std::fprintf(stderr, "rtos: too many %s\n", what);
        rtos_exit(2);
    }
    list[count++] = item;
    return true;
}

// The next point in time something falls due: a timer, the host poll or
// the gate's limit.
int64_t next_due_point() {
    int64_t next = next_host_poll_ns;
    if (timer_head != nullptr && timer_head->due_ns < next) {
        next = timer_head->due_ns;
    }
    int64_t limit = gate_limit();
    return limit < next ? limit : next;
}

void update_next_check() {
    int64_t now = rtos_now();
    int64_t next = next_due_point();
    if (flags.irq_pending_check || flags.yield_requested || flags.yield_held || next < now) {
        next = now;
    }
    rtos_check_at_ns = next;
    rtos_budget_ns = next - now;
}

// --- timers --------------------------------------------------------------------------------
void timer_unlink(k_timer *t) {
    for (k_timer **p = &timer_head; *p != nullptr; p = &(*p)->next) {
        if (*p == t) {
            *p = t->next;
            t->next = nullptr;
            return;
        }
    }
}

void timer_insert(k_timer *t) {
    k_timer **p = &timer_head;
    while (*p != nullptr && ((*p)->due_ns < t->due_ns || ((*p)->due_ns == t->due_ns && (*p)->seq < t->seq))) {
        p = &(*p)->next;
    }
    t->next = *p;
    *p = t;
}

// (Re)starts [t]: first expiry at [due_ns], then every [period_ns] (0: one-shot).
void timer_arm(k_timer *t, int64_t due_ns, int64_t period_ns) {
    if (t->running) {
        timer_unlink(t);
    }
    t->due_ns = due_ns;
    t->period_ns = period_ns;
    t->seq = ++timer_seq;
    t->status = 0;
    t->running = true;
    timer_insert(t);
    update_next_check();
}

void run_due_timers() {
    while (timer_head != nullptr && timer_head->due_ns <= rtos_now() && !flags.irq_masked) {
        k_timer *t = timer_head;
        timer_head = t->next;
        t->next = nullptr;
        if (t->period_ns > 0) {
            t->due_ns += t->period_ns;
            t->seq = ++timer_seq;
            timer_insert(t);
        } else {
            t->running = false;
        }
        t->status++;
        if (t->expiry_fn != nullptr) {
            flags.in_isr = true;
            t->expiry_fn(t);
            flags.in_isr = false;
        }
    }
}

// The hardware's own timers that fell due, where the others cannot run.
void run_any_context_timers() {
    for (;;) {
        k_timer *t = timer_head;
        while (t != nullptr && t->due_ns <= rtos_now() && !t->any_context) {
            t = t->next;
        }
        if (t == nullptr || t->due_ns > rtos_now()) {
            break;
        }
        timer_unlink(t);
        t->running = false;
        t->status++;
        t->expiry_fn(t);
    }
    update_next_check();
}

void run_irq_sources() {
    flags.irq_pending_check = false;
    for (int i = 0; i < irq_source_count && !flags.irq_masked; i++) {
        const rtos_irq_source *s = irq_sources[i];
        if (s->pending(s->ctx)) {
            flags.in_isr = true;
            s->service(s->ctx);
            flags.in_isr = false;
            // Level-triggered: a source still pending is looked at again at
            // the next yield point.
            if (s->pending(s->ctx)) {
                flags.irq_pending_check = true;
            }
        }
    }
}

// Runs everything that fell due, unless interrupts are masked (then it runs
// at irq_unlock) or this is a nested call from inside a handler.
void run_pending(bool waiting) {
    if (flags.in_slow || flags.in_isr || flags.irq_masked) {
        return;
    }
    flags.in_slow = true;
    flags.yield_requested = false;
    block_at_gates();
    if (rtos_now() >= next_host_poll_ns || waiting) {
        next_host_poll_ns = rtos_now() + RTOS_HOST_POLL_NS;
        rtos_host_poll(waiting);
    }
    // Sources are looked at only when one may have changed (host input,
    // an enabled interrupt, a source still pending after its service).
    if (flags.irq_pending_check) {
        run_irq_sources();
    }
    if (timer_head != nullptr && timer_head->due_ns <= rtos_now()) {
        run_due_timers();
        if (flags.irq_pending_check) {
            run_irq_sources();
        }
    }
    // The work queues are threads: they run after the interrupt contexts and
    // not while the scheduler lock is held. What is left (queued during the
    // pass) runs at the next yield point.
    if (sched_depth == 0 && rtos_work_run_pending()) {
        flags.yield_requested = true;
    }
    flags.in_slow = false;
    update_next_check();
}

// The slow path's common pass: no flag up (not in a handler or the slow
// path, interrupts unmasked, no yield asked for or held, no interrupt source
// to look at), no time gate, no timer due, no work waiting (or the scheduler
// lock held), and a host poll, if due, with nothing to do. It does what
// run_pending(false) and update_next_check do then, without calls or
// re-reads, so that the busy wait's slow path stays a leaf; false, having
// moved nothing on, when the pass needs them.
[[gnu::always_inline]] inline bool quiet_pass() {
    if (any_flag() || time_gate_count != 0) {
        return false;
    }
    int64_t now = rtos_now();
    bool poll_due = now >= next_host_poll_ns;
    if (poll_due && !rtos_host_poll_idle()) {
        return false;
    }
    const k_timer *t = timer_head;
    if (t != nullptr && t->due_ns <= now) {
        return false;
    }
    if (rtos_work_any_pending() && sched_depth == 0) {
        return false;
    }
    int64_t next = next_host_poll_ns;
    if (poll_due) {
        next = now + RTOS_HOST_POLL_NS;
        next_host_poll_ns = next;
    }
    if (t != nullptr && t->due_ns < next) {
        next = t->due_ns;
    }
    rtos_check_at_ns = next;
    rtos_budget_ns = next - now;
    return true;
}

// Main thread idle until [target_ns] at most: jumps to the next timer or the
// target, paced to the wall clock when pacing is on; host input ends it early.
void idle_until(int64_t target_ns) {
    int64_t next = target_ns < gate_limit() ? target_ns : gate_limit();
    if (timer_head != nullptr && timer_head->due_ns < next) {
        next = timer_head->due_ns;
    }
    if (next <= rtos_now() || (sched_depth == 0 && rtos_work_any_pending())) {
        return;
    }
    if (next == INT64_MAX) {
        // Nothing scheduled: the board waits for the host.
        rtos_host_wait(-1);
        return;
    }
    int64_t span = next - rtos_now();
    if (rtos_host_pacing()) {
        set_now(rtos_now() + rtos_host_pace_idle(span));
    } else {
        set_now(next);
    }
}

// rtos_yield_slow past its common case.
[[gnu::noinline]] void yield_slow_general() {
    if (flags.in_slow || flags.in_isr) {
        run_any_context_timers();
        return;
    }
    if (flags.irq_masked) {
        run_any_context_timers();
        deferred = true;  // runs when the lock is released
        return;
    }
    // A busy wait that ran past the check point steps through each point
    // that falls inside it, so a timer or an edge due there is served at its
    // time (an interrupt in the middle of the wait), not all at the wait's end.
    int64_t left = -rtos_budget_ns;
    rtos_budget_ns = 0;
    for (;;) {
        if (!quiet_pass()) {
            run_pending(false);
        }
        if (left == 0) {
            return;
        }
        // A pass that asked for a yield (an edge's interrupt, a background
        // callback, a held yield) has a check point of now: it has looked
        // already, so the wait goes on to the next point in time. Going past
        // it would leave the kernel behind the waiting code, every such wait
        // adding to the gap (edges 10 us apart under 100 us waits).
        int64_t step = rtos_budget_ns > 0 ? rtos_budget_ns : next_due_point() - rtos_now();
        if (step <= 0 || step >= left) {
            // The next point lies beyond the wait (or nothing can move on
            // before the next wait): the rest of the wait at once.
            rtos_budget_ns -= left;
            return;
        }
        left -= step;
        set_now(rtos_now() + step);
    }
}

}  // namespace

// --- clock and slow path ---------------------------------------------------------------------

void rtos_yield_slow() {
    // The common case first: a wait that ends at the check point, with
    // nothing to do there but move the host poll on.
    if (rtos_budget_ns == 0 && quiet_pass()) {
        return;
    }
    yield_slow_general();
}

int64_t rtos_timeout_end_ns(k_timeout_t timeout) {
    if (timeout.ticks == K_FOREVER.ticks) {
        return INT64_MAX;
    }
    if (timeout.ticks <= -2) {
        return (-2 - timeout.ticks) * RTOS_NS_PER_TICK;
    }
    return rtos_now() + timeout.ticks * RTOS_NS_PER_TICK;
}

bool rtos_wait(bool (*ready)(void *ctx), void *ctx, k_timeout_t timeout) {
    if (ready(ctx)) {
        return true;
    }
    if (flags.in_isr || flags.in_slow || flags.irq_masked || timeout.ticks == 0) {
        return false;
    }
    int64_t end = rtos_timeout_end_ns(timeout);
    for (;;) {
        run_pending(true);
        if (ready(ctx)) {
            return true;
        }
        if (rtos_now() >= end) {
            return false;
        }
        idle_until(end);
    }
}

namespace {
bool never(void *) { return false; }
}  // namespace

int32_t k_sleep(k_timeout_t timeout) {
    rtos_wait(never, nullptr, timeout);
    return 0;
}

void rtos_time_gate_add(const rtos_time_gate *gate, bool first) {
    if (add_once(time_gates, time_gate_count, RTOS_MAX_TIME_GATES, gate, "time gates") && first) {
        for (int i = time_gate_count - 1; i > 0; i--) {
            time_gates[i] = time_gates[i - 1];
        }
        time_gates[0] = gate;
    }
    update_next_check();
}

void rtos_time_gate_remove(const rtos_time_gate *gate) {
    for (int i = 0; i < time_gate_count; i++) {
        if (time_gates[i] == gate) {
            for (int j = i + 1; j < time_gate_count; j++) {
                time_gates[j - 1] = time_gates[j];
            }
            time_gate_count--;
            break;
        }
    }
    update_next_check();
}

void rtos_time_gate_changed() { update_next_check(); }

// --- contexts and locks ----------------------------------------------------------------------

bool k_is_in_isr() { return flags.in_isr; }

unsigned int irq_lock() {
    unsigned int key = flags.irq_masked ? 1 : 0;
    flags.irq_masked = true;
    return key;
}

void irq_unlock(unsigned int key) {
    flags.irq_masked = key != 0;
    if (!flags.irq_masked && deferred) {
        deferred = false;
        rtos_yield_slow();
    }
}

void k_sched_lock() { sched_depth++; }
void k_sched_unlock() {
    if (sched_depth > 0) {
        sched_depth--;
        if (sched_depth == 0 && rtos_work_any_pending()) {
            rtos_request_yield();
        }
    }
}
int rtos_sched_lock_depth() { return sched_depth; }

k_tid_t k_current_get() { return flags.in_isr ? nullptr : &main_thread; }
void k_thread_priority_set(k_tid_t thread, int prio) {
    if (thread != nullptr) {
        thread->prio = prio;
    }
}
int k_thread_priority_get(k_tid_t thread) { return thread != nullptr ? thread->prio : 0; }

// --- timers ----------------------------------------------------------------------------------

void k_timer_init(k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn) {
    std::memset(timer, 0, sizeof(*timer));
    timer->expiry_fn = expiry_fn;
    timer->stop_fn = stop_fn;
}

void rtos_timer_init_any_context(k_timer *timer, k_timer_expiry_t expiry_fn) {
    k_timer_init(timer, expiry_fn, nullptr);
    timer->any_context = true;
}

void k_timer_start(k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    int64_t d = duration.ticks < 0 ? 0 : duration.ticks;
    timer_arm(timer, rtos_now() + d * RTOS_NS_PER_TICK, period.ticks > 0 ? period.ticks * RTOS_NS_PER_TICK : 0);
}

void rtos_timer_start_at(k_timer *timer, int64_t due_ns) {
    timer_arm(timer, due_ns > rtos_now() ? due_ns : rtos_now(), 0);
}

void k_timer_stop(k_timer *timer) {
    if (!timer->running) {
        return;
    }
    timer_unlink(timer);
    timer->running = false;
    if (timer->stop_fn != nullptr) {
        timer->stop_fn(timer);
    }
    update_next_check();
}

uint32_t k_timer_status_get(k_timer *timer) {
    uint32_t s = timer->status;
    timer->status = 0;
    return s;
}

bool rtos_timer_any_running() { return timer_head != nullptr; }

int64_t k_timer_remaining_ticks(const k_timer *timer) {
    if (!timer->running || timer->due_ns <= rtos_now()) {
        return 0;
    }
    return (timer->due_ns - rtos_now()) / RTOS_NS_PER_TICK;
}

// --- interrupt sources -----------------------------------------------------------------------

void rtos_irq_register(const rtos_irq_source *src) {
    if (add_once(irq_sources, irq_source_count, RTOS_MAX_IRQ_SOURCES, src, "interrupt sources")) {
        rtos_irq_request();
    }
}

void rtos_irq_request() {
    flags.irq_pending_check = true;
    rtos_request_yield();
}

void rtos_irq_serve(const rtos_irq_source *src) {
    if (flags.in_isr || flags.in_slow || flags.irq_masked) {
        rtos_irq_request();
        deferred = deferred || flags.irq_masked;  // runs when the lock is released
        return;
    }
    if (!src->pending(src->ctx)) {
        return;
    }
    flags.in_isr = true;
    src->service(src->ctx);
    flags.in_isr = false;
    if (src->pending(src->ctx)) {
        rtos_irq_request();
    }
}

void rtos_request_yield() {
    flags.yield_requested = true;
    int64_t now = rtos_now();
    rtos_check_at_ns = now;
    rtos_budget_ns = 0;
}

void rtos_poll_host_soon() {
    next_host_poll_ns = rtos_now();
    rtos_request_yield();
}

void rtos_hold_yield(bool on) {
    flags.yield_held = on;
    if (on) {
        rtos_request_yield();
    }
}

// --- events ----------------------------------------------------------------------------------

void k_event_init(k_event *event) { event->events = 0; }

uint32_t k_event_post(k_event *event, uint32_t events) {
    uint32_t prev = event->events;
    event->events |= events;
    return prev;
}

uint32_t k_event_set(k_event *event, uint32_t events) {
    uint32_t prev = event->events;
    event->events = events;
    return prev;
}

uint32_t k_event_clear(k_event *event, uint32_t events) {
    uint32_t prev = event->events;
    event->events &= ~events;
    return prev;
}

namespace {
struct event_wait_t {
    k_event *event;
    uint32_t mask;
};
bool event_ready(void *p) {
    auto *w = static_cast<event_wait_t *>(p);
    return (w->event->events & w->mask) != 0;
}
}  // namespace

uint32_t k_event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    if (reset) {
        event->events = 0;
    }
    event_wait_t w = {event, events};
    return rtos_wait(event_ready, &w, timeout) ? (event->events & events) : 0;
}

// --- semaphores ------------------------------------------------------------------------------

int k_sem_init(k_sem *sem, unsigned int initial_count, unsigned int limit) {
    if (limit == 0 || initial_count > limit) {
        return -EINVAL;
    }
    sem->count = initial_count;
    sem->limit = limit;
    return 0;
}

void k_sem_give(k_sem *sem) {
    if (sem->count < sem->limit) {
        sem->count++;
    }
}

namespace {
bool sem_ready(void *p) { return static_cast<k_sem *>(p)->count > 0; }
}  // namespace

int k_sem_take(k_sem *sem, k_timeout_t timeout) {
    if (!rtos_wait(sem_ready, sem, timeout)) {
        return timeout.ticks == 0 ? -EBUSY : -EAGAIN;
    }
    sem->count--;
    return 0;
}

void k_sem_reset(k_sem *sem) { sem->count = 0; }
unsigned int k_sem_count_get(const k_sem *sem) { return sem->count; }

// --- mutexes ---------------------------------------------------------------------------------

int k_mutex_init(k_mutex *mutex) {
    mutex->owner = nullptr;
    mutex->lock_count = 0;
    return 0;
}

namespace {
struct mutex_wait_t {
    k_mutex *mutex;
    k_tid_t self;
};
bool mutex_ready(void *p) {
    auto *w = static_cast<mutex_wait_t *>(p);
    return w->mutex->lock_count == 0 || w->mutex->owner == w->self;
}
}  // namespace

int k_mutex_lock(k_mutex *mutex, k_timeout_t timeout) {
    mutex_wait_t w = {mutex, k_current_get()};
    if (!rtos_wait(mutex_ready, &w, timeout)) {
        return timeout.ticks == 0 ? -EBUSY : -EAGAIN;
    }
    mutex->owner = w.self;
    mutex->lock_count++;
    return 0;
}

int k_mutex_unlock(k_mutex *mutex) {
    if (mutex->lock_count == 0) {
        return -EINVAL;
    }
    if (mutex->owner != k_current_get()) {
        return -EPERM;
    }
    if (--mutex->lock_count == 0) {
        mutex->owner = nullptr;
    }
    return 0;
}

// --- message queues --------------------------------------------------------------------------

void k_msgq_init(k_msgq *q, char *buffer, size_t msg_size, uint32_t max_msgs) {
    q->buffer = reinterpret_cast<uint8_t *>(buffer);
    q->msg_size = msg_size;
    q->max_msgs = max_msgs;
    q->read_index = 0;
    q->used_msgs = 0;
}

namespace {
bool msgq_has_room(void *p) {
    auto *q = static_cast<k_msgq *>(p);
    return q->used_msgs < q->max_msgs;
}
bool msgq_has_msg(void *p) { return static_cast<k_msgq *>(p)->used_msgs > 0; }
}  // namespace

int k_msgq_put(k_msgq *q, const void *data, k_timeout_t timeout) {
    if (!rtos_wait(msgq_has_room, q, timeout)) {
        return timeout.ticks == 0 ? -ENOMSG : -EAGAIN;
    }
    uint32_t slot = (q->read_index + q->used_msgs) % q->max_msgs;
    std::memcpy(q->buffer + slot * q->msg_size, data, q->msg_size);
    q->used_msgs++;
    return 0;
}

int k_msgq_get(k_msgq *q, void *data, k_timeout_t timeout) {
    if (!rtos_wait(msgq_has_msg, q, timeout)) {
        return timeout.ticks == 0 ? -ENOMSG : -EAGAIN;
    }
    std::memcpy(data, q->buffer + q->read_index * q->msg_size, q->msg_size);
    q->read_index = (q->read_index + 1) % q->max_msgs;
    q->used_msgs--;
    rtos_host_queue_freed(q);
    return 0;
}

void k_msgq_purge(k_msgq *q) {
    q->read_index = 0;
    q->used_msgs = 0;
    rtos_host_queue_freed(q);
}

// --- reboot ----------------------------------------------------------------------------------

void sys_reboot(int type) {
    flags.irq_masked = true;
    std::fprintf(stderr, "WARNING: reboot (type %d) requested; the simulated board ends with status 1\n", type);
    rtos_exit(1);
}

// --- test interface --------------------------------------------------------------------------

void rtos_kernel_reset_for_test() {
    rtos_check_at_ns = 0;
    rtos_budget_ns = 0;
    timer_head = nullptr;
    timer_seq = 0;
    flags.irq_pending_check = irq_source_count > 0;
    flags.irq_masked = false;
    deferred = false;
    flags.yield_requested = false;
    flags.yield_held = false;
    flags.in_isr = false;
    flags.in_slow = false;
    sched_depth = 0;
    next_host_poll_ns = RTOS_HOST_POLL_NS;
    main_thread.prio = 0;
    rtos_work_reset_for_test();
    update_next_check();
}
