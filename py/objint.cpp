// The int type: small integers in the word and big-integer objects over a
// sign-magnitude digit array (16-bit digits, least significant first);
// constructors and getters, the integer text formatter and the int slots.
#include "py/objint.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// --- magnitudes: digit arrays without leading zero digits ----------------------------------------
typedef uint16_t mpz_dig_t;
static constexpr unsigned DIG_BITS = 16;

static size_t mag_norm(const mpz_dig_t *d, size_t len) {
    while (len > 0 && d[len - 1] == 0) {
        len--;
    }
    return len;
}

static int mag_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    for (size_t i = alen; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// r = a + b; r has room for max(alen, blen) + 1 digits.
static size_t mag_add(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen < blen) {
        std::swap(a, b);
        std::swap(alen, blen);
    }
    uint32_t carry = 0;
    for (size_t i = 0; i < alen; i++) {
        carry += (uint32_t)a[i] + (i < blen ? b[i] : 0);
        r[i] = (mpz_dig_t)carry;
        carry >>= DIG_BITS;
    }
    r[alen] = (mpz_dig_t)carry;
    return mag_norm(r, alen + 1);
}

// r = a - b with a >= b; r has room for alen digits.
static size_t mag_sub(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    int32_t borrow = 0;
    for (size_t i = 0; i < alen; i++) {
        borrow += (int32_t)a[i] - (i < blen ? b[i] : 0);
        r[i] = (mpz_dig_t)borrow;
        borrow = borrow < 0 ? -1 : 0;
    }
    return mag_norm(r, alen);
}

// r = a * b; r has room for alen + blen digits and is zeroed here.
static size_t mag_mul(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    std::memset(r, 0, (alen + blen) * sizeof(mpz_dig_t));
    for (size_t i = 0; i < alen; i++) {
        uint32_t carry = 0;
        for (size_t j = 0; j < blen; j++) {
            carry += (uint32_t)r[i + j] + (uint32_t)a[i] * b[j];
            r[i + j] = (mpz_dig_t)carry;
            carry >>= DIG_BITS;
        }
        r[i + blen] = (mpz_dig_t)carry;
    }
    return mag_norm(r, alen + blen);
}

// q = a / b, r = a % b (b non-zero); q has room for alen digits, r for blen.
// Restoring division one bit at a time.
static void mag_divmod(mpz_dig_t *q, size_t *qlen, mpz_dig_t *r, size_t *rlen, const mpz_dig_t *a, size_t alen,
                       const mpz_dig_t *b, size_t blen) {
    std::memset(q, 0, alen * sizeof(mpz_dig_t));
    std::memset(r, 0, blen * sizeof(mpz_dig_t));
    size_t rl = 0;
    for (size_t bit = alen * DIG_BITS; bit-- > 0;) {
        // r = r * 2 + next bit of a (r stays below 2 * b, so blen + 1 digits; the
        // top carry is kept in 'over').
        uint32_t carry = (a[bit / DIG_BITS] >> (bit % DIG_BITS)) & 1;
        for (size_t i = 0; i < blen; i++) {
            uint32_t v = ((uint32_t)r[i] << 1) | carry;
            r[i] = (mpz_dig_t)v;
            carry = v >> DIG_BITS;
        }
        rl = mag_norm(r, blen);
        if (carry || mag_cmp(r, rl, b, blen) >= 0) {
            // Subtract b, the overflow digit (carry) absorbing the last borrow.
            int32_t borrow = 0;
            for (size_t i = 0; i < blen; i++) {
                borrow += (int32_t)r[i] - b[i];
                r[i] = (mpz_dig_t)borrow;
                borrow = borrow < 0 ? -1 : 0;
            }
            rl = mag_norm(r, blen);
            q[bit / DIG_BITS] |= (mpz_dig_t)(1u << (bit % DIG_BITS));
        }
    }
    *qlen = mag_norm(q, alen);
    *rlen = rl;
}

// --- big-integer objects -------------------------------------------------------------------------
static mpz_dig_t *dig_alloc(size_t n) { return (mpz_dig_t *)m_malloc_without_collect((n == 0 ? 1 : n) * sizeof(mpz_dig_t)); }

static kr_obj_int_t *int_new(size_t alloc) {
    kr_obj_int_t *o = kr_obj_malloc(kr_obj_int_t, &kr_type_int);
    o->mpz.alloc = alloc;
    o->mpz.dig = dig_alloc(alloc);
    return o;
}

