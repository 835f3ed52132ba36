// The board's RTOS kernel on one host thread: simulated time, busy waits and
// idles, timers run in interrupt context, interrupt sources, the interrupt and
// scheduler locks, and the kernel objects (events, semaphores, mutexes,
// one-byte message queues). Host input and output live in rtos/host.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

// --- time ---------------------------------------------------------------------------------
// The RTOS clock runs at 10 kHz: one tick is 100 microseconds.
constexpr int64_t CONFIG_SYS_CLOCK_TICKS_PER_SEC = 10000;
constexpr int64_t RTOS_NS_PER_TICK = 1000000000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC;
// Simulated time between two looks at the host (input, buffered output,
// pacing) from busy waits: the host is seen at least once per millisecond.
constexpr int64_t RTOS_HOST_POLL_NS = 1000000;

// A time-out in RTOS ticks: -1 waits forever, 0 does not wait, a positive
// count waits that long; values of -2 and below stand for the absolute point
// in time (-2 - value) ticks since start.
struct k_timeout_t {
    int64_t ticks;
};
inline constexpr k_timeout_t K_FOREVER = {-1};
inline constexpr k_timeout_t K_NO_WAIT = {0};
inline constexpr k_timeout_t K_TICKS(int64_t t) { return {t}; }
inline constexpr k_timeout_t K_MSEC(int64_t ms) { return {ms * (CONFIG_SYS_CLOCK_TICKS_PER_SEC / 1000)}; }
inline constexpr k_timeout_t K_USEC(int64_t us) { return {(us + 99) / 100}; }
inline constexpr k_timeout_t K_TIMEOUT_ABS_TICKS(int64_t t) { return {-2 - t}; }
inline constexpr bool K_TIMEOUT_EQ(k_timeout_t a, k_timeout_t b) { return a.ticks == b.ticks; }

// Simulated time is kept as the point of the next look at timers,
// interrupts and the host, and the simulated nanoseconds left until then; a
// busy wait only subtracts from the budget. Read-only outside the kernel.
extern int64_t rtos_check_at_ns;
extern int64_t rtos_budget_ns;
// Simulated time in nanoseconds since start.
inline int64_t rtos_now() { return rtos_check_at_ns - rtos_budget_ns; }

// The slow path of a busy wait: runs whatever fell due. Kernel-internal.
void rtos_yield_slow();

// Busy wait of [usec] microseconds: moves simulated time on and runs timers,
// interrupts and the host poll that fell due (none while the interrupt lock
// is held: they run when it is released). No system call on the fast path.
inline void k_busy_wait(uint32_t usec) {
    rtos_budget_ns -= (int64_t)usec * 1000;
    if (rtos_budget_ns <= 0) {
        rtos_yield_slow();
    }
}

// Busy wait of [ns] simulated nanoseconds (the cost of a device call).
inline void rtos_busy_wait_ns(int64_t ns) {
    rtos_budget_ns -= ns;
    if (rtos_budget_ns <= 0) {
        rtos_yield_slow();
    }
}

// The next busy wait takes the slow path (something changed that a yield
// point must look at).
void rtos_request_yield();

// The next busy wait looks at the host (input woke a wait outside the
// kernel's own idles, as a polling loop's pace point).
void rtos_poll_host_soon();

// While [on], every busy wait takes the slow path. For an event that must be
// seen by a caller which looks for work only when its own busy wait reached a
// yield point (the bytecode machine): another busy wait reaching that point
// first can then not hide the event from it.
void rtos_hold_yield(bool on);

// Uptime in RTOS ticks and in milliseconds.
inline int64_t k_uptime_ticks() { return rtos_now() / RTOS_NS_PER_TICK; }
inline int64_t k_uptime_get() { return rtos_now() / 1000000; }

// Main thread: sleeps for [timeout] (an idle: timers, interrupts and host
// input are served meanwhile). Returns 0. From interrupt context: returns at once.
int32_t k_sleep(k_timeout_t timeout);
inline int32_t k_msleep(int32_t ms) { return k_sleep(K_MSEC(ms)); }

// --- contexts, locks ---------------------------------------------------------------------
// True while an interrupt handler or a timer expiry runs.
bool k_is_in_isr();

