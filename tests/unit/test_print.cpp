// Print sinks and formatted printing: padded writing (fill, centring, grouped
// zeros), the machine-integer, integer-object and float printers, and the
// printf engine with %q, %S and compressed formats.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/krprint.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"
#include "shared/runtime/stdout_helpers.h"

namespace {

// A sink that keeps every write as one piece, so tests can see sink calls.
struct Recorder {
    std::vector<std::string> calls;
    kr_print_t print{this, [](void *data, const char *str, size_t len) {
                         static_cast<Recorder *>(data)->calls.emplace_back(str, len);
                     }};
    std::string text() const {
        std::string s;
        for (const auto &c : calls) {
            s += c;
        }
        return s;
    }
};

class Print : public ::testing::Test {
protected:
    alignas(16) static inline uint8_t heap[64 * 1024];
    Recorder rec;
    void SetUp() override {
        KR_STATE_THREAD(nlr_top) = nullptr;
        KR_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        // Collections scan the whole main-thread stack, so the tests' locals
        // keep their blocks alive.
        kr_stack_set_top(rtos_main_stack_end());
        gc_init(heap, heap + sizeof(heap));
        qstr_init();
    }
    void TearDown() override {
        qstr_reset();
        gc_deinit();
    }
    // Output of one printer call, checking that the count it returned is the
    // number of bytes the sink received.
    template <typename F> std::string out(F fn) {
        rec.calls.clear();
        int n = fn(&rec.print);
        std::string s = rec.text();
        EXPECT_EQ(n, (int)s.size()) << s;
        return s;
    }
};

constexpr unsigned SEP_COMMA = (unsigned)',' << KR_PF_SEP_SHIFT;
constexpr unsigned SEP_UNDER = (unsigned)'_' << KR_PF_SEP_SHIFT;

// --- padded writing -------------------------------------------------------------------------

TEST_F(Print, PaddedWrite) {
    struct Case {
        const char *text;
        unsigned flags;
        char fill;
        int width;
        const char *want;
    } cases[] = {
        {"ab", 0, ' ', 5, "   ab"},
        {"ab", KR_PF_LEFT, ' ', 5, "ab   "},
        {"ab", KR_PF_CENTRE, ' ', 7, "  ab   "},  // odd padding: extra on the right
        {"ab", KR_PF_CENTRE, ' ', 6, "  ab  "},
        {"ab", KR_PF_CENTRE | KR_PF_LEFT, ' ', 5, " ab  "},  // centre wins
        {"ab", 0, 0, 4, "  ab"},                            // fill 0 is a space
        {"ab", 0, '*', 5, "***ab"},
        {"abc", 0, ' ', 2, "abc"},  // width below the length: no padding
        {"abc", 0, ' ', -4, "abc"},
        {"", 0, '-', 3, "---"},
        {"7", 0, '0', 20, "00000000000000000007"},
        // Grouped zeros continue the text's grouping and never lead with a separator.
        {"1_2345", SEP_UNDER, '0', 9, "0001_2345"},
        {"1_2345", SEP_UNDER, '0', 10, "0_0001_2345"},
        {"1", SEP_UNDER, '0', 12, "00_0000_0001"},
        {"1,234", SEP_COMMA, '0', 7, "001,234"},
        {"1,234", SEP_COMMA, '0', 8, "0,001,234"},
        {"1,234", SEP_COMMA, '0', 5, "1,234"},
        {"1,234", SEP_COMMA, ' ', 8, "   1,234"},  // only zero fill is grouped
        {"12.5", SEP_COMMA, '0', 4, "12.5"},       // a text that fills the width gets no zero
        {"1", SEP_COMMA, '0', 15, "000,000,000,001"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " width " + std::to_string(c.width));
        EXPECT_EQ(out([&](const kr_print_t *p) {
                      return kr_print_strn(p, c.text, std::strlen(c.text), c.flags, c.fill, c.width);
                  }),
                  c.want);
    }
}

TEST_F(Print, SinkCalls) {
    // A padded field of up to 96 bytes, not padded with grouped zeros, is
    // one call, whatever the fill.
    out([](const kr_print_t *p) { return kr_print_strn(p, "ab", 2, 0, '*', 5); });
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"***ab"}));
    out([](const kr_print_t *p) { return kr_print_strn(p, "x", 1, KR_PF_CENTRE, '0', 96); });
    EXPECT_EQ(rec.calls, (std::vector<std::string>{std::string(47, '0') + "x" + std::string(48, '0')}));
    out([](const kr_print_t *p) { return kr_print_int(p, (kr_uint_t)-42, 1, 10, 'a', KR_PF_PAD_AFTER_SIGN, '0', 7); });
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"-000042"}));
    // Wider: an unusual fill character costs one call per character, spaces
    // and zeros go in pieces of up to 16, grouped zeros in whole groups
    // starting at the same phase.
    out([](const kr_print_t *p) { return kr_print_strn(p, "ab", 2, 0, '*', 99); });
    std::vector<std::string> stars(97, "*");
    stars.push_back("ab");
    EXPECT_EQ(rec.calls, stars);
    out([](const kr_print_t *p) { return kr_print_strn(p, "x", 1, 0, ' ', 100); });
    std::vector<std::string> spaces(6, std::string(16, ' '));
    spaces.push_back(std::string(3, ' '));
    spaces.push_back("x");
    EXPECT_EQ(rec.calls, spaces);
    out([](const kr_print_t *p) { return kr_print_strn(p, "1", 1, SEP_UNDER, '0', 12); });
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"00_00", "00_00", "0", "1"}));
    // An empty string makes no call at all.
    EXPECT_EQ(out([](const kr_print_t *p) { return kr_print_str(p, ""); }), "");
    EXPECT_TRUE(rec.calls.empty());
    // Each literal run of a format is one call.
    out([](const kr_print_t *p) { return kr_printf(p, "ab%dcd%%ef", 12); });
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"ab", "12", "cd", "%", "ef"}));
}

