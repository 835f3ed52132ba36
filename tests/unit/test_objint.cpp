// int and float: small-int constructors and their overflow, the integer text
// formatter, the int slot's hand-overs (bool, float, sequence repetition), and
// the float engine (printing, hashing, floor division and modulo signs, powers).
#include "types_fixture.h"
#include "py/objlist.h"
#include "py/parsenum.h"

#include <climits>
#include <cmath>

namespace {

// Builds int and float objects, runs them through the operators or through a call of the type, and
// checks what comes out in one of two ways. Comparing objects directly also pins their form, which
// suits small ints, floats and bools; big ints and tuples are compared as printed text or with
// kr_obj_equal. Errors are caught with rt::catch_exc and checked by type and message. Most tests
// walk a local table of cases, so a new case usually needs just one more row.
class Int : public types::Env {};

using types::printed;

kr_obj_t I(kr_int_t v) { return KR_OBJ_NEW_SMALL_INT(v); }
kr_obj_t F(kr_float_t v) { return kr_obj_new_float(v); }

// Reads one number with an optional sign, not an expression. Text is used because many operands
// and results, such as 2^100, do not fit any C integer type.
kr_obj_t eval(const char *text) {
    // Integers written in decimal, through the number parser.
    return kr_parse_num_integer(text, strlen(text), 10, nullptr);
}

// Walks the edge between the small form and the big one, then the conversions back to machine
// words.
TEST_F(Int, ConstructorsChooseTheForm) {
    EXPECT_EQ(kr_obj_new_int(KR_SMALL_INT_MAX), I(KR_SMALL_INT_MAX));
    EXPECT_EQ(kr_obj_new_int(KR_SMALL_INT_MIN), I(KR_SMALL_INT_MIN));
    // 0x3fffffff is 1073741823, the largest value the small form holds.
    EXPECT_EQ(kr_obj_new_int_from_uint(0x3fffffffu), I(0x3fffffff));
    // One past the small range, so this has to become a big int. Both forms are of the same type
    // int, as the next check shows.
    kr_obj_t big = kr_obj_new_int(KR_SMALL_INT_MAX + 1);
    EXPECT_TRUE(kr_obj_is_exact_type(big, &kr_type_int));
    EXPECT_EQ(printed(big), "1073741824");
    // The unsigned constructor must not read all 32 bits set as -1.
    EXPECT_EQ(printed(kr_obj_new_int_from_uint(0xffffffffu)), "4294967295");
    // The magnitude 2^63 does not fit a signed 64-bit integer, so code that simply negated the
    // value would overflow.
    EXPECT_EQ(printed(kr_obj_new_int_from_ll(INT64_MIN)), "-9223372036854775808");
    // from_ll always gives the big form; equal values compare and hash alike.
    kr_obj_t five = kr_obj_new_int_from_ll(5);
    EXPECT_TRUE(kr_obj_is_exact_type(five, &kr_type_int));
    EXPECT_TRUE(kr_obj_equal(five, I(5)));
    EXPECT_TRUE(kr_obj_equal(I(5), five));
    // Equal ints must hash alike whatever their form, or a dict could miss a key stored in the
    // other one.
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_HASH, five), I(5));
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_HASH, eval("1099511627781")), I(5));  // 2**40 + 5
    EXPECT_EQ(kr_obj_int_get_checked(kr_obj_new_int_from_ll(-7)), -7);
    // Truncation keeps the low bits: 4294967297 is 2^32 + 1, which leaves 1.
    EXPECT_EQ(kr_obj_int_get_truncated(eval("4294967297")), 1);
    EXPECT_EQ(kr_obj_int_sign(eval("-4294967297")), -1);
    EXPECT_EQ(kr_obj_int_sign(I(0)), 0);
    // 2^31 is the first value too large for a signed 32-bit word. The last check of this test
    // shows that 2^31 - 1 still converts.
    kr_obj_t exc = rt::catch_exc([](void *) { kr_obj_int_get_checked(kr_obj_new_int_from_ll(1LL << 31)); });
    EXPECT_EQ(rt::type_of(exc), &kr_type_OverflowError);
    EXPECT_EQ(rt::message_of(exc), "overflow converting long int to machine word");
    EXPECT_EQ(kr_obj_int_get_checked(kr_obj_new_int_from_ll((1LL << 31) - 1)), INT32_MAX);
}

