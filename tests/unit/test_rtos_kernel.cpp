// The platform kernel on simulated time: timer order and periods, interrupt
// context only at yield points and never under the interrupt lock, waits on
// events, semaphores, queues and mutexes with time-outs, runs that repeat
// exactly, and the slow path's quiet pass doing what its general path does.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "rtos/kernel.h"
#include "rtos/work.h"

namespace {

class Kernel : public testing::Test {
protected:
    void SetUp() override { rtos_kernel_reset_for_test(); }
};

// Expiries recorded as "name@tick" with the interrupt-context flag checked.
std::vector<std::string> g_log;
bool g_all_in_isr;

void log_expiry(k_timer *t) {
    g_all_in_isr = g_all_in_isr && k_is_in_isr();
    g_log.push_back(std::string(static_cast<const char *>(t->user_data)) + "@" + std::to_string(k_uptime_ticks()));
}

// Busy-waits one tick at a time up to [ticks].
void run_ticks(int ticks) {
    for (int i = 0; i < ticks; i++) {
        k_busy_wait(100);
    }
}

std::vector<std::string> timer_scenario() {
    static k_timer a, b, c, d;
    k_timer_init(&a, log_expiry, nullptr);
    k_timer_init(&b, log_expiry, nullptr);
    k_timer_init(&c, log_expiry, nullptr);
    k_timer_init(&d, log_expiry, nullptr);
    a.user_data = (void *)"a";
    b.user_data = (void *)"b";
    c.user_data = (void *)"c";
    d.user_data = (void *)"d";
    g_log.clear();
    g_all_in_isr = true;
    k_timer_start(&a, K_TICKS(3), K_TICKS(3));    // periodic
    k_timer_start(&b, K_TICKS(5), K_NO_WAIT);     // one-shot
    k_timer_start(&c, K_TICKS(2), K_TICKS(4));    // periodic, other phase
    k_timer_start(&d, K_TICKS(6), K_FOREVER);     // one-shot, due with a
    run_ticks(10);
    k_timer_stop(&a);
    k_timer_stop(&c);
    run_ticks(10);
    return g_log;
}

TEST_F(Kernel, TimersExpireInDueOrderThenStartOrderWithTheirPeriods) {
    std::vector<std::string> got = timer_scenario();
    // At tick 6: d (started last but never restarted), then c and a in the
    // order their periods restarted them (c at tick 2, a at tick 3).
    std::vector<std::string> want = {"c@2", "a@3", "b@5", "d@6", "c@6", "a@6", "a@9", "c@10"};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(g_all_in_isr);
    EXPECT_FALSE(k_is_in_isr());
}

TEST_F(Kernel, RunsRepeatExactly) {
    std::vector<std::string> first = timer_scenario();
    rtos_kernel_reset_for_test();
    EXPECT_EQ(timer_scenario(), first);
}

int g_fired;
void count_expiry(k_timer *) { g_fired++; }

TEST_F(Kernel, ExpiriesRunOnlyAtYieldPointsAndNeverUnderTheInterruptLock) {
    k_timer t;
    k_timer_init(&t, count_expiry, nullptr);
    g_fired = 0;
    k_timer_start(&t, K_TICKS(1), K_NO_WAIT);
    EXPECT_EQ(g_fired, 0);  // time does not move by itself
    unsigned int key = irq_lock();
    unsigned int inner = irq_lock();
    run_ticks(5);
    EXPECT_EQ(g_fired, 0);  // due, but interrupts are masked
    irq_unlock(inner);
    EXPECT_EQ(g_fired, 0);  // still masked by the outer hold
    irq_unlock(key);
    EXPECT_EQ(g_fired, 1);  // runs as the lock is released
    EXPECT_EQ(k_uptime_ticks(), 5);
}

TEST_F(Kernel, StoppedTimerDoesNotExpireAndPeriodicOneKeepsItsPhase) {
    k_timer t;
    k_timer_init(&t, count_expiry, nullptr);
    g_fired = 0;
    k_timer_start(&t, K_TICKS(10), K_TICKS(10));
    run_ticks(9);
    EXPECT_EQ(k_timer_remaining_ticks(&t), 1);
    // A long busy wait crosses several periods (ticks 10, 20, 30): each expiry runs.
    k_busy_wait(2500);
    EXPECT_EQ(g_fired, 3);
    EXPECT_EQ(k_timer_status_get(&t), 3u);
    EXPECT_EQ(k_timer_status_get(&t), 0u);
    k_timer_stop(&t);
    run_ticks(30);
    EXPECT_EQ(g_fired, 3);
}

// An edge every 10 us whose interrupt asks for a yield, as a GPIO edge does.
struct edge_train {
    k_timer timer;
    int64_t next_ns;
    int64_t last_ns;
    int late;
} g_edges;
void edge_expiry(k_timer *t) {
    g_edges.late += rtos_now() != g_edges.next_ns;
    g_edges.last_ns = rtos_now();
    rtos_request_yield();
    g_edges.next_ns += 10000;
    rtos_timer_start_at(t, g_edges.next_ns);
}

TEST_F(Kernel, WaitsLongerThanTheEdgesBetweenThemKeepUpWithThem) {
    // Each 100 us wait runs the ten edges inside it, each at its time: the
    // kernel never falls behind the waiting code.
    g_edges = {};
    k_timer_init(&g_edges.timer, edge_expiry, nullptr);
    g_edges.next_ns = 5000;
    rtos_timer_start_at(&g_edges.timer, g_edges.next_ns);
    int behind = 0;
    for (int i = 0; i < 1000; i++) {
        k_busy_wait(100);
        behind += rtos_now() - g_edges.last_ns >= 10000;
    }
    EXPECT_EQ(g_edges.late, 0);
    EXPECT_EQ(behind, 0);
    EXPECT_EQ(g_edges.last_ns, 100000000 - 5000);
    k_timer_stop(&g_edges.timer);
}

// --- waits with time-outs ------------------------------------------------------------------

k_sem g_sem;
k_msgq g_q;
k_event g_ev;
void give_sem(k_timer *) { k_sem_give(&g_sem); }
void put_byte(k_timer *) {
    uint8_t b = 0x5A;
    k_msgq_put(&g_q, &b, K_NO_WAIT);
}
void post_event(k_timer *) { k_event_post(&g_ev, 0x4); }

TEST_F(Kernel, WaitsEndWhenAnotherContextDeliversOrAtTheirTimeout) {
    char storage[4];
    k_msgq_init(&g_q, storage, 1, sizeof(storage));
    k_sem_init(&g_sem, 0, 1);
    k_event_init(&g_ev);
    struct Case {
        const char *what;
        k_timer_expiry_t deliver;  // null: nobody delivers
        int (*wait)(k_timeout_t);
        int want_result;
        int64_t want_ticks;  // uptime when the wait returned
    };
    auto sem_wait = [](k_timeout_t t) { return k_sem_take(&g_sem, t); };
    auto q_wait = [](k_timeout_t t) {
        uint8_t b = 0;
        int r = k_msgq_get(&g_q, &b, t);
        return r == 0 ? (int)b : r;
    };
    auto ev_wait = [](k_timeout_t t) { return (int)k_event_wait(&g_ev, 0x6, false, t); };
    const Case cases[] = {
        {"sem given at 20", give_sem, sem_wait, 0, 20},
        {"sem never given", nullptr, sem_wait, -EAGAIN, 50},
        {"queue filled at 20", put_byte, q_wait, 0x5A, 20},
        {"queue stays empty", nullptr, q_wait, -EAGAIN, 50},
        {"event posted at 20", post_event, ev_wait, 0x4, 20},
        {"event never posted", nullptr, ev_wait, 0, 50},
    };
    for (const Case &c : cases) {
        rtos_kernel_reset_for_test();
        k_sem_reset(&g_sem);
        k_msgq_purge(&g_q);
        k_event_set(&g_ev, 0);
        k_timer t;
        k_timer_init(&t, c.deliver, nullptr);
        if (c.deliver != nullptr) {
            k_timer_start(&t, K_TICKS(20), K_NO_WAIT);
        }
        EXPECT_EQ(c.wait(K_TICKS(50)), c.want_result) << c.what;
        EXPECT_EQ(k_uptime_ticks(), c.want_ticks) << c.what;
        k_timer_stop(&t);
    }
}

TEST_F(Kernel, NoWaitAndAbsoluteTimeouts) {
    k_sem_init(&g_sem, 0, 1);
    EXPECT_EQ(k_sem_take(&g_sem, K_NO_WAIT), -EBUSY);
    k_sem_give(&g_sem);
    k_sem_give(&g_sem);  // at the limit: stays 1
    EXPECT_EQ(k_sem_count_get(&g_sem), 1u);
    EXPECT_EQ(k_sem_take(&g_sem, K_NO_WAIT), 0);
    EXPECT_EQ(k_uptime_ticks(), 0);
    // An absolute time-out ends at its point in time, not after its length.
    run_ticks(7);
    EXPECT_EQ(k_sem_take(&g_sem, K_TIMEOUT_ABS_TICKS(30)), -EAGAIN);
    EXPECT_EQ(k_uptime_ticks(), 30);
    k_msleep(5);
    EXPECT_EQ(k_uptime_get(), 8);
}

TEST_F(Kernel, QueueOfBytesKeepsOrderAndDropsWhenFull) {
    char storage[3];
    k_msgq_init(&g_q, storage, 1, sizeof(storage));
    const uint8_t in[] = {1, 2, 3, 4};
    int results[4];
    for (int i = 0; i < 4; i++) {
        results[i] = k_msgq_put(&g_q, &in[i], K_NO_WAIT);
    }
    EXPECT_EQ(results[3], -ENOMSG);
    EXPECT_EQ(k_msgq_num_used_get(&g_q), 3u);
    EXPECT_EQ(k_msgq_num_free_get(&g_q), 0u);
    uint8_t b;
    std::vector<int> out;
    while (k_msgq_get(&g_q, &b, K_NO_WAIT) == 0) {
        out.push_back(b);
    }
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
    // Wrap-around after a partial drain.
    k_msgq_put(&g_q, &in[0], K_NO_WAIT);
    k_msgq_put(&g_q, &in[1], K_NO_WAIT);
    k_msgq_get(&g_q, &b, K_NO_WAIT);
    k_msgq_put(&g_q, &in[2], K_NO_WAIT);
    k_msgq_put(&g_q, &in[3], K_NO_WAIT);
    out.clear();
    while (k_msgq_get(&g_q, &b, K_NO_WAIT) == 0) {
        out.push_back(b);
    }
    EXPECT_EQ(out, (std::vector<int>{2, 3, 4}));
}

TEST_F(Kernel, MutexNestsForItsOwnerAndRefusesBadUnlocks) {
    k_mutex m;
    k_mutex_init(&m);
    EXPECT_EQ(k_mutex_unlock(&m), -EINVAL);
    EXPECT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);
    EXPECT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);
    EXPECT_EQ(m.lock_count, 2u);
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    EXPECT_EQ(k_mutex_unlock(&m), -EINVAL);
    // Held by another thread (here: a stand-in owner).
    k_thread other = {5, {0, 0, 0}};
    m.owner = &other;
    m.lock_count = 1;
    EXPECT_EQ(k_mutex_lock(&m, K_NO_WAIT), -EBUSY);
    EXPECT_EQ(k_mutex_unlock(&m), -EPERM);
}

