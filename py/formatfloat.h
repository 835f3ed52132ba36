// Float formatting: one single-precision value to text in the 'e', 'f' and 'g'
// styles, with the fewest digits that read back to the value (in all but the
// two lowest mantissa bits, which float objects do not keep).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/parsenum.h"

// The smallest buffer kr_format_float accepts.
constexpr size_t KR_FORMAT_FLOAT_MIN_BUF_SIZE = 19;
#define MIN_BUF_SIZE KR_FORMAT_FLOAT_MIN_BUF_SIZE

// The precision that asks for the repr form: 9 significant digits at most, and
// positional notation up to a decimal exponent of 15.
constexpr int KR_FLOAT_REPR_PREC = 99;

// Style bits of kr_format_mantissa's [fmt_flags]; exactly one style is set.
enum : int {
    KR_FMT_E = 0x01,
    KR_FMT_G = 0x02,
    KR_FMT_F = 0x04,
    KR_FMT_LOWER = 0x20,  // the 0x20 bit of the format letter
};

// Writes [f_entry] into [buf_entry] ([buf_size] >= 19 bytes) in the style of
// [fmt] ('e' 'f' 'g' or capitals; any other letter is 'e' style in that
// letter's case). A negative [prec] means 6; KR_FLOAT_REPR_PREC asks for the
// repr form. [sign] (0, '+' or ' ') goes before a value that is not negative.
// Returns the number of characters written, sign included; the text is
// NUL-terminated and fits in [buf_size] with its NUL. A precision the buffer
// cannot hold is reduced silently. No heap, no wider floating point.
int kr_format_float(kr_float_t f_entry, char *buf_entry, size_t buf_size, char fmt, int prec, char sign);

// Lays out [num_digits] digits of [mantissa] at [s] (inside the text that
// starts at [buf]), with the point after digit [dec] (255: already written),
// [trailing_zeros] zeros after the digits and, in 'e' style or a 'g' text that
// keeps it, the exponent [e]. Returns the length of the text from [buf].
int kr_format_mantissa(kr_large_float_uint_t mantissa, kr_large_float_uint_t mantissa_cap, char *buf, char *s,
                       int num_digits, int max_exp_zeros, int trailing_zeros, int dec, int e, int fmt_flags);

// Writes "0." and then [cnt] zeros (none when cnt <= 0) at [s]; returns the
// position after them.
char *kr_prepend_zeros(char *s, int cnt);

// The 8-bit exponent field minus 127 (-127 for zero and subnormals).
static inline int fp_expval(kr_float_t x) {
    kr_float_union_t fb = {x};
    return (int)fb.p.exp - 127;
}
// For a non-negative [x]: whether it is below 1.0.
static inline bool fp_isless1(kr_float_t x) {
    kr_float_union_t fb = {x};
    return fb.i < 0x3f800000u;
}
// Whether [x] is +0.0 (all bits clear).
static inline bool fp_iszero(kr_float_t x) {
    kr_float_union_t fb = {x};
    return fb.i == 0;
}
// [x] - [y], each with its two lowest mantissa bits cleared first.
static inline kr_float_t fp_diff(kr_float_t x, kr_float_t y) {
    kr_float_union_t fx = {x};
    kr_float_union_t fy = {y};
    fx.i &= ~3u;
    fy.i &= ~3u;
    return fx.f - fy.f;
}
