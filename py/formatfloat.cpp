// Float formatting: scaling to an integer mantissa, laying the digits out in
// the three styles, and the read-back search for the fewest faithful digits.
// Decimal scaling and reading back come from the number parser (parsenum).
#include "py/formatfloat.h"

#include <cassert>
#include <cstring>

namespace {

// Search limits: never more than 9 digits, start with 6, and at most this many
// mantissa adjustments per digit count.
constexpr int MAX_DIGITS = 9;
constexpr int FIRST_DIGITS = 6;
constexpr int MAX_ADJUSTMENTS = 12;
constexpr int DEFAULT_PREC = 6;
// Larger precisions print the same as this one (the buffer holds far fewer).
constexpr int MAX_PREC = 1000;
// In the repr form, positional notation lasts up to this decimal exponent.
constexpr int REPR_MAX_EXP_ZEROS = 16;
// log10(2) as a single (bits 0x3e9a209b), for the first exponent estimate.
constexpr kr_float_t LOG10_2 = 0.30103f;
// Bits of the largest finite single.
constexpr uint32_t FLOAT_MAX_BITS = 0x7f7fffffu;
// dec of a text whose point was written before the digits.
constexpr int DEC_POINT_WRITTEN = 255;

kr_large_float_uint_t pow10_u32(int n) {
    kr_large_float_uint_t r = 1;
    while (n-- > 0) {
        r *= 10;
    }
    return r;
}

// Rounds a non-negative scaled value half up to an unsigned word. The range
// check is written out: the conversion of an out-of-range float is undefined.
kr_large_float_uint_t round_to_uint(kr_large_float_t x) {
    kr_large_float_t r = x + 0.5f;
    if (!(r >= 0.0f)) {
        return 0;
    }
    if (r >= 4294967296.0f) {
        return 0xffffffffu;
    }
    return (kr_large_float_uint_t)r;
}

bool sign_bit(kr_float_t x) {
    kr_float_union_t fb = {x};
    return fb.p.sgn != 0;
}

kr_float_t abs_f(kr_float_t x) {
    kr_float_union_t fb = {x};
    fb.p.sgn = 0;
    return fb.f;
}

// The decimal exponent e with 10^e <= f < 10^(e+1), as far as the single
// precision powers of kr_decimal_exp tell. [f] is finite and not negative.
int decimal_exponent(kr_float_t f) {
    if (fp_iszero(f)) {
        return 0;
    }
    int e = (int)(LOG10_2 * (kr_float_t)fp_expval(f));
    int p = fp_isless1(f) ? 0 : 1;
    for (;;) {
        kr_float_t u = kr_decimal_exp(1.0f, e + p);
        if ((f >= u) != (p != 0)) {
            break;
        }
        e += p ? 1 : -1;
    }
    return e;
}

}  // namespace

char *kr_prepend_zeros(char *s, int cnt) {
    *s++ = '0';
    *s++ = '.';
    while (cnt-- > 0) {
        *s++ = '0';
    }
    return s;
}

