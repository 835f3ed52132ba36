// The 32-bit object word: classification, small ints, float boxing, and the
// small-int floor division and modulo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "float_bits.h"
#include "py/obj.h"

namespace {


// The low bits pick the kind: an odd word is a small int and 00 in the two lowest bits is an
// object pointer. Floats, qstrs and constants such as None all end in 10, so the table mixes them:
// 0x00000002 is a float, while 0x00000006 is a qstr and 0x0000000e is none of the four kinds.
TEST(ObjWord, Classification) {
    struct Case {
        kr_obj_t w;
        bool small_int, obj, qstr, flt;
    } cases[] = {
        {0x00000000, false, true, false, false},  // KR_OBJ_NULL
        {0x00000004, false, true, false, false},  // KR_OBJ_MARKER
        {0x00000001, true, false, false, false},  // small int 0
        {0xffffffff, true, false, false, false},  // small int -1
        {0x00000006, false, false, true, false},  // KR_QSTRnull
        {0x00000016, false, false, true, false},  // the empty string
        {0x0000000e, false, false, false, false}, // None
        {0x0000001e, false, false, false, false}, // False
        {0x0000003e, false, false, false, false}, // True
        {0x00000002, false, false, false, true},  // +infinity
        {0x80800002, false, false, false, true},  // 0.0
        {0x00400002, false, false, false, true},  // NaN
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.w);
        EXPECT_EQ(kr_obj_is_small_int(c.w), c.small_int);
        EXPECT_EQ(kr_obj_is_obj(c.w), c.obj);
        EXPECT_EQ(kr_obj_is_qstr(c.w), c.qstr);
        EXPECT_EQ(kr_obj_is_float(c.w), c.flt);
    }
}

// A small int keeps 31 bits above the tag bit, so the limits are 2^30-1 and -2^30. The value is
// the word shifted right by one with its sign kept: 0x7fffffff gives 1073741823 and 0xffffffff
// gives -1.
TEST(ObjWord, SmallIntRange) {
    EXPECT_TRUE(KR_SMALL_INT_FITS(1073741823));
    EXPECT_TRUE(KR_SMALL_INT_FITS(-1073741824));
    EXPECT_FALSE(KR_SMALL_INT_FITS(1073741824));
    EXPECT_FALSE(KR_SMALL_INT_FITS(-1073741825));
    EXPECT_TRUE(KR_SMALL_UINT_FITS(0x3fffffffu));
    EXPECT_FALSE(KR_SMALL_UINT_FITS(0x40000000u));
    EXPECT_EQ(KR_OBJ_SMALL_INT_VALUE(1), 0);
    EXPECT_EQ(KR_OBJ_SMALL_INT_VALUE(0xffffffffu), -1);
    EXPECT_EQ(KR_OBJ_SMALL_INT_VALUE(0x7fffffffu), 1073741823);
    for (kr_int_t v : {0, 1, -1, KR_SMALL_INT_MAX, KR_SMALL_INT_MIN, 12345, -98765}) {
        EXPECT_EQ(KR_OBJ_SMALL_INT_VALUE(KR_OBJ_NEW_SMALL_INT(v)), v);
    }
    EXPECT_EQ(kr_obj_new_bool(-7), kr_const_true);
    EXPECT_EQ(kr_obj_new_bool(0), kr_const_false);
    EXPECT_EQ(KR_OBJ_QSTR_VALUE(KR_OBJ_NEW_QSTR(12345)), 12345u);
}

