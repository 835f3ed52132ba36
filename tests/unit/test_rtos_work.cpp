// Platform ring buffer, singly linked list and work queues: the ring against a
// model under random operations (capacities up to the 16-bit bound), the
// list as a FIFO, and work items that run only at yield points, by queue
// priority, after their delay, never under the interrupt or scheduler lock.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "rtos/kernel.h"
#include "rtos/ring_buf.h"
#include "rtos/slist.h"
#include "rtos/work.h"

namespace {

// --- ring buffer ---------------------------------------------------------------------------

TEST(RtosRingBuf, MatchesModelUnderRandomOperations) {
    // A capacity of 1 is full after one byte, and 7 and 1000 are no powers of two, so an index
    // wrapped by masking alone would give wrong bytes.
    for (uint32_t cap : {1u, 7u, 64u, 1000u, 32768u}) {
        std::vector<uint8_t> storage(cap);
        ring_buf r;
        ring_buf_init(&r, cap, storage.data());
        std::deque<uint8_t> model;
        // Seeding with the capacity repeats the same operations on each run, so a failing step can
        // be reproduced.
        std::mt19937 rng(cap);
        uint8_t next = 0;
        std::vector<uint8_t> tmp(cap + 10);
        for (int step = 0; step < 4000; step++) {
            // n runs from 0 to cap + 2, covering empty requests and requests larger than the ring;
            // tmp, with cap + 10 bytes, holds the largest.
            uint32_t n = rng() % (cap + 3);
            switch (rng() % 4) {
            case 0:
            case 1: {
                for (uint32_t i = 0; i < n; i++) {
                    tmp[i] = (uint8_t)(next + i);
                }
                uint32_t put = ring_buf_put(&r, tmp.data(), n);
                ASSERT_EQ(put, std::min<uint32_t>(n, cap - model.size()));
                for (uint32_t i = 0; i < put; i++) {
                    // next advances only for accepted bytes: if 5 are offered and 3 fit, the
                    // refused 2 are the first ones offered by the next put.
                    model.push_back(next++);
                }
                break;
            }
            case 2: {
                uint32_t got = ring_buf_peek(&r, tmp.data(), n);
                ASSERT_EQ(got, std::min<uint32_t>(n, model.size()));
                for (uint32_t i = 0; i < got; i++) {
                    ASSERT_EQ(tmp[i], model[i]);
                }
                // The get that follows uses the same n and must return the same bytes, which shows
                // that the peek consumed nothing.
                [[fallthrough]];
            }
            default: {
                uint32_t got = ring_buf_get(&r, tmp.data(), n);
                ASSERT_EQ(got, std::min<uint32_t>(n, model.size()));
                for (uint32_t i = 0; i < got; i++) {
                    ASSERT_EQ(tmp[i], model.front());
                    model.pop_front();
                }
            }
            }
            ASSERT_EQ(ring_buf_size_get(&r), model.size());
            ASSERT_EQ(ring_buf_space_get(&r), cap - model.size());
        }
    }
}

TEST(RtosRingBuf, FullRingHoldsItsWholeCapacityAndResetEmpties) {
    uint8_t storage[5];
    ring_buf r;
    ring_buf_init(&r, sizeof(storage), storage);
    const uint8_t data[] = {1, 2, 3, 4, 5, 6};
    // Six bytes meet five slots: the put takes what fits and reports 5, with no slot kept free to
    // tell full from empty.
    EXPECT_EQ(ring_buf_put(&r, data, 6), 5u);
    EXPECT_EQ(ring_buf_space_get(&r), 0u);
    EXPECT_FALSE(ring_buf_is_empty(&r));
    EXPECT_EQ(ring_buf_get(&r, nullptr, 2), 2u);  // discarded
    uint8_t out[5] = {};
    // Bytes 1 and 2 are gone, so a request for 5 yields the remaining 3, beginning with the value
    // 3.
    EXPECT_EQ(ring_buf_get(&r, out, 5), 3u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(ring_buf_put(&r, data, 3), 3u);
    ring_buf_reset(&r);
    EXPECT_TRUE(ring_buf_is_empty(&r));
    EXPECT_EQ(ring_buf_space_get(&r), 5u);
}

TEST(RtosRingBuf, NoStorageOrOverTheBoundHoldsNothing) {
    static uint8_t big[RING_BUF_MAX_SIZE + 1];
    ring_buf r;
    const uint8_t b = 7;
    // Zero size, null storage and a size one past the bound must each give a ring that takes and
    // returns nothing.
    for (auto [size, data] : {std::pair<uint32_t, uint8_t *>{0, big}, {16, nullptr}, {RING_BUF_MAX_SIZE + 1, big}}) {
        ring_buf_init(&r, size, data);
        EXPECT_EQ(ring_buf_put(&r, &b, 1), 0u);
        EXPECT_EQ(ring_buf_size_get(&r), 0u);
        EXPECT_EQ(ring_buf_get(&r, nullptr, 1), 0u);
    }
}

// --- singly linked list --------------------------------------------------------------------

struct item_t {
    int value;
    // Sits after value, so its offset is not zero and the container macro has to subtract it to
    // get from node to item.
    sys_snode_t node;
};

TEST(RtosSlist, FifoPrependAndRemove) {
    sys_slist_t list;
    sys_slist_init(&list);
    item_t items[4] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}};
    EXPECT_EQ(sys_slist_get(&list), nullptr);
    sys_slist_append(&list, &items[1].node);
    sys_slist_append(&list, &items[2].node);
    sys_slist_prepend(&list, &items[0].node);
    sys_slist_append(&list, &items[3].node);
    EXPECT_TRUE(sys_slist_find_and_remove(&list, &items[3].node));  // the tail
    EXPECT_FALSE(sys_slist_find_and_remove(&list, &items[3].node));
    std::vector<int> order;
    // The container macro takes its node argument once (a get inside it
    // must remove one node, not two).
    while (item_t *it = SYS_SLIST_CONTAINER(sys_slist_get(&list), item_t, node)) {
        order.push_back(it->value);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(sys_slist_is_empty(&list));
    sys_slist_append(&list, &items[2].node);  // the tail was reset with the last get
    // With a stale tail the append would link behind a node already removed, and the head would
    // still be null.
    EXPECT_EQ(sys_slist_peek_head(&list), &items[2].node);
}

// --- work queues ---------------------------------------------------------------------------

class RtosWork : public testing::Test {
protected:
    void SetUp() override {
        // The expected strings hold absolute ticks such as rx@0, so the clock has to start over
        // before each test.
        rtos_kernel_reset_for_test();
        k_work_queue_start(&bt_rx_work_q, "BT RX WQ", -8);
        g_log.clear();
    }

public:
    static std::vector<std::string> g_log;
};
std::vector<std::string> RtosWork::g_log;

struct named_work {
    // Must stay the first member: log_work casts the address of the delayable straight to
    // named_work.
    k_work_delayable dwork;
    const char *name;
    int resubmit;  // queue again this many times from the handler
};

// Logs the name and the tick at which the handler ran. The tests compare these strings exactly, so
// a run in interrupt context fails them through the "!isr" suffix.
void log_work(k_work *work) {
    auto *nw = reinterpret_cast<named_work *>(k_work_delayable_from_work(work));
    RtosWork::g_log.push_back(std::string(nw->name) + "@" + std::to_string(k_uptime_ticks()) +
                              (k_is_in_isr() ? "!isr" : ""));
    if (nw->resubmit > 0) {
        nw->resubmit--;
        k_work_reschedule(&nw->dwork, K_NO_WAIT);
    }
}

named_work make(const char *name) {
    named_work nw{};
    k_work_init_delayable(&nw.dwork, log_work);
    nw.name = name;
    return nw;
}

TEST_F(RtosWork, RunsOnlyAtYieldPointsByQueuePriority) {
    named_work a = make("sys"), b = make("rx");
    k_work_reschedule(&a.dwork, K_NO_WAIT);
    // Submitted second but logged first: the queue started with priority -8 goes ahead of the
    // system queue that holds a.
    k_work_reschedule_for_queue(&bt_rx_work_q, &b.dwork, K_NO_WAIT);
    EXPECT_TRUE(g_log.empty());  // submission runs nothing
    EXPECT_EQ(k_work_reschedule(&a.dwork, K_NO_WAIT), 1);  // already waiting: stays once
    k_busy_wait(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"rx@0", "sys@0"}));
}

