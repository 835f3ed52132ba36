// The pending exception and its behaviours, the keyboard-interrupt path, the
// event hooks, the nesting interrupt lock and the background-callback queue.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <string>

#include "ports/zephyr-fl/background.h"
#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "py/gc.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/scheduler.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"
#include "tests/unit/runtime_fixture.h"

namespace {

// A restart into safe mode ends this process with a failure status.
bool restarted(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// Stand-ins for pending exceptions: the slot holds any object word.
kr_obj_exception_t g_exc_a, g_exc_b;
const kr_obj_t kExcA = KR_OBJ_FROM_PTR(&g_exc_a);
const kr_obj_t kExcB = KR_OBJ_FROM_PTR(&g_exc_b);

// A traceback that an earlier raise of the keyboard interrupt left behind.
kr_obj_traceback_t g_used_traceback;

class Scheduler : public rt::Env {
protected:
    void SetUp() override {
        rt::Env::SetUp();
        KR_STATE_THREAD(kr_pending_exception) = KR_OBJ_NULL;
        KR_STATE_VM(kr_kbd_exception).base.type = &kr_type_KeyboardInterrupt;
        KR_STATE_VM(kr_kbd_exception).traceback = &g_used_traceback;
    }
    void TearDown() override {
        background_callback_reset();  // no record of one test stays queued
        KR_STATE_THREAD(kr_pending_exception) = KR_OBJ_NULL;
        rt::Env::TearDown();
    }
};

// Calls kr_handle_pending in a protected region: the object raised, or null.
kr_obj_t handle_pending_raises(kr_handle_pending_behaviour_t behaviour) {
    return rt::catch_exc(
        [](void *b) { kr_handle_pending(*static_cast<kr_handle_pending_behaviour_t *>(b)); }, &behaviour);
}

TEST_F(Scheduler, BehavioursRaiseDropOrLeaveThePendingException) {
    struct {
        kr_handle_pending_behaviour_t behaviour;
        kr_obj_t pending, raised, left;
    } const cases[] = {
        {KR_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS, kExcA, KR_OBJ_NULL, KR_OBJ_NULL},
        {KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS, kExcA, kExcA, KR_OBJ_NULL},
        {KR_HANDLE_PENDING_CALLBACKS_ONLY, kExcA, KR_OBJ_NULL, kExcA},
        {KR_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS, KR_OBJ_NULL, KR_OBJ_NULL, KR_OBJ_NULL},
        {KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS, KR_OBJ_NULL, KR_OBJ_NULL, KR_OBJ_NULL},
        {KR_HANDLE_PENDING_CALLBACKS_ONLY, KR_OBJ_NULL, KR_OBJ_NULL, KR_OBJ_NULL},
    };
    for (const auto &c : cases) {
        KR_STATE_THREAD(kr_pending_exception) = c.pending;
        EXPECT_EQ(handle_pending_raises(c.behaviour), c.raised) << (int)c.behaviour << " " << c.pending;
        EXPECT_EQ(KR_STATE_THREAD(kr_pending_exception), c.left) << (int)c.behaviour << " " << c.pending;
    }
}

TEST_F(Scheduler, LaterStoreReplacesAnEarlierOneNotYetRaised) {
    kr_sched_exception(kExcA);
    kr_sched_exception(kExcB);
    EXPECT_EQ(handle_pending_raises(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS), kExcB);
    EXPECT_EQ(handle_pending_raises(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS), KR_OBJ_NULL);
}

TEST_F(Scheduler, KeyboardInterruptStartsEachTimeWithAnEmptyTraceback) {
    kr_obj_exception_t *kbd = &KR_STATE_VM(kr_kbd_exception);
    for (int press = 0; press < 2; press++) {
        kbd->traceback = &g_used_traceback;  // what the previous raise left
        kr_sched_keyboard_interrupt();
        EXPECT_EQ(kbd->traceback, &kr_const_empty_traceback_obj) << press;
        EXPECT_TRUE(kr_hal_is_interrupted());
        EXPECT_EQ(kr_interrupt_sem_count(), 1u);
        EXPECT_EQ(handle_pending_raises(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS), KR_OBJ_FROM_PTR(kbd));
        EXPECT_FALSE(kr_hal_is_interrupted());
    }
}

TEST_F(Scheduler, IsInterruptedSeesAnyPendingExceptionUntilCleared) {
    EXPECT_FALSE(kr_hal_is_interrupted());
    kr_sched_exception(kExcA);  // a reload or watchdog request, not Ctrl-C
    EXPECT_TRUE(kr_hal_is_interrupted());
    EXPECT_TRUE(kr_hal_is_interrupted());  // asking changes nothing
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    EXPECT_FALSE(kr_hal_is_interrupted());
}

// The bytecode machine looks for a pending exception only when its own pass
// reaches a yield point; busy waits of printing or background passes that
// come first must not use that point up while the exception waits.
TEST_F(Scheduler, PendingExceptionReachesTheNextBytecodePassWhateverWaitsCameFirst) {
    kr_sched_exception(kExcA);
    for (int i = 0; i < 50; i++) {
        k_busy_wait(PORT_BACKGROUND_WAIT_US);
    }
    EXPECT_TRUE(port_vm_background_pass());
    EXPECT_TRUE(port_vm_background_pass());
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    // Taken: passes go back to their fast path.
    k_busy_wait(PORT_BACKGROUND_WAIT_US);
    EXPECT_FALSE(port_vm_background_pass());
}

TEST_F(Scheduler, InterruptCharacterOffMatchesNoByte) {
    EXPECT_EQ(kr_interrupt_char, -1);
    kr_hal_set_interrupt_char(3);
    EXPECT_EQ(kr_interrupt_char, 3);
    kr_hal_set_interrupt_char(-1);
    for (int byte = 0; byte < 256; byte++) {
        EXPECT_NE(byte, kr_interrupt_char);
    }
}

void schedule_exc_b(void *) { kr_sched_exception(kExcB); }

TEST_F(Scheduler, EventHooksRunCallbacksThenRaiseWithoutWaiting) {
    void (*const hooks[])() = {kr_event_handle_nowait, kr_event_wait_indefinite,
                               [] { kr_event_wait_ms(0xffffffffu); }};
    for (auto hook : hooks) {
        // The callback's own request is raised by the same poll.
        background_callback_t cb{};
        background_callback_add(&cb, schedule_exc_b, nullptr);
        EXPECT_EQ(rt::catch_exc([](void *h) { (*static_cast<void (**)()>(h))(); }, &hook), kExcB);
        EXPECT_FALSE(background_callback_pending());
    }
}

// --- interrupt lock -------------------------------------------------------------------

TEST(SchedulerDeathTest, UnbalancedLockReleaseRestartsIntoSafeMode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            common_hal_mcu_disable_interrupts();
            common_hal_mcu_disable_interrupts();
            common_hal_mcu_enable_interrupts();
            common_hal_mcu_enable_interrupts();
            std::fprintf(stderr, "balanced\n");
            common_hal_mcu_enable_interrupts();
        },
        restarted, "balanced\n.*safe mode, reason 5");
}

