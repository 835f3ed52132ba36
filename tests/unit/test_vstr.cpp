// String buffers: the additive growth rule, fixed buffers that raise instead
// of growing, UTF-8 appending, and the insert and cut operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/krprint.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"
#include "py/vstr.h"

namespace {

class Vstr : public ::testing::Test {
protected:
    alignas(16) static inline uint8_t heap[64 * 1024];
    void SetUp() override {
        KR_STATE_THREAD(nlr_top) = nullptr;
        KR_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        // Collections scan the whole main-thread stack, so the tests' locals
        // keep their blocks alive.
        kr_stack_set_top(rtos_main_stack_end());
        gc_init(heap, heap + sizeof(heap));
        qstr_init();  // exception messages may name interned strings
    }
    void TearDown() override {
        qstr_reset();
        gc_deinit();
    }
};

// Runs [fn] in a protected region; the exception it raised, or null. The
// frames a raise crosses hold nothing with a destructor.
template <typename F> kr_obj_exception_t *raised_by(F &fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return nullptr;
    }
    return (kr_obj_exception_t *)nlr.ret_val;
}

bool is_bare(const kr_obj_exception_t *exc, const kr_obj_type_t *type) {
    return exc != nullptr && exc->base.type == type && exc->args->len == 0;
}

std::string text_of(const vstr_t &v) { return std::string(v.buf, v.len); }

TEST_F(Vstr, GrowthRuleIsNeedRoundedDownTo8Plus24OrHalfMore) {
    struct Case {
        size_t alloc, len, extra, want_alloc;
    } cases[] = {
        {1, 0, 1, 1},       // fits: no growth
        {1, 0, 2, 24},      // need 2 -> 0 + 24
        {1, 0, 7, 24},
        {1, 0, 8, 32},
        {1, 0, 17, 40},
        {1, 0, 100, 120},
        {1, 0, 1000, 1024},
        {16, 10, 6, 16},    // exactly full
        {16, 10, 7, 40},    // need 17
        {16, 10, 20, 48},   // need 30
        {48, 48, 1, 72},    // the rule's 72 beats half more (72)
        {64, 64, 1, 96},    // half more: 96 beats the rule's 88
        {1000, 1000, 1, 1496},
        {1000, 1000, 600, 1624},  // the rule again when the need is larger
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.alloc << "/" << c.len << " + " << c.extra);
        vstr_t v;
        vstr_init(&v, c.alloc);
        std::memset(vstr_add_len(&v, c.len), 'x', c.len);
        vstr_ensure_extra(&v, c.extra);
        EXPECT_EQ(v.alloc, c.want_alloc);
        EXPECT_EQ(v.len, c.len);
        EXPECT_EQ(text_of(v), std::string(c.len, 'x'));  // contents survive a move
        vstr_clear(&v);
    }
}

TEST_F(Vstr, InitAndAppendByByte) {
    vstr_t v;
    vstr_init(&v, 0);
    EXPECT_EQ(v.alloc, 1u);
    EXPECT_FALSE(v.fixed_buf);
    vstr_add_byte(&v, 'a');
    EXPECT_EQ(v.alloc, 1u);
    vstr_add_byte(&v, 'b');
    EXPECT_EQ(v.alloc, 24u);
    vstr_add_str(&v, "cd");
    vstr_add_strn(&v, "efgh", 2);
    EXPECT_EQ(text_of(v), "abcdef");
    vstr_reset(&v);
    EXPECT_EQ(v.len, 0u);
    EXPECT_EQ(v.alloc, 24u);
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
    vstr_clear(&v);  // twice is harmless
}