TEST_F(RtosWork, DelaysRunOutOnTheTickAndRescheduleReplacesThem) {
    named_work a = make("a"), b = make("b"), c = make("c");
    k_work_reschedule(&a.dwork, K_TICKS(30));
    k_work_reschedule(&a.dwork, K_TICKS(10));  // replaces the first delay
    k_work_reschedule(&b.dwork, K_TICKS(20));
    k_work_reschedule(&c.dwork, K_TICKS(15));
    EXPECT_TRUE(k_work_cancel_delayable(&c.dwork));
    EXPECT_FALSE(k_work_delayable_is_pending(&c.dwork));
    // The stamps 10 and 20, not 50, show that handlers run during the sleep. Had the second
    // reschedule of a not replaced the first, a would also appear at 30.
    k_sleep(K_TICKS(50));  // the idle wakes for each delay
    EXPECT_EQ(g_log, (std::vector<std::string>{"a@10", "b@20"}));
}

TEST_F(RtosWork, HeldOffByInterruptAndSchedulerLocks) {
    named_work a = make("a"), b = make("b");
    unsigned key = irq_lock();
    k_work_reschedule(&a.dwork, K_NO_WAIT);
    // 500 microseconds make 5 ticks here, hence a@5: the handler is stamped when it runs, not when
    // it was queued at tick 0.
    k_busy_wait(500);
    EXPECT_TRUE(g_log.empty());
    irq_unlock(key);  // what fell due runs when the lock goes
    EXPECT_EQ(g_log, (std::vector<std::string>{"a@5"}));
    k_sched_lock();
    // Falls due at tick 5 + 2 = 7, but the scheduler lock holds it back until the 1000
    // microseconds have taken the clock to 15.
    k_work_reschedule(&b.dwork, K_TICKS(2));
    k_busy_wait(1000);
    EXPECT_EQ(g_log.size(), 1u);
    k_sched_unlock();
    k_busy_wait(1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"a@5", "b@15"}));
}

