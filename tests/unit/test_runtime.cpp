// Raise functions (type, arguments and expanded text of what they raise, the
// emergency exception while the heap is locked), the protected call and its
// containment of a second exception, and the argument-count check.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "py/krprint.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "tests/unit/runtime_fixture.h"

namespace {

using rt::args_of;
using rt::catch_exc;
using rt::message_of;
using rt::type_of;

class Runtime : public rt::Env {};

// --- raise functions with messages -------------------------------------------------------

struct MsgCase {
    const char *name;
    // A plain function pointer, so the table's lambdas cannot capture. The argument is what
    // catch_exc is given, null for this table.
    void (*raise)(void *);
    const kr_obj_type_t *type;
    const char *text;  // null: no arguments at all
};

// Messages are expanded as formats even by the functions without extra arguments, so a literal
// percent sign is written twice: "%%c" comes out as "%c". The row for SIZE_MAX expects 4294967295,
// which ties these tests to a 32-bit size_t.
const MsgCase kMsgCases[] = {
    {"plain ValueError", [](void *) { kr_raise_ValueError(KR_ERROR_TEXT("bad value")); }, &kr_type_ValueError,
     "bad value"},
    {"percent written twice", [](void *) { kr_raise_TypeError(KR_ERROR_TEXT("%%c needs int or char")); },
     &kr_type_TypeError, "%c needs int or char"},
    {"formatted IndexError",
     [](void *) { kr_raise_IndexError_varg(KR_ERROR_TEXT("%q must be %d-%d"), (qstr)KR_QSTR_x, 0, 9); },
     &kr_type_IndexError, "x must be 0-9"},
    {"formatted with text and unsigned",
     [](void *) {
         // 4000000000 does not fit a signed 32-bit integer; printed as signed it would come out as
         // -294967296.
         kr_raise_msg_varg(&kr_type_RuntimeError, KR_ERROR_TEXT("%s has %u"), "abc", 4000000000u);
     },
     &kr_type_RuntimeError, "abc has 4000000000"},
    {"null message: no arguments", [](void *) { kr_raise_msg(&kr_type_RuntimeError, nullptr); },
     &kr_type_RuntimeError, nullptr},
    {"null shorthand message", [](void *) { kr_raise_NotImplementedError(nullptr); }, &kr_type_NotImplementedError,
     nullptr},
    {"AttributeError", [](void *) { kr_raise_AttributeError(KR_ERROR_TEXT("no such thing")); },
     &kr_type_AttributeError, "no such thing"},
    {"ConnectionError", [](void *) { kr_raise_ConnectionError(KR_ERROR_TEXT("link down")); },
     &kr_type_ConnectionError, "link down"},
    {"OSError message", [](void *) { kr_raise_OSError_msg(KR_ERROR_TEXT("disk")); }, &kr_type_OSError, "disk"},
    {"RuntimeError varg", [](void *) { kr_raise_RuntimeError_varg(KR_ERROR_TEXT("n=%d"), -7); },
     &kr_type_RuntimeError, "n=-7"},
    {"NotImplementedError varg",
     [](void *) { kr_raise_NotImplementedError_varg(KR_ERROR_TEXT("%q"), (qstr)KR_QSTR_x); },
     &kr_type_NotImplementedError, "x"},
    {"TypeError varg", [](void *) { kr_raise_TypeError_varg(KR_ERROR_TEXT("<%c>"), 'z'); }, &kr_type_TypeError,
     "<z>"},
    {"ValueError varg", [](void *) { kr_raise_ValueError_varg(KR_ERROR_TEXT("%x"), 255); }, &kr_type_ValueError,
     "ff"},
    {"int conversion names the type as text",
     [](void *) { kr_raise_TypeError_int_conversion(kr_obj_new_list(0, nullptr)); }, &kr_type_TypeError,
     "can't convert list to int"},
    {"division by zero", [](void *) { kr_raise_ZeroDivisionError(); }, &kr_type_ZeroDivisionError,
     "division by zero"},
    {"recursion depth", [](void *) { kr_raise_recursion_depth(); }, &kr_type_RuntimeError,
     "maximum recursion depth exceeded"},
    {"out of memory with size", [](void *) { m_malloc_fail(100); }, &kr_type_MemoryError,
     "memory allocation failed, allocating 100 bytes"},
    {"largest size_t prints unsigned", [](void *) { m_malloc_fail(SIZE_MAX); }, &kr_type_MemoryError,
     "memory allocation failed, allocating 4294967295 bytes"},
    {"StopIteration without value", [](void *) { kr_raise_StopIteration(KR_OBJ_NULL); }, &kr_type_StopIteration,
     nullptr},
};

TEST_F(Runtime, RaiseFunctionsBuildTypeAndExpandedText) {
    for (const MsgCase &c : kMsgCases) {
        SCOPED_TRACE(c.name);
        kr_obj_t exc = catch_exc(c.raise, nullptr);
        // catch_exc gives KR_OBJ_NULL when nothing was raised, so the test must stop here before
        // it looks inside the exception.
        ASSERT_NE(exc, KR_OBJ_NULL);
        EXPECT_EQ(type_of(exc), c.type);
        if (c.text == nullptr) {
            // A null message means an empty argument tuple, not an empty text, so the count is
            // checked and no message is read.
            EXPECT_EQ(args_of(exc)->len, 0u);
        } else {
            EXPECT_EQ(message_of(exc), c.text);
        }
    }
}

TEST_F(Runtime, FormattedTextLongerThanFormatComesOutWhole) {
    // Static because a lambda without captures can still reach it. The format has 4 characters and
    // the result 302, so a buffer sized from the format alone would cut the text short.
    static std::string long_text(300, 'q');
    kr_obj_t exc = catch_exc(
        [](void *) { kr_raise_ValueError_varg(KR_ERROR_TEXT("[%s]"), long_text.c_str()); }, nullptr);
    EXPECT_EQ(message_of(exc), "[" + long_text + "]");
}

TEST_F(Runtime, RaiseWithArgumentObjects) {
    static kr_obj_t key;
    // A newly made list has an address of its own, so comparing the object values below tells this
    // very object from an equal one.
    key = kr_obj_new_list(0, nullptr);
    kr_obj_t exc = catch_exc([](void *) { kr_raise_type_arg(&kr_type_KeyError, key); }, nullptr);
    EXPECT_EQ(type_of(exc), &kr_type_KeyError);
    ASSERT_EQ(args_of(exc)->len, 1u);
    EXPECT_EQ(args_of(exc)->items[0], key);  // the object itself, not a copy

    // None is a value like any other and becomes the one argument; only KR_OBJ_NULL, used in the
    // table above, leaves the tuple empty.
    exc = catch_exc([](void *) { kr_raise_StopIteration(kr_const_none); }, nullptr);
    EXPECT_EQ(type_of(exc), &kr_type_StopIteration);
    ASSERT_EQ(args_of(exc)->len, 1u);
    EXPECT_EQ(args_of(exc)->items[0], kr_const_none);

    // Error number 0 must still be stored as an argument and not be taken for a missing one.
    exc = catch_exc([](void *) { kr_raise_OSError(0); }, nullptr);
    EXPECT_EQ(type_of(exc), &kr_type_OSError);
    ASSERT_EQ(args_of(exc)->len, 1u);
    EXPECT_EQ(args_of(exc)->items[0], KR_OBJ_NEW_SMALL_INT(0));

    // The order of the tuple matters: the number comes first, the object second.
    exc = catch_exc([](void *) { kr_raise_OSError_errno_str(2, key); }, nullptr);
    EXPECT_EQ(type_of(exc), &kr_type_OSError);
    ASSERT_EQ(args_of(exc)->len, 2u);
    EXPECT_EQ(args_of(exc)->items[0], KR_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(args_of(exc)->items[1], key);
}

TEST_F(Runtime, ShorthandsAreCaughtByTheirBases) {
    struct {
        void (*raise)(void *);
        const kr_obj_type_t *base;
    } cases[] = {
        {[](void *) { kr_raise_ConnectionError(nullptr); }, &kr_type_OSError},
        {[](void *) { kr_raise_NotImplementedError(nullptr); }, &kr_type_RuntimeError},
        {[](void *) { kr_raise_IndexError(nullptr); }, &kr_type_LookupError},
        {[](void *) { kr_raise_ZeroDivisionError(); }, &kr_type_ArithmeticError},
    };
    for (auto &c : cases) {
        kr_obj_t exc = catch_exc(c.raise, nullptr);
        EXPECT_TRUE(kr_obj_exception_match(exc, KR_OBJ_FROM_PTR(c.base)));
        // The counter-check: a match function that accepted any type would pass the line above but
        // fail here.
        EXPECT_FALSE(kr_obj_exception_match(exc, KR_OBJ_FROM_PTR(&kr_type_ValueError)));
    }
}

// The callbacks add different amounts, 1 for the inner and 100 for the outer, so the sum tells
// which have run. The raise must run the inner one and stop at the region opened by catch_exc,
// giving 1; the outer one runs only at the explicit pop, giving 101.
TEST_F(Runtime, JumpCallbacksInsideTheRegionRunOutsideStay) {
    static int runs;
    runs = 0;
    nlr_jump_callback_node_call_function_1_t outer_node;
    outer_node.func = [](void *) { runs += 100; };
    outer_node.arg = nullptr;
    // The node is linked by address and lives in this stack frame, so it has to be popped before
    // the test returns.
    nlr_push_jump_callback(&outer_node.callback, kr_call_function_1_from_nlr_jump_callback);
    kr_obj_t exc = catch_exc(
        [](void *) {
            nlr_jump_callback_node_call_function_1_t inner;
            inner.func = [](void *arg) { runs += *(int *)arg; };
            static int one = 1;
            inner.arg = &one;
            // No pop matches this push, because the raise leaves the lambda; unwinding has to take
            // the node off the chain.
            nlr_push_jump_callback(&inner.callback, kr_call_function_1_from_nlr_jump_callback);
            kr_raise_ValueError(nullptr);
        },
        nullptr);
    EXPECT_EQ(type_of(exc), &kr_type_ValueError);
    EXPECT_EQ(runs, 1);
    // The chain must be back as it was before the region. A leftover inner node would point into a
    // stack frame that no longer exists.
    EXPECT_EQ(KR_STATE_THREAD(nlr_jump_callback_top), &outer_node.callback);
    // Passing true runs the callback as it is removed, which brings the sum to 101.
    nlr_pop_jump_callback(true);
    EXPECT_EQ(runs, 101);
}

// --- the heap is locked: every allocation fails, raises still give the type ------------------

TEST_F(Runtime, LockedHeapRaisesEmergencyExceptionOfRequestedType) {
    struct {
        void (*raise)(void *);
        const kr_obj_type_t *type;
    } cases[] = {
        {[](void *) { m_malloc_fail(16); }, &kr_type_MemoryError},
        {[](void *) { kr_raise_ValueError(KR_ERROR_TEXT("bad value")); }, &kr_type_ValueError},
        {[](void *) { kr_raise_OSError(5); }, &kr_type_OSError},
    };
    // One object inside the VM state serves all three cases, so its identity stays the same while
    // its type changes with each raise.
    kr_obj_t emergency = KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_emergency_exception_obj));
    for (auto &c : cases) {
        // Setting the depth by hand makes allocations fail without a collection in progress.
        KR_STATE_THREAD(gc_lock_depth) = GC_COLLECT_FLAG;
        kr_obj_t exc = catch_exc(c.raise, nullptr);
        // Cleared directly after the raise, so the lock covers nothing else and the allocation
        // after the loop can succeed.
        KR_STATE_THREAD(gc_lock_depth) = 0;
        EXPECT_EQ(exc, emergency);
        EXPECT_EQ(type_of(exc), c.type);
        EXPECT_EQ(args_of(exc)->len, 0u);  // neither message nor argument tuple could be had
    }
    // Unlocked again, a raise gets a fresh exception with its message.
    kr_obj_t exc = catch_exc([](void *) { m_malloc_fail(16); }, nullptr);
    EXPECT_NE(exc, emergency);
    EXPECT_EQ(message_of(exc), "memory allocation failed, allocating 16 bytes");
}