// --- machine integers -------------------------------------------------------------------------

TEST_F(Print, MachineInt) {
    struct Case {
        kr_uint_t x;
        int sgn, base, base_char, flags;
        char fill;
        int width;
        const char *want;
    } cases[] = {
        {(kr_uint_t)-42, 1, 10, 'a', KR_PF_PAD_AFTER_SIGN, '0', 5, "-0042"},
        {(kr_uint_t)-42, 1, 10, 'a', 0, ' ', 5, "  -42"},
        {(kr_uint_t)-42, 1, 10, 'a', 0, '0', 5, "00-42"},  // without PAD_AFTER_SIGN the sign is text
        {42, 1, 10, 'a', KR_PF_PLUS | KR_PF_PAD_AFTER_SIGN, '0', 5, "+0042"},
        {0x80000000u, 1, 10, 'a', 0, ' ', 0, "-2147483648"},
        {0xffffffffu, 0, 10, 'a', 0, ' ', 0, "4294967295"},
        {0xffffffffu, 1, 10, 'a', 0, ' ', 0, "-1"},
        {0, 1, 10, 'a', 0, ' ', 0, "0"},
        {7, 1, 10, 'a', KR_PF_PLUS, ' ', 0, "+7"},
        {7, 1, 10, 'a', KR_PF_SPACE, ' ', 0, " 7"},
        {7, 1, 10, 'a', KR_PF_PLUS | KR_PF_SPACE, ' ', 0, "+7"},
        {7, 0, 10, 'a', KR_PF_PLUS, ' ', 0, "7"},  // unsigned: no sign
        {42, 1, 10, 'a', KR_PF_LEFT, ' ', 5, "42   "},
        {255, 0, 16, 'a', 0, ' ', 0, "ff"},
        {0xdeadbeefu, 0, 16, 'A', 0, '0', 10, "00DEADBEEF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(out([&](const kr_print_t *p) {
                      return kr_print_int(p, c.x, c.sgn, c.base, c.base_char, c.flags, c.fill, c.width);
                  }),
                  c.want);
    }
}

// --- integer objects --------------------------------------------------------------------------