// A signed value to compute with: a big int's record, or a small int held in
// the caller's two-digit array.
struct int_view_t {
    bool neg;
    size_t len;
    const mpz_dig_t *dig;
};

static int_view_t view_of(kr_const_obj_t o, mpz_dig_t tmp[2]) {
    if (kr_obj_is_small_int(o)) {
        kr_int_t v = KR_OBJ_SMALL_INT_VALUE(o);
        kr_uint_t m = v < 0 ? (kr_uint_t)0 - (kr_uint_t)v : (kr_uint_t)v;
        tmp[0] = (mpz_dig_t)m;
        tmp[1] = (mpz_dig_t)(m >> DIG_BITS);
        return {v < 0, mag_norm(tmp, 2), tmp};
    }
    const kr_obj_int_t *b = KR_OBJ_TO_PTR(o);
    return {(bool)b->mpz.neg, b->mpz.len, b->mpz.dig};
}

// A new big-int object of the given sign and magnitude (copied), zero never negative.
static kr_obj_int_t *int_from_mag(bool neg, const mpz_dig_t *d, size_t len) {
    len = mag_norm(d, len);
    kr_obj_int_t *o = int_new(len);
    std::memcpy(o->mpz.dig, d, len * sizeof(mpz_dig_t));
    o->mpz.len = len;
    o->mpz.neg = neg && len > 0;
    return o;
}

// The magnitude's value when it has at most four digits.
static unsigned long long mag_to_ull(const mpz_dig_t *d, size_t len) {
    unsigned long long v = 0;
    for (size_t i = len; i-- > 0;) {
        v = (v << DIG_BITS) | d[i];
    }
    return v;
}

// The small int of a value when it fits, else a big-int object.
static kr_obj_t int_narrow(bool neg, const mpz_dig_t *d, size_t len) {
    len = mag_norm(d, len);
    if (len <= 2) {
        long long v = (long long)mag_to_ull(d, len);
        v = neg ? -v : v;
        if (v >= KR_SMALL_INT_MIN && v <= KR_SMALL_INT_MAX) {
            return KR_OBJ_NEW_SMALL_INT((kr_int_t)v);
        }
    }
    return KR_OBJ_FROM_PTR(int_from_mag(neg, d, len));
}

static kr_obj_t int_from_ull(bool neg, unsigned long long m) {
    mpz_dig_t d[4];
    for (int i = 0; i < 4; i++) {
        d[i] = (mpz_dig_t)(m >> (DIG_BITS * i));
    }
    return KR_OBJ_FROM_PTR(int_from_mag(neg, d, 4));
}

// --- constructors and getters ---------------------------------------------------------------
kr_obj_t kr_obj_new_int(kr_int_t v) {
    if (KR_SMALL_INT_FITS(v)) {
        return KR_OBJ_NEW_SMALL_INT(v);
    }
    return kr_obj_new_int_from_ll(v);
}

kr_obj_t kr_obj_new_int_from_uint(kr_uint_t v) {
    if (KR_SMALL_UINT_FITS(v)) {
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)v);
    }
    return kr_obj_new_int_from_ull(v);
}

kr_obj_t kr_obj_new_int_from_ll(long long v) {
    unsigned long long m = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
    return int_from_ull(v < 0, m);
}

kr_obj_t kr_obj_new_int_from_ull(unsigned long long v) { return int_from_ull(false, v); }

kr_obj_t kr_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    const char *p = *str;
    const char *top = p + len;
    // Every digit multiplies the magnitude by base and adds the digit.
    size_t alloc = len * 6 / DIG_BITS + 2;  // base 36 is under 6 bits a digit
    mpz_dig_t *d = dig_alloc(alloc);
    std::memset(d, 0, alloc * sizeof(mpz_dig_t));
    size_t dlen = 0;
    for (; p < top; p++) {
        unsigned c = (unsigned char)*p;
        unsigned v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
            v = (c | 0x20) - 'a' + 10;
        } else {
            break;
        }
        if (v >= base) {
            break;
        }
        uint32_t carry = v;
        for (size_t i = 0; i < dlen; i++) {
            carry += (uint32_t)d[i] * base;
            d[i] = (mpz_dig_t)carry;
            carry >>= DIG_BITS;
        }
        if (carry) {
            d[dlen++] = (mpz_dig_t)carry;
        }
    }
    *str = p;
    return KR_OBJ_FROM_PTR(int_from_mag(neg, d, dlen));
}

