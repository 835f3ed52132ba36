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