int kr_format_mantissa(kr_large_float_uint_t mantissa, kr_large_float_uint_t mantissa_cap, char *buf, char *s,
                       int num_digits, int max_exp_zeros, int trailing_zeros, int dec, int e, int fmt_flags) {
    // A rounding carry gave one digit more than asked for.
    if (mantissa != 0 && mantissa >= mantissa_cap) {
        if (fmt_flags & KR_FMT_F) {
            num_digits++;
            dec++;
        } else {
            mantissa /= 10;
            e++;
        }
    }

    // 'g' style: exponents that the positional form covers are folded in.
    if ((fmt_flags & KR_FMT_G) && e != 0) {
        if (e > 0 && e < max_exp_zeros) {
            dec += e;
            if (dec >= num_digits) {
                trailing_zeros = dec - (num_digits - 1);
            }
            e = 0;
        } else if (e >= -4 && e < 0) {
            int e_before = e;
            int dropped = 0;
            while (e < 0 && mantissa % 10 == 0) {
                mantissa /= 10;
                dropped++;
                e++;
            }
            num_digits -= dropped;
            s = kr_prepend_zeros(s, -1 - e_before);
            dec = DEC_POINT_WRITTEN;
            e = 0;
        }
    }

    // Digits, least significant first; those after index dec leave a gap for
    // the point.
    for (int i = num_digits - 1; i >= 0; i--) {
        s[i + (i > dec ? 1 : 0)] = (char)('0' + mantissa % 10);
        mantissa /= 10;
    }
    bool has_point = dec >= DEC_POINT_WRITTEN;
    if (dec + 1 < num_digits) {
        s[dec + 1] = '.';
        has_point = true;
        s++;
    }
    s += num_digits > 0 ? num_digits : 0;

    if (trailing_zeros != 0) {
        int k = dec - (num_digits - 1);
        for (int i = 0; i < trailing_zeros; i++) {
            if (k == 0) {
                *s++ = '.';
                has_point = true;
            }
            *s++ = '0';
            k--;
        }
    }

    if ((fmt_flags & KR_FMT_G) && has_point) {
        while (s[-1] == '0') {
            s--;
        }
        if (s[-1] == '.') {
            s--;
        }
    }

    if ((fmt_flags & KR_FMT_E) || ((fmt_flags & KR_FMT_G) && e != 0)) {
        *s++ = (fmt_flags & KR_FMT_LOWER) ? 'e' : 'E';
        if (e < 0) {
            *s++ = '-';
            e = -e;
        } else {
            *s++ = '+';
        }
        if (e > 99) {
            *s++ = (char)('0' + e / 100);
            e %= 100;
        }
        *s++ = (char)('0' + e / 10);
        *s++ = (char)('0' + e % 10);
    }
    *s = '\0';
    return (int)(s - buf);
}