// --- protected call ---------------------------------------------------------------------------

kr_obj_t fun_double(kr_obj_t x) { return KR_OBJ_NEW_SMALL_INT(2 * KR_OBJ_SMALL_INT_VALUE(x)); }
KR_DEFINE_CONST_FUN_OBJ_1(fun_double_obj, fun_double);

kr_obj_t fun_raise_value(kr_obj_t x) {
    (void)x;
    // Does not return, which is why the function has no return statement despite its result type.
    kr_raise_ValueError(KR_ERROR_TEXT("finaliser failed"));
}
KR_DEFINE_CONST_FUN_OBJ_1(fun_raise_value_obj, fun_raise_value);

// An object whose printing raises: carried by an exception, it makes the
// printing of that exception raise a second time.
void bad_print(const kr_print_t *print, kr_obj_t o, kr_print_kind_t kind) {
    (void)print;
    (void)o;
    (void)kind;
    kr_raise_RuntimeError(KR_ERROR_TEXT("print failed"));
}
KR_DEFINE_CONST_OBJ_TYPE(bad_print_type, KR_QSTR_x, 0, KR_SLOT(print, bad_print));
// A constant outside the heap, so a collection cannot free it while an exception refers to it.
const kr_obj_base_t bad_print_obj = {&bad_print_type};

