// Float formatting in the e, f and g styles, and the decimal reader and the
// power-of-ten scaling that the formatter reads its own text back with.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "py/formatfloat.h"
#include "float_bits.h"
#include "py/obj.h"
#include "py/parsenum.h"

namespace {


std::string fmt(float v, char style, int prec, size_t buf_size = 33, char sign = 0) {
    char buf[64];
    std::memset(buf, '#', sizeof(buf));
    int n = kr_format_float(v, buf, buf_size, style, prec, sign);
    std::string s(buf);
    // The count returned is the text's length, and the text with its NUL fits.
    EXPECT_EQ(n, (int)s.size()) << s;
    EXPECT_LT(s.size(), buf_size) << s;
    EXPECT_EQ(buf[buf_size], '#') << "wrote past the buffer";
    return s;
}

// --- formatting ----------------------------------------------------------------------

TEST(FormatFloat, Table) {
    const float pi = 3.14159265358979f;
    const float inf = float_of(0x7f800000);
    const float nan = float_of(0x7fc00000);
    struct Case {
        float v;
        char style;
        int prec;
        const char *want;
        size_t buf_size;
        char sign;
    } cases[] = {
        // Zero in every style, and its negative.
        {0.0f, 'g', -1, "0", 33, 0},
        {0.0f, 'f', -1, "0.000000", 33, 0},
        {0.0f, 'e', -1, "0.000000e+00", 33, 0},
        {-0.0f, 'g', -1, "-0", 33, 0},
        {-0.0f, 'f', -1, "-0.000000", 33, 0},
        {-0.0f, 'e', -1, "-0.000000e+00", 33, 0},
        // Infinities and NaN; a NaN never shows its own sign bit.
        {inf, 'g', -1, "inf", 33, 0},
        {inf, 'G', -1, "INF", 33, 0},
        {-inf, 'f', -1, "-inf", 33, 0},
        {inf, 'e', -1, "+inf", 33, '+'},
        {nan, 'g', -1, "nan", 33, 0},
        {nan, 'E', -1, "NAN", 33, 0},
        {nan, 'g', -1, "+nan", 33, '+'},
        {float_of(0xffc00000), 'g', -1, "nan", 33, 0},
        // The repr request.
        {1.0f, 'g', 99, "1", 33, 0},
        {100.0f, 'g', 99, "100", 33, 0},
        {0.1f, 'g', 99, "0.1", 33, 0},
        {1e15f, 'g', 99, "1000000000000000", 33, 0},
        {1e16f, 'g', 99, "1e+16", 33, 0},
        {0.0001f, 'g', 99, "0.0001", 33, 0},
        {1e-05f, 'g', 99, "1e-05", 33, 0},
        {-2.5f, 'g', 99, "-2.5", 33, 0},
        // Fewest digits that read back in all but the two low mantissa bits.
        {16777216.0f, 'g', 99, "16777220", 33, 0},
        {pi, 'g', 99, "3.141592", 33, 0},
        {123456789.0f, 'g', 99, "123456780", 33, 0},
        // Precision beyond what identifies the value is zeros.
        {1.0f, 'e', 9, "1.000000000e+00", 33, 0},
        {2.0f / 3.0f, 'f', 12, "0.666666600000", 33, 0},
        // 'g' with precision 0 is precision 1.
        {5.0f, 'g', 0, "5", 33, 0},
        {123.0f, 'g', 0, "1e+02", 33, 0},
        {0.1f, 'g', 0, "0.1", 33, 0},
        // Rounding carries into a new digit.
        {9.5f, 'e', 0, "1e+01", 33, 0},
        {99.5f, 'g', 2, "1e+02", 33, 0},
        {999999.5f, 'f', 0, "1000000", 33, 0},
        // Half up first; a neighbour wins only when closer, or as close and
        // ending in 0.
        {2.5f, 'f', 0, "3", 33, 0},
        {0.5f, 'f', 0, "0", 33, 0},
        {0.05f, 'f', 1, "0.0", 33, 0},
        {0.125f, 'f', 2, "0.13", 33, 0},
        {123.456f, 'f', 2, "123.46", 33, 0},
        // 'f' of small values leads with zeros.
        {0.001234f, 'f', 6, "0.001234", 33, 0},
        {1e-7f, 'f', -1, "0.000000", 33, 0},
        {0.5f, 'f', -1, "0.500000", 33, 0},
        // Too wide for 'f' turns into 'g'; what fits stays 'f'.
        {1e38f, 'f', -1, "1e+38", 33, 0},
        {1e25f, 'f', 2, "10000000000000000000000000.00", 33, 0},
        // A small buffer cuts the precision silently.
        {1.0f, 'f', 20, "1.000000000000000", 19, 0},
        {1e10f, 'f', -1, "10000000000.00000", 19, 0},
        // Any other letter is 'e' style in that letter's case.
        {1.0f, 'x', 3, "1.000e+00", 33, 0},
        {1.0f, 'X', 3, "1.000E+00", 33, 0},
        // Exponent digits: at least two, three when needed, signs and case.
        {1.5e-10f, 'e', 2, "1.50e-10", 33, 0},
        {1.5e10f, 'E', 1, "1.5E+10", 33, 0},
        {float_of(0x00800000), 'e', -1, "1.175494e-38", 33, 0},
        {float_of(0x00000001), 'e', 2, "1.40e-45", 33, 0},
        {float_of(0x7f7fffff), 'g', 99, "3.402823e+38", 33, 0},
        // 'g' keeps the positional form up to the precision, then exponents.
        {123456.0f, 'g', -1, "123456", 33, 0},
        {1234567.0f, 'g', -1, "1.23457e+06", 33, 0},
        {0.00012345f, 'G', 3, "0.000123", 33, 0},
        {0.000012345f, 'g', 3, "1.23e-05", 33, 0},
        // Sign characters on non-negative values.
        {1.5f, 'f', 1, " 1.5", 33, ' '},
        {1.5f, 'f', 1, "+1.5", 33, '+'},
        {-1.5f, 'f', 1, "-1.5", 33, '+'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.want) + " from " + std::to_string(c.v) + " " + c.style + " " +
                     std::to_string(c.prec));
        EXPECT_EQ(fmt(c.v, c.style, c.prec, c.buf_size, c.sign), c.want);
    }
}