TEST_F(RtosWork, WorkQueuedByAHandlerWaitsForTheNextYieldPoint) {
    named_work a = make("a");
    // One run plus three resubmissions make four, one for each yield point; the fifth wait finds
    // nothing queued. A queue drained until empty would log all four in the first wait.
    a.resubmit = 3;
    k_work_reschedule(&a.dwork, K_NO_WAIT);
    k_busy_wait(1);
    EXPECT_EQ(g_log.size(), 1u);
    k_busy_wait(1);
    k_busy_wait(1);
    k_busy_wait(1);
    EXPECT_EQ(g_log.size(), 4u);
    k_busy_wait(1);
    EXPECT_EQ(g_log.size(), 4u);
}

bool flag_set(void *p) { return *static_cast<bool *>(p); }
bool g_flag;
void set_flag(k_work *) { g_flag = true; }

TEST_F(RtosWork, ABlockingWaitEndsWhenWorkSetsItsCondition) {
    k_work_delayable d;
    k_work_init_delayable(&d, set_flag);
    g_flag = false;
    k_work_reschedule_for_queue(&bt_rx_work_q, &d, K_MSEC(3));
    // The wait has to run the delayed work itself and then test the flag again; it ends at 3 ms,
    // well before its limit of 100 ms.
    EXPECT_TRUE(rtos_wait(flag_set, &g_flag, K_MSEC(100)));
    EXPECT_EQ(k_uptime_get(), 3);
}

TEST_F(RtosWork, UnstartedQueueRefusesAndCancelledWorkNeverRuns) {
    k_work_q q = {"idle", 5, {nullptr, nullptr}, nullptr, false};
    named_work a = make("a");
    // The queue was not passed to k_work_queue_start. The refusal must leave the item unqueued, as
    // the next line submits the same item to the system queue.
    EXPECT_EQ(k_work_submit_to_queue(&q, &a.dwork.work), -ENODEV);
    k_work_submit(&a.dwork.work);
    EXPECT_TRUE(k_work_cancel(&a.dwork.work));
    k_busy_wait(100);
    EXPECT_TRUE(g_log.empty());
}

}  // namespace