static kr_uint_t low_word(const int_view_t &v) {
    kr_uint_t m = (kr_uint_t)mag_to_ull(v.dig, v.len < 2 ? v.len : 2);
    return v.neg ? (kr_uint_t)0 - m : m;
}

kr_int_t kr_obj_int_get_checked(kr_const_obj_t self_in) {
    if (kr_obj_is_small_int(self_in)) {
        return KR_OBJ_SMALL_INT_VALUE(self_in);
    }
    mpz_dig_t tmp[2];
    int_view_t v = view_of(self_in, tmp);
    if (v.len <= 2 && mag_to_ull(v.dig, v.len) <= 0x7fffffffu) {
        return (kr_int_t)low_word(v);
    }
    kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("overflow converting long int to machine word"));
}

kr_int_t kr_obj_int_get_truncated(kr_const_obj_t self_in) {
    mpz_dig_t tmp[2];
    return (kr_int_t)low_word(view_of(self_in, tmp));
}

kr_float_t kr_obj_int_as_float_impl(kr_obj_t self_in) {
    mpz_dig_t tmp[2];
    int_view_t v = view_of(self_in, tmp);
    kr_float_t f = 0.0f;
    for (size_t i = v.len; i-- > 0;) {
        f = f * 65536.0f + (kr_float_t)v.dig[i];
    }
    return v.neg ? -f : f;
}

int kr_obj_int_sign(kr_obj_t self_in) {
    mpz_dig_t tmp[2];
    int_view_t v = view_of(self_in, tmp);
    return v.len == 0 ? 0 : v.neg ? -1 : 1;
}

// --- text ----------------------------------------------------------------------------------------
// floor(log2(base)) for bases 1..16, indexed by base - 1.
static const uint8_t log_base2_floor[16] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

static size_t kr_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    size_t digits = num_bits / log_base2_floor[base - 1] + 1;
    size_t separators = comma == 0 ? 0 : digits / (base == 10 ? 3 : 4);
    size_t prefix_len = prefix == nullptr ? 0 : std::strlen(prefix);
    return digits + separators + prefix_len + 2;
}

char *kr_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, kr_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    mpz_dig_t tmp[2];
    int_view_t v = view_of(self_in, tmp);
    size_t group = base == 10 ? 3 : 4;
    size_t needed = kr_int_format_size(v.len <= 2 ? 32 : DIG_BITS * v.len, base, prefix, comma);
    if (*buf_size < needed) {
        *buf = (char *)m_malloc(needed);
        *buf_size = needed;
    }
    // A working copy of the magnitude, divided by the base digit by digit.
    mpz_dig_t *work = v.len <= 2 ? tmp : dig_alloc(v.len);
    if (work != v.dig) {
        std::memcpy(work, v.dig, v.len * sizeof(mpz_dig_t));
    }
    size_t wlen = v.len;
    char *end = *buf + needed - 1;
    *end = '\0';
    char *p = end;
    char *last_sep = end;
    if (wlen == 0) {
        *--p = '0';
    }
    while (wlen != 0) {
        uint32_t rem = 0;
        for (size_t i = wlen; i-- > 0;) {
            uint32_t cur = (rem << DIG_BITS) | work[i];
            work[i] = (mpz_dig_t)(cur / (uint32_t)base);
            rem = cur % (uint32_t)base;
        }
        wlen = mag_norm(work, wlen);
        *--p = (char)(rem < 10 ? '0' + rem : base_char + rem - 10);
        if (comma != 0 && wlen != 0 && (size_t)(last_sep - p) == group) {
            *--p = comma;
            last_sep = p;
        }
    }
    if (prefix != nullptr) {
        size_t n = std::strlen(prefix);
        p -= n;
        std::memcpy(p, prefix, n);
    }
    if (v.neg) {
        *--p = '-';
    }
    if (work != tmp) {
        m_free(work);
    }
    *fmt_size = (size_t)(end - p);
    return p;
}

void kr_obj_int_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *str = kr_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, '\0', '\0');
    kr_print_str(print, str);
    if (buf != stack_buf) {
        m_free(buf);
    }
}