// --- interrupt sources -----------------------------------------------------------------------

struct Line {
    int level;  // pending while above 0
    int served;
    bool in_isr;
};
Line g_line;
bool line_pending(void *) { return g_line.level > 0; }
void line_service(void *) {
    g_line.served++;
    g_line.in_isr = k_is_in_isr();
    g_line.level--;
}
const rtos_irq_source line_src = {line_pending, line_service, nullptr};

TEST_F(Kernel, LevelTriggeredSourceIsServedOncePerYieldPointWhileUnmasked) {
    g_line = {};
    rtos_irq_register(&line_src);
    g_line.level = 2;
    rtos_irq_request();
    EXPECT_EQ(g_line.served, 0);  // no yield point yet
    k_busy_wait(1);
    EXPECT_EQ(g_line.served, 1);
    EXPECT_TRUE(g_line.in_isr);
    k_busy_wait(1);
    EXPECT_EQ(g_line.served, 2);  // still pending after the first service
    k_busy_wait(1);
    EXPECT_EQ(g_line.served, 2);
    g_line.level = 1;
    rtos_irq_request();
    unsigned int key = irq_lock();
    k_busy_wait(1);
    EXPECT_EQ(g_line.served, 2);
    irq_unlock(key);
    EXPECT_EQ(g_line.served, 3);
}

