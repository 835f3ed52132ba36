// Non-local return: region nesting, values through jumps, the frame-stack top
// restored by a jump, jump callbacks, and the machine state a landing restores.
// Frames that a jump crosses hold no C++ objects with destructors.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <vector>

#include "py/krstate.h"
#include "py/nlr.h"
#include "py/pystack.h"

namespace {

// A restart into safe mode ends this process with a failure status.
bool restarted(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

int g_token_a, g_token_b, g_token_c;

alignas(8) uint8_t g_pystack[256];

// Takes [n] bytes of the frame stack the way its allocator does (this unit's
// tests stand apart from the allocator's raise path).
void *take(size_t n) {
    uint8_t *block = KR_STATE_THREAD(pystack_cur);
    KR_STATE_THREAD(pystack_cur) = block + n;
    return block;
}

class Nlr : public ::testing::Test {
protected:
    void SetUp() override {
        KR_STATE_THREAD(nlr_top) = nullptr;
        KR_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        KR_STATE_THREAD(pystack_start) = g_pystack;
        KR_STATE_THREAD(pystack_cur) = g_pystack;
        KR_STATE_THREAD(pystack_end) = g_pystack + sizeof(g_pystack);
    }
    void TearDown() override {
        // Every test leaves both chains as it found them.
        EXPECT_EQ(KR_STATE_THREAD(nlr_top), nullptr);
        EXPECT_EQ(KR_STATE_THREAD(nlr_jump_callback_top), nullptr);
    }
};

// Raises [val] from [depth] calls further down; a null [val] returns instead.
__attribute__((noinline)) void raise_at_depth(int depth, void *val) {
    if (depth > 0) {
        raise_at_depth(depth - 1, val);
        __asm__ volatile("");  // keeps the recursion a real call chain
    } else if (val != nullptr) {
        nlr_jump(val);
    }
}

TEST_F(Nlr, RegionWithoutJumpLeavesStateAsItWas) {
    uint8_t *cur = KR_STATE_THREAD(pystack_cur);
    nlr_buf_t buf;
    ASSERT_EQ(nlr_push(&buf), 0u);
    EXPECT_EQ(KR_STATE_THREAD(nlr_top), &buf);
    EXPECT_EQ(buf.prev, nullptr);
    void *p = take(16);
    kr_pystack_free(p);
    nlr_pop();
    EXPECT_EQ(KR_STATE_THREAD(nlr_top), nullptr);
    EXPECT_EQ(KR_STATE_THREAD(pystack_cur), cur);
}

TEST_F(Nlr, JumpLandsInInnermostThenReraiseReachesOuter) {
    nlr_buf_t outer, inner;
    volatile int landings = 0;
    if (nlr_push(&outer) == 0) {
        if (nlr_push(&inner) == 0) {
            raise_at_depth(5, &g_token_a);
            nlr_pop();
            FAIL() << "the jump returned";
        } else {
            landings = landings + 1;
            EXPECT_EQ(inner.ret_val, &g_token_a);
            // The landing already closed the inner region.
            EXPECT_EQ(KR_STATE_THREAD(nlr_top), &outer);
            nlr_jump(inner.ret_val);
        }
        nlr_pop();
        FAIL() << "the re-raise returned";
    } else {
        landings = landings + 1;
        EXPECT_EQ(outer.ret_val, &g_token_a);
        EXPECT_EQ(KR_STATE_THREAD(nlr_top), nullptr);
    }
    EXPECT_EQ(landings, 2);
}

TEST_F(Nlr, RegionsCanBeReopenedAfterAJump) {
    // The same frame record serves again once its region is closed.
    void *const values[] = {&g_token_a, &g_token_b, &g_token_c};
    for (void *v : values) {
        nlr_buf_t buf;
        if (nlr_push(&buf) == 0) {
            raise_at_depth(2, v);
            nlr_pop();
        }
        EXPECT_EQ(buf.ret_val, v);
    }
}

TEST_F(Nlr, JumpReleasesFrameStackTakenInsideRegion) {
    void *before = take(8);  // taken before the push: must survive
    uint8_t *cur_at_push = KR_STATE_THREAD(pystack_cur);
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        take(40);
        take(24);
        nlr_jump(&g_token_a);
    }
    EXPECT_EQ(KR_STATE_THREAD(pystack_cur), cur_at_push);

    // nlr_pop does not touch the frame stack: the protected code releases its own.
    if (nlr_push(&buf) == 0) {
        take(16);
        nlr_pop();
    }
    EXPECT_EQ(KR_STATE_THREAD(pystack_cur), cur_at_push + 16);
    kr_pystack_free(before);
}

// --- jump callbacks ---------------------------------------------------------------------

struct recorded_node_t {
    nlr_jump_callback_node_t callback;
    int id;
    std::vector<int> *log;
};

void record_call(void *ctx) {
    auto *node = static_cast<recorded_node_t *>(ctx);
    node->log->push_back(node->id);
}

// Pushes a node in its own frame, below the caller's region, then goes deeper.
__attribute__((noinline)) void push_nodes_and_raise(int n, std::vector<int> *log, void *val) {
    recorded_node_t node{{}, n, log};
    nlr_push_jump_callback(&node.callback, record_call);
    if (n > 1) {
        push_nodes_and_raise(n - 1, log, val);
    } else if (val != nullptr) {
        nlr_jump(val);
    }
    nlr_pop_jump_callback(false);
}

// The nodes before and after the push share the opening function's frame,
// where the compiler chooses their order: the jump must tell them apart by
// when they were pushed, not by where they lie.
TEST_F(Nlr, JumpRunsCallbacksPushedInsideRegionNewestFirst) {
    std::vector<int> log;
    recorded_node_t before_push{{}, 100, &log};
    recorded_node_t after_push{{}, 50, &log};
    nlr_push_jump_callback(&before_push.callback, record_call);
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        nlr_push_jump_callback(&after_push.callback, record_call);
        push_nodes_and_raise(3, &log, &g_token_b);
        nlr_pop();
    }
    EXPECT_EQ(buf.ret_val, &g_token_b);
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3, 50}));
    // The node pushed before the region neither ran nor was unlinked.
    EXPECT_EQ(KR_STATE_THREAD(nlr_jump_callback_top), &before_push.callback);
    nlr_pop_jump_callback(false);
    EXPECT_EQ(log.size(), 4u);
}