TEST(SchedulerDeathTest, RaisingAPendingExceptionLeavesTheLockFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            KR_STATE_THREAD(kr_pending_exception) = kExcA;
            if (handle_pending_raises(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) == kExcA) {
                std::fprintf(stderr, "raised\n");
            }
            common_hal_mcu_enable_interrupts();  // not held: must be unbalanced
        },
        restarted, "raised\n.*safe mode, reason 5");
}

// --- background-callback queue ----------------------------------------------------------

std::string g_log;

struct named_cb_t {
    background_callback_t cb;
    char name;
};

void log_name(void *data) { g_log += static_cast<named_cb_t *>(data)->name; }
void log_upper(void *data) { g_log += (char)(static_cast<named_cb_t *>(data)->name - 'a' + 'A'); }

class Background : public Scheduler {
protected:
    named_cb_t a{{}, 'a'}, b{{}, 'b'}, c{{}, 'c'};
    void SetUp() override {
        Scheduler::SetUp();
        g_log.clear();
    }
    void add(named_cb_t &n, background_callback_fun fun = log_name) { background_callback_add(&n.cb, fun, &n); }
    // Drains twice: the log after each drain and whether work was left between.
    void expect_two_drains(const char *after_first, bool left_pending, const char *after_second) {
        background_callback_run_all();
        EXPECT_EQ(g_log, after_first);
        EXPECT_EQ(background_callback_pending(), left_pending);
        background_callback_run_all();
        EXPECT_EQ(g_log, after_second);
    }
};

