// Operator dispatch: small-int fast paths and promotion at the edges of the
// small-int range, floor division and modulo signs, the retry order of
// in-place and reflected operators, membership by iteration, hashing, and
// the TypeError texts of unsupported operators.
#include <vector>

#include "objects_test_env.h"
#include "py/objint.h"
#include "py/objtuple.h"

using namespace objtest;

namespace {

// Sends operators through kr_binary_op and kr_unary_op and checks either the returned object word
// or the type and text of the raised exception. One table of integer cases feeds two tests, split
// by whether the expected value still fits a small int, so the big-int half can be skipped alone.
// A logging type then shows which operator codes the dispatcher tries and in what operand order.
// Its calls go to a global list, which has to be cleared before the call under inspection.
class Ops : public Run {};

// Small ints here run from -P30 to P30 - 1, so P30 itself is the first positive value that needs a
// big int. The long long type keeps products such as P30 * P30 = 2^60 from overflowing in the
// table.
constexpr long long P30 = 1LL << 30;

// --- small-int fast paths and promotion ---------------------------------------------------------

struct FastCase {
    kr_binary_op_t op;
    // The operands must lie in the small-int range, because apply() wraps them without a check.
    // Only expect may lie outside it, and it still has to fit a long long.
    long long a, b, expect;
};
// Division rounds toward negative infinity and the remainder takes the divisor's sign: -7 // 2 is
// -4, and -7 % 2 is -7 - (-4 * 2) = 1. The largest results are close to the long long limit: 3 <<
// 61 and 3 ** 39 fit, 3 ** 40 would not.
const FastCase fast_cases[] = {
        {KR_BINARY_OP_ADD, P30 - 1, 1, P30},
        {KR_BINARY_OP_INPLACE_ADD, P30 - 2, 1, P30 - 1},
        {KR_BINARY_OP_SUBTRACT, -P30, 1, -P30 - 1},
        {KR_BINARY_OP_LSHIFT, 1, 29, 1LL << 29},
        {KR_BINARY_OP_LSHIFT, 1, 30, P30},
        {KR_BINARY_OP_LSHIFT, 1, 31, 1LL << 31},
        {KR_BINARY_OP_LSHIFT, 1, 40, 1LL << 40},
        {KR_BINARY_OP_LSHIFT, -1, 30, -P30},
        {KR_BINARY_OP_LSHIFT, -1, 31, -(1LL << 31)},
        {KR_BINARY_OP_INPLACE_LSHIFT, 3, 61, 3LL << 61},
        {KR_BINARY_OP_RSHIFT, 5, 100, 0},
        {KR_BINARY_OP_RSHIFT, -5, 100, -1},
        {KR_BINARY_OP_RSHIFT, -P30, 3, -P30 / 8},
        {KR_BINARY_OP_MULTIPLY, 1 << 20, 1 << 10, P30},
        {KR_BINARY_OP_MULTIPLY, 1 << 20, 1 << 20, 1LL << 40},
        {KR_BINARY_OP_MULTIPLY, -P30, -P30, P30 * P30},
        {KR_BINARY_OP_MULTIPLY, -(1 << 15), 1 << 15, -P30},
        {KR_BINARY_OP_FLOOR_DIVIDE, 7, -2, -4},
        {KR_BINARY_OP_FLOOR_DIVIDE, -7, 2, -4},
        {KR_BINARY_OP_FLOOR_DIVIDE, -P30, -1, P30},
        {KR_BINARY_OP_MODULO, 7, -2, -1},
        {KR_BINARY_OP_MODULO, -7, 2, 1},
        {KR_BINARY_OP_INPLACE_MODULO, -7, -2, -1},
        {KR_BINARY_OP_POWER, 2, 10, 1024},
        {KR_BINARY_OP_POWER, 0, 0, 1},
        {KR_BINARY_OP_POWER, -2, 31, -(1LL << 31)},
        {KR_BINARY_OP_POWER, 2, 62, 1LL << 62},
        {KR_BINARY_OP_POWER, 3, 39, 4052555153018976267LL},
        {KR_BINARY_OP_OR, -P30, 5, -P30 | 5},
        {KR_BINARY_OP_XOR, -1, P30 - 1, -P30},
        {KR_BINARY_OP_AND, -1, 12, 12},
};
// The range is lopsided: -P30 fits and P30 does not. Each table row is run by exactly one of the
// two tests below according to this answer, so a new row needs no other registration.
bool fits_small(long long v) { return v >= -P30 && v < P30; }
// Both operands go in as small ints, so a big int can come only from the result.
kr_obj_t apply(const FastCase &c) {
    return kr_binary_op(c.op, KR_OBJ_NEW_SMALL_INT((kr_int_t)c.a), KR_OBJ_NEW_SMALL_INT((kr_int_t)c.b));
}

TEST_F(Ops, SmallIntResults) {
    for (const FastCase &c : fast_cases) {
        if (!fits_small(c.expect)) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "op " << (int)c.op << " a " << c.a << " b " << c.b);
        kr_obj_t r = apply(c);
        // The value macro below is meaningful only for a small-int word, so a wrong kind of result
        // has to stop the test here.
        ASSERT_TRUE(kr_obj_is_small_int(r));
        EXPECT_EQ(KR_OBJ_SMALL_INT_VALUE(r), c.expect);
    }
}

