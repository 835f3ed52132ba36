// Number parsing: the decimal scanner and the power-of-ten scaling, and on top
// of them the integer, float and complex parsers of the lexer and constructors.
#include "py/parsenum.h"

#include <cmath>
#include <cstring>

#include "py/argcheck.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/parsenumbase.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"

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
// --- integers, decimals and complex numbers as objects -------------------------------------

namespace {

[[noreturn]] void raise_exc(kr_obj_t exc, kr_lexer_t *lex) {
    // With a lexer the error is a syntax error located at the number token.
    if (lex != nullptr) {
        kr_obj_exception_t *e = KR_OBJ_TO_PTR(exc);
        e->base.type = &kr_type_SyntaxError;
        kr_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, KR_QSTRnull);
    }
    nlr_raise(exc);
}

const char *skip_space(const char *str, const char *top) {
    while (str < top && unichar_isspace((uint8_t)*str)) {
        str++;
    }
    return str;
}

// Value of [c] as a digit, or a value >= 36 when it is none.
unsigned digit_value(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    return 36;
}

bool has_prefix_ci(const char *str, const char *top, const char *word) {
    size_t n = std::strlen(word);
    if ((size_t)(top - str) < n) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        if ((str[i] | 0x20) != word[i]) {
            return false;
        }
    }
    return true;
}

constexpr int REAL_IMAG_STATE_START = 0;
constexpr int REAL_IMAG_STATE_HAVE_REAL = 1;
constexpr int REAL_IMAG_STATE_HAVE_IMAG = 2;

}  // namespace

kr_obj_t kr_parse_num_integer(const char *str_, size_t len, int base, kr_lexer_t *lex) {
    if (base != 0) {
        kr_arg_validate_int_range(base, 2, 36, KR_QSTR_base);
    }
    const char *str = str_;
    const char *top = str + len;
    str = skip_space(str, top);
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        str++;
    }
    str += kr_parse_num_base(str, top - str, &base);
    const char *body = str;
    // Base 1 marks a leading zero under the automatic base: only 0 digits follow.
    unsigned limit = base == 1 ? 1 : (unsigned)base;
    kr_int_t value = 0;
    bool big = false;
    for (; str < top; str++) {
        uint8_t c = (uint8_t)*str;
        if (c == '_') {
            continue;
        }
        unsigned dig = digit_value(c);
        if (dig >= limit) {
            break;
        }
        kr_int_t prod;
        if (kr_mul_kr_int_t_overflow(value, base, &prod)) {
            big = true;
            break;
        }
        kr_uint_t sum = (kr_uint_t)prod + dig;
        if (sum >= (1u << 30)) {
            big = true;
            break;
        }
        value = (kr_int_t)sum;
    }
    kr_obj_t result;
    if (big) {
        // Redo the body as a big integer: read in place when it holds no
        // underscore, else from a copy without them.
        bool underscores = false;
        for (str = body; str < top; str++) {
            uint8_t c = (uint8_t)*str;
            if (c == '_') {
                underscores = true;
            } else if (digit_value(c) >= limit) {
                break;
            }
        }
        if (!underscores) {
            const char *digits_str = body;
            result = kr_obj_new_int_from_str_len(&digits_str, (size_t)(str - body), neg, (unsigned)base);
        } else {
            vstr_t digits;
            vstr_init(&digits, (size_t)(str - body) + 1);
            for (const char *p = body; p < str; p++) {
                if (*p != '_') {
                    digits.buf[digits.len++] = *p;
                }
            }
            const char *digits_str = digits.buf;
            result = kr_obj_new_int_from_str_len(&digits_str, digits.len, neg, (unsigned)base);
            vstr_clear(&digits);
        }
    } else {
        result = KR_OBJ_NEW_SMALL_INT(neg ? -value : value);
    }
    if (str == body) {
        goto bad;
    }
    str = skip_space(str, top);
    if (str != top) {
        goto bad;
    }
    return result;
bad:
    raise_exc(kr_obj_new_exception_msg_varg(&kr_type_ValueError,
                                            KR_ERROR_TEXT("invalid syntax for integer with base %d"),
                                            base == 1 ? 0 : base),
              lex);
}

kr_obj_t kr_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, kr_lexer_t *lex) {
    const char *top = str + len;
    kr_float_t dec_real = 0;
    int state = REAL_IMAG_STATE_START;
    for (;;) {
        kr_float_t value = 0;
        str = skip_space(str, top);
        bool neg = false;
        if (str < top && (*str == '+' || *str == '-')) {
            neg = *str == '-';
            str++;
        }
        const char *val_start = str;
        if (has_prefix_ci(str, top, "inf")) {
            value = INFINITY;
            str += 3;
            if (has_prefix_ci(str, top, "inity")) {
                str += 5;
            }
        } else if (has_prefix_ci(str, top, "nan")) {
            uint32_t nan_bits = 0x7fc00000;
            std::memcpy(&value, &nan_bits, 4);
            str += 3;
        } else {
            str = kr_parse_float_internal(str, top - str, &value);
            if (str == nullptr) {
                break;
            }
        }
        bool imag = false;
        if (allow_imag && str < top && (*str | 0x20) == 'j') {
            if (str == val_start) {
                value = 1.0f;
            }
            str++;
            imag = true;
            state |= REAL_IMAG_STATE_HAVE_IMAG;
        }
        if (neg) {
            value = -value;
        }
        if (str == val_start) {
            break;
        }
        str = skip_space(str, top);
        if (str == top) {
            if (state & REAL_IMAG_STATE_HAVE_IMAG) {
                return kr_obj_new_complex(dec_real, value);
            }
            if (state == REAL_IMAG_STATE_HAVE_REAL) {
                break;
            }
            if (force_complex) {
                return kr_obj_new_complex(value, 0);
            }
            return kr_obj_new_float(value);
        }
        if (!force_complex || state != REAL_IMAG_STATE_START || imag) {
            break;
        }
        dec_real = value;
        state = REAL_IMAG_STATE_HAVE_REAL;
    }
    raise_exc(kr_obj_new_exception_msg(&kr_type_ValueError, KR_ERROR_TEXT("invalid syntax for number")), lex);
}
