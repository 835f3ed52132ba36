// Auto-reload and reload requests: the quiet period measured on the
// simulated clock, suspension, enabling and disabling, and the run reason.
#include <gtest/gtest.h>

#include "py/krstate.h"
#include "rtos/kernel.h"
#include "runtime_fixture.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/tick.h"

namespace {

class Reload : public rt::Env {
protected:
    void SetUp() override {
        rt::Env::SetUp();
        autoreload_disable();
        autoreload_resume(0xF);
        autoreload_reset();
        supervisor_set_run_reason(RUN_REASON_STARTUP);
    }
    void TearDown() override {
        KR_STATE_THREAD(kr_pending_exception) = KR_OBJ_NULL;
        autoreload_disable();
        autoreload_reset();
        rt::Env::TearDown();
    }
    // Moves the simulated clock on by [ms] milliseconds.
    void advance_ms(uint32_t ms) {
        uint64_t end = supervisor_ticks_ms64() + ms;
        while (supervisor_ticks_ms64() < end) {
            k_busy_wait(100);
        }
    }
    bool reload_pending_exception() {
        return KR_STATE_THREAD(kr_pending_exception) == KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_reload_exception));
    }
};

TEST_F(Reload, TriggerThenQuietPeriod) {
    autoreload_enable();
    autoreload_trigger();
    EXPECT_TRUE(autoreload_pending());
    EXPECT_TRUE(reload_pending_exception());
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_AUTO_RELOAD);
    KR_STATE_THREAD(kr_pending_exception) = KR_OBJ_NULL;
    advance_ms(500);
    // A second trigger restarts the quiet period and makes no new request.
    autoreload_trigger();
    EXPECT_FALSE(reload_pending_exception());
    advance_ms(700);
    EXPECT_FALSE(autoreload_ready());
    advance_ms(60);
    EXPECT_TRUE(autoreload_ready());
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
}

// Ready only once more than the quiet period has gone: not 750 ms after the
// trigger, at 751. Every clock read moves the simulated clock 100 us on, so
// a reading counts only when the reads on both sides of it agree. The
// trigger is kept off millisecond 0, which is stored as 1.
TEST_F(Reload, ReadyOnlyPastTheQuietPeriod) {
    advance_ms(10);
    autoreload_enable();
    uint32_t trigger_ms = 0;
    for (bool agreed = false; !agreed;) {
        autoreload_reset();
        trigger_ms = supervisor_ticks_ms32();
        autoreload_trigger();
        agreed = supervisor_ticks_ms32() == trigger_ms;
    }
    bool seen_at_750 = false;
    bool seen_at_751 = false;
    while (!seen_at_751) {
        uint32_t before = supervisor_ticks_ms32();
        bool ready = autoreload_ready();
        uint32_t after = supervisor_ticks_ms32();
        ASSERT_LE(before - trigger_ms, 752u);
        if (before != after) {
            continue;
        }
        if (before - trigger_ms == AUTORELOAD_QUIET_MS) {
            EXPECT_FALSE(ready);
            seen_at_750 = true;
        } else if (before - trigger_ms == AUTORELOAD_QUIET_MS + 1) {
            EXPECT_TRUE(ready);
            seen_at_751 = true;
        }
    }
    EXPECT_TRUE(seen_at_750);
}

TEST_F(Reload, DroppedWhileOffOrSuspended) {
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    autoreload_enable();
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_FALSE(reload_pending_exception());
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    EXPECT_FALSE(autoreload_pending());  // nothing remembered for later
}

TEST_F(Reload, SuspensionHoldsReadinessBack) {
    autoreload_enable();
    autoreload_trigger();
    autoreload_suspend(AUTORELOAD_SUSPEND_BLE);
    advance_ms(2000);
    EXPECT_FALSE(autoreload_ready());
    EXPECT_TRUE(autoreload_pending());
    autoreload_resume(AUTORELOAD_SUSPEND_BLE);
    EXPECT_TRUE(autoreload_ready());
}

TEST_F(Reload, EnablingForgetsDisablingKeeps) {
    autoreload_enable();
    autoreload_trigger();
    autoreload_disable();
    EXPECT_TRUE(autoreload_pending());
    advance_ms(800);
    EXPECT_TRUE(autoreload_ready());
    autoreload_enable();
    EXPECT_FALSE(autoreload_pending());
}

TEST_F(Reload, RequestRecordsReasonWithoutTrigger) {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_SUPERVISOR_RELOAD);
    EXPECT_TRUE(reload_pending_exception());
    EXPECT_FALSE(autoreload_pending());
}

}  // namespace