kr_obj_t fun_raise_unprintable(kr_obj_t x) {
    (void)x;
    // The ValueError itself is sound; trouble starts when it is printed, since printing its
    // argument calls bad_print, which raises a RuntimeError.
    kr_raise_type_arg(&kr_type_ValueError, KR_OBJ_FROM_PTR(&bad_print_obj));
}
KR_DEFINE_CONST_FUN_OBJ_1(fun_raise_unprintable_obj, fun_raise_unprintable);

// The three calls cover a normal result, an exception from the callee and a callee that cannot be
// called. KR_OBJ_NULL marks failure and differs from None, so a caller can tell a failed call from
// one that returned None.
TEST_F(Runtime, ProtectedCallReturnsResultOrPrintsAndDrops) {
    testing::internal::CaptureStdout();
    kr_obj_t res = kr_call_function_1_protected(KR_OBJ_FROM_PTR(&fun_double_obj), KR_OBJ_NEW_SMALL_INT(21));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(res, KR_OBJ_NEW_SMALL_INT(42));
    EXPECT_EQ(out, "");

    testing::internal::CaptureStdout();
    res = kr_call_function_1_protected(KR_OBJ_FROM_PTR(&fun_raise_value_obj), kr_const_none);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(res, KR_OBJ_NULL);
    // Only a fragment is searched for, so the text printed around the message may vary.
    EXPECT_NE(out.find("finaliser failed"), std::string::npos) << out;

    // Not callable: the call machinery's TypeError is printed and dropped too.
    testing::internal::CaptureStdout();
    res = kr_call_function_1_protected(KR_OBJ_NEW_SMALL_INT(3), kr_const_none);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(res, KR_OBJ_NULL);
    EXPECT_NE(out.find("isn't callable"), std::string::npos) << out;
}

