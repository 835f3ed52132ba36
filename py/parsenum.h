// Number parsing: the decimal core that reads an unsigned decimal number into
// a single-precision value, and the power-of-ten scaling it shares with the
// float formatter. Both are exact to the last bit: the formatter picks its
// digits by reading its own text back through them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/obj.h"

// The type the decimal scaling is done in, and the decimal mantissa accumulator.
typedef kr_float_t kr_large_float_t;
typedef uint32_t kr_large_float_uint_t;

// A float seen as its 32 bits: 23 fraction bits, 8 exponent bits, the sign.
union kr_float_union_t {
    kr_float_t f;
    uint32_t i;
    struct {
        uint32_t frc : 23;
        uint32_t exp : 8;
        uint32_t sgn : 1;
    } p;
};
static_assert(sizeof(kr_float_union_t) == 4, "a float is one 32-bit word");

// [num] x 10^[dec_exp] in single precision. [num] unchanged when [dec_exp] is 0
// or [num] is zero; otherwise 2^dec_exp is applied exactly (subnormal results
// rounded once), then the result is multiplied by 5^dec_exp (divided by
// 5^-dec_exp for -10 <= dec_exp < 0). Overflow gives infinity, underflow zero.
kr_large_float_t kr_decimal_exp(kr_large_float_t num, int dec_exp);

// Scans an unsigned decimal number (digits, one '.', an optional exponent with
// sign; '_' ignored anywhere) at the start of the [len] bytes at [str]. Stores
// its value in *[res] and returns the position after the last byte taken, or
// null when the text ends right after the exponent letter or its sign. The
// mantissa keeps the leading digits while it is at most 429496727 and drops the
// rest without rounding; no digit is required (".", "_" and "e5" scan as 0).
const char *kr_parse_float_internal(const char *str, size_t len, kr_float_t *res);

// --- numbers as objects ----------------------------------------------------------------
struct kr_lexer_t;

// The int value of the [len] bytes at [str] in [base] (0: from the prefix, or
// 2 to 36). With a lexer, errors are SyntaxError at the number token's line;
// without, ValueError "invalid syntax for integer with base %d".
kr_obj_t kr_parse_num_integer(const char *str, size_t len, int base, kr_lexer_t *lex);

// The value of a short plain number as int() reads it, when [str, len) is
// one: an optional sign and then only ASCII digits of [base] (10 or 16), at
// most 9 decimal or 7 hex digits, so that the value is a small int. False
// for any other text (spaces, underscores, a prefix, a longer or empty
// number, another base): kr_parse_num_integer takes those.
static inline bool kr_parse_small_int_text(const char *str, size_t len, int base, kr_int_t *out) {
    const char *top = str + len;
    bool neg = false;
    if (str < top && (*str == '-' || *str == '+')) {
        neg = *str++ == '-';
    }
    size_t n = (size_t)(top - str);
    if (n == 0 || n > (base == 10 ? 9u : base == 16 ? 7u : 0u)) {
        return false;
    }
    kr_int_t v = 0;
    for (; str < top; str++) {
        unsigned c = (uint8_t)*str;
        unsigned d = c - '0';
        if (d > 9) {
            unsigned lower = (c | 0x20) - 'a';
            if (base != 16 || lower > 5) {
                return false;
            }
            d = lower + 10;
        }
        v = v * base + (kr_int_t)d;
    }
    *out = neg ? -v : v;
    return true;
}
// A float, or a complex when a j suffix was allowed and present or
// [force_complex] is set; errors "invalid syntax for number".
kr_obj_t kr_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, kr_lexer_t *lex);
static inline kr_obj_t kr_parse_num_float(const char *str, size_t len, bool allow_imag, kr_lexer_t *lex) {
    return kr_parse_num_decimal(str, len, allow_imag, false, lex);
}
static inline kr_obj_t kr_parse_num_complex(const char *str, size_t len, kr_lexer_t *lex) {
    return kr_parse_num_decimal(str, len, true, true, lex);
}