TEST(FormatFloat, DiffersOnlyInDroppedBitsPrintsAlike) {
    // The two low mantissa bits do not matter to the text.
    for (uint32_t base : {0x40490fd8u, 0x3dcccccau, 0x4b800000u, 0x12345678u & ~3u}) {
        std::string first = fmt(float_of(base), 'g', 99);
        for (uint32_t low = 1; low < 4; low++) {
            EXPECT_EQ(fmt(float_of(base | low), 'g', 99), first) << std::hex << base;
        }
    }
}

TEST(FormatFloat, BufferTooSmallForTheRequestNeverOverruns) {
    // Large precisions in every style and the smallest buffer: the text is
    // cut, never written past the end (fmt() checks the guard byte).
    for (char style : {'e', 'f', 'g', 'E', 'F', 'G'}) {
        for (float v : {0.0f, 1e-40f, 3e-20f, 0.75f, 12345.678f, 1e20f, 3.4e38f, -3.4e38f}) {
            for (int prec : {0, 9, 17, 30, 99}) {
                fmt(v, style, prec, 19, '+');
                fmt(v, style, prec, 33, ' ');
            }
            // A huge precision prints what the buffer holds, as a large one does.
            EXPECT_EQ(fmt(v, style, INT_MAX, 33), fmt(v, style, 1000, 33));
            EXPECT_EQ(fmt(v, style, 500, 33), fmt(v, style, 1000, 33));
        }
    }
}

// Boxes a value the way the object word keeps it: two low mantissa bits dropped.
float boxed(float f) { return kr_obj_float_get(kr_obj_new_float(f)); }

TEST(FormatFloat, NineDigitsReadBackToTheSameBoxedValue) {
    // Whenever nine significant digits are allowed (the repr request, 'g'
    // with 9 or more, 'e' with 8 or more), the text reads back to the value.
    struct Style {
        char style;
        int prec;
    } styles[] = {{'g', KR_FLOAT_REPR_PREC}, {'g', 9}, {'e', 8}, {'E', 12}};
    for (const auto &st : styles) {
        SCOPED_TRACE(testing::Message() << st.style << " " << st.prec);
        std::mt19937 rng(20261216);
        int checked = 0;
        for (int i = 0; i < 100000; i++) {
            float v = float_of(rng());
            if (!std::isfinite(v)) {
                continue;
            }
            v = boxed(v);
            char buf[33];
            int n = kr_format_float(v, buf, sizeof(buf), st.style, st.prec, 0);
            const char *p = buf;
            bool neg = *p == '-';
            p += neg;
            float back = 0;
            const char *end = kr_parse_float_internal(p, (size_t)(buf + n - p), &back);
            ASSERT_EQ(end, buf + n) << buf;  // the whole text is one number
            if (neg) {
                back = -back;
            }
            ASSERT_EQ(kr_obj_new_float(back), kr_obj_new_float(v)) << buf << " from " << std::hex << bits_of(v);
            checked++;
        }
        EXPECT_GT(checked, 95000);
    }
}

TEST(FormatFloat, SubnormalsReadBack) {
    for (uint32_t b : {0x00000001u, 0x00000004u, 0x00012345u, 0x007ffffcu}) {
        float v = float_of(b);
        std::string s = fmt(v, 'g', 99);
        float back = 0;
        kr_parse_float_internal(s.data(), s.size(), &back);
        EXPECT_EQ(kr_obj_new_float(back), kr_obj_new_float(v)) << s;
    }
}

// --- reading back: the decimal scanner -----------------------------------------------------