TEST_F(Runtime, ProtectedCallContainsAnExceptionRaisedWhilePrinting) {
    testing::internal::CaptureStdout();
    // Starts as a value other than null, so the final null proves that the protected call returned
    // and its result was stored.
    kr_obj_t res = kr_obj_t(1);
    // The outer catch is there to notice a leak: if the second exception got past the protected
    // call, exc would hold it and res would still be 1.
    kr_obj_t exc = catch_exc(
        [](void *r) {
            *(kr_obj_t *)r = kr_call_function_1_protected(KR_OBJ_FROM_PTR(&fun_raise_unprintable_obj), kr_const_none);
        },
        &res);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(exc, KR_OBJ_NULL);  // nothing left the protected call
    EXPECT_EQ(res, KR_OBJ_NULL);
}

// A finaliser whose exception cannot be printed: the collection still
// completes, with the heap unlocked, and nothing reaches the caller.
int g_del_calls;
kr_obj_t doomed_del(kr_obj_t self) {
    (void)self;
    g_del_calls++;
    // Taking a ready exception from the globals spares the finaliser from allocating one during
    // the collection.
    nlr_raise(kr_load_global(KR_QSTR_x));  // the unprintable exception made beforehand
}
KR_DEFINE_CONST_FUN_OBJ_1(doomed_del_obj, doomed_del);
// The finaliser is found by name through the type's locals dictionary, so this entry is what links
// the objects to doomed_del.
const kr_rom_map_elem_t doomed_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&doomed_del_obj)},
};
KR_DEFINE_CONST_DICT(doomed_locals_dict, doomed_locals_table);
KR_DEFINE_CONST_OBJ_TYPE(doomed_type, KR_QSTR_x, 0,
                         KR_SLOT(locals_dict, const_cast<kr_obj_dict_t *>(&doomed_locals_dict)));