TEST_F(Vstr, ExactGrowth) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "abcd");
    // Null termination of a full buffer grows it by exactly one byte...
    EXPECT_STREQ(vstr_null_terminated_str(&v), "abcd");
    EXPECT_EQ(v.alloc, 5u);
    EXPECT_EQ(v.len, 4u);
    // ...and of one with spare room not at all.
    EXPECT_STREQ(vstr_null_terminated_str(&v), "abcd");
    EXPECT_EQ(v.alloc, 5u);
    // vstr_extend grows by the amount asked and points at the first new byte.
    char *p = vstr_extend(&v, 10);
    EXPECT_EQ(v.alloc, 15u);
    EXPECT_EQ(p, v.buf + 5);
    EXPECT_EQ(v.len, 4u);
    vstr_clear(&v);
}

TEST_F(Vstr, InitLen) {
    vstr_t v;
    vstr_init_len(&v, 5);
    EXPECT_EQ(v.len, 5u);
    EXPECT_EQ(v.alloc, 6u);
    vstr_clear(&v);

    // The largest board size_t is refused before anything is allocated.
    vstr_t big = {};
    auto too_big = [&] { vstr_init_len(&big, 0xffffffffu); };
    EXPECT_EQ(raised_by(too_big)->base.type, &kr_type_MemoryError);
    EXPECT_EQ(big.buf, nullptr);
}

TEST_F(Vstr, HeapFailureLeavesFieldsUnchanged) {
    vstr_t v;
    vstr_init(&v, 8);
    vstr_add_str(&v, "keep");
    vstr_t before = v;
    auto grow_huge = [&] { vstr_ensure_extra(&v, 0x7fffffff); };
    EXPECT_EQ(raised_by(grow_huge)->base.type, &kr_type_MemoryError);
    auto grow_wrapping = [&] { vstr_add_len(&v, SIZE_MAX); };
    EXPECT_EQ(raised_by(grow_wrapping)->base.type, &kr_type_MemoryError);
    auto extend_past_word = [&] { vstr_extend(&v, 0xfffffff8u); };
    EXPECT_EQ(raised_by(extend_past_word)->base.type, &kr_type_MemoryError);
    EXPECT_EQ(v.alloc, before.alloc);
    EXPECT_EQ(v.len, before.len);
    EXPECT_EQ(v.buf, before.buf);
    EXPECT_EQ(text_of(v), "keep");
    vstr_clear(&v);
}

TEST_F(Vstr, FixedBufferRaisesInsteadOfGrowing) {
    char arr[5] = {0, 0, 0, 0, 'Z'};
    vstr_t v;
    vstr_init_fixed_buf(&v, 4, arr);
    EXPECT_TRUE(v.fixed_buf);
    // U+10FFFF takes the four bytes exactly.
    vstr_add_char(&v, 0x10ffff);
    EXPECT_EQ(text_of(v), "\xf4\x8f\xbf\xbf");

    auto fifth_byte = [&] { vstr_add_byte(&v, 'x'); };
    auto terminate = [&] { vstr_null_terminated_str(&v); };
    auto extend_zero = [&] { vstr_extend(&v, 0); };
    auto insert = [&] { vstr_ins_byte(&v, 0, 'x'); };
    EXPECT_TRUE(is_bare(raised_by(fifth_byte), &kr_type_RuntimeError));
    EXPECT_TRUE(is_bare(raised_by(terminate), &kr_type_RuntimeError));
    EXPECT_TRUE(is_bare(raised_by(extend_zero), &kr_type_RuntimeError));
    EXPECT_TRUE(is_bare(raised_by(insert), &kr_type_RuntimeError));
    // Nothing changed, and nothing was written past the array.
    EXPECT_EQ(v.alloc, 4u);
    EXPECT_EQ(v.len, 4u);
    EXPECT_EQ(v.buf, arr);
    EXPECT_EQ(text_of(v), "\xf4\x8f\xbf\xbf");
    EXPECT_EQ(arr[4], 'Z');

    // Within its capacity a fixed buffer works like any other.
    vstr_cut_tail_bytes(&v, 2);
    vstr_add_str(&v, "ab");
    EXPECT_EQ(text_of(v), "\xf4\x8f" "ab");
    // Clearing leaves the caller's array alone.
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
    EXPECT_EQ(std::string(arr, 4), "\xf4\x8f" "ab");
}