TEST_F(Ops, PromotionToBigInts) {
    // Everything after this line expects at least one int beyond the small range, which a build
    // without big ints cannot produce.
    SKIP_WITHOUT_BIG_INTS();
    for (const FastCase &c : fast_cases) {
        if (fits_small(c.expect)) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "op " << (int)c.op << " a " << c.a << " b " << c.b);
        kr_obj_t r = apply(c);
        EXPECT_TRUE(kr_obj_is_exact_type(r, &kr_type_int));
        // Compared by value, because two int objects with the same value need not be the same
        // word.
        EXPECT_TRUE(kr_obj_equal(r, kr_obj_new_int_from_ll(c.expect)));
    }
    // The minimum has no positive counterpart among small ints: negating -2^30, or taking its
    // absolute value, gives 2^30, one past the maximum.
    kr_obj_t min = KR_OBJ_NEW_SMALL_INT(KR_SMALL_INT_MIN);
    for (kr_unary_op_t op : {KR_UNARY_OP_NEGATIVE, KR_UNARY_OP_ABS}) {
        kr_obj_t r = kr_unary_op(op, min);
        EXPECT_TRUE(kr_obj_is_exact_type(r, &kr_type_int));
        EXPECT_TRUE(kr_obj_equal(r, kr_obj_new_int_from_ll(P30)));
    }
    // The quotient -2^30 / -1 = 2^30 is promoted while the remainder 0 stays small. That is why
    // the first item is compared by value and the second directly by word.
    kr_obj_t t = kr_binary_op(KR_BINARY_OP_DIVMOD, min, KR_OBJ_NEW_SMALL_INT(-1));
    size_t len;
    kr_obj_t *items;
    kr_obj_get_array(t, &len, &items);
    ASSERT_EQ(len, 2u);
    EXPECT_TRUE(kr_obj_equal(items[0], kr_obj_new_int_from_ll(P30)));
    EXPECT_EQ(items[1], KR_OBJ_NEW_SMALL_INT(0));
}

TEST_F(Ops, UnaryEdgesOfTheRange) {
    kr_obj_t min = KR_OBJ_NEW_SMALL_INT(KR_SMALL_INT_MIN);
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_NEGATIVE, KR_OBJ_NEW_SMALL_INT(KR_SMALL_INT_MAX)),
              KR_OBJ_NEW_SMALL_INT(-KR_SMALL_INT_MAX));
    // Inversion is -x - 1, so the minimum -2^30 maps to 2^30 - 1, the maximum, and needs no
    // promotion, unlike negation.
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_INVERT, min), KR_OBJ_NEW_SMALL_INT(KR_SMALL_INT_MAX));
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_ABS, KR_OBJ_NEW_SMALL_INT(-3)), KR_OBJ_NEW_SMALL_INT(3));
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_BOOL, KR_OBJ_NEW_SMALL_INT(0)), kr_const_false);
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_NOT, KR_OBJ_NEW_SMALL_INT(0)), kr_const_true);
    // A null result means the type declines the request; no exception is raised.
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_FLOAT_MAYBE, KR_OBJ_NEW_SMALL_INT(1)), KR_OBJ_NULL);
}

