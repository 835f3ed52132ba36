// Number parsing: the decimal scanner and the power-of-ten scaling. The integer,
// decimal-object and complex parsers that the lexer and constructors use sit on
// top of these and are not part of this unit yet.
#include "py/parsenum.h"

#include <cmath>

namespace {

// Where the decimal scanner is.
typedef enum {
    PARSE_DEC_IN_INTG = 0,
    PARSE_DEC_IN_FRAC = 1,
    PARSE_DEC_IN_EXP = 2,
} parse_dec_in_t;

// The mantissa takes a further digit only while ten times it plus 9 still fits
// in 32 unsigned bits.
constexpr kr_large_float_uint_t DEC_MANTISSA_MAX = 429496727u;
// The exponent takes a further digit only while ten times it plus 9 still fits
// in a signed 32-bit word.
constexpr int DEC_EXP_MAX = 107374180;

// Feeds one digit to the mantissa; once the mantissa is full the digit is
// dropped, and an integer-part digit then counts as a power of ten.
kr_large_float_uint_t accept_digit(kr_large_float_uint_t p_mantissa, unsigned dig, int *p_exp_extra, int in) {
    if (p_mantissa <= DEC_MANTISSA_MAX) {
        if (in == PARSE_DEC_IN_FRAC) {
            --*p_exp_extra;
        }
        return p_mantissa * 10 + dig;
    }
    if (in == PARSE_DEC_IN_INTG) {
        ++*p_exp_extra;
    }
    return p_mantissa;
}

}  // namespace

kr_large_float_t kr_decimal_exp(kr_large_float_t num, int dec_exp) {
    if (dec_exp == 0 || num == 0) {
        return num;
    }
    // 10^n = 2^n * 5^n: the power of two is exact (ldexpf rounds only when the
    // result leaves the normal range), so only the power of five rounds.
    num = std::ldexp(num, dec_exp);
    if (dec_exp < 0 && dec_exp >= -10) {
        // 5^1 .. 5^10 are exact in single precision, so dividing rounds once.
        num /= std::pow(5.0f, (kr_float_t)-dec_exp);
    } else {
        num *= std::pow(5.0f, (kr_float_t)dec_exp);
    }
    return num;
}

const char *kr_parse_float_internal(const char *str, size_t len, kr_float_t *res) {
    const char *top = str + len;
    int in = PARSE_DEC_IN_INTG;
    kr_large_float_uint_t mantissa = 0;
    int exp_val = 0;
    int exp_extra = 0;
    int trailing_zeros_intg = 0;
    int trailing_zeros_frac = 0;
    bool exp_neg = false;

    for (; str < top; str++) {
        unsigned char c = (unsigned char)*str;
        unsigned dig = (unsigned)c - '0';
        if (dig <= 9) {
            if (in == PARSE_DEC_IN_EXP) {
                if (exp_val <= DEC_EXP_MAX) {
                    exp_val = exp_val * 10 + (int)dig;
                }
            } else if (dig == 0 || mantissa > DEC_MANTISSA_MAX) {
                // Held back: zeros are taken in only when a non-zero digit
                // follows, so trailing fraction zeros cost nothing.
                if (in == PARSE_DEC_IN_INTG) {
                    trailing_zeros_intg++;
                } else {
                    trailing_zeros_frac++;
                }
            } else {
                for (; trailing_zeros_intg > 0; trailing_zeros_intg--) {
                    mantissa = accept_digit(mantissa, 0, &exp_extra, PARSE_DEC_IN_INTG);
                }
                for (; trailing_zeros_frac > 0; trailing_zeros_frac--) {
                    mantissa = accept_digit(mantissa, 0, &exp_extra, PARSE_DEC_IN_FRAC);
                }
                mantissa = accept_digit(mantissa, dig, &exp_extra, in);
            }
        } else if (in == PARSE_DEC_IN_INTG && c == '.') {
            in = PARSE_DEC_IN_FRAC;
        } else if (in != PARSE_DEC_IN_EXP && (c | 0x20) == 'e') {
            in = PARSE_DEC_IN_EXP;
            if (str + 1 < top && (str[1] == '+' || str[1] == '-')) {
                str++;
                exp_neg = *str == '-';
            }
            if (str + 1 == top) {
                return nullptr;
            }
        } else if (c != '_') {
            break;
        }
    }

    int e = (exp_neg ? -exp_val : exp_val) + exp_extra + trailing_zeros_intg;
    // The conversion of the 32-bit mantissa rounds to nearest, ties to even.
    *res = kr_decimal_exp((kr_large_float_t)mantissa, e);
    return str;
}