TEST_F(Print, IntObject) {
    struct Case {
        kr_obj_t x;
        unsigned base;
        int base_char, flags;
        char fill;
        int width, prec;
        const char *want;
    } cases[] = {
        {KR_OBJ_NEW_SMALL_INT(7), 10, 'a', 0, ' ', 5, 3, "  007"},
        {KR_OBJ_NEW_SMALL_INT(-7), 10, 'a', KR_PF_LEFT, ' ', 5, 3, "-007 "},
        {KR_OBJ_NEW_SMALL_INT(7), 10, 'a', KR_PF_PLUS, ' ', 0, 3, "+007"},
        {KR_OBJ_NEW_SMALL_INT(7), 10, 'a', 0, ' ', 0, 1, "7"},  // prec 0 and 1 change nothing
        {KR_OBJ_NEW_SMALL_INT(7), 10, 'a', KR_PF_CENTRE, ' ', 6, 3, "   007"},  // digits never centred
        {KR_OBJ_NEW_SMALL_INT(7), 10, 'a', 0, '0', 4, 6, "000007"},  // zero fill: prec folds into width
        {KR_OBJ_NEW_SMALL_INT(255), 16, 'a', KR_PF_PREFIX | KR_PF_PAD_AFTER_SIGN, '0', 8, -1, "0x0000ff"},
        {KR_OBJ_NEW_SMALL_INT(255), 16, 'A', KR_PF_PREFIX, ' ', 0, -1, "0XFF"},
        {KR_OBJ_NEW_SMALL_INT(-255), 16, 'a', KR_PF_PREFIX, ' ', 8, -1, "   -0xff"},
        {KR_OBJ_NEW_SMALL_INT(-255), 16, 'a', KR_PF_PREFIX | KR_PF_PAD_AFTER_SIGN, '0', 8, -1, "-0x000ff"},
        {KR_OBJ_NEW_SMALL_INT(8), 8, 'a', KR_PF_PREFIX, ' ', 0, -1, "010"},
        {KR_OBJ_NEW_SMALL_INT(8), 8, 'a', KR_PF_PREFIX | KR_PF_OCT_O, ' ', 0, -1, "0o10"},
        {KR_OBJ_NEW_SMALL_INT(5), 2, 'a', KR_PF_PREFIX, ' ', 0, -1, "0b101"},
        {KR_OBJ_NEW_SMALL_INT(5), 2, 'A', KR_PF_PREFIX | KR_PF_PLUS, ' ', 0, -1, "+0B101"},
        {KR_OBJ_NEW_SMALL_INT(5), 10, 'a', KR_PF_SPACE, ' ', 0, -1, " 5"},
        {KR_OBJ_NEW_SMALL_INT(-5), 10, 'a', KR_PF_SPACE | KR_PF_PLUS, ' ', 0, -1, "-5"},
        {KR_OBJ_NEW_SMALL_INT(42), 10, 'a', KR_PF_CENTRE, ' ', 6, -1, "  42  "},
        {KR_OBJ_NEW_SMALL_INT(42), 10, 'a', KR_PF_LEFT, '*', 5, -1, "42***"},
        {KR_OBJ_NEW_SMALL_INT(-42), 10, 'a', KR_PF_PAD_AFTER_SIGN, '0', 6, -1, "-00042"},
        {KR_OBJ_NEW_SMALL_INT(-1073741824), 10, 'a', 0, ' ', 0, -1, "-1073741824"},
        // Digit grouping, and zero padding that continues it.
        {KR_OBJ_NEW_SMALL_INT(1234567), 10, 'a', (int)SEP_COMMA, ' ', 0, -1, "1,234,567"},
        {KR_OBJ_NEW_SMALL_INT(1234567), 10, 'a', (int)SEP_COMMA, '0', 12, -1, "0,001,234,567"},
        {KR_OBJ_NEW_SMALL_INT(123), 10, 'a', (int)SEP_COMMA, ' ', 0, -1, "123"},
        {KR_OBJ_NEW_SMALL_INT(0x12345), 16, 'a', (int)SEP_UNDER, ' ', 0, -1, "1_2345"},
        {KR_OBJ_NEW_SMALL_INT(0x12345), 16, 'a', (int)SEP_UNDER | KR_PF_PREFIX | KR_PF_PAD_AFTER_SIGN, '0', 12, -1,
         "0x0_0001_2345"},
        // A bool prints as its int value.
        {kr_const_true, 10, 'a', 0, ' ', 0, -1, "1"},
        {kr_const_false, 16, 'a', KR_PF_PREFIX, ' ', 0, -1, "0x0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(out([&](const kr_print_t *p) {
                      return kr_print_kr_int(p, c.x, c.base, c.base_char, c.flags, c.fill, c.width, c.prec);
                  }),
                  c.want);
    }
}