// Must not be inlined: the object pointers then stay in a frame that has ended before the
// collection scans the stack. Inlined, they could linger in the caller's frame and keep objects
// alive.
__attribute__((noinline)) void make_doomed(int n) {
    for (int i = 0; i < n; i++) {
        // The result is dropped on purpose, leaving the object unreachable at once.
        kr_obj_malloc_with_finaliser(kr_obj_base_t, &doomed_type);
    }
}

TEST_F(Runtime, FinaliserExceptionThatFailsToPrintIsContained) {
    // Kept reachable through the globals, so the collection does not free it.
    kr_store_global(KR_QSTR_x, kr_obj_new_exception_arg1(&kr_type_ValueError, KR_OBJ_FROM_PTR(&bad_print_obj)));
    g_del_calls = 0;
    // Sixteen objects against a required minimum of eight finaliser calls leave room for some that
    // the scan keeps alive, while still proving that the sweep went on after the first failure.
    make_doomed(16);
    testing::internal::CaptureStdout();
    kr_obj_t exc = catch_exc([](void *) { gc_collect(); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(exc, KR_OBJ_NULL);
    // An exception that jumped out of the collection midway would have skipped the unlocking, and
    // later allocations would fail.
    EXPECT_FALSE(gc_is_locked());
    // The stack scan is conservative: a stray word may keep one or two alive.
    EXPECT_GE(g_del_calls, 8);
    // The heap works normally afterwards.
    EXPECT_NE(kr_obj_new_list(4, nullptr), KR_OBJ_NULL);
}

// --- argument-count check ---------------------------------------------------------------------

struct ArgCase {
    // n_kw counts keyword arguments apart from n_args, and min and max bound only the positional
    // ones: two keywords with no positional still miss 1 of 1.
    size_t n_args, n_kw, min, max;
    bool takes_kw;
    const char *error;  // null: accepted
};

// Refused keywords are reported before any wrong count. With min equal to max the message names
// that one number; otherwise too few gives the difference, as 2 - 1 = 1 missing, and too many
// gives the maximum. The bound 0xffff is a real limit: 65535 arguments pass and 65536 do not.
const ArgCase kArgCases[] = {
    {1, 0, 1, 1, false, nullptr},
    {0, 1, 1, 1, false, "function doesn't take keyword arguments"},
    {5, 1, 1, 1, false, "function doesn't take keyword arguments"},  // keywords tested first
    {0, 0, 1, 1, false, "function takes 1 positional arguments but 0 were given"},
    {5, 0, 4, 4, false, "function takes 4 positional arguments but 5 were given"},
    {1, 0, 2, 3, false, "function missing 1 required positional arguments"},
    {4, 0, 2, 3, false, "function expected at most 3 arguments, got 4"},
    {3, 0, 2, 3, false, nullptr},
    {0, 2, 1, 0xffff, true, "function missing 1 required positional arguments"},  // sorted(key=len)
    {1, 7, 1, 0xffff, true, nullptr},
    {65535, 0, 1, 0xffff, false, nullptr},
    {65536, 0, 1, 0xffff, false, "function expected at most 65535 arguments, got 65536"},
    {2, 0, 0, 1, false, "function expected at most 1 arguments, got 2"},  // list(1, 2)
};

TEST_F(Runtime, ArgCheckNumMessages) {
    for (const ArgCase &c : kArgCases) {
        SCOPED_TRACE(testing::Message() << c.n_args << "/" << c.n_kw << " against " << c.min << ".." << c.max);
        static const ArgCase *cur;
        // Assigned apart from the declaration, because a static is initialised only once and would
        // keep pointing at the first row.
        cur = &c;
        kr_obj_t exc = catch_exc(
            [](void *) { kr_arg_check_num(cur->n_args, cur->n_kw, cur->min, cur->max, cur->takes_kw); }, nullptr);
        if (c.error == nullptr) {
            // The check returns normally for accepted counts, so nothing is caught.
            EXPECT_EQ(exc, KR_OBJ_NULL);
        } else {
            ASSERT_NE(exc, KR_OBJ_NULL);
            EXPECT_EQ(type_of(exc), &kr_type_TypeError);
            EXPECT_EQ(message_of(exc), c.error);
        }
    }
}

// The word holds min from bit 17 up, max in bits 1 to 16 and the keyword flag in bit 0. For (1, 2,
// false) that is 0x20000 + 0x4 = 0x20004; for (2, 0xffff, false) it is 0x40000 + 0x1FFFE =
// 0x5FFFE.
TEST_F(Runtime, ArgCheckSignatureWordLayout) {
    EXPECT_EQ(KR_OBJ_FUN_MAKE_SIG(0, 0xffff, true), 0x1FFFFu);
    EXPECT_EQ(KR_OBJ_FUN_MAKE_SIG(2, 0xffff, false), 0x5FFFEu);
    EXPECT_EQ(KR_OBJ_FUN_MAKE_SIG(1, 2, false), 0x20004u);
    EXPECT_EQ(KR_OBJ_FUN_MAKE_SIG(4, 4, false), 0x80008u);
}

// --- native function calls allocate nothing --------------------------------------------------

kr_obj_t fun_add3(kr_obj_t a, kr_obj_t b, kr_obj_t c) {
    return KR_OBJ_NEW_SMALL_INT(KR_OBJ_SMALL_INT_VALUE(a) + KR_OBJ_SMALL_INT_VALUE(b) + KR_OBJ_SMALL_INT_VALUE(c));
}
KR_DEFINE_CONST_FUN_OBJ_3(fun_add3_obj, fun_add3);

kr_obj_t fun_count_kw(size_t n_args, const kr_obj_t *args, kr_map_t *kw) {
    (void)args;
    // Packs both counts into one number: 3 positional and 1 keyword argument give 3 * 100 + 1 =
    // 301.
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)(n_args * 100 + kw->used));
}
KR_DEFINE_CONST_FUN_OBJ_KW(fun_count_kw_obj, 1, fun_count_kw);