TEST_F(Ops, ComparisonsDivisionAndDivmod) {
    kr_obj_t a = KR_OBJ_NEW_SMALL_INT(-3), b = KR_OBJ_NEW_SMALL_INT(2);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_LESS, a, b), kr_const_true);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_MORE_EQUAL, a, b), kr_const_false);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_EQUAL, b, KR_OBJ_NEW_SMALL_INT(2)), kr_const_true);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_NOT_EQUAL, a, b), kr_const_true);

    // True division of two ints yields a float. 3.5, like the other fractions in this test, is
    // exact in binary, so plain equality is enough.
    kr_obj_t q = kr_binary_op(KR_BINARY_OP_TRUE_DIVIDE, KR_OBJ_NEW_SMALL_INT(7), b);
    ASSERT_TRUE(kr_obj_is_float(q));
    EXPECT_EQ(kr_obj_float_get(q), 3.5f);
    // A negative exponent leaves the integers: 2 ** -1 is the float 0.5.
    kr_obj_t p = kr_binary_op(KR_BINARY_OP_POWER, b, KR_OBJ_NEW_SMALL_INT(-1));
    ASSERT_TRUE(kr_obj_is_float(p));
    EXPECT_EQ(kr_obj_float_get(p), 0.5f);

    // A small int meets a float or a complex in that type's arithmetic.
    kr_obj_t f = kr_binary_op(KR_BINARY_OP_SUBTRACT, b, kr_obj_new_float(0.25f));
    ASSERT_TRUE(kr_obj_is_float(f));
    EXPECT_EQ(kr_obj_float_get(f), 1.75f);
    kr_obj_t c = kr_binary_op(KR_BINARY_OP_ADD, b, kr_obj_new_complex(0.5f, 3.0f));
    kr_float_t re, im;
    kr_obj_get_complex(c, &re, &im);
    EXPECT_EQ(re, 2.5f);
    EXPECT_EQ(im, 3.0f);

    // Each row satisfies a == q * b + r with r taking the sign of b. For 7 and -2 that is -4 * -2
    // + -1 = 7, where truncating division would have given -3 and 1.
    struct Case {
        kr_int_t a, b;
        kr_int_t q, r;
    } cases[] = {{7, -2, -4, -1}, {-7, 2, -4, 1}, {7, 2, 3, 1}, {-7, -2, 3, -1}};
    for (const Case &c : cases) {
        kr_obj_t t = kr_binary_op(KR_BINARY_OP_DIVMOD, KR_OBJ_NEW_SMALL_INT(c.a), KR_OBJ_NEW_SMALL_INT(c.b));
        size_t len;
        kr_obj_t *items;
        kr_obj_get_array(t, &len, &items);
        ASSERT_EQ(len, 2u);
        EXPECT_EQ(items[0], KR_OBJ_NEW_SMALL_INT(c.q));
        EXPECT_EQ(items[1], KR_OBJ_NEW_SMALL_INT(c.r));
    }
}