TEST_F(Kernel, LocksNestAndReportTheirState) {
    k_sched_lock();
    k_sched_lock();
    EXPECT_EQ(rtos_sched_lock_depth(), 2);
    k_sched_unlock();
    k_sched_unlock();
    k_sched_unlock();  // a surplus unlock is absorbed
    EXPECT_EQ(rtos_sched_lock_depth(), 0);
    k_tid_t self = k_current_get();
    ASSERT_NE(self, nullptr);
    k_thread_priority_set(self, 14);
    EXPECT_EQ(k_thread_priority_get(self), 14);
}

// --- the slow path's quiet pass --------------------------------------------------------------

// A time gate whose limit is never reached changes nothing the kernel does,
// but keeps every pass of the slow path off its quiet form: a run of mixed
// waits, timers, interrupts, yields, locks and work must see the same times,
// check points and handler runs with it as without it.
int64_t open_limit() { return INT64_MAX; }
void open_block() { ADD_FAILURE() << "an open gate blocked"; }
const rtos_time_gate open_gate = {open_limit, open_block};

std::vector<std::string> g_trace;
void trace(const std::string &what) { g_trace.push_back(what + "@" + std::to_string(rtos_now())); }

k_timer g_oneshot, g_periodic;
k_work g_work;
k_work_delayable g_delayed;
int g_mixed_level;
void trace_timer(k_timer *t) {
    trace(t == &g_oneshot ? "oneshot" : "periodic");
    if (t == &g_periodic && rtos_now() % 3 == 0) {
        k_work_submit(&g_work);  // work queued from interrupt context
    }
}
void trace_work(k_work *w) { trace(w == &g_work ? "work" : "delayed"); }
bool mixed_pending(void *) { return g_mixed_level > 0; }
void mixed_service(void *) {
    trace("line");
    g_mixed_level--;
}
const rtos_irq_source mixed_src = {mixed_pending, mixed_service, nullptr};