TEST_F(Nlr, PopJumpCallbackCallsOnlyWhenAsked) {
    std::vector<int> log;
    recorded_node_t first{{}, 1, &log}, second{{}, 2, &log};
    nlr_push_jump_callback(&first.callback, record_call);
    nlr_push_jump_callback(&second.callback, record_call);
    EXPECT_EQ(second.callback.prev, &first.callback);

    nlr_pop_jump_callback(false);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(KR_STATE_THREAD(nlr_jump_callback_top), &first.callback);

    nlr_pop_jump_callback(true);
    EXPECT_EQ(log, std::vector<int>{1});
    EXPECT_EQ(KR_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

struct raising_node_t {
    nlr_jump_callback_node_t callback;
    int *runs;
};

void raise_from_callback(void *ctx) {
    auto *node = static_cast<raising_node_t *>(ctx);
    ++*node->runs;
    nlr_jump(&g_token_c);
}

__attribute__((noinline)) void callbacks_with_raising_one(std::vector<int> *log, int *raiser_runs) {
    raising_node_t raiser{{}, raiser_runs};
    recorded_node_t deep{{}, 7, log};
    nlr_push_jump_callback(&raiser.callback, raise_from_callback);
    nlr_push_jump_callback(&deep.callback, record_call);
    nlr_jump(&g_token_a);
}

TEST_F(Nlr, CallbackThatRaisesLandsInSameRegionWithoutRerunning) {
    std::vector<int> log;
    int raiser_runs = 0;
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        callbacks_with_raising_one(&log, &raiser_runs);
        nlr_pop();
    }
    EXPECT_EQ(buf.ret_val, &g_token_c);  // the later value replaces the first
    EXPECT_EQ(log, std::vector<int>{7});
    EXPECT_EQ(raiser_runs, 1);
}

// --- machine state restored by a landing ------------------------------------------------

// Overwrites every callee-saved register, as a deep callee may, and raises
// before its epilogue can restore them: only the jump can put them back.
__attribute__((noinline)) void clobber_callee_saved_and_raise(void *val) {
    __asm__ volatile(
        "movq $0x5a5a5a5a, %%rbx\n\t"
        "movq $0x5a5a5a5a, %%r12\n\t"
        "movq $0x5a5a5a5a, %%r13\n\t"
        "movq $0x5a5a5a5a, %%r14\n\t"
        "movq $0x5a5a5a5a, %%r15\n\t"
        :
        :
        : "rbx", "r12", "r13", "r14", "r15");
    nlr_jump(val);
}

// A small opening function that keeps few registers of its own, so the
// caller's values stay in callee-saved registers across the call and the
// jump alone must hand them back as they were at the push.
__attribute__((noinline)) int open_region(bool raise) {
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        if (raise) {
            clobber_callee_saved_and_raise(&g_token_a);
        }
        nlr_pop();
        return 0;
    }
    return 1;
}

// Holds five values in registers across the call and mixes them afterwards.
__attribute__((noinline)) uint64_t values_across_raise(uint64_t seed, bool raise) {
    uint64_t a = seed * 3 + 1, b = seed * 5 + 2, c = seed * 7 + 3;
    uint64_t d = seed * 11 + 4, e = seed * 13 + 5;
    __asm__ volatile("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e));
    int landed = open_region(raise);
    __asm__ volatile("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e));
    EXPECT_EQ(landed, raise ? 1 : 0);
    return a ^ (b << 8) ^ (c << 16) ^ (d << 24) ^ (e << 32);
}

TEST_F(Nlr, CallerValuesInCalleeSavedRegistersSurviveAJump) {
    for (uint64_t seed : {0x1234ull, 0xdeadbeefull, 42ull}) {
        EXPECT_EQ(values_across_raise(seed, true), values_across_raise(seed, false)) << seed;
    }
}

__attribute__((noinline)) uintptr_t stack_pointer_after_landing(bool raise) {
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        if (raise) {
            raise_at_depth(10, &g_token_a);
        }
        nlr_pop();
    }
    uintptr_t sp;
    __asm__ volatile("movq %%rsp, %0" : "=r"(sp));
    return sp;
}

TEST_F(Nlr, LandingRestoresTheStackPointerOfTheOpeningFunction) {
    EXPECT_EQ(stack_pointer_after_landing(true), stack_pointer_after_landing(false));
}

// --- no handler -------------------------------------------------------------------------

TEST(NlrDeathTest, JumpWithNoRegionRestartsIntoSafeMode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            KR_STATE_THREAD(nlr_top) = nullptr;
            nlr_jump(&g_token_a);
        },
        restarted, "safe mode, reason 7");
}

}  // namespace
