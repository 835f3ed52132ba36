// The native stack budget: the port's stack bounds, the usage measure, the
// check at its limit, and deep recursion stopped by RuntimeError well before
// the host stack runs out.
#include <gtest/gtest.h>

#include <cstdint>

#include "ports/zephyr-fl/supervisor/port_stack.h"
#include "py/cstack.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"
#include "tests/unit/runtime_fixture.h"

namespace {

// Bytes the run set-up keeps back from the port's span for code between checks.
constexpr uintptr_t kReserve = 1024;

using Cstack = rt::Env;

TEST_F(Cstack, PortReportsTheMainThreadStackTopAndSpan) {
    char here;
    auto top = (uintptr_t)port_stack_get_top();
    EXPECT_EQ(top, (uintptr_t)rtos_main_stack_end());
    EXPECT_GT(top, (uintptr_t)&here);
    EXPECT_EQ(top - (uintptr_t)port_stack_get_limit(), PORT_STACK_SPAN);
}

// The two usage measures are taken in different frames; with inlining they
// agree to the byte, but the frames of a Debug (sanitised) build may part them.
#if KR_DEBUG
constexpr kr_uint_t FRAME_SLACK = 128;
#else
constexpr kr_uint_t FRAME_SLACK = 0;
#endif

TEST_F(Cstack, UsageIsMeasuredDownFromTheRecordedTop) {
    kr_stack_ctrl_init();
    kr_uint_t near = kr_stack_usage();
    EXPECT_LT(near, 256u);
    kr_stack_set_top((char *)KR_STATE_THREAD(stack_top) + 1000);
    EXPECT_EQ(kr_stack_usage(), near + 1000);
    EXPECT_NEAR(kr_cstack_usage(), kr_stack_usage(), FRAME_SLACK);
}

// Sets the limit to the usage measured in this frame plus [extra], then checks
// from the same frame: true when the check raised.
__attribute__((noinline)) bool check_raises_with_limit(int extra) {
    kr_stack_set_limit(kr_cstack_usage() + extra);
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        kr_cstack_check();
        nlr_pop();
        return false;
    }
    return true;
}

TEST_F(Cstack, CheckRaisesOnceTheUsageReachesTheLimit) {
    kr_stack_ctrl_init();
    struct {
        int extra;
        bool raises;
    } const cases[] = {{-1, true}, {0, true}, {1 + (int)FRAME_SLACK, false}, {4096, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(check_raises_with_limit(c.extra), c.raises) << "limit = usage + " << c.extra;
    }
}

uintptr_t g_deepest;
int g_depth;

// Recurses until the check raises (or, should it never, far past any budget).
__attribute__((noinline)) int recurse(int depth) {
    kr_cstack_check();
    if (depth > 1000000) {
        return 0;
    }
    volatile char frame[96];  // a frame of the size a real recursive call takes
    frame[0] = (char)depth;
    g_deepest = (uintptr_t)&frame[0];
    g_depth = depth;
    return recurse(depth + 1) + frame[0];
}

TEST_F(Cstack, DeepRecursionRaisesBeforeThePortStackRunsOut) {
    // As the run set-up does it: the port's top, its span less the reserve.
    kr_stack_ctrl_init();
    auto top = (uintptr_t)port_stack_get_top();
    auto lowest = (uintptr_t)port_stack_get_limit();
    kr_stack_set_top((void *)top);
    kr_stack_set_limit((kr_uint_t)((top - lowest) - kReserve));

    g_depth = 0;
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        recurse(0);
        nlr_pop();
        FAIL() << "recursion never raised";
    }
    kr_obj_t exc = (kr_obj_t)(uintptr_t)buf.ret_val;
    EXPECT_EQ(rt::type_of(exc), &kr_type_RuntimeError);
    EXPECT_EQ(rt::message_of(exc), "maximum recursion depth exceeded");
    EXPECT_GT(g_depth, 20);
    // Every frame that passed the check lies above the reserve at the bottom
    // of the port's span: the budget, not the host, stopped the recursion.
    EXPECT_GT(g_deepest, lowest + kReserve);
}

}  // namespace