// Callback for rt::catch_exc with the slots left operand, right operand, result and operator code.
// The table of zero divisions in FloatErrorsAndPowers uses it.
void binary(void *p) {
    kr_obj_t *a = (kr_obj_t *)p;
    a[2] = kr_binary_op((kr_binary_op_t)KR_OBJ_SMALL_INT_VALUE(a[3]), a[0], a[1]);
}

// Bitwise operators treat negative numbers as two's complement without end, and division and right
// shift round down. So -2^70 // 3 gives -393530540239137101142 with remainder 2, and
// -1099511627777 >> 1 gives -549755813889.
TEST_F(Int, BigArithmetic) {
    struct Case {
        kr_binary_op_t op;
        // For comparison operators the field want is not read and the loop expects true, so only
        // comparisons that hold can be added.
        const char *a, *b, *want;
    } cases[] = {
        {KR_BINARY_OP_ADD, "1073741823", "1", "1073741824"},
        {KR_BINARY_OP_MULTIPLY, "100000", "100000", "10000000000"},
        {KR_BINARY_OP_POWER, "2", "100", "1267650600228229401496703205376"},
        {KR_BINARY_OP_POWER, "-3", "3", "-27"},
        {KR_BINARY_OP_SUBTRACT, "1099511627776", "1099511627775", "1"},
        {KR_BINARY_OP_FLOOR_DIVIDE, "-1180591620717411303424", "3", "-393530540239137101142"},
        {KR_BINARY_OP_MODULO, "-1180591620717411303424", "3", "2"},
        {KR_BINARY_OP_MODULO, "1180591620717411303424", "-3", "-2"},
        {KR_BINARY_OP_FLOOR_DIVIDE, "1099511627776", "1048576", "1048576"},
        {KR_BINARY_OP_AND, "-1099511627776", "1048575", "0"},
        {KR_BINARY_OP_OR, "1099511627776", "-1", "-1"},
        {KR_BINARY_OP_XOR, "1099511627779", "-5", "-1099511627784"},
        {KR_BINARY_OP_RSHIFT, "-1099511627776", "3", "-137438953472"},
        {KR_BINARY_OP_RSHIFT, "-1099511627777", "1", "-549755813889"},
        {KR_BINARY_OP_RSHIFT, "-1099511627777", "100", "-1"},
        {KR_BINARY_OP_RSHIFT, "35184372088832", "100", "0"},
        {KR_BINARY_OP_LSHIFT, "1099511627776", "20", "1152921504606846976"},
        {KR_BINARY_OP_LSHIFT, "1", "30", "1073741824"},
        {KR_BINARY_OP_FLOOR_DIVIDE, "-1073741824", "-1", "1073741824"},
        {KR_BINARY_OP_LESS, "-1099511627776", "-1099511627775", "1"},
        {KR_BINARY_OP_MORE, "1099511627776", "5", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " op" + std::to_string(c.op) + " " + c.b);
        kr_obj_t r = kr_binary_op(c.op, eval(c.a), eval(c.b));
        // Relies on the comparison operators coming first in the enum, up to
        // KR_BINARY_OP_MORE_EQUAL. If that order changed, rows would be checked by the wrong
        // branch.
        if (c.op <= KR_BINARY_OP_MORE_EQUAL) {
            EXPECT_EQ(r, kr_const_true);
        } else {
            EXPECT_EQ(printed(r), c.want);
            // Checks the value as well as the text: the result has to equal the same number built
            // by the parser.
            EXPECT_TRUE(kr_obj_equal(r, eval(c.want)));
        }
    }
    // Results back in the small range are small ints again.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_FLOOR_DIVIDE, eval("1099511627776"), I(1048576)), I(1048576));
    // -1125899906842617 is -2^50 + 7 and the divisor is 2^33. The quotient rounds down to -2^17 =
    // -131072, which leaves the remainder 7.
    kr_obj_t dm = kr_binary_op(KR_BINARY_OP_DIVMOD, eval("-1125899906842617"), eval("8589934592"));
    EXPECT_EQ(printed(dm), "(-131072, 7)");
    // Inversion is -x - 1, so 2^40 becomes -1099511627777.
    EXPECT_EQ(printed(kr_unary_op(KR_UNARY_OP_INVERT, eval("1099511627776"))), "-1099511627777");
    EXPECT_EQ(printed(kr_unary_op(KR_UNARY_OP_NEGATIVE, eval("-1099511627776"))), "1099511627776");
    EXPECT_EQ(printed(kr_unary_op(KR_UNARY_OP_ABS, eval("-1099511627776"))), "1099511627776");
    // Two ints under true division give a float, even though 2^40 / 2^20 comes out whole.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_TRUE_DIVIDE, eval("1099511627776"), I(1048576)), F(1048576.0f));
    EXPECT_EQ(kr_obj_int_as_float_impl(eval("1099511627776")), 1099511627776.0f);
    // A float too large for a small int truncates exactly.
    EXPECT_EQ(printed(kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_int), F(ldexpf(1.0f, 70)))),
              "1180591620717411303424");
    EXPECT_EQ(printed(kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_int), F(-3.0f * ldexpf(1.0f, 40)))),
              "-3298534883328");
    // -2^30 is the lowest small int, the boundary case for choosing between the two conversions.
    EXPECT_EQ(printed(kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_int), F(-1073741824.0f))), "-1073741824");
    kr_obj_t exc = rt::catch_exc([](void *) {
        kr_binary_op(KR_BINARY_OP_MODULO, kr_obj_new_int_from_ll(1LL << 40), I(0));
    });
    EXPECT_EQ(rt::type_of(exc), &kr_type_ZeroDivisionError);
}