std::vector<std::string> mixed_run(bool gated) {
    rtos_irq_register(&mixed_src);
    rtos_kernel_reset_for_test();
    if (gated) {
        rtos_time_gate_add(&open_gate);
    }
    g_trace.clear();
    g_mixed_level = 0;
    k_timer_init(&g_oneshot, trace_timer, nullptr);
    k_timer_init(&g_periodic, trace_timer, nullptr);
    k_work_init(&g_work, trace_work);
    k_work_init_delayable(&g_delayed, trace_work);
    std::mt19937 rng(11);
    static const uint32_t waits_us[] = {1, 7, 100, 100, 100, 100, 100, 250, 999, 1000, 2500};
    auto wait = [&] { k_busy_wait(waits_us[rng() % (sizeof waits_us / sizeof waits_us[0])]); };
    for (int step = 0; step < 4000; step++) {
        switch (rng() % 20) {
        case 0:
            k_timer_start(&g_oneshot, K_USEC(rng() % 3000), K_NO_WAIT);
            break;
        case 1:
            rtos_timer_start_at(&g_oneshot, rtos_now() + rng() % 3000000);
            break;
        case 2:
            k_timer_start(&g_periodic, K_TICKS(1 + rng() % 20), K_TICKS(1 + rng() % 20));
            break;
        case 3:
            k_timer_stop(&g_periodic);
            break;
        case 4:
            k_work_submit(&g_work);
            break;
        case 5:
            k_work_reschedule(&g_delayed, K_TICKS(rng() % 30));
            break;
        case 6:
            g_mixed_level = 1 + rng() % 2;
            rtos_irq_request();
            break;
        case 7:
            rtos_request_yield();
            break;
        case 8:
            rtos_poll_host_soon();
            break;
        case 9: {
            unsigned int key = irq_lock();
            wait();
            irq_unlock(key);
            break;
        }
        case 10:
            k_sched_lock();
            wait();
            k_sched_unlock();
            break;
        case 11:
            rtos_hold_yield(true);
            wait();
            rtos_hold_yield(false);
            break;
        case 12:
            k_sleep(K_TICKS(rng() % 15));
            break;
        case 13:
            rtos_busy_wait_ns(rng() % 300000);
            break;
        default:
            wait();
            break;
        }
        trace("check " + std::to_string(rtos_check_at_ns) + " budget " + std::to_string(rtos_budget_ns));
    }
    k_timer_stop(&g_oneshot);
    k_timer_stop(&g_periodic);
    k_work_cancel_delayable(&g_delayed);
    k_work_cancel(&g_work);
    rtos_time_gate_remove(&open_gate);
    return g_trace;
}

