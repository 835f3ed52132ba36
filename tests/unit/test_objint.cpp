// int and float: small-int constructors and their overflow, the integer text
// formatter, the int slot's hand-overs (bool, float, sequence repetition), and
// the float engine (printing, hashing, floor division and modulo signs, powers).
#include "types_fixture.h"
#include "py/objlist.h"

#include <climits>
#include <cmath>

namespace {

class Int : public types::Env {};

using types::printed;

kr_obj_t I(kr_int_t v) { return KR_OBJ_NEW_SMALL_INT(v); }
kr_obj_t F(kr_float_t v) { return kr_obj_new_float(v); }

void new_int_from_ll(void *p) { kr_obj_new_int_from_ll(*(long long *)p); }

TEST_F(Int, ConstructorsStaySmallOrRaise) {
    EXPECT_EQ(kr_obj_new_int(KR_SMALL_INT_MAX), I(KR_SMALL_INT_MAX));
    EXPECT_EQ(kr_obj_new_int(KR_SMALL_INT_MIN), I(KR_SMALL_INT_MIN));
    EXPECT_EQ(kr_obj_new_int_from_uint(0x3fffffffu), I(0x3fffffff));
    EXPECT_EQ(kr_obj_int_get_checked(I(-7)), -7);
    EXPECT_EQ(kr_obj_int_sign(I(-7)), -1);
    EXPECT_EQ(kr_obj_int_sign(I(0)), 0);
    // Beyond the small range there is no integer object yet: OverflowError.
    for (long long v : {1LL << 30, -(1LL << 30) - 1, 1LL << 40}) {
        kr_obj_t exc = rt::catch_exc(new_int_from_ll, &v);
        EXPECT_EQ(rt::type_of(exc), &kr_type_OverflowError) << v;
        EXPECT_EQ(rt::message_of(exc), "small int overflow");
    }
}

void binary(void *p) {
    kr_obj_t *a = (kr_obj_t *)p;
    a[2] = kr_binary_op((kr_binary_op_t)KR_OBJ_SMALL_INT_VALUE(a[3]), a[0], a[1]);
}

TEST_F(Int, ResultsBeyondTheMachineWord) {
    // The dispatcher hands results it cannot hold in a word to the int slot:
    // exact when they are small ints again, OverflowError otherwise.
    struct Case {
        kr_binary_op_t op;
        kr_int_t a, b;
        long long want;  // LLONG_MIN: OverflowError
    } cases[] = {
        {KR_BINARY_OP_ADD, KR_SMALL_INT_MAX, 1, LLONG_MIN},
        {KR_BINARY_OP_MULTIPLY, 100000, 100000, LLONG_MIN},
        {KR_BINARY_OP_MULTIPLY, 65536, -16384, -(1LL << 30)},
        {KR_BINARY_OP_LSHIFT, -1, 30, -(1LL << 30)},
        {KR_BINARY_OP_LSHIFT, 1, 30, LLONG_MIN},
        {KR_BINARY_OP_LSHIFT, 0, 100, 0},
        {KR_BINARY_OP_POWER, 2, 29, 1LL << 29},
        {KR_BINARY_OP_POWER, 2, 30, LLONG_MIN},
        {KR_BINARY_OP_POWER, -2, 30, LLONG_MIN},
        {KR_BINARY_OP_POWER, -1, 1001, -1},
        {KR_BINARY_OP_POWER, 0, 0, 1},
        {KR_BINARY_OP_FLOOR_DIVIDE, KR_SMALL_INT_MIN, -1, LLONG_MIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " op" + std::to_string(c.op) + " " + std::to_string(c.b));
        kr_obj_t a[4] = {I(c.a), I(c.b), KR_OBJ_NULL, I(c.op)};
        kr_obj_t exc = rt::catch_exc(binary, a);
        if (c.want == LLONG_MIN) {
            EXPECT_EQ(rt::type_of(exc), &kr_type_OverflowError);
            EXPECT_EQ(rt::message_of(exc), "small int overflow");
        } else {
            ASSERT_EQ(exc, KR_OBJ_NULL);
            EXPECT_EQ(a[2], I((kr_int_t)c.want));
        }
        // The slot itself gives the same answers for the pair.
        kr_obj_t b[4] = {I(c.a), I(c.b), KR_OBJ_NULL, I(c.op)};
        kr_obj_t exc2 = rt::catch_exc([](void *p) {
            kr_obj_t *x = (kr_obj_t *)p;
            x[2] = kr_obj_int_binary_op((kr_binary_op_t)KR_OBJ_SMALL_INT_VALUE(x[3]), x[0], x[1]);
        }, b);
        EXPECT_EQ(exc2 == KR_OBJ_NULL, exc == KR_OBJ_NULL);
        if (exc == KR_OBJ_NULL) {
            EXPECT_EQ(b[2], a[2]);
        }
    }
}

TEST_F(Int, Formatted) {
    struct Case {
        kr_int_t v;
        int base;
        const char *prefix;
        char base_char, comma;
        const char *want;
    } cases[] = {
        {0, 10, nullptr, 'a', 0, "0"},
        {-1073741824, 10, nullptr, 'a', ',', "-1,073,741,824"},
        {1073741823, 10, nullptr, 'a', 0, "1073741823"},
        {255, 16, "0x", 'a', 0, "0xff"},
        {-255, 16, "0X", 'A', 0, "-0XFF"},
        {0x12345, 16, nullptr, 'a', '_', "1_2345"},
        {5, 2, "0b", 'a', 0, "0b101"},
        {-1073741824, 2, nullptr, 'a', '_', "-100_0000_0000_0000_0000_0000_0000_0000"},
        {999, 10, nullptr, 'a', ',', "999"},
        {1000, 10, nullptr, 'a', ',', "1,000"},
    };
    for (const Case &c : cases) {
        char small[4];
        char *buf = small;
        size_t buf_size = sizeof(small);
        size_t fmt_size;
        char *s = kr_obj_int_formatted(&buf, &buf_size, &fmt_size, I(c.v), c.base, c.prefix, c.base_char, c.comma);
        EXPECT_EQ(std::string(s, fmt_size), c.want);
        EXPECT_EQ(s[fmt_size], '\0');
        EXPECT_NE(buf, small);  // four bytes never hold the estimate: a heap block replaced them
        m_free(buf);
    }
    EXPECT_EQ(printed(I(-42), PRINT_STR), "-42");
    EXPECT_EQ(printed(I(KR_SMALL_INT_MIN)), "-1073741824");
}

TEST_F(Int, HandOvers) {
    // A bool on the right counts as 0 or 1.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_ADD, I(5), kr_const_true), I(6));
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_MULTIPLY, I(5), kr_const_false), I(0));
    // A float on the right goes to the float engine.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_TRUE_DIVIDE, I(1), F(4.0f)), F(0.25f));
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_LESS, I(1), F(1.5f)), kr_const_true);
    // int * sequence repeats the sequence.
    kr_obj_t one[1] = {I(7)};
    EXPECT_EQ(printed(kr_binary_op(KR_BINARY_OP_MULTIPLY, I(3), kr_obj_new_tuple(1, one))), "(7, 7, 7)");
    EXPECT_EQ(printed(kr_binary_op(KR_BINARY_OP_MULTIPLY, I(2), kr_obj_new_list(1, one))), "[7, 7]");
    // Equal values hash alike across int and float.
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_HASH, F(2.0f)), kr_unary_op(KR_UNARY_OP_HASH, I(2)));
    EXPECT_TRUE(kr_obj_equal(F(2.0f), I(2)));
    EXPECT_TRUE(kr_obj_equal(I(2), F(2.0f)));
    EXPECT_EQ(kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_int), F(-2.75f)), I(-2));
    EXPECT_EQ(kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_int), kr_const_true), I(1));
}

