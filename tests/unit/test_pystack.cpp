// The Python frame stack: block sizes, release order, exhaustion with its
// RuntimeError and realloc of the top block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "py/krstate.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "tests/unit/runtime_fixture.h"

namespace {

constexpr size_t kPystackSize = 2048;  // the default frame stack of a run

alignas(8) uint8_t g_pystack[kPystackSize + 64];

// The runtime environment (a heap for the exceptions), over a frame stack of
// the default size.
class Pystack : public rt::Env {
protected:
    void SetUp() override {
        rt::Env::SetUp();
        kr_pystack_init(g_pystack, g_pystack + kPystackSize);
    }
    void TearDown() override {
        kr_pystack_init(rt::pystack, rt::pystack + sizeof(rt::pystack));
        rt::Env::TearDown();
    }

    uint8_t *top() { return KR_STATE_THREAD(pystack_cur); }

    // alloc(n) in a protected region: the exception raised, or null.
    static kr_obj_t alloc_raises(size_t n) {
        return rt::catch_exc([](void *ctx) { kr_pystack_alloc(*static_cast<size_t *>(ctx)); }, &n);
    }
};

void expect_pystack_exhausted(kr_obj_t exc) {
    ASSERT_NE(exc, KR_OBJ_NULL) << "no exception was raised";
    EXPECT_EQ(rt::type_of(exc), &kr_type_RuntimeError);
    ASSERT_EQ(rt::args_of(exc)->len, 1u);
    kr_obj_t arg = rt::args_of(exc)->items[0];
    ASSERT_TRUE(kr_obj_is_qstr(arg));  // the interned string itself, not a message
    EXPECT_STREQ(qstr_str(KR_OBJ_QSTR_VALUE(arg)), "pystack exhausted");
}

TEST_F(Pystack, BlocksAreRoundedToEightBytes) {
    struct {
        size_t request, taken;
    } const cases[] = {{0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {100, 104}};
    for (const auto &c : cases) {
        uint8_t *before = top();
        void *p = kr_pystack_alloc(c.request);
        EXPECT_EQ(p, before) << c.request;
        EXPECT_EQ(top() - before, (ptrdiff_t)c.taken) << c.request;
        EXPECT_EQ((uintptr_t)top() % 8, 0u) << c.request;
    }
}

TEST_F(Pystack, FreeingABlockReleasesEveryLaterBlock) {
    void *a = kr_pystack_alloc(16);
    kr_pystack_alloc(24);
    kr_pystack_alloc(8);
    kr_pystack_free(a);
    EXPECT_EQ(top(), g_pystack);
    // Releasing the current top itself is an empty release.
    kr_pystack_free(top());
    EXPECT_EQ(top(), g_pystack);
}

TEST_F(Pystack, ExactFitSucceedsAndOneByteMoreRaises) {
    EXPECT_EQ(alloc_raises(kPystackSize), KR_OBJ_NULL);
    EXPECT_EQ(top(), g_pystack + kPystackSize);
    kr_pystack_free(g_pystack);

    kr_pystack_alloc(64);
    uint8_t *before = top();
    expect_pystack_exhausted(alloc_raises(kPystackSize - 64 + 1));
    EXPECT_EQ(top(), before);
}

TEST_F(Pystack, RequestsThatWouldWrapWhenRoundedRaise) {
    for (size_t n : {SIZE_MAX, SIZE_MAX - 6, (size_t)1 << 63}) {
        expect_pystack_exhausted(alloc_raises(n));
        EXPECT_EQ(top(), g_pystack) << n;
    }
}

TEST_F(Pystack, RoundingPastAnUnalignedEndRaises) {
    // 2044 bytes left: 2041 fits as asked but not once rounded to 2048.
    kr_pystack_init(g_pystack, g_pystack + 2044);
    expect_pystack_exhausted(alloc_raises(2041));
    EXPECT_EQ(top(), g_pystack);
    EXPECT_EQ(alloc_raises(2040), KR_OBJ_NULL);
}

TEST_F(Pystack, ReallocOfTopBlockKeepsAddressAndContents) {
    kr_pystack_alloc(8);
    auto *p = static_cast<uint8_t *>(kr_nonlocal_alloc(16));
    std::memcpy(p, "fifteen bytes!!", 16);
    void *q = kr_nonlocal_realloc(p, 16, 40);
    EXPECT_EQ(q, p);
    EXPECT_EQ(top(), p + 40);
    EXPECT_STREQ(reinterpret_cast<char *>(q), "fifteen bytes!!");
    // Shrinking gives the rest back.
    EXPECT_EQ(kr_pystack_realloc(p, 8), p);
    EXPECT_EQ(top(), p + 8);
}

TEST_F(Pystack, FailedReallocRaisesAndTheJumpRestoresTheTop) {
    uint8_t *at_push = top();
    nlr_buf_t buf;
    void *volatile p = nullptr;
    if (nlr_push(&buf) == 0) {
        p = kr_pystack_alloc(32);
        kr_pystack_realloc(p, kPystackSize + 8);
        nlr_pop();
        FAIL() << "realloc past the end did not raise";
    }
    expect_pystack_exhausted((kr_obj_t)(uintptr_t)buf.ret_val);
    EXPECT_EQ(top(), at_push);
}

}  // namespace