TEST_F(Vstr, AddCharEncodesUtf8) {
    struct Case {
        unichar c;
        const char *bytes;
    } cases[] = {
        {0x00, ""},  // checked by length below
        {0x41, "A"},
        {0x7f, "\x7f"},
        {0x80, "\xc2\x80"},
        {0xe9, "\xc3\xa9"},
        {0x7ff, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0x20ac, "\xe2\x82\xac"},
        {0xd800, "\xed\xa0\x80"},  // a surrogate, encoded like any other
        {0xffff, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x1f600, "\xf0\x9f\x98\x80"},
        {0x10ffff, "\xf4\x8f\xbf\xbf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.c);
        vstr_t v;
        vstr_init(&v, 1);
        vstr_add_char(&v, c.c);
        size_t want_len = c.c == 0 ? 1 : std::strlen(c.bytes);
        EXPECT_EQ(text_of(v), std::string(c.bytes, want_len));
        vstr_clear(&v);
    }
}

TEST_F(Vstr, InsertAndCut) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "hello");

    vstr_ins_char(&v, 1, 0xe9);  // one byte, not its UTF-8 form
    EXPECT_EQ(text_of(v), "h\xe9" "ello");
    vstr_ins_strn(&v, 0, "<<", 2);
    EXPECT_EQ(text_of(v), "<<h\xe9" "ello");
    vstr_ins_byte(&v, 100, '!');  // beyond the length: appended
    EXPECT_EQ(text_of(v), "<<h\xe9" "ello!");
    char *blank = vstr_ins_blank_bytes(&v, 3, 3);
    EXPECT_EQ(blank, v.buf + 3);
    std::memcpy(blank, "___", 3);
    EXPECT_EQ(text_of(v), "<<h___\xe9" "ello!");
    EXPECT_EQ(vstr_ins_blank_bytes(&v, 2, 0), v.buf + 2);
    EXPECT_EQ(v.len, 12u);

    vstr_cut_out_bytes(&v, 3, 4);  // middle
    EXPECT_EQ(text_of(v), "<<hello!");
    vstr_cut_out_bytes(&v, 8, 1);  // at the length: nothing
    vstr_cut_out_bytes(&v, 50, 1);
    EXPECT_EQ(text_of(v), "<<hello!");
    vstr_cut_out_bytes(&v, 0, 2);  // front
    EXPECT_EQ(text_of(v), "hello!");
    vstr_cut_out_bytes(&v, 4, SIZE_MAX);  // reaches past the end: truncates
    EXPECT_EQ(text_of(v), "hell");
    vstr_cut_out_bytes(&v, 3, 1);  // exactly to the end
    EXPECT_EQ(text_of(v), "hel");
    vstr_cut_tail_bytes(&v, 1);
    EXPECT_EQ(text_of(v), "he");
    vstr_cut_tail_bytes(&v, 10);  // more than the length: empty
    EXPECT_EQ(v.len, 0u);
    vstr_clear(&v);
}

TEST_F(Vstr, HeapRecordsAndPrintSink) {
    vstr_free(nullptr);  // does nothing
    vstr_t *v = vstr_new(0);
    EXPECT_TRUE(gc_ptr_on_heap(v));
    EXPECT_EQ(v->alloc, 1u);
    vstr_add_str(v, "on the heap");
    EXPECT_EQ(text_of(*v), "on the heap");
    vstr_free(v);

    vstr_t out;
    kr_print_t print;
    vstr_init_print(&out, 2, &print);
    EXPECT_EQ(print.data, &out);
    print.print_strn(print.data, "abc", 3);
    kr_print_str(&print, "def");
    EXPECT_EQ(text_of(out), "abcdef");
    vstr_clear(&out);
}

}  // namespace