// Masks interrupts (timer expiries, interrupt sources); returns the key that
// restores the previous state. Nests through keys.
unsigned int irq_lock();
// Restores the state saved in [key]; when interrupts become unmasked, what
// fell due meanwhile runs now.
void irq_unlock(unsigned int key);
// The simulated CPU's interrupt lock, as the simulator's host layer names it.
inline unsigned int posix_irq_lock() { return irq_lock(); }
inline void posix_irq_unlock(unsigned int key) { irq_unlock(key); }

// Scheduler lock: no other RTOS thread is switched in while held. Nests.
void k_sched_lock();
void k_sched_unlock();
// Current nesting depth of the scheduler lock (for tests).
int rtos_sched_lock_depth();

// --- threads -----------------------------------------------------------------------------
struct k_thread_stack_info {
    uintptr_t start;
    size_t size;
    size_t delta;
};
struct k_thread {
    int prio;
    k_thread_stack_info stack_info;
};
typedef k_thread *k_tid_t;
// The RTOS main thread (created at priority 0) when called from thread
// context; null in interrupt context.
k_tid_t k_current_get();
void k_thread_priority_set(k_tid_t thread, int prio);
int k_thread_priority_get(k_tid_t thread);

// --- timers -------------------------------------------------------------------------------
struct k_timer;
typedef void (*k_timer_expiry_t)(k_timer *timer);
typedef void (*k_timer_stop_t)(k_timer *timer);
struct k_timer {
    k_timer_expiry_t expiry_fn;  // runs in interrupt context at each expiry
    k_timer_stop_t stop_fn;      // runs when a running timer is stopped
    int64_t due_ns;              // next expiry while running
    int64_t period_ns;           // 0: one-shot
    uint64_t seq;                // start order: expiries due together run in it
    uint32_t status;             // expiries since the last status read
    bool running;
    k_timer *next;
    void *user_data;
    bool any_context;            // runs at busy waits in any context (see below)
};
void k_timer_init(k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn);
// A one-shot timer of the simulated hardware's own (a part's propagation
// delay): it runs when it falls due at any busy wait, also one in an
// interrupt handler or under the interrupt lock, as a chip's output changes
// whatever the processor is doing. Its function must not wait.
void rtos_timer_init_any_context(k_timer *timer, k_timer_expiry_t expiry_fn);
// (Re)starts [timer]: first expiry after [duration], then every [period]
// (K_NO_WAIT or K_FOREVER: one-shot).
void k_timer_start(k_timer *timer, k_timeout_t duration, k_timeout_t period);
// (Re)starts [timer] as a one-shot expiring at simulated time [due_ns]
// exactly (at once when that has passed), for models that keep nanosecond
// times.
void rtos_timer_start_at(k_timer *timer, int64_t due_ns);
// Stops a running timer (its stop function runs); a stopped one is left alone.
void k_timer_stop(k_timer *timer);
// Expiries since the last read; resets the count.
uint32_t k_timer_status_get(k_timer *timer);
// Ticks to the next expiry; 0 when stopped.
int64_t k_timer_remaining_ticks(const k_timer *timer);
// True while any timer runs.
bool rtos_timer_any_running();

// --- interrupt sources --------------------------------------------------------------------
// A device's interrupt line: level-triggered; at each yield point where
// interrupts are unmasked, [service] runs once in interrupt context when
// [pending] reports true.
struct rtos_irq_source {
    bool (*pending)(void *ctx);
    void (*service)(void *ctx);
    void *ctx;
};
// Registers a source (kept for the process; at most RTOS_MAX_IRQ_SOURCES).
void rtos_irq_register(const rtos_irq_source *src);
constexpr int RTOS_MAX_IRQ_SOURCES = 8;
// A source's state changed: look at the sources at the next yield point.
void rtos_irq_request();
// Runs [src]'s service now, in interrupt context, as the next yield point
// would: for a device call that has just made its own source pending. Where
// a yield point could not run it (interrupts masked, inside a handler or
// the slow path) it is left to the next one instead.
void rtos_irq_serve(const rtos_irq_source *src);