TEST_F(Int, ConstructionFromText) {
    kr_obj_t int_type = KR_OBJ_FROM_PTR(&kr_type_int);
    kr_obj_t float_type = KR_OBJ_FROM_PTR(&kr_type_float);
    EXPECT_EQ(kr_call_function_1(int_type, kr_obj_new_str(" -12 ", 5)), I(-12));
    EXPECT_EQ(kr_call_function_2(int_type, kr_obj_new_str("ff", 2), I(16)), I(255));
    EXPECT_EQ(kr_call_function_2(int_type, kr_obj_new_str("0x1f", 4), I(0)), I(31));
    EXPECT_EQ(kr_call_function_1(float_type, kr_obj_new_str("1.5", 3)), F(1.5f));
    EXPECT_EQ(kr_call_function_1(float_type, I(3)), F(3.0f));
    kr_obj_t exc = rt::catch_exc([](void *) {
        kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_int), kr_obj_new_str("1x", 2));
    });
    EXPECT_EQ(rt::type_of(exc), &kr_type_ValueError);
    EXPECT_EQ(rt::message_of(exc), "invalid syntax for integer with base 10");
    exc = rt::catch_exc([](void *) { kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_int), kr_const_none); });
    EXPECT_EQ(rt::message_of(exc), "can't convert NoneType to int");
}