TEST_F(Runtime, CheckedBuiltinCallsAllocateNothing) {
    gc_info_t before, after;
    gc_info(&before);
    // Positional values come first, then each keyword as a name and a value. The first call reads
    // only the leading three, 1 + 2 + 3 = 6; the second reads all five, the last two being one
    // keyword pair.
    const kr_obj_t args[] = {KR_OBJ_NEW_SMALL_INT(1), KR_OBJ_NEW_SMALL_INT(2), KR_OBJ_NEW_SMALL_INT(3),
                             KR_OBJ_NEW_QSTR(KR_QSTR_x), KR_OBJ_NEW_SMALL_INT(9)};
    EXPECT_EQ(kr_call_function_n_kw(KR_OBJ_FROM_PTR(&fun_add3_obj), 3, 0, args), KR_OBJ_NEW_SMALL_INT(6));
    EXPECT_EQ(kr_call_function_n_kw(KR_OBJ_FROM_PTR(&fun_count_kw_obj), 3, 1, args), KR_OBJ_NEW_SMALL_INT(301));
    gc_info(&after);
    // Equal figures mean that even the keyword map handed to fun_count_kw took no heap memory.
    EXPECT_EQ(after.used, before.used);
    EXPECT_EQ(after.free, before.free);
}

}  // namespace