TEST_F(Ops, ArithmeticErrors) {
    kr_obj_t zero = KR_OBJ_NEW_SMALL_INT(0), one = KR_OBJ_NEW_SMALL_INT(1), neg = KR_OBJ_NEW_SMALL_INT(-1);
    // The left operand is 1 in every row, so b alone makes the operation fail. The in-place codes
    // must give the same text as the plain operators.
    struct Case {
        kr_binary_op_t op;
        kr_obj_t b;
        const kr_obj_type_t *type;
        const char *msg;
    } cases[] = {
        {KR_BINARY_OP_FLOOR_DIVIDE, zero, &kr_type_ZeroDivisionError, "division by zero"},
        {KR_BINARY_OP_TRUE_DIVIDE, zero, &kr_type_ZeroDivisionError, "division by zero"},
        {KR_BINARY_OP_INPLACE_MODULO, zero, &kr_type_ZeroDivisionError, "division by zero"},
        {KR_BINARY_OP_DIVMOD, zero, &kr_type_ZeroDivisionError, "division by zero"},
        {KR_BINARY_OP_LSHIFT, neg, &kr_type_ValueError, "negative shift count"},
        {KR_BINARY_OP_INPLACE_RSHIFT, neg, &kr_type_ValueError, "negative shift count"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((int)c.op);
        Raised r = raised_by([&] { kr_binary_op(c.op, one, c.b); });
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.msg, c.msg);
    }
}

// --- retries: in-place, plain, reflected -----------------------------------------------------------
// A type that logs every binary_op call and answers only the code it is given.
struct TOp {
    // Has to stay the first member: a pointer to the whole struct is used as an object word, and
    // the type is read from its start.
    kr_obj_base_t base;
    // The tests put KR_BINARY_OP_DIVMOD here to make an object decline everything, as they never
    // apply divmod to one.
    kr_binary_op_t answers;
    kr_obj_t answer;
};
struct Call {
    kr_binary_op_t op;
    kr_obj_t lhs, rhs;
    // Operands compare as words, so a logged call equals an expected one only if it got the very
    // same objects in the same order.
    bool operator==(const Call &) const = default;
};
// Global because the slot function receives nothing but the operator and its operands. It is not
// emptied between tests.
std::vector<Call> g_calls;
// Logs before deciding, so declined calls show up too. The object being asked is taken from lhs,
// which holds for reflected and CONTAINS calls as well, since the dispatcher swaps the operands
// for those.
kr_obj_t top_binary_op(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    g_calls.push_back({op, lhs, rhs});
    TOp *self = KR_OBJ_TO_PTR(lhs);
    return op == self->answers ? self->answer : KR_OBJ_NULL;
}
// binary_op is the only slot. Later tests depend on the missing ones: without iteration a declined
// membership test ends in a TypeError, and without unary_op the hash comes from the object word.
KR_DEFINE_CONST_OBJ_TYPE(t_op_type, KR_QSTR_top, 0, KR_SLOT(binary_op, top_binary_op));

TEST_F(Ops, InPlaceFallsBackToPlainThenReflected) {
    kr_obj_t result = KR_OBJ_NEW_SMALL_INT(123);
    // left declines all that it is asked here and right answers only the reflected subtraction, so
    // the dispatcher is forced through its whole chain.
    TOp left{{&t_op_type}, KR_BINARY_OP_DIVMOD, KR_OBJ_NULL};
    TOp right{{&t_op_type}, KR_BINARY_OP_REVERSE_SUBTRACT, result};
    kr_obj_t l = KR_OBJ_FROM_PTR(&left), r = KR_OBJ_FROM_PTR(&right);
    g_calls.clear();
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_INPLACE_SUBTRACT, l, r), result);
    // Three calls in this order: in-place on the left, plain on the left, then reflected with r as
    // the receiver and l as its argument.
    EXPECT_EQ(g_calls, (std::vector<Call>{{KR_BINARY_OP_INPLACE_SUBTRACT, l, r},
                                          {KR_BINARY_OP_SUBTRACT, l, r},
                                          {KR_BINARY_OP_REVERSE_SUBTRACT, r, l}}));

    // The in-place answer is taken when given, and nothing else is asked.
    left.answers = KR_BINARY_OP_INPLACE_SUBTRACT;
    left.answer = l;
    g_calls.clear();
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_INPLACE_SUBTRACT, l, r), l);
    EXPECT_EQ(g_calls.size(), 1u);

    // A small int on the left declines, so the right operand is asked reflected.
    g_calls.clear();
    // right still holds result as its answer; only the code it reacts to changes.
    right.answers = KR_BINARY_OP_REVERSE_ADD;
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_ADD, KR_OBJ_NEW_SMALL_INT(1), r), result);
    ASSERT_FALSE(g_calls.empty());
    // Only the last call is pinned down, not how many came before it.
    EXPECT_EQ(g_calls.back(), (Call{KR_BINARY_OP_REVERSE_ADD, r, KR_OBJ_NEW_SMALL_INT(1)}));
}