TEST_F(Int, Formatted) {
    // Inputs of the formatter and the expected text. The sign comes before the prefix, as in
    // -0XFF, and the prefix is copied as given.
    struct Case {
        kr_int_t v;
        int base;
        const char *prefix;
        // base_char sets the case of the digits above 9, and comma is the separator, with 0 for
        // none. Groups have three digits in base 10 and four in the base 2 and 16 rows: -2^30 in
        // binary has 31 digits, so its first group has three.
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
        {-1000, 10, nullptr, 'a', ',', "-1,000"},
        {1000, 10, nullptr, 'a', ',', "1,000"},
    };
    for (const Case &c : cases) {
        char small[4];
        // buf and buf_size are passed by address because the formatter may replace the buffer.
        // They are set up afresh for each row, so each one starts with the small array.
        char *buf = small;
        size_t buf_size = sizeof(small);
        size_t fmt_size;
        char *s = kr_obj_int_formatted(&buf, &buf_size, &fmt_size, I(c.v), c.base, c.prefix, c.base_char, c.comma);
        // fmt_size is the length of the text without the terminating zero, which the next line
        // checks separately.
        EXPECT_EQ(std::string(s, fmt_size), c.want);
        EXPECT_EQ(s[fmt_size], '\0');
        EXPECT_NE(buf, small);  // four bytes never hold the estimate: a heap block replaced them
        // The block that replaced the array belongs to the caller. It is released through buf,
        // while the text was read through s.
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
    // The int stands on the left, so its operator has to pass the work on to the sequence instead
    // of declining.
    EXPECT_EQ(printed(kr_binary_op(KR_BINARY_OP_MULTIPLY, I(3), kr_obj_new_tuple(1, one))), "(7, 7, 7)");
    EXPECT_EQ(printed(kr_binary_op(KR_BINARY_OP_MULTIPLY, I(2), kr_obj_new_list(1, one))), "[7, 7]");
    // Equal values hash alike across int and float.
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_HASH, F(2.0f)), kr_unary_op(KR_UNARY_OP_HASH, I(2)));
    EXPECT_TRUE(kr_obj_equal(F(2.0f), I(2)));
    EXPECT_TRUE(kr_obj_equal(I(2), F(2.0f)));
    // Conversion cuts toward zero and gives -2, unlike floor division, which would go down to -3.
    EXPECT_EQ(kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_int), F(-2.75f)), I(-2));
    EXPECT_EQ(kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_int), kr_const_true), I(1));
}