// --- time gates ---------------------------------------------------------------------------
// An outside party that holds the clock (the Bluetooth LE peer link, a
// control client in held mode): the board runs only up to [limit]() and,
// once there, [block]() waits for more time (it serves the party's input
// meanwhile). With several gates the board runs to the earliest limit; the
// gates at their limits block in turn (see rtos_time_gate_add). No gate:
// the clock runs freely.
struct rtos_time_gate {
    int64_t (*limit)();
    void (*block)();
};
constexpr int RTOS_MAX_TIME_GATES = 2;
// Adds [gate] (once; at most RTOS_MAX_TIME_GATES; [first]: it blocks before
// those added earlier), or removes it. A gate may remove itself from inside
// its block.
void rtos_time_gate_add(const rtos_time_gate *gate, bool first = false);
void rtos_time_gate_remove(const rtos_time_gate *gate);
// A gate's limit moved (earlier, to stop at the next yield point, or later).
void rtos_time_gate_changed();

// --- waiting -----------------------------------------------------------------------------
// Main thread: serve timers, interrupts and the host until [ready]([ctx]) is
// true (returns true) or [timeout] passes (returns false). [ready] is tested
// first, so an already-true condition costs no wait. In interrupt context,
// or with the interrupt lock held, only the first test is made.
bool rtos_wait(bool (*ready)(void *ctx), void *ctx, k_timeout_t timeout);
// Absolute simulated time in ns at which [timeout] given now ends; INT64_MAX
// for K_FOREVER.
int64_t rtos_timeout_end_ns(k_timeout_t timeout);

// --- kernel objects ----------------------------------------------------------------------
struct k_event {
    uint32_t events;
};
void k_event_init(k_event *event);
// Sets [events] bits (post: adds; set: replaces). Any context.
uint32_t k_event_post(k_event *event, uint32_t events);
uint32_t k_event_set(k_event *event, uint32_t events);
uint32_t k_event_clear(k_event *event, uint32_t events);
// Waits until any bit of [events] is set; returns the matching bits, 0 on
// time-out. [reset] clears all bits before waiting.
uint32_t k_event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout);

struct k_sem {
    unsigned int count;
    unsigned int limit;
};
int k_sem_init(k_sem *sem, unsigned int initial_count, unsigned int limit);
// Adds one up to the limit. Any context.
void k_sem_give(k_sem *sem);
// 0 when taken; -EBUSY with K_NO_WAIT and none left; -EAGAIN on time-out.
int k_sem_take(k_sem *sem, k_timeout_t timeout);
void k_sem_reset(k_sem *sem);
unsigned int k_sem_count_get(const k_sem *sem);

struct k_mutex {
    k_tid_t owner;
    uint32_t lock_count;
};
int k_mutex_init(k_mutex *mutex);
// 0 when the caller now holds it (nesting); -EBUSY with K_NO_WAIT when another
// thread holds it, -EAGAIN when the wait timed out.
int k_mutex_lock(k_mutex *mutex, k_timeout_t timeout);
// Gives back one level: 0; -EINVAL when not locked, -EPERM when another
// thread owns it.
int k_mutex_unlock(k_mutex *mutex);

struct k_msgq {
    uint8_t *buffer;
    size_t msg_size;
    uint32_t max_msgs;
    uint32_t read_index;  // in messages
    uint32_t used_msgs;
};
void k_msgq_init(k_msgq *q, char *buffer, size_t msg_size, uint32_t max_msgs);
// 0 queued; -ENOMSG when full under K_NO_WAIT, -EAGAIN on time-out. Any
// context (interrupt context never waits).
int k_msgq_put(k_msgq *q, const void *data, k_timeout_t timeout);
// 0 got one; -ENOMSG when empty under K_NO_WAIT, -EAGAIN on time-out. Taking
// or purging tells the host line, which may feed that queue (rtos/host.h).
int k_msgq_get(k_msgq *q, void *data, k_timeout_t timeout);
inline uint32_t k_msgq_num_free_get(const k_msgq *q) { return q->max_msgs - q->used_msgs; }
inline uint32_t k_msgq_num_used_get(const k_msgq *q) { return q->used_msgs; }
void k_msgq_purge(k_msgq *q);

// --- reboot and exit --------------------------------------------------------------------
constexpr int SYS_REBOOT_WARM = 0;
constexpr int SYS_REBOOT_COLD = 1;
// Reboot: a warning on the trace output, then the process ends with exit
// status 1 (whoever runs the board starts it again).
[[noreturn]] void sys_reboot(int type);

// --- test interface ---------------------------------------------------------------------
// Puts the kernel back to its start state: time 0, no timers, locks free
// (registered interrupt sources, the devices' lines, stay). For unit tests
// between cases.
void rtos_kernel_reset_for_test();