TEST_F(Ops, MembershipAsksContainerThenIterates) {
    kr_obj_t items[3] = {KR_OBJ_NEW_SMALL_INT(1), str_obj("x"), kr_obj_new_float(2.0f)};
    kr_obj_t tuple = kr_obj_new_tuple(3, items);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, str_obj("x"), tuple), kr_const_true);
    // Iteration compares by equality, not identity or type: the int 2 is found through the float
    // 2.0.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, KR_OBJ_NEW_SMALL_INT(2), tuple), kr_const_true);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, KR_OBJ_NEW_SMALL_INT(3), tuple), kr_const_false);

    // A container whose type answers CONTAINS is asked with itself first.
    TOp box{{&t_op_type}, KR_BINARY_OP_CONTAINS, kr_const_true};
    kr_obj_t b = KR_OBJ_FROM_PTR(&box);
    g_calls.clear();
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, KR_OBJ_NEW_SMALL_INT(5), b), kr_const_true);
    // IN has the item on the left, but CONTAINS is sent with the container on the left. A single
    // entry proves that its answer ended the search.
    EXPECT_EQ(g_calls, (std::vector<Call>{{KR_BINARY_OP_CONTAINS, b, KR_OBJ_NEW_SMALL_INT(5)}}));

    // Declined and not iterable: the iteration's TypeError.
    box.answers = KR_BINARY_OP_DIVMOD;
    Raised r = raised_by([&] { kr_binary_op(KR_BINARY_OP_IN, KR_OBJ_NEW_SMALL_INT(5), b); });
    EXPECT_EQ(r.type, &kr_type_TypeError);
    EXPECT_EQ(r.msg, "'top' object isn't iterable");
}

TEST_F(Ops, HashOfStrMatchesInternedHashAndIdentityHash) {
    kr_obj_t interned = KR_OBJ_NEW_QSTR(KR_QSTR___init__);
    kr_obj_t heap = str_obj("__init__");
    // Makes sure the second string really is a heap object; if it were interned, both hash checks
    // would exercise the same path.
    ASSERT_TRUE(kr_obj_is_obj(heap));
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_HASH, interned), KR_OBJ_NEW_SMALL_INT(95));
    // Equal strings must hash alike however they are stored, or a dict lookup with one form would
    // miss a key stored under the other.
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_HASH, heap), KR_OBJ_NEW_SMALL_INT(95));
    // Without a unary_op slot an object hashes by its word.
    TOp o{{&t_op_type}, KR_BINARY_OP_DIVMOD, KR_OBJ_NULL};
    kr_obj_t ow = KR_OBJ_FROM_PTR(&o);
    // The expected result is the word shifted up by one with the low bit set, for example 0x1000
    // gives 0x2001.
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_HASH, ow), (ow << 1) | 1);
}

// --- TypeError texts ------------------------------------------------------------------------------

