// Slices and their resolution, the walking form of the sequence helpers,
// range (length, indexing, slicing, iteration, word-limit overflow) and the
// built-in iterators filter, map, zip, reversed and enumerate.
#include "seq_fixture.h"

#include <climits>

#include "py/objiterators.h"
#include "py/objrange.h"
#include "py/sequence.h"

namespace {

using namespace seq;

// Calls the runtime's slice, range and iterator code directly and checks the outcome in two ways:
// as printed text or values, and as the text of the exception raised. The slice tests come first
// because range subscription and sequence extraction build on the same start, stop and step
// triple. Expected values sit in tables of cases, and many of them lie at the limits of the small
// int or of the 32-bit word, where plain arithmetic would wrap. Several tests advance one iterator
// step by step, so the order of their checks matters.
class Sequences : public types::Env {};

// Stands for a slice field left out, so {N, N, I(-1)} in the tables below reads as [::-1].
kr_obj_t N = kr_const_none;

// Joins the three fields into one string, so that a failed comparison shows the whole triple and
// not just the field that differs.
std::string bound(const kr_bound_slice_t &b) {
    return std::to_string(b.start) + "," + std::to_string(b.stop) + "," + std::to_string(b.step);
}

// The two forms differ in the stop. With a negative step the walking form holds the last index
// that may be visited, one above the resolved stop: [::-2] on length 10 resolves to 9,-1,-2 and
// walks as 9,0,-2. An empty slice is also normalised there: 8,2,1 becomes 8,8,1, and 1,3,-1
// becomes 1,2,-1, a stop just past the start against the direction of travel.
TEST_F(Sequences, SliceResolvesAgainstALength) {
    struct Case {
        kr_obj_t start, stop, step;
        kr_int_t len;
        const char *resolved;  // kr_obj_slice_indices
        const char *walking;   // kr_seq_get_fast_slice_indexes
    } cases[] = {
        {I(-3), N, N, 10, "7,10,1", "7,10,1"},
        {N, N, I(-2), 10, "9,-1,-2", "9,0,-2"},
        {I(20), I(-20), I(-1), 10, "9,-1,-1", "9,0,-1"},
        {I(-20), I(20), N, 10, "0,10,1", "0,10,1"},
        {I(8), I(2), N, 10, "8,2,1", "8,8,1"},
        {N, N, I(-1), 0, "-1,-1,-1", "-1,0,-1"},
        {I(0), I(5), N, 0, "0,0,1", "0,0,1"},
        {I(1), I(3), I(-1), 5, "1,3,-1", "1,2,-1"},
        {N, N, I(-1), 5, "4,-1,-1", "4,0,-1"},
        // Bounds at the ends of the machine word neither wrap nor overflow.
        {I(KR_SMALL_INT_MIN), I(KR_SMALL_INT_MAX), N, INT32_MAX, "1073741823,1073741823,1", "1073741823,1073741823,1"},
        {I(KR_SMALL_INT_MIN), N, I(-1), 5, "-1,-1,-1", "-1,0,-1"},
        {I(-1), N, N, INT32_MAX, "2147483646,2147483647,1", "2147483646,2147483647,1"},
    };
    for (const Case &c : cases) {
        kr_obj_t s = kr_obj_new_slice(c.start, c.stop, c.step);
        SCOPED_TRACE(printed(s) + " len " + std::to_string(c.len));
        kr_bound_slice_t b;
        // Both calls write to the same b, so the resolved triple has to be compared before the
        // second call replaces it.
        kr_obj_slice_indices(s, c.len, &b);
        EXPECT_EQ(bound(b), c.resolved);
        bool fast = kr_seq_get_fast_slice_indexes((size_t)c.len, s, &b);
        EXPECT_EQ(bound(b), c.walking);
        // The return value tells the caller whether the items are contiguous. It depends on the
        // step alone, so an empty slice with step 1 still counts as fast.
        EXPECT_EQ(fast, b.step == 1);
    }
}

TEST_F(Sequences, SliceObjectsAndTheirErrors) {
    // A single argument is the stop, not the start, as with range.
    kr_obj_t s5 = call(T(&kr_type_slice), {I(5)});
    EXPECT_EQ(printed(s5), "slice(None, 5, None)");
    EXPECT_EQ(kr_load_attr(s5, KR_QSTR_stop), I(5));
    EXPECT_EQ(kr_load_attr(s5, KR_QSTR_step), N);
    // The method gives the resolved form, with a stop of -1 for a reversed slice. Passing that
    // tuple back as a slice would make -1 count from the end.
    EXPECT_EQ(printed(meth(kr_obj_new_slice(N, N, I(-1)), KR_QSTR_indices, {I(5)})), "(4, -1, -1)");
    EXPECT_EQ(kr_obj_is_true(s5), true);
    EXPECT_EQ(error_of([] { call(T(&kr_type_slice)); }), "TypeError: function missing 1 required positional arguments");
    EXPECT_EQ(error_of([] { call(T(&kr_type_slice), {I(1), I(2), I(3), I(4)}); }),
              "TypeError: function expected at most 3 arguments, got 4");
    EXPECT_EQ(error_of([&] { kr_unary_op(KR_UNARY_OP_HASH, s5); }), "TypeError: unsupported type for __hash__: 'slice'");
    EXPECT_EQ(error_of([&] { kr_store_attr(s5, KR_QSTR_start, I(1)); }), "AttributeError: can't set attribute 'start'");
    // The zero step is reported before the bounds are converted.
    kr_bound_slice_t b;
    EXPECT_EQ(error_of([&] { kr_obj_slice_indices(kr_obj_new_slice(S("a"), N, I(0)), 3, &b); }),
              "ValueError: slice step cannot be zero");
    // With the step left out there is no step error to come first, so the same bad start now
    // reaches the integer conversion.
    EXPECT_EQ(error_of([&] { kr_obj_slice_indices(kr_obj_new_slice(S("a"), N, N), 3, &b); }),
              "TypeError: can't convert str to int");
}

// The bounds handed to the extraction must be in the walking form, where a negative step includes
// the stop. For [3:1:-1] they are 3,2,-1, which takes the items at 3 and 2; for [1:3:-1] they are
// 1,2,-1, which takes nothing because the start is already below the stop.
TEST_F(Sequences, ExtractSliceWalksBothWays) {
    kr_obj_t items[5] = {I(0), I(1), I(2), I(3), I(4)};
    struct Case {
        kr_obj_t start, stop, step;
        const char *want;
    } cases[] = {
        {N, N, I(-2), "[4, 2, 0]"},
        {N, N, I(2), "[0, 2, 4]"},
        {I(3), I(1), I(-1), "[3, 2]"},
        {I(1), I(3), I(-1), "[]"},
        {N, I(-6), I(-1), "[4, 3, 2, 1, 0]"},
    };
    for (const Case &c : cases) {
        kr_bound_slice_t b;
        kr_seq_get_fast_slice_indexes(5, kr_obj_new_slice(c.start, c.stop, c.step), &b);
        EXPECT_EQ(printed(kr_seq_extract_slice(items, &b)), c.want);
    }
}

// Goes through the type's constructor, so the argument checks and conversions run; tests that need
// bounds beyond the small ints fill the struct themselves.
kr_obj_t range(std::initializer_list<kr_obj_t> args) { return call(T(&kr_type_range), args); }

// The length rounds up: range(0, 10, 3) holds 0, 3, 6 and 9. Going from 2147483647 by -2147483648
// gives 2147483647 and -1, and the next value would pass the stop, so the length is 2 although the
// distance between the bounds does not fit in a signed word.
TEST_F(Sequences, RangeLengthPrintAndIndexing) {
    struct Case {
        kr_int_t start, stop, step;
        const char *print;
        kr_int_t len;
    } cases[] = {
        {0, 10, 3, "range(0, 10, 3)", 4},
        {10, 0, -3, "range(10, 0, -3)", 4},
        {5, 10, -1, "range(5, 10, -1)", 0},
        {0, -3, 2, "range(0, -3, 2)", 0},
        {2, 5, 1, "range(2, 5)", 3},
        {INT32_MIN, INT32_MIN + 5, 1, "range(-2147483648, -2147483643)", 5},
        {INT32_MAX, INT32_MIN, INT32_MIN, "range(2147483647, -2147483648, -2147483648)", 2},
        {0, INT32_MAX, INT32_MAX, "range(0, 2147483647, 2147483647)", 1},
    };
    for (const Case &c : cases) {
        // Filling the object in place allows bounds over the full word and needs no allocation for
        // the range itself.
        kr_obj_range_t r = {{&kr_type_range}, c.start, c.stop, c.step};
        EXPECT_EQ(printed(KR_OBJ_FROM_PTR(&r)), c.print);
        EXPECT_EQ(range_len(&r), c.len) << c.print;
    }
    kr_obj_t r10 = range({I(10)});
    // The marker as third argument asks for a load; a real value there, as in the check with I(1)
    // below, asks for a store, which a range refuses.
    EXPECT_EQ(kr_obj_subscr(r10, I(-1), KR_OBJ_MARKER), I(9));
    EXPECT_EQ(error_of([&] { kr_obj_subscr(r10, I(10), KR_OBJ_MARKER); }), "IndexError: index out of range");
    EXPECT_EQ(error_of([&] { kr_obj_subscr(r10, kr_obj_new_float(1.0f), KR_OBJ_MARKER); }),
              "TypeError: range indices must be integers, not float");
    EXPECT_EQ(error_of([&] { kr_obj_subscr(r10, I(0), I(1)); }),
              "TypeError: 'range' object doesn't support item assignment");
    // A bool is accepted as an integer, while the float below is refused instead of being
    // truncated.
    EXPECT_EQ(printed(range({kr_const_true})), "range(0, 1)");
    EXPECT_FALSE(kr_obj_is_true(range({I(0)})));
    EXPECT_EQ(error_of([] { range({I(0), I(10), I(0)}); }), "ValueError: range step cannot be zero");
    EXPECT_EQ(error_of([] { range({kr_obj_new_float(1.5f)}); }), "TypeError: can't convert float to int");
    EXPECT_EQ(kr_load_attr(range({I(1), I(10), I(2)}), KR_QSTR_step), I(2));
}

// Slicing maps the resolved indices onto the range's values: start + index * step for both bounds,
// and the product of the steps. For range(0, 10, 2)[::-1] the indices 4,-1,-1 give 8, -2 and -2.
// Bounds are not normalised for an empty result, so [4:1] prints as range(8, 2, 2).
TEST_F(Sequences, RangeSlicesAreRanges) {
    kr_obj_t r = range({I(0), I(10), I(2)});
    struct Case {
        kr_obj_t start, stop, step;
        const char *print, *items;
    } cases[] = {
        {N, N, I(-1), "range(8, -2, -2)", "8 6 4 2 0"},
        {I(1), I(3), N, "range(2, 6, 2)", "2 4"},
        {I(4), I(1), N, "range(8, 2, 2)", ""},
    };
    for (const Case &c : cases) {
        kr_obj_t s = kr_obj_subscr(r, kr_obj_new_slice(c.start, c.stop, c.step), KR_OBJ_MARKER);
        EXPECT_EQ(printed(s), c.print);
        EXPECT_EQ(items_of(s), c.items);
    }
    EXPECT_EQ(items_of(range({I(3), I(0), I(-1)})), "3 2 1");
}

TEST_F(Sequences, RangeNearTheWordLimitsRefusesInsteadOfWrapping) {
    // len(range(-2**31, 2**31 - 1)) is 2**32 - 1: no machine word holds it.
    kr_obj_t wide = range({I(KR_SMALL_INT_MIN), I(KR_SMALL_INT_MAX)});
    kr_obj_range_t *w = KR_OBJ_TO_PTR(wide);
    // Small ints stop at 2**30 - 1, so the full-word bounds are written into the finished object.
    w->start = INT32_MIN;
    w->stop = INT32_MAX;
    EXPECT_EQ(error_of([&] { range_len(w); }), "OverflowError: small int overflow");
    EXPECT_EQ(error_of([&] { kr_obj_len(wide); }), "OverflowError: small int overflow");
    EXPECT_TRUE(kr_obj_is_true(wide));  // the truth value needs no length
    // A slice whose scaled bounds leave the word: range(0, 2**31-1, 2**30)[::-1]
    // would start at 2**31 - 2**30... and stop at -2**30; its step doubles is fine,
    // but scaling a step of -2**31 by -1 is not.
    kr_obj_range_t r = {{&kr_type_range}, 0, INT32_MAX, INT32_MIN / 2};
    r.step = -(1 << 30);
    r.start = INT32_MAX;
    r.stop = INT32_MIN;
    // By now r holds 2147483647, 1073741823, -1 and -1073741825. For [::-2] the new step is -2 *
    // -2**30 = 2**31, one more than the word can hold.
    EXPECT_EQ(error_of([&] { kr_obj_subscr(KR_OBJ_FROM_PTR(&r), kr_obj_new_slice(N, N, I(-2)), KR_OBJ_MARKER); }),
              "OverflowError: small int overflow");
    // Iteration ends after the last value even when the next one would wrap.
    kr_obj_iter_buf_t buf;
    kr_obj_t it = kr_obj_new_range_iterator(INT32_MAX - 1, INT32_MAX, 1 << 30, &buf);
    // This value is too large for a small int, so it is read back as an integer and not compared
    // as an object word.
    EXPECT_EQ(kr_obj_get_int(kr_iternext(it)), INT32_MAX - 1);
    EXPECT_EQ(kr_iternext(it), KR_OBJ_NULL);
    it = kr_obj_new_range_iterator(KR_SMALL_INT_MIN + 1, INT32_MIN, INT32_MIN, &buf);
    EXPECT_EQ(kr_iternext(it), I(KR_SMALL_INT_MIN + 1));
    EXPECT_EQ(kr_iternext(it), KR_OBJ_NULL);
    // A finished iterator must stay finished; a position that had wrapped past the stop could
    // start yielding again.
    EXPECT_EQ(kr_iternext(it), KR_OBJ_NULL);
}

// Reads the small int out of the word without a type check, so it may only be given small ints, as
// range({I(7)}) supplies.
kr_obj_t is_even(kr_obj_t x) { return kr_obj_new_bool(KR_OBJ_SMALL_INT_VALUE(x) % 2 == 0); }
KR_DEFINE_CONST_FUN_OBJ_1(is_even_obj, is_even);
kr_obj_t add2(kr_obj_t a, kr_obj_t b) { return kr_binary_op(KR_BINARY_OP_ADD, a, b); }
KR_DEFINE_CONST_FUN_OBJ_2(add2_obj, add2);

// Filtering with None keeps the items that are true, so 0, '', None and [] drop out. Errors come
// at different times: zip and reversed reject a bad argument when they are called, while map
// accepts an uncallable function and fails only on the first step.
TEST_F(Sequences, BuiltinIterators) {
    kr_obj_t mixed = list({I(0), I(1), S(""), S("a"), N, list({}), list({I(2)})});
    EXPECT_EQ(items_of(call(T(&kr_type_filter), {N, mixed})), "1 'a' [2]");
    EXPECT_EQ(items_of(call(T(&kr_type_filter), {T(&is_even_obj), range({I(7)})})), "0 2 4 6");
    // map ends with its shortest iterable; the 3 it took is lost.
    EXPECT_EQ(items_of(call(T(&kr_type_map), {T(&add2_obj), list({I(1), I(2), I(3)}), list({I(10), I(20)})})), "11 22");
    // With no iterables there is nothing to end the loop, so zip has to be empty from the start
    // instead of yielding empty tuples for ever.
    EXPECT_EQ(items_of(call(T(&kr_type_zip))), "");
    EXPECT_EQ(items_of(call(T(&kr_type_zip), {list({I(1), I(2), I(3)}), S("ab")})), "(1, 'a') (2, 'b')");
    EXPECT_EQ(items_of(call(T(&kr_type_reversed), {list({I(1), I(2), I(3)})})), "3 2 1");
    EXPECT_EQ(items_of(call(T(&kr_type_reversed), {list({})})), "");
    kr_obj_t m = call(T(&kr_type_map), {N, list({I(1)})});
    EXPECT_EQ(error_of([&] { kr_iternext(m); }), "TypeError: 'NoneType' object isn't callable");
    EXPECT_EQ(kr_getiter(m, nullptr), m);
    EXPECT_EQ(printed(m), "<map>");
    EXPECT_EQ(error_of([] { call(T(&kr_type_filter), {N}); }),
              "TypeError: function takes 2 positional arguments but 1 were given");
    EXPECT_EQ(error_of([] { call(T(&kr_type_zip), {I(1)}); }), "TypeError: 'int' object isn't iterable");
    // reversed works by length and subscription, not by iteration, hence the complaint about
    // len().
    EXPECT_EQ(error_of([] { call(T(&kr_type_reversed), {I(1)}); }), "TypeError: object of type 'int' has no len()");
    kr_obj_t kw[2] = {S("a"), I(1)};
    EXPECT_EQ(error_of([&] { kr_call_function_n_kw(T(&kr_type_zip), 0, 1, kw); }),
              "TypeError: function doesn't take keyword arguments");
}

TEST_F(Sequences, ReversedOverAShrunkListRaisesTheListsError) {
    kr_obj_t l = list({I(1), I(2), I(3)});
    kr_obj_t r = call(T(&kr_type_reversed), {l});
    EXPECT_EQ(kr_iternext(r), I(3));
    // The iterator's next index is 1, which the shortened list no longer has; index 0 is still
    // valid.
    kr_obj_list_set_len(l, 1);
    EXPECT_EQ(error_of([&] { kr_iternext(r); }), "IndexError: index out of range");
    EXPECT_EQ(kr_iternext(r), I(1));  // the counter moved on before the failed subscription
}

TEST_F(Sequences, Enumerate) {
    kr_obj_t e = call(T(&kr_type_enumerate), {S("ab")});
    EXPECT_EQ(items_of(e), "(0, 'a') (1, 'b')");
    // items_of has used the iterator up, so a further step must report the end again.
    EXPECT_EQ(kr_iternext(e), KR_OBJ_NULL);
    EXPECT_EQ(items_of(call(T(&kr_type_enumerate), {list({S("x")}), kr_const_true})), "(1, 'x')");
    // Keyword arguments are passed as a flat array of name and value pairs, so four entries go
    // with a count of 2.
    kr_obj_t kw[4] = {KR_OBJ_NEW_QSTR(KR_QSTR_iterable), list({S("x"), S("y")}), KR_OBJ_NEW_QSTR(KR_QSTR_start),
                      I(-2)};
    EXPECT_EQ(items_of(kr_call_function_n_kw(T(&kr_type_enumerate), 0, 2, kw)), "(-2, 'x') (-1, 'y')");
    EXPECT_EQ(printed(call(T(&kr_type_enumerate), {list({})})), "<enumerate>");
    EXPECT_EQ(error_of([] { call(T(&kr_type_enumerate)); }), "TypeError: 'iterable' argument required");
    EXPECT_EQ(error_of([] { call(T(&kr_type_enumerate), {list({}), I(1), I(2)}); }),
              "TypeError: extra positional arguments given");
    EXPECT_EQ(error_of([] { call(T(&kr_type_enumerate), {list({}), kr_obj_new_float(1.5f)}); }),
              "TypeError: can't convert float to int");
    // The count stops at the largest word instead of wrapping to a negative one.
    kr_obj_t big = call(T(&kr_type_enumerate), {list({S("a")}), I(0)});
    ((kr_int_t *)KR_OBJ_TO_PTR(big))[3] = INT32_MAX;  // cur, behind base and iter
    // The step fails although 'a' is still waiting, because the count after it would not fit in
    // the word.
    EXPECT_EQ(error_of([&] { kr_iternext(big); }), "OverflowError: small int overflow");
}

}  // namespace