TEST_F(Print, TextBeyondTheLocalBufferUsesAHeapBlockAndFreesIt) {
    // Base 2 with a prefix needs more than the 16-byte local buffer.
    gc_info_t before;
    gc_info(&before);
    EXPECT_EQ(out([](const kr_print_t *p) {
                  return kr_print_kr_int(p, KR_OBJ_NEW_SMALL_INT(0x3fffffff), 2, 'a', KR_PF_PREFIX, ' ', 0, -1);
              }),
              "0b" + std::string(30, '1'));
    EXPECT_EQ(out([](const kr_print_t *p) {
                  return kr_print_kr_int(p, KR_OBJ_NEW_SMALL_INT(-0x3fffffff), 2, 'a',
                                         (int)SEP_UNDER | KR_PF_PAD_AFTER_SIGN, '0', 42, -1);
              }),
              "-0_0011_1111_1111_1111_1111_1111_1111_1111");
    gc_info_t after;
    gc_info(&after);
    EXPECT_EQ(after.used, before.used);
}

// A big-integer object of [v], or KR_OBJ_NULL when making one raises.
kr_obj_t new_big_int(long long v) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_obj_t o = kr_obj_new_int_from_ll(v);
        nlr_pop();
        return o;
    }
    return KR_OBJ_NULL;
}

TEST_F(Print, BigIntObject) {
    const long long tera = 1000000000000LL;
    kr_obj_t big = new_big_int(tera);
    kr_obj_t neg = new_big_int(-tera);
    kr_obj_t p40 = new_big_int(-(1LL << 40));
    ASSERT_NE(big, KR_OBJ_NULL);
    ASSERT_NE(neg, KR_OBJ_NULL);
    ASSERT_NE(p40, KR_OBJ_NULL);
    EXPECT_EQ(out([&](const kr_print_t *p) { return kr_print_kr_int(p, big, 10, 'a', 0, ' ', 0, -1); }),
              "1000000000000");
    EXPECT_EQ(out([&](const kr_print_t *p) { return kr_print_kr_int(p, big, 10, 'a', (int)SEP_COMMA, ' ', 0, -1); }),
              "1,000,000,000,000");
    EXPECT_EQ(out([&](const kr_print_t *p) { return kr_print_kr_int(p, neg, 10, 'a', 0, ' ', 0, 15); }),
              "-001000000000000");
    EXPECT_EQ(out([&](const kr_print_t *p) { return kr_print_kr_int(p, neg, 10, 'a', KR_PF_PLUS, ' ', 16, -1); }),
              "  -1000000000000");
    EXPECT_EQ(out([&](const kr_print_t *p) { return kr_print_kr_int(p, big, 16, 'A', KR_PF_PREFIX | KR_PF_PLUS, ' ', 0, -1); }),
              "+0XE8D4A51000");
    gc_info_t before;
    gc_info(&before);
    EXPECT_EQ(out([&](const kr_print_t *p) { return kr_print_kr_int(p, p40, 2, 'a', KR_PF_PREFIX, ' ', 0, -1); }),
              "-0b1" + std::string(40, '0'));
    gc_info_t after;
    gc_info(&after);
    EXPECT_EQ(after.used, before.used);
}

// --- floats ------------------------------------------------------------------------------------