TEST_F(Ops, UnsupportedOperatorMessages) {
    kr_obj_t none = kr_const_none, one = KR_OBJ_NEW_SMALL_INT(1);
    kr_obj_t exc = kr_obj_new_exception(&kr_type_ValueError);
    // KeyError is a valid candidate that does not match a ValueError, so the search moves on to
    // the int and fails there. The message therefore names 'int', not 'tuple'.
    kr_obj_t bad_tuple_items[2] = {KR_OBJ_FROM_PTR(&kr_type_KeyError), one};
    kr_obj_t bad_tuple = kr_obj_new_tuple(2, bad_tuple_items);
    struct Case {
        kr_binary_op_t op;
        kr_obj_t lhs, rhs;
        // In-place addition is reported as __add__, the plain operator it falls back to. IN and
        // EXCEPTION_MATCH have no method name to print, which leaves the gap before the colon.
        const char *msg;
    } cases[] = {
        {KR_BINARY_OP_ADD, none, one, "unsupported types for __add__: 'NoneType', 'int'"},
        {KR_BINARY_OP_ADD, one, none, "unsupported types for __add__: 'int', 'NoneType'"},
        {KR_BINARY_OP_INPLACE_ADD, none, none, "unsupported types for __add__: 'NoneType', 'NoneType'"},
        {KR_BINARY_OP_MAT_MULTIPLY, one, one, "unsupported types for __matmul__: 'int', 'int'"},
        {KR_BINARY_OP_LESS, none, one, "unsupported types for __lt__: 'NoneType', 'int'"},
        {KR_BINARY_OP_IN, one, one, "unsupported types for : 'int', 'int'"},
        {KR_BINARY_OP_EXCEPTION_MATCH, exc, one, "unsupported types for : 'ValueError', 'int'"},
        {KR_BINARY_OP_EXCEPTION_MATCH, exc, bad_tuple, "unsupported types for : 'ValueError', 'int'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg);
        Raised r = raised_by([&] { kr_binary_op(c.op, c.lhs, c.rhs); });
        EXPECT_EQ(r.type, &kr_type_TypeError);
        EXPECT_EQ(r.msg, c.msg);
    }
    Raised r = raised_by([&] { kr_unary_op(KR_UNARY_OP_NEGATIVE, none); });
    EXPECT_EQ(r.type, &kr_type_TypeError);
    EXPECT_EQ(r.msg, "unsupported type for __neg__: 'NoneType'");
    r = raised_by([&] { kr_unary_op(KR_UNARY_OP_LEN, one); });
    EXPECT_EQ(r.msg, "unsupported type for __len__: 'int'");
}

TEST_F(Ops, ExceptionMatch) {
    kr_obj_t exc = kr_obj_new_exception(&kr_type_KeyError);
    kr_obj_t lookup = KR_OBJ_FROM_PTR(&kr_type_LookupError);
    kr_obj_t value = KR_OBJ_FROM_PTR(&kr_type_ValueError);
    // Matching accepts base classes: a KeyError is a LookupError.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_EXCEPTION_MATCH, exc, lookup), kr_const_true);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_EXCEPTION_MATCH, exc, value), kr_const_false);
    kr_obj_t pair[2] = {value, lookup};
    // The first entry does not match and the second does, so one match anywhere in the tuple is
    // enough.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_EXCEPTION_MATCH, exc, kr_obj_new_tuple(2, pair)), kr_const_true);
    // An empty tuple matches nothing and is not an error.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_EXCEPTION_MATCH, exc, kr_obj_new_tuple(0, nullptr)), kr_const_false);
}

// The tables are indexed by operator code, and 0 marks an operator without a special method.
// In-place addition has a name while in-place multiplication has none, so callers must handle 0.
TEST_F(Ops, MethodNameTables) {
    EXPECT_EQ(kr_binary_op_method_name[KR_BINARY_OP_INPLACE_ADD], KR_QSTR___iadd__);
    EXPECT_EQ(kr_binary_op_method_name[KR_BINARY_OP_INPLACE_MULTIPLY], 0);
    EXPECT_EQ(kr_binary_op_method_name[KR_BINARY_OP_REVERSE_POWER], KR_QSTR___rpow__);
    EXPECT_EQ(kr_binary_op_method_name[KR_BINARY_OP_CONTAINS], KR_QSTR___contains__);
    EXPECT_EQ(kr_unary_op_method_name[KR_UNARY_OP_COMPLEX_MAYBE], KR_QSTR___complex__);
    EXPECT_EQ(kr_unary_op_method_name[KR_UNARY_OP_NOT], 0);
}

} // namespace