TEST_F(Kernel, QuietPassesDoWhatTheGeneralPathDoes) {
    std::vector<std::string> quiet = mixed_run(false);
    std::vector<std::string> general = mixed_run(true);
    ASSERT_EQ(quiet.size(), general.size());
    for (size_t i = 0; i < quiet.size(); i++) {
        ASSERT_EQ(quiet[i], general[i]) << "first difference at entry " << i;
    }
    // The run reached every kind of handler.
    for (const char *what : {"oneshot@", "periodic@", "work@", "delayed@", "line@"}) {
        size_t n = 0;
        for (const std::string &e : quiet) {
            n += e.rfind(what, 0) == 0;
        }
        EXPECT_GT(n, 0u) << what;
    }
}

// --- time gates ------------------------------------------------------------------------------

// Two parties holding the clock (the radio peer and a control client): the
// board runs to the earlier of their grants, the gates at their limits block
// in the order they were added, a timer between two stops runs at its own
// time, and a gate that leaves from inside its block lets the clock run on.
struct scripted_gate {
    const char *name;
    std::vector<int64_t> grants;  // the limit after each block, in ms
    size_t next;
    int64_t limit_ns;
};
scripted_gate g_gate_a, g_gate_b;
std::vector<std::string> g_gate_log;
extern const rtos_time_gate gate_a, gate_b;

void scripted_block(scripted_gate &g, const rtos_time_gate *self) {
    g_gate_log.push_back(std::string(g.name) + "@" + std::to_string(rtos_now() / 1000000));
    if (g.next == g.grants.size()) {
        rtos_time_gate_remove(self);  // the party leaves
        return;
    }
    g.limit_ns = g.grants[g.next++] * 1000000;
}
int64_t limit_a() { return g_gate_a.limit_ns; }
int64_t limit_b() { return g_gate_b.limit_ns; }
void block_a() { scripted_block(g_gate_a, &gate_a); }
void block_b() { scripted_block(g_gate_b, &gate_b); }
const rtos_time_gate gate_a = {limit_a, block_a}, gate_b = {limit_b, block_b};

void log_gate_timer(k_timer *) { g_gate_log.push_back("timer@" + std::to_string(rtos_now() / 100000)); }

TEST_F(Kernel, TwoGatesRunTheBoardToTheEarlierGrant) {
    // b added after a, then the same with b added to block first.
    for (bool b_first : {false, true}) {
        g_gate_a = {"a", {3, 5, 9}, 0, 0};
        g_gate_b = {"b", {4, 5, 7}, 0, 0};
        g_gate_log.clear();
        rtos_kernel_reset_for_test();
        rtos_time_gate_add(&gate_a);
        rtos_time_gate_add(&gate_b, b_first);
        rtos_time_gate_add(&gate_a);  // added once only
        static k_timer t;
        k_timer_init(&t, log_gate_timer, nullptr);
        rtos_timer_start_at(&t, 3500000);  // between two stops, in 0.1 ms
        // A sleep jumps from stop to stop; busy waits cross them.
        k_sleep(K_MSEC(6));
        run_ticks(60);
        EXPECT_EQ(rtos_now(), 12 * 1000000);
        // b has no grant left at 7 ms and leaves, a at 9 ms: the clock then runs freely.
        std::vector<std::string> want = {"a@0", "b@0", "a@3", "timer@35", "b@4", "a@5", "b@5", "b@7", "a@9"};
        if (b_first) {
            want = {"b@0", "a@0", "a@3", "timer@35", "b@4", "b@5", "a@5", "b@7", "a@9"};
        }
        EXPECT_EQ(g_gate_log, want) << (b_first ? "b first" : "in order added");
        rtos_time_gate_remove(&gate_a);
        rtos_time_gate_remove(&gate_b);
    }
}

}  // namespace