// --- construction ------------------------------------------------------------------------------
// val truncated toward zero (NaN and the infinities refused).
static kr_obj_t int_from_float(kr_float_t val) {
    if (val != val) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (std::isinf(val)) {
        kr_raise_msg_varg(&kr_type_OverflowError, KR_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    if (val >= -1073741824.0f && val < 1073741824.0f) {
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)val);
    }
    // |val| >= 2^30: an integer, mantissa * 2^exp with a 24-bit mantissa.
    int exp;
    kr_float_t m = std::frexp(std::fabs(val), &exp);  // m in [0.5, 1)
    uint32_t mant = (uint32_t)std::ldexp(m, 24);
    int shift = exp - 24;
    size_t len = (size_t)(exp / (int)DIG_BITS) + 2;
    mpz_dig_t *d = dig_alloc(len);
    std::memset(d, 0, len * sizeof(mpz_dig_t));
    for (int bit = 0; bit < 24; bit++) {
        if (mant & (1u << bit)) {
            int pos = bit + shift;
            d[pos / DIG_BITS] |= (mpz_dig_t)(1u << (pos % DIG_BITS));
        }
    }
    return KR_OBJ_FROM_PTR(int_from_mag(val < 0, d, len));
}

kr_obj_t kr_obj_int_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type_in;
    kr_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return KR_OBJ_NEW_SMALL_INT(0);
    }
    if (n_args == 1) {
        kr_obj_t o = kr_unary_op(KR_UNARY_OP_INT_MAYBE, args[0]);
        if (o != KR_OBJ_NULL) {
            return o;
        }
        kr_buffer_info_t bufinfo;
        if (kr_get_buffer(args[0], &bufinfo, KR_BUF_READ)) {
            return kr_parse_num_integer((const char *)bufinfo.buf, bufinfo.len, 10, nullptr);
        }
        if (kr_obj_is_float(args[0])) {
            return int_from_float(kr_obj_float_get(args[0]));
        }
        kr_raise_TypeError_int_conversion(args[0]);
    }
    size_t len;
    const char *text = kr_obj_str_get_data(args[0], &len);
    return kr_parse_num_integer(text, len, kr_obj_get_int(args[1]), nullptr);
}

// --- signed arithmetic ----------------------------------------------------------------------------
// Result of an arithmetic step: sign and a fresh magnitude.
struct int_res_t {
    bool neg;
    size_t len;
    mpz_dig_t *dig;
};

static int_res_t signed_add(const int_view_t &a, const int_view_t &b, bool negate_b) {
    bool bneg = b.neg != negate_b;
    size_t n = (a.len > b.len ? a.len : b.len) + 1;
    mpz_dig_t *r = dig_alloc(n);
    if (a.neg == bneg) {
        return {a.neg, mag_add(r, a.dig, a.len, b.dig, b.len), r};
    }
    if (mag_cmp(a.dig, a.len, b.dig, b.len) >= 0) {
        return {a.neg, mag_sub(r, a.dig, a.len, b.dig, b.len), r};
    }
    return {bneg, mag_sub(r, b.dig, b.len, a.dig, a.len), r};
}

static int_res_t signed_mul(const int_view_t &a, const int_view_t &b) {
    mpz_dig_t *r = dig_alloc(a.len + b.len);
    return {a.neg != b.neg, mag_mul(r, a.dig, a.len, b.dig, b.len), r};
}

// Floor division: quotient rounded toward minus infinity, remainder with the
// divisor's sign. b is non-zero.
static void signed_divmod(const int_view_t &a, const int_view_t &b, int_res_t *q, int_res_t *r) {
    mpz_dig_t *qd = dig_alloc(a.len);
    mpz_dig_t *rd = dig_alloc(b.len);
    size_t qlen, rlen;
    mag_divmod(qd, &qlen, rd, &rlen, a.dig, a.len, b.dig, b.len);
    *q = {a.neg != b.neg, qlen, qd};
    *r = {a.neg, rlen, rd};
    if (a.neg != b.neg && rlen != 0) {
        // q = -(|q| + 1), r = b - sign * |r|.
        static const mpz_dig_t one = 1;
        mpz_dig_t *q1 = dig_alloc(qlen + 1);
        q->len = mag_add(q1, qd, qlen, &one, 1);
        q->dig = q1;
        mpz_dig_t *r1 = dig_alloc(b.len);
        r->len = mag_sub(r1, b.dig, b.len, rd, rlen);
        r->dig = r1;
        r->neg = b.neg;
    }
}