TEST_F(Int, ConstructionFromText) {
    kr_obj_t int_type = KR_OBJ_FROM_PTR(&kr_type_int);
    kr_obj_t float_type = KR_OBJ_FROM_PTR(&kr_type_float);
    // The length counts the spaces on both sides, which the conversion has to skip.
    EXPECT_EQ(kr_call_function_1(int_type, kr_obj_new_str(" -12 ", 5)), I(-12));
    EXPECT_EQ(kr_call_function_2(int_type, kr_obj_new_str("ff", 2), I(16)), I(255));
    // Base 0 lets the prefix choose the base: 0x means 16, so the result is 31.
    EXPECT_EQ(kr_call_function_2(int_type, kr_obj_new_str("0x1f", 4), I(0)), I(31));
    EXPECT_EQ(kr_call_function_1(float_type, kr_obj_new_str("1.5", 3)), F(1.5f));
    EXPECT_EQ(kr_call_function_1(float_type, I(3)), F(3.0f));
    // A valid start is not enough: the x after the digit makes the whole text invalid, and the
    // message names the default base 10.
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
        // The expected hash is the value cut toward zero and wrapped into the small range. For
        // 1e20 it is 0 without a special case, as the float is a multiple of 2^43 and its low bits
        // are all clear.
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
    // Objects are compared here, and 0.0 and -0.0 are different ones, so the sign of the zero is
    // tested too.
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_NEGATIVE, F(0.0f)), F(-0.0f));
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_ABS, F(-0.0f)), F(0.0f));
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_BOOL, F(NAN)), kr_const_true);
}

TEST_F(Int, FloatDivisionSigns) {
    struct Case {
        // The columns satisfy x = floordiv * y + mod. For -7 and 2 that is -4 * 2 + 1, and for
        // -0.5 and 2 it is -1 * 2 + 1.5.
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
        // The expected text is put together from the two separate results, so divmod has to agree
        // with both operators, signed zeros included.
        EXPECT_EQ(printed(dm), "(" + printed(fd) + ", " + printed(md) + ")");
    }
}

TEST_F(Int, FloatErrorsAndPowers) {
    struct Case {
        kr_binary_op_t op;
        // The operands are stored as objects, so one table can mix float, int and bool divisors
        // and also an int on the left.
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
    // The exception to the zero power row above: the exponent -infinity gives infinity instead of
    // raising.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_POWER, F(0.0f), F(-INFINITY)), F(INFINITY));
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_POWER, F(2.0f), I(10)), F(1024.0f));
    // An odd whole exponent keeps the sign and stays real: -8 cubed is -512.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_POWER, F(-8.0f), F(3.0f)), F(-512.0f));
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_INPLACE_ADD, F(0.5f), kr_const_true), F(1.5f));
    // Not a number on the right: the engine declines.
    EXPECT_EQ(kr_obj_float_binary_op(KR_BINARY_OP_ADD, 1.0f, kr_obj_new_str("x", 1)), KR_OBJ_NULL);
    // The right operand is a number this time, so the null return comes from the operator, which
    // floats do not support.
    EXPECT_EQ(kr_obj_float_binary_op(KR_BINARY_OP_OR, 1.0f, F(1.0f)), KR_OBJ_NULL);
}

}  // namespace