TEST_F(Background, RunsInQueueOrderAndARecordQueuedTwiceRunsOnce) {
    add(a);
    add(b);
    add(a);
    add(c);
    EXPECT_TRUE(background_callback_pending());
    expect_two_drains("abc", false, "abc");
}

TEST_F(Background, AddingAQueuedRecordWithANewFunctionRunsTheNewOneOnce) {
    add(a);
    add(a, log_upper);
    background_callback_run_all();
    EXPECT_EQ(g_log, "A");
}

TEST_F(Background, RecordWithNoFunctionIsTakenOffWithoutACall) {
    a.cb.fun = nullptr;
    background_callback_add_core(&a.cb);
    add(b);
    background_callback_run_all();
    EXPECT_EQ(g_log, "b");
    EXPECT_FALSE(background_callback_pending());
}

named_cb_t *g_other;

void requeue_self(void *data) {
    auto *n = static_cast<named_cb_t *>(data);
    g_log += n->name;
    background_callback_add(&n->cb, requeue_self, n);
}

TEST_F(Background, CallbackThatQueuesItselfRunsOncePerDrain) {
    add(a, requeue_self);
    expect_two_drains("a", true, "aa");
}

void drain_from_inside(void *data) {
    g_log += static_cast<named_cb_t *>(data)->name;
    background_callback_add(&g_other->cb, log_name, g_other);
    background_callback_run_all();  // as a timed delay inside a callback would
    g_log += '.';
}

TEST_F(Background, DrainFromInsideACallbackRunsNothing) {
    // Neither b, still waiting in this drain, nor c, queued by a, runs nested.
    g_other = &c;
    add(a, drain_from_inside);
    add(b);
    expect_two_drains("a.b", true, "a.bc");
}

void requeue_other(void *data) {
    g_log += static_cast<named_cb_t *>(data)->name;
    background_callback_add(&g_other->cb, log_upper, g_other);
}

TEST_F(Background, RecordWaitingInTheDrainIsNotQueuedAgain) {
    // b is detached and waiting when a queues it again with a new function:
    // it runs once, with that function, and nothing is left for the next drain.
    g_other = &b;
    add(a, requeue_other);
    add(b);
    expect_two_drains("aB", false, "aB");
}

TEST_F(Background, ResetDropsRecordsOnTheHeapAndKeepsTheRestInOrder) {
    auto *on_heap = static_cast<named_cb_t *>(gc_alloc(sizeof(named_cb_t), 0));
    *on_heap = named_cb_t{{}, 'h'};
    named_cb_t data_on_heap{{}, 'd'};
    void *heap_data = gc_alloc(16, 0);

    add(a);
    add(*on_heap);
    background_callback_add(&data_on_heap.cb, log_name, heap_data);
    add(b);
    background_callback_reset();

    EXPECT_EQ(on_heap->cb.prev, nullptr);
    EXPECT_EQ(on_heap->cb.next, nullptr);
    EXPECT_EQ(data_on_heap.cb.prev, nullptr);
    EXPECT_EQ(data_on_heap.cb.next, nullptr);
    background_callback_run_all();
    EXPECT_EQ(g_log, "ab");
    // A dropped record is unqueued and can be queued again.
    data_on_heap.cb.data = &data_on_heap;
    background_callback_add_core(&data_on_heap.cb);
    background_callback_run_all();
    EXPECT_EQ(g_log, "abd");
}

}  // namespace