// Boxing replaces the two lowest bits by the tag 10 and adds 0x80800000 modulo 2^32. For 1.0,
// 0x3f800000 becomes 0x3f800002 and then 0xc0000002. A NaN must first collapse to one pattern:
// 0x7f800004 would otherwise land on 0x00000006, which is a qstr word.
TEST(ObjWord, FloatBoxingTable) {
    struct Case {
        uint32_t bits, word, unboxed;
    } cases[] = {
        {0x00000000, 0x80800002, 0x00000000}, {0x80000000, 0x00800002, 0x80000000},
        {0x3f800000, 0xc0000002, 0x3f800000}, {0xbf800000, 0x40000002, 0xbf800000},
        {0x7f800000, 0x00000002, 0x7f800000}, {0xff800000, 0x80000002, 0xff800000},
        {0x7f7fffff, 0xfffffffe, 0x7f7fffff}, {0x00000001, 0x80800002, 0x00000000},
        {0x3dcccccd, 0xbe4cccce, 0x3dcccccf}, {0x40490fdb, 0xc0c90fda, 0x40490fda},
        {0x7fc00000, 0x00400002, 0x7fc00000}, {0xffc00001, 0x00400002, 0x7fc00000},
        {0x7f800001, 0x00400002, 0x7fc00000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        kr_obj_t w = kr_obj_new_float(float_of(c.bits));
        EXPECT_EQ(w, c.word);
        EXPECT_EQ(bits_of(kr_obj_float_get(w)), c.unboxed);
    }
}

// Reference model of the boxing over random float32 bit patterns: the word is
// never in the immediate space, boxing is idempotent on unboxed values, and
// only the two lowest mantissa bits may change.
TEST(ObjWord, FloatBoxingRandomized) {
    // The seed is fixed, so each run draws the same patterns and a failure can be repeated.
    std::mt19937 rng(1234);
    for (int i = 0; i < 200000; i++) {
        uint32_t b = rng();
        float f = float_of(b);
        kr_obj_t w = kr_obj_new_float(f);
        ASSERT_TRUE(kr_obj_is_float(w)) << std::hex << b;
        ASSERT_FALSE(kr_obj_is_immediate_space(w));
        ASSERT_EQ(w & 3u, 2u);
        float back = kr_obj_float_get(w);
        if (std::isnan(f)) {
            ASSERT_EQ(w, KR_OBJ_FLOAT_NAN);
            ASSERT_EQ(bits_of(back), 0x7fc00000u);
            continue;
        }
        // Unboxing fills the two lost bits with a copy of the two bits above them. A pattern
        // ending in binary 1101 comes back ending in 1111, as 0x3dcccccd does in the table above.
        uint32_t expect = (b & ~3u) | ((b >> 2) & 3u);
        ASSERT_EQ(bits_of(back), expect) << std::hex << b;
        ASSERT_EQ(kr_obj_new_float(back), w);
    }
}

TEST(ObjWord, FloatHash) {
    EXPECT_EQ(kr_float_hash(2.0f), 2);
    // The fraction is cut toward zero, not floored, so -2.5 gives -2.
    EXPECT_EQ(kr_float_hash(-2.5f), -2);
    // Integral floats beyond the 32-bit range hash like the equal big int: the
    // low 32 bits of the integer (1e10 is exact in single precision).
    EXPECT_EQ(kr_float_hash(1e10f), (kr_int_t)(10000000000LL & 0xffffffff));
    // 3221225472 is 0xc0000000, above the signed 32-bit maximum, so the expected hash wraps to
    // -1073741824.
    EXPECT_EQ(kr_float_hash(3221225472.0f), (kr_int_t)3221225472u);
    EXPECT_EQ(kr_float_hash(NAN), INT32_MIN);
    EXPECT_EQ(kr_float_hash(-INFINITY), INT32_MIN);
    // This value truncates to INT32_MIN itself, so it shares its hash with NaN and -infinity.
    EXPECT_EQ(kr_float_hash(-2147483648.0f), INT32_MIN);
}

// The quotient rounds toward minus infinity and the remainder takes the divisor's sign, so that a
// == b * div + mod: -7 by 2 gives -4 and 1, where C++ division gives -3 and -1. KR_SMALL_INT_MIN
// by -1 gives 1073741824, one more than a small int holds, so a caller can't box that result as
// one unchecked.
TEST(ObjWord, FloorDivideAndModulo) {
    struct Case {
        kr_int_t a, b, div, mod;
    } cases[] = {
        {7, 2, 3, 1},   {-7, 2, -4, 1}, {7, -2, -4, -1},  {-7, -2, 3, -1}, {0, -5, 0, 0},
        {-1, 2, -1, 1}, {6, -3, -2, 0}, {KR_SMALL_INT_MIN, -1, 1073741824, 0},
        {KR_SMALL_INT_MIN, 7, -153391690, 6}, {KR_SMALL_INT_MAX, -7, -153391689, 0}, {KR_SMALL_INT_MAX, -8, -134217728, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_EQ(kr_small_int_floor_divide(c.a, c.b), c.div);
        EXPECT_EQ(kr_small_int_modulo(c.a, c.b), c.mod);
    }
}

}  // namespace