TEST(ParseFloatInternal, ValuesAndStops) {
    struct Case {
        const char *text;
        uint32_t bits;   // expected value
        int consumed;    // bytes taken; -1 for a null result
    } cases[] = {
        {"0.1", 0x3dcccccd, 3},
        {"1", 0x3f800000, 1},
        {"1000", 0x447a0000, 4},
        {"1.500", 0x3fc00000, 5},
        {"00012.5", 0x41480000, 7},
        {"0.000125", 0x3903126f, 8},
        {"1_000.0_1", bits_of(1000.01f), 9},
        {"123456789012", bits_of(123456790528.0f), 12},
        {"3.4028235e38", 0x7f7fffff, 12},
        {"3.5e38", 0x7f800000, 6},
        {"1e400", 0x7f800000, 5},
        {"1e129", 0x7f800000, 5},
        {"1e-400", 0x00000000, 6},
        {"1e-128", 0x00000000, 6},
        {"1e-45", 0x00000001, 5},
        {"7e-46", 0x00000000, 5},
        {"1.175494e-38", 0x007ffffe, 12},  // just below the smallest normal
        {"1e+10", bits_of(1e10f), 5},
        {"2.5E-3", bits_of(0.0025f), 6},
        // No digit is required.
        {".", 0, 1},
        {"_", 0, 1},
        {"e5", 0, 2},
        // An exponent mark with nothing after it (or only its sign) is an error.
        {"1e", 0, -1},
        {"1e+", 0, -1},
        {"1E-", 0, -1},
        // Other bytes stop the scan before them.
        {"1ex", 0x3f800000, 2},
        {"1e_", 0x3f800000, 3},
        {"1.5.2", 0x3fc00000, 3},
        {"2e3e4", bits_of(2000.0f), 3},
        {"12 ", 0x41400000, 2},
        {"-1", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        float v = -1.0f;
        const char *end = kr_parse_float_internal(c.text, std::strlen(c.text), &v);
        if (c.consumed < 0) {
            EXPECT_EQ(end, nullptr);
            continue;
        }
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end - c.text, c.consumed);
        EXPECT_EQ(bits_of(v), c.bits) << v;
    }
}

TEST(ParseFloatInternal, LengthBoundsTheScan) {
    float v = 0;
    const char *text = "12345";
    EXPECT_EQ(kr_parse_float_internal(text, 3, &v), text + 3);
    EXPECT_EQ(v, 123.0f);
    EXPECT_EQ(kr_parse_float_internal("1e5", 2, &v), nullptr);
}

TEST(ParseFloatInternal, LongMantissaIsCutNotRounded) {
    // Ten significant digits fit (4294967279 at most); later digits are cut,
    // integer-part ones still counting as powers of ten.
    float a = 0, b = 0;
    kr_parse_float_internal("1234567890999", 13, &a);
    kr_parse_float_internal("1234567890000", 13, &b);
    EXPECT_EQ(bits_of(a), bits_of(b));
    kr_parse_float_internal("0.12345678909999", 16, &a);
    kr_parse_float_internal("0.1234567890", 12, &b);
    EXPECT_EQ(bits_of(a), bits_of(b));
}

// --- scaling by powers of ten ---------------------------------------------------------

TEST(DecimalExp, Scaling) {
    EXPECT_EQ(bits_of(kr_decimal_exp(1.0f, 0)), bits_of(1.0f));
    EXPECT_EQ(bits_of(kr_decimal_exp(0.0f, 5)), bits_of(0.0f));
    EXPECT_EQ(bits_of(kr_decimal_exp(-0.0f, 5)), bits_of(-0.0f));
    EXPECT_EQ(kr_decimal_exp(1.0f, 1), 10.0f);
    EXPECT_EQ(kr_decimal_exp(3.0f, 7), 30000000.0f);
    EXPECT_EQ(bits_of(kr_decimal_exp(1.0f, -1)), 0x3dcccccdu);
    EXPECT_EQ(kr_decimal_exp(25.0f, -2), 0.25f);
    // Powers used by the formatter's exponent search stay finite and non-zero
    // from 10^-45 to 10^38, and leave the range at both ends.
    for (int e = -45; e <= 38; e++) {
        float p = kr_decimal_exp(1.0f, e);
        EXPECT_TRUE(std::isfinite(p) && p > 0) << e;
    }
    EXPECT_EQ(kr_decimal_exp(1.0f, 39), INFINITY);
    EXPECT_EQ(kr_decimal_exp(1.0f, -46), 0.0f);
    // A subnormal is scaled by its true value.
    EXPECT_NEAR(kr_decimal_exp(float_of(1), 45), 1.4012985f, 1e-6f);
    // A finite value never gives NaN.
    EXPECT_FALSE(std::isnan(kr_decimal_exp(3e38f, -100)));
    EXPECT_FALSE(std::isnan(kr_decimal_exp(1e-45f, 100)));
}

}  // namespace