int kr_format_float(kr_float_t f_entry, char *buf_entry, size_t buf_size, char fmt, int prec, char sign) {
    assert(buf_size >= MIN_BUF_SIZE);
    char *buf = buf_entry;
    kr_float_t f = f_entry;
    bool is_nan = f != f;

    // A NaN never takes '-' from its own sign bit.
    if (sign_bit(f) && !is_nan) {
        f = -f;
        sign = '-';
    }
    if (sign) {
        *buf++ = sign;
        buf_size--;
    }

    int lower = fmt & 0x20;
    kr_float_union_t fb = {f};
    if (is_nan || fb.i > FLOAT_MAX_BITS) {
        const char *word = is_nan ? (lower ? "nan" : "NAN") : (lower ? "inf" : "INF");
        std::memcpy(buf, word, 4);
        return (int)(buf - buf_entry) + 3;
    }

    char style = (char)(fmt | 0x20);
    int fmt_flags = lower | (style == 'f' ? KR_FMT_F : style == 'g' ? KR_FMT_G : KR_FMT_E);
    if (prec < 0) {
        prec = DEFAULT_PREC;
    }
    // Any precision this large is cut to the buffer anyway; the cap only keeps
    // the digit-budget sums below from overflowing.
    if (prec > MAX_PREC) {
        prec = MAX_PREC;
    }
    int size = (int)buf_size;
    int max_exp_zeros = prec < size - 3 ? prec : size - 3;
    if (prec == KR_FLOAT_REPR_PREC) {
        prec = MAX_DIGITS;
        max_exp_zeros = REPR_MAX_EXP_ZEROS;
    }

    int e = decimal_exponent(f);

    // An 'f' text whose integer part alone would not fit becomes 'g'.
    if ((fmt_flags & KR_FMT_F) && e > 0 && prec + e + 2 > size) {
        fmt_flags = (fmt_flags & ~KR_FMT_F) | KR_FMT_G;
        prec++;
    }

    // Digit budget: significant digits to find, zeros to lead with ('f' of a
    // small value) and zeros to trail with (beyond 9 significant digits).
    int max_digits = prec;
    int lead_zeros = 0;
    int trail_zeros = 0;
    if (fmt_flags & KR_FMT_F) {
        if (max_digits >= size - 2) {
            max_digits = size - 3;
        }
        if (e < -2 && max_digits > 2) {
            lead_zeros = (-e < max_digits ? -e : max_digits) - 2;
            max_digits -= lead_zeros;
        } else if (e < 0) {
            max_digits += 1;
        } else {
            max_digits += e + 1;
        }
    } else if (fmt_flags & KR_FMT_E) {
        max_digits += 1;
    } else if (max_digits == 0) {
        max_digits = 1;
    }
    if (max_digits > MAX_DIGITS) {
        trail_zeros = max_digits - MAX_DIGITS;
        max_digits = MAX_DIGITS;
    }
    int overhead = (fmt_flags & KR_FMT_F) ? 3 : 7;
    if (trail_zeros > size - max_digits - overhead) {
        trail_zeros = size - max_digits - overhead;
    }
    int num_digits = max_digits < FIRST_DIGITS ? max_digits : FIRST_DIGITS;

    int len;
    for (;;) {
        // Set-up for this digit count.
        char *s = buf;
        int extra_zeros = max_digits - num_digits + trail_zeros;
        int dec = 0;
        int decexp;
        if (fp_iszero(f)) {
            decexp = 0;
        } else if (fmt_flags & KR_FMT_F) {
            decexp = num_digits - 1;
            if (e < 0 && lead_zeros > 0) {
                s = kr_prepend_zeros(s, lead_zeros);
                decexp += lead_zeros + 1;
                dec = DEC_POINT_WRITTEN;
            } else if (e >= 0) {
                decexp -= e;
                dec = e;
            }
        } else {
            decexp = num_digits - e - 1;
        }
        kr_large_float_uint_t mantissa_cap = pow10_u32(num_digits);

        // Beyond 6 digits the low one or two digits start as zeros; the search
        // below fills them in.
        kr_large_float_uint_t factor = 1;
        if (num_digits > 6 && decexp > 1) {
            if (num_digits > 7 && decexp > 2) {
                factor = 100;
                decexp -= 2;
            } else {
                factor = 10;
                decexp -= 1;
            }
        }
        kr_large_float_uint_t mantissa = factor * round_to_uint(kr_decimal_exp(f, decexp));

        auto lay_out = [&](kr_large_float_uint_t m) {
            int n = kr_format_mantissa(m, mantissa_cap, buf, s, num_digits, max_exp_zeros, extra_zeros, dec, e,
                                       fmt_flags);
            assert(n < size);
            kr_float_t back = 0;
            kr_parse_float_internal(buf, (size_t)n, &back);
            len = n;
            return fp_diff(back, f);
        };

        kr_float_t diff = lay_out(mantissa);
        kr_large_float_uint_t best_mantissa = mantissa;
        kr_float_t best_diff = diff;
        if (fp_iszero(diff)) {
            break;
        }

        // Search the neighbours of the first candidate, halving the step.
        kr_large_float_uint_t err_range = 1;
        if (num_digits > 6) {
            err_range = 1u << (3 * (num_digits - 6));
        }
        bool more_digits = false;
        bool done = false;
        for (int adj = 0; adj < MAX_ADJUSTMENTS; adj++) {
            if (sign_bit(diff)) {
                mantissa += err_range;
            } else {
                // Never below zero: a wrapped mantissa would lay out garbage.
                mantissa = mantissa > err_range ? mantissa - err_range : 0;
            }
            diff = lay_out(mantissa);
            if (fp_iszero(diff)) {
                done = true;
                break;
            }
            kr_float_t delta = abs_f(diff) - abs_f(best_diff);
            if (sign_bit(delta) || (fp_iszero(delta) && mantissa % 10 == 0)) {
                best_mantissa = mantissa;
                best_diff = diff;
            }
            if (err_range > 1) {
                err_range /= 2;
                continue;
            }
            if (num_digits < max_digits) {
                num_digits++;
                more_digits = true;
            } else {
                if (mantissa != best_mantissa) {
                    lay_out(best_mantissa);
                }
                done = true;
            }
            break;
        }
        if (done || !more_digits) {
            break;
        }
    }
    return (int)(buf - buf_entry) + len;
}