TEST_F(Int, FloatPrintAndHash) {
    struct Case {
        kr_float_t v;
        const char *text;
        kr_int_t hash;
    } cases[] = {
        {2.0f, "2.0", 2},
        {-2.5f, "-2.5", -2},
        {0.1f, "0.1", 0},
        {-0.0f, "-0.0", 0},
        {1e20f, "1e+20", 0},
        {INFINITY, "inf", 0},
        {-INFINITY, "-inf", 0},
        {NAN, "nan", 0},
        {1073741824.0f, "1073742000.0", -1073741824},  // shortest text that reads back
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printed(F(c.v)), c.text);
        EXPECT_EQ(kr_unary_op(KR_UNARY_OP_HASH, F(c.v)), I(c.hash)) << c.text;
    }
    // NaN is not equal to itself; the float type asks its slot even for one word.
    EXPECT_FALSE(kr_obj_equal(F(NAN), F(NAN)));
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_NEGATIVE, F(0.0f)), F(-0.0f));
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_ABS, F(-0.0f)), F(0.0f));
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_BOOL, F(NAN)), kr_const_true);
}

TEST_F(Int, FloatDivisionSigns) {
    struct Case {
        kr_float_t x, y, floordiv, mod;
    } cases[] = {
        {7.0f, 2.0f, 3.0f, 1.0f},
        {-7.0f, 2.0f, -4.0f, 1.0f},
        {7.0f, -2.0f, -4.0f, -1.0f},
        {-7.0f, -2.0f, 3.0f, -1.0f},
        {6.0f, -3.0f, -2.0f, -0.0f},   // a zero remainder takes the divisor's sign
        {-0.5f, 2.0f, -1.0f, 1.5f},
        {0.5f, -2.0f, -1.0f, -1.5f},
        {0.0f, -2.0f, -0.0f, -0.0f},  // a zero quotient takes the true quotient's sign
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " / " + std::to_string(c.y));
        kr_obj_t fd = kr_binary_op(KR_BINARY_OP_FLOOR_DIVIDE, F(c.x), F(c.y));
        kr_obj_t md = kr_binary_op(KR_BINARY_OP_MODULO, F(c.x), F(c.y));
        EXPECT_EQ(fd, F(c.floordiv));
        EXPECT_EQ(md, F(c.mod));
        kr_obj_t dm = kr_binary_op(KR_BINARY_OP_DIVMOD, F(c.x), F(c.y));
        EXPECT_EQ(printed(dm), "(" + printed(fd) + ", " + printed(md) + ")");
    }
}

TEST_F(Int, FloatErrorsAndPowers) {
    struct Case {
        kr_binary_op_t op;
        kr_obj_t l, r;
    } zero_div[] = {
        {KR_BINARY_OP_TRUE_DIVIDE, F(1.0f), F(0.0f)},
        {KR_BINARY_OP_FLOOR_DIVIDE, F(1.0f), F(-0.0f)},
        {KR_BINARY_OP_MODULO, F(1.0f), I(0)},
        {KR_BINARY_OP_DIVMOD, F(1.0f), kr_const_false},
        {KR_BINARY_OP_POWER, F(0.0f), F(-1.0f)},
        {KR_BINARY_OP_TRUE_DIVIDE, I(3), F(0.0f)},
    };
    for (const Case &c : zero_div) {
        kr_obj_t a[4] = {c.l, c.r, KR_OBJ_NULL, I(c.op)};
        kr_obj_t exc = rt::catch_exc(binary, a);
        EXPECT_EQ(rt::type_of(exc), &kr_type_ZeroDivisionError);
        EXPECT_EQ(rt::message_of(exc), "division by zero");
    }
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_POWER, F(0.0f), F(-INFINITY)), F(INFINITY));
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_POWER, F(2.0f), I(10)), F(1024.0f));
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_POWER, F(-8.0f), F(3.0f)), F(-512.0f));
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_INPLACE_ADD, F(0.5f), kr_const_true), F(1.5f));
    // Not a number on the right: the engine declines.
    EXPECT_EQ(kr_obj_float_binary_op(KR_BINARY_OP_ADD, 1.0f, kr_obj_new_str("x", 1)), KR_OBJ_NULL);
    EXPECT_EQ(kr_obj_float_binary_op(KR_BINARY_OP_OR, 1.0f, F(1.0f)), KR_OBJ_NULL);
}

}  // namespace