TEST_F(Print, Float) {
    const float inf = INFINITY;
    struct Case {
        float v;
        char style;
        unsigned flags;
        char fill;
        int width, prec;
        const char *want;
    } cases[] = {
        {1.0f, 'g', KR_PF_POINT, ' ', 0, -1, "1.0"},
        {-3.0f, 'g', KR_PF_POINT, ' ', 0, -1, "-3.0"},
        {1.5f, 'g', KR_PF_POINT, ' ', 0, -1, "1.5"},
        {1e10f, 'g', KR_PF_POINT, ' ', 0, -1, "1e+10"},
        {inf, 'g', KR_PF_POINT, ' ', 0, -1, "inf"},
        {NAN, 'g', KR_PF_POINT, ' ', 0, -1, "nan"},
        {inf, 'G', KR_PF_POINT, ' ', 0, -1, "INF"},
        {1e10f, 'G', KR_PF_POINT, ' ', 0, -1, "1E+10"},
        {50.0f, 'f', KR_PF_PERCENT, ' ', 0, 1, "50.0%"},
        {1.0f, 'g', KR_PF_POINT | KR_PF_PERCENT, ' ', 0, -1, "1.0%"},
        {-1.5f, 'f', KR_PF_PAD_AFTER_SIGN, '0', 8, 2, "-0001.50"},
        {1.5f, 'f', KR_PF_PAD_AFTER_SIGN | KR_PF_PLUS, '0', 8, 2, "+0001.50"},
        {1.5f, 'f', KR_PF_PAD_AFTER_SIGN | KR_PF_SPACE, '0', 8, 2, " 0001.50"},
        {1.5f, 'f', KR_PF_PAD_AFTER_SIGN, '0', 8, 2, "00001.50"},
        {-1.5f, 'f', 0, '0', 8, 2, "000-1.50"},
        {1.5f, 'g', KR_PF_CENTRE, ' ', 7, -1, "  1.5  "},
        {1.5f, 'g', KR_PF_LEFT, ' ', 5, -1, "1.5  "},
        {-inf, 'f', KR_PF_PAD_AFTER_SIGN, '0', 6, -1, "-00inf"},
        // The longest texts still fit with both suffixes.
        {-3.4e38f, 'e', KR_PF_PERCENT, ' ', 0, 20, "-3.40000000000000000000e+38%"},
        {-1.0e-30f, 'e', KR_PF_PERCENT | KR_PF_POINT, ' ', 0, 30, "-1.000000000000000000000000e-30%"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(out([&](const kr_print_t *p) {
                      return kr_print_float(p, c.v, c.style, c.flags, c.fill, c.width, c.prec);
                  }),
                  c.want);
    }
}

// --- the printf engine ---------------------------------------------------------------------------

TEST_F(Print, Printf) {
    // Each case calls the engine with its kind of arguments.
    enum Kind { NONE, INTS, STR, INT_STR, DBL, PTR, QSTR };
    struct Case {
        const char *fmt;
        const char *want;
        Kind kind;
        long long i1 = 0, i2 = 0, i3 = 0;
        const char *s = nullptr;
        double d = 0;
    } cases[] = {
        {"plain text", "plain text", NONE},
        {"%5d|%-5d|%05d", "   42|42   |-0042", INTS, 42, 42, -42},
        {"%+d", "+5", INTS, 5},
        {"% d", " 5", INTS, 5},
        {"%+u", "5", INTS, 5},
        {"%d", "-2147483648", INTS, INT_MIN},
        {"%u", "4294967295", INTS, -1},
        {"%lu", "5", INTS, 5},
        {"%ld", "-7", INTS, -7},
        {"%x", "ff", INTS, 255},
        {"%X", "FF", INTS, 255},
        {"%08x", "0000beef", INTS, 48879},
        {"%-6x|", "beef  |", INTS, 48879},
        {"%+x", "ff", INTS, 255},  // sign flags only for d and floats
        {"%c", "A", INTS, 0x141},
        {"%-3c|", "x  |", INTS, 'x'},
        {"%b", "false", INTS, 0},
        {"%5b", " true", INTS, 1},
        {"%-6b|", "true  |", INTS, -3},
        {"%.3s", "abc", STR, 0, 0, 0, "abcdef"},
        {"%5s|%-5s|", "  abc|abc  |", STR, 0, 0, 0, "abc"},
        {"%.*s", "", INT_STR, -1, 0, 0, "abc"},
        {"%.*s", "ab", INT_STR, 2, 0, 0, "abc"},
        {"%.s|", "|", STR, 0, 0, 0, "abc"},  // '.' with no digits is precision 0
        {"%s", "(null)", STR, 0, 0, 0, nullptr},
        {"%.2s", "(null)", STR, 0, 0, 0, nullptr},
        {"%.0s", "", STR, 0, 0, 0, nullptr},
        {"%8s", "  (null)", STR, 0, 0, 0, nullptr},
        {"%%", "%", NONE},
        {"%5%", "%", NONE},
        {"%-08.3%", "%", NONE},
        {"ab%", "ab", NONE},  // an incomplete conversion at the end prints nothing
        {"ab%-5", "ab", NONE},
        {"ab%.", "ab", NONE},
        {"ab%l", "ab", NONE},
        {"%f", "1.500000", DBL, 0, 0, 0, nullptr, 1.5},
        {"%.2f", "1.50", DBL, 0, 0, 0, nullptr, 1.5},
        {"%e", "1.234500e+03", DBL, 0, 0, 0, nullptr, 1234.5},
        {"%E", "1.234500E+03", DBL, 0, 0, 0, nullptr, 1234.5},
        {"%g", "0.0001", DBL, 0, 0, 0, nullptr, 0.0001},
        {"%G", "1E-05", DBL, 0, 0, 0, nullptr, 0.00001},
        {"%08.2f", "-0001.50", DBL, 0, 0, 0, nullptr, -1.5},
        {"%+.1f", "+2.5", DBL, 0, 0, 0, nullptr, 2.5},
        {"% .1f", " 2.5", DBL, 0, 0, 0, nullptr, 2.5},
        {"%-8.1f|", "2.5     |", DBL, 0, 0, 0, nullptr, 2.5},
        {"%10.3G", "       0.5", DBL, 0, 0, 0, nullptr, 0.5},
        {"%F", "INF", DBL, 0, 0, 0, nullptr, INFINITY},
        // Doubles are converted to single precision first.
        {"%g", "inf", DBL, 0, 0, 0, nullptr, 1e300},
        {"%.2f", "0.10", DBL, 0, 0, 0, nullptr, 0.1},
        {"%p", "0x1234", PTR, 0x1234},
        {"%P", "0xAB", PTR, 171},
        {"%8p", "      0x    1234", PTR, 0x1234},  // the width applies to "0x" and to the digits
        {"%p", "0x123456789a", PTR, 0x123456789aLL},  // host pointers above 4 GiB print whole
        {"%-8q|", "hello   |", QSTR},
        {"%.3q", "hel", QSTR},
        {"%6.2q", "    he", QSTR},
    };
    const qstr hello = KR_QSTR_hello;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt);
        std::string got = out([&](const kr_print_t *p) {
            switch (c.kind) {
                case NONE: return kr_printf(p, c.fmt);
                case INTS: return kr_printf(p, c.fmt, (int)c.i1, (int)c.i2, (int)c.i3);
                case STR: return kr_printf(p, c.fmt, c.s, c.s);
                case INT_STR: return kr_printf(p, c.fmt, (int)c.i1, c.s);
                case DBL: return kr_printf(p, c.fmt, c.d);
                case PTR: return kr_printf(p, c.fmt, (void *)(uintptr_t)c.i1);
                case QSTR: return kr_printf(p, c.fmt, hello);
            }
            return -1;
        });
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(Print, CompressedMessages) {
    kr_rom_error_text_t msg = KR_ERROR_TEXT("maximum recursion depth exceeded");
    EXPECT_EQ(out([&](const kr_print_t *p) { return kr_printf(p, "<%S>", msg); }),
              "<maximum recursion depth exceeded>");
    EXPECT_EQ(out([&](const kr_print_t *p) { return kr_printf(p, "%.5S|%-9.3S|", msg, msg); }), "maxim|max      |");
    // A compressed format: expanded, then run with its arguments.
    kr_rom_error_text_t fmt = KR_ERROR_TEXT("function takes %d positional arguments but %d were given");
    EXPECT_EQ(out([&](const kr_print_t *p) { return kr_cprintf(p, fmt, 2, 3); }),
              "function takes 2 positional arguments but 3 were given");
    // A compressed format may itself print a compressed message.
    kr_rom_error_text_t outer = KR_ERROR_TEXT("%q: %S");
    const qstr hello = KR_QSTR_hello;
    EXPECT_EQ(out([&](const kr_print_t *p) { return kr_cprintf(p, outer, hello, msg); }),
              "hello: maximum recursion depth exceeded");
}

// --- the console sink ----------------------------------------------------------------------------

TEST_F(Print, PlatformSinkCooksLineEnds) {
    testing::internal::CaptureStdout();
    // Each LF not directly after a CR in the same call gets one; a call that
    // begins with LF does not look at the previous call.
    kr_hal_stdout_tx_strn_cooked("a\nb\r\nc\n\n", 8);
    kr_hal_stdout_tx_strn_cooked("x\r", 2);
    kr_hal_stdout_tx_strn_cooked("\ny", 2);
    kr_hal_stdout_tx_strn_cooked("", 0);
    int n = kr_printf(&kr_plat_print, "%d lines\n", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\r\nb\r\nc\r\n\r\nx\r\r\ny2 lines\r\n");
    EXPECT_EQ(n, 8);  // the count is of the bytes handed to the sink, before cooking
}

}  // namespace