// Bitwise AND/OR/XOR on the infinite two's-complement forms.
static int_res_t signed_bitwise(kr_binary_op_t op, const int_view_t &a, const int_view_t &b) {
    size_t n = (a.len > b.len ? a.len : b.len) + 1;
    mpz_dig_t *ta = dig_alloc(n), *tb = dig_alloc(n), *r = dig_alloc(n + 1);
    const int_view_t *src[2] = {&a, &b};
    mpz_dig_t *dst[2] = {ta, tb};
    for (int k = 0; k < 2; k++) {
        // Two's complement of a negative: invert (|x| - 1).
        uint32_t borrow = src[k]->neg ? 1 : 0;
        for (size_t i = 0; i < n; i++) {
            int32_t d = (int32_t)(i < src[k]->len ? src[k]->dig[i] : 0) - (int32_t)borrow;
            borrow = d < 0;
            mpz_dig_t v = (mpz_dig_t)d;
            dst[k][i] = src[k]->neg ? (mpz_dig_t)~v : v;
        }
    }
    bool neg;
    switch (op) {
        case KR_BINARY_OP_AND:
        case KR_BINARY_OP_INPLACE_AND:
            neg = a.neg && b.neg;
            for (size_t i = 0; i < n; i++) r[i] = ta[i] & tb[i];
            break;
        case KR_BINARY_OP_OR:
        case KR_BINARY_OP_INPLACE_OR:
            neg = a.neg || b.neg;
            for (size_t i = 0; i < n; i++) r[i] = ta[i] | tb[i];
            break;
        default:
            neg = a.neg != b.neg;
            for (size_t i = 0; i < n; i++) r[i] = ta[i] ^ tb[i];
            break;
    }
    if (neg) {
        // Back to a magnitude: invert, then add one.
        uint32_t carry = 1;
        for (size_t i = 0; i < n; i++) {
            carry += (mpz_dig_t)~r[i];
            r[i] = (mpz_dig_t)carry;
            carry >>= DIG_BITS;
        }
        r[n] = (mpz_dig_t)carry;
        return {true, mag_norm(r, n + 1), r};
    }
    return {false, mag_norm(r, n), r};
}

static int_res_t signed_shl(const int_view_t &a, kr_int_t count) {
    size_t whole = (size_t)count / DIG_BITS;
    unsigned part = (unsigned)count % DIG_BITS;
    size_t n = a.len + whole + 1;
    mpz_dig_t *r = dig_alloc(n);
    std::memset(r, 0, n * sizeof(mpz_dig_t));
    for (size_t i = 0; i < a.len; i++) {
        uint32_t v = (uint32_t)a.dig[i] << part;
        r[i + whole] |= (mpz_dig_t)v;
        r[i + whole + 1] |= (mpz_dig_t)(v >> DIG_BITS);
    }
    return {a.neg, mag_norm(r, n), r};
}

// Floor of a / 2^count: a negative value with bits shifted out rounds down.
static int_res_t signed_shr(const int_view_t &a, kr_int_t count) {
    size_t whole = (size_t)count / DIG_BITS;
    unsigned part = (unsigned)count % DIG_BITS;
    if (whole >= a.len) {
        mpz_dig_t *r = dig_alloc(1);
        r[0] = 1;
        return a.neg ? int_res_t{true, 1, r} : int_res_t{false, 0, r};
    }
    size_t n = a.len - whole;
    mpz_dig_t *r = dig_alloc(n + 1);
    bool lost = false;
    for (size_t i = 0; i < whole; i++) {
        lost |= a.dig[i] != 0;
    }
    lost |= part != 0 && (a.dig[whole] & ((1u << part) - 1)) != 0;
    for (size_t i = 0; i < n; i++) {
        uint32_t v = a.dig[i + whole] >> part;
        if (i + whole + 1 < a.len && part != 0) {
            v |= ((uint32_t)a.dig[i + whole + 1] << (DIG_BITS - part)) & 0xffff;
        }
        r[i] = (mpz_dig_t)v;
    }
    size_t len = mag_norm(r, n);
    if (a.neg && lost) {
        static const mpz_dig_t one = 1;
        mpz_dig_t *r1 = dig_alloc(len + 1);
        len = mag_add(r1, r, len, &one, 1);
        r = r1;
    }
    return {a.neg, len, r};
}

static kr_obj_t narrow(const int_res_t &r) { return int_narrow(r.neg, r.dig, r.len); }

// --- operators ---------------------------------------------------------------------------------
kr_obj_t kr_obj_int_unary_op(kr_unary_op_t op, kr_obj_t o_in) {
    mpz_dig_t tmp[2];
    int_view_t v = view_of(o_in, tmp);
    switch (op) {
        case KR_UNARY_OP_POSITIVE:
        case KR_UNARY_OP_INT_MAYBE:
            return o_in;
        case KR_UNARY_OP_BOOL:
            return kr_obj_new_bool(v.len != 0);
        case KR_UNARY_OP_HASH:
            // The low 32 bits of the two's-complement value; the word keeps 31.
            return KR_OBJ_NEW_SMALL_INT((kr_int_t)low_word(v));
        case KR_UNARY_OP_NEGATIVE:
            return KR_OBJ_FROM_PTR(int_from_mag(!v.neg, v.dig, v.len));
        case KR_UNARY_OP_ABS:
            return v.neg ? KR_OBJ_FROM_PTR(int_from_mag(false, v.dig, v.len)) : o_in;
        case KR_UNARY_OP_INVERT: {
            // ~x = -x - 1
            static const mpz_dig_t one_dig = 1;
            int_view_t one = {false, 1, &one_dig};
            int_view_t neg = {!v.neg && v.len != 0, v.len, v.dig};
            int_res_t r = signed_add(neg, one, true);
            return KR_OBJ_FROM_PTR(int_from_mag(r.neg, r.dig, r.len));
        }
        default:
            return KR_OBJ_NULL;
    }
}

static kr_obj_t int_binary_op_extra_cases(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    if (rhs_in == kr_const_false) {
        return kr_binary_op(op, lhs_in, KR_OBJ_NEW_SMALL_INT(0));
    }
    if (rhs_in == kr_const_true) {
        return kr_binary_op(op, lhs_in, KR_OBJ_NEW_SMALL_INT(1));
    }
    if (op == KR_BINARY_OP_MULTIPLY &&
        (kr_obj_is_str_or_bytes(rhs_in) || kr_obj_is_exact_type(rhs_in, &kr_type_tuple) ||
         kr_obj_is_exact_type(rhs_in, &kr_type_list))) {
        // n * seq: the sequence repeats itself.
        return kr_binary_op(KR_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
    }
    return KR_OBJ_NULL;
}

static bool is_int(kr_obj_t o) { return kr_obj_is_small_int(o) || kr_obj_is_exact_type(o, &kr_type_int); }

kr_obj_t kr_obj_int_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    if (!is_int(rhs_in)) {
        if (kr_obj_is_float(rhs_in)) {
            return kr_obj_float_binary_op(op, kr_obj_int_as_float_impl(lhs_in), rhs_in);
        }
        if (kr_obj_is_exact_type(rhs_in, &kr_type_complex)) {
            return kr_obj_complex_binary_op(op, kr_obj_int_as_float_impl(lhs_in), 0.0f, rhs_in);
        }
        return int_binary_op_extra_cases(op, lhs_in, rhs_in);
    }
    mpz_dig_t ta[2], tb[2];
    int_view_t a = view_of(lhs_in, ta);
    int_view_t b = view_of(rhs_in, tb);
    switch (op) {
        case KR_BINARY_OP_TRUE_DIVIDE:
        case KR_BINARY_OP_INPLACE_TRUE_DIVIDE:
            if (b.len == 0) {
                kr_raise_ZeroDivisionError();
            }
            return kr_obj_new_float(kr_obj_int_as_float_impl(lhs_in) / kr_obj_int_as_float_impl(rhs_in));
        case KR_BINARY_OP_ADD:
        case KR_BINARY_OP_INPLACE_ADD:
            return narrow(signed_add(a, b, false));
        case KR_BINARY_OP_SUBTRACT:
        case KR_BINARY_OP_INPLACE_SUBTRACT:
            return narrow(signed_add(a, b, true));
        case KR_BINARY_OP_MULTIPLY:
        case KR_BINARY_OP_INPLACE_MULTIPLY:
            return narrow(signed_mul(a, b));
        case KR_BINARY_OP_OR:
        case KR_BINARY_OP_INPLACE_OR:
        case KR_BINARY_OP_XOR:
        case KR_BINARY_OP_INPLACE_XOR:
        case KR_BINARY_OP_AND:
        case KR_BINARY_OP_INPLACE_AND:
            return narrow(signed_bitwise(op, a, b));
        case KR_BINARY_OP_LSHIFT:
        case KR_BINARY_OP_INPLACE_LSHIFT:
        case KR_BINARY_OP_RSHIFT:
        case KR_BINARY_OP_INPLACE_RSHIFT: {
            kr_int_t count = kr_obj_int_get_checked(rhs_in);
            if (count < 0) {
                kr_raise_ValueError(KR_ERROR_TEXT("negative shift count"));
            }
            bool left = op == KR_BINARY_OP_LSHIFT || op == KR_BINARY_OP_INPLACE_LSHIFT;
            return narrow(left ? signed_shl(a, count) : signed_shr(a, count));
        }
        case KR_BINARY_OP_FLOOR_DIVIDE:
        case KR_BINARY_OP_INPLACE_FLOOR_DIVIDE:
        case KR_BINARY_OP_MODULO:
        case KR_BINARY_OP_INPLACE_MODULO:
        case KR_BINARY_OP_DIVMOD: {
            if (b.len == 0) {
                kr_raise_ZeroDivisionError();
            }
            int_res_t q, r;
            signed_divmod(a, b, &q, &r);
            if (op == KR_BINARY_OP_DIVMOD) {
                kr_obj_t items[2] = {KR_OBJ_FROM_PTR(int_from_mag(q.neg, q.dig, q.len)),
                                     KR_OBJ_FROM_PTR(int_from_mag(r.neg, r.dig, r.len))};
                return kr_obj_new_tuple(2, items);
            }
            return narrow(op == KR_BINARY_OP_MODULO || op == KR_BINARY_OP_INPLACE_MODULO ? r : q);
        }
        case KR_BINARY_OP_POWER:
        case KR_BINARY_OP_INPLACE_POWER: {
            if (b.neg) {
                return kr_obj_float_binary_op(op, kr_obj_int_as_float_impl(lhs_in), rhs_in);
            }
            // Square and multiply over the exponent's bits.
            static const mpz_dig_t one_dig = 1;
            int_res_t acc = {false, 1, const_cast<mpz_dig_t *>(&one_dig)};
            int_res_t base = {a.neg, a.len, const_cast<mpz_dig_t *>(a.dig)};
            size_t nbits = 0;
            for (size_t bit = 0; bit < b.len * DIG_BITS; bit++) {
                if ((b.dig[bit / DIG_BITS] >> (bit % DIG_BITS)) & 1) {
                    nbits = bit + 1;
                }
            }
            for (size_t bit = 0; bit < nbits; bit++) {
                if ((b.dig[bit / DIG_BITS] >> (bit % DIG_BITS)) & 1) {
                    acc = signed_mul({acc.neg, acc.len, acc.dig}, {base.neg, base.len, base.dig});
                }
                if (bit + 1 < nbits) {
                    base = signed_mul({base.neg, base.len, base.dig}, {base.neg, base.len, base.dig});
                }
            }
            return narrow(acc);
        }
        case KR_BINARY_OP_LESS:
        case KR_BINARY_OP_MORE:
        case KR_BINARY_OP_EQUAL:
        case KR_BINARY_OP_LESS_EQUAL:
        case KR_BINARY_OP_MORE_EQUAL: {
            int cmp;
            if (a.neg != b.neg) {
                cmp = a.neg ? -1 : 1;
            } else {
                cmp = mag_cmp(a.dig, a.len, b.dig, b.len);
                cmp = a.neg ? -cmp : cmp;
            }
            switch (op) {
                case KR_BINARY_OP_LESS: return kr_obj_new_bool(cmp < 0);
                case KR_BINARY_OP_MORE: return kr_obj_new_bool(cmp > 0);
                case KR_BINARY_OP_EQUAL: return kr_obj_new_bool(cmp == 0);
                case KR_BINARY_OP_LESS_EQUAL: return kr_obj_new_bool(cmp <= 0);
                default: return kr_obj_new_bool(cmp >= 0);
            }
        }
        default:
            return KR_OBJ_NULL;
    }
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_int, KR_QSTR_int, KR_TF_JSON_PRINT, KR_SLOT(make_new, kr_obj_int_make_new),
                         KR_SLOT(print, kr_obj_int_print), KR_SLOT(unary_op, kr_obj_int_unary_op),
                         KR_SLOT(binary_op, kr_obj_int_binary_op));
