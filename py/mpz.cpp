// Arbitrary-precision integers: digit-array routines (mpn_*, private), the
// mpz_t record's storage and arithmetic, and its conversions to and from
// floats, text and bytes.
#include "py/mpz.h"

#include <cassert>
#include <cstring>

#include "supervisor/shared/background_callback.h"

// --- digit arrays --------------------------------------------------------------------------
// Arrays are magnitudes, least significant digit first. No routine allocates;
// the caller provides every output at the room stated with the routine.
//
// On this little-endian host four consecutive 16-bit digits are, read as one
// 64-bit word, the same number in base 2^64; the inner loops therefore step
// four digits at a time with wide carries and finish the last few digits one
// by one. The results are those of the digit-by-digit definitions.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "digit words need a little-endian host");

typedef unsigned __int128 mpn_u128_t;

static inline uint64_t mpn_load4(const mpz_dig_t *d) {
    uint64_t w;
    std::memcpy(&w, d, sizeof(w));
    return w;
}

static inline void mpn_store4(mpz_dig_t *d, uint64_t w) { std::memcpy(d, &w, sizeof(w)); }

// Digits up to and including the most significant nonzero one of [oidig, idig).
static size_t mpn_remove_trailing_zeros(const mpz_dig_t *oidig, const mpz_dig_t *idig) {
    while (idig > oidig && idig[-1] == 0) {
        --idig;
    }
    return (size_t)(idig - oidig);
}

// Sign of i - j for normalised arrays.
static int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen) {
    if (ilen < jlen) {
        return -1;
    }
    if (ilen > jlen) {
        return 1;
    }
    while (ilen >= 4) {
        ilen -= 4;
        uint64_t a = mpn_load4(idig + ilen), b = mpn_load4(jdig + ilen);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    while (ilen-- > 0) {
        mpz_dbl_dig_signed_t cmp = (mpz_dbl_dig_signed_t)idig[ilen] - (mpz_dbl_dig_signed_t)jdig[ilen];
        if (cmp < 0) {
            return -1;
        }
        if (cmp > 0) {
            return 1;
        }
    }
    return 0;
}

// i = j << n (n >= 1); room jlen + ceil(n / 16); i may be j (filled top down).
static size_t mpn_shl(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, kr_uint_t n) {
    size_t n_whole = ((size_t)n + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE;
    unsigned n_part = n % MPZ_DIG_SIZE;
    if (n_part == 0) {
        n_part = MPZ_DIG_SIZE;
    }
    mpz_dbl_dig_t d = 0;
    for (size_t i = jlen; i-- > 0;) {
        d |= jdig[i];
        idig[i + n_whole] = (mpz_dig_t)(d >> (MPZ_DIG_SIZE - n_part));
        d <<= MPZ_DIG_SIZE;
    }
    idig[n_whole - 1] = (mpz_dig_t)(d >> (MPZ_DIG_SIZE - n_part));
    if (n_whole >= 2) {
        std::memset(idig, 0, (n_whole - 1) * sizeof(mpz_dig_t));
    }
    return mpn_remove_trailing_zeros(idig, idig + jlen + n_whole);
}

// i = floor(j / 2^n); room jlen - n / 16; i may be j (filled bottom up).
static size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, kr_uint_t n) {
    size_t n_whole = n / MPZ_DIG_SIZE;
    unsigned n_part = n % MPZ_DIG_SIZE;
    if (n_whole >= jlen) {
        return 0;
    }
    size_t len = jlen - n_whole;
    for (size_t i = 0; i < len; i++) {
        mpz_dbl_dig_t d = jdig[i + n_whole];
        if (i + n_whole + 1 < jlen) {
            d |= (mpz_dbl_dig_t)jdig[i + n_whole + 1] << MPZ_DIG_SIZE;
        }
        idig[i] = (mpz_dig_t)(d >> n_part);
    }
    if (idig[len - 1] == 0) {
        len--;
    }
    return len;
}

// i = j + k with jlen >= klen; room jlen + 1; i may be j or k.
static size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    uint64_t carry = 0;  // 0 or 1
    size_t i = 0;
    for (; i + 4 <= klen; i += 4) {
        uint64_t a = mpn_load4(jdig + i);
        uint64_t t = a + mpn_load4(kdig + i);
        uint64_t c = t < a;
        t += carry;
        carry = c | (t < carry);
        mpn_store4(idig + i, t);
    }
    for (; i < klen; i++) {
        carry += (uint64_t)jdig[i] + kdig[i];
        idig[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    // The rest of j only takes the carry while it ripples.
    for (; i < jlen && carry != 0; i++) {
        carry += jdig[i];
        idig[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    if (i < jlen) {
        if (idig != jdig) {
            std::memcpy(idig + i, jdig + i, (jlen - i) * sizeof(mpz_dig_t));
        }
        i = jlen;
    }
    if (carry != 0) {
        idig[i++] = (mpz_dig_t)carry;
    }
    return i;
}

// i = j - k with j >= k; room jlen; i may be j or k.
static size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    uint64_t borrow = 0;  // 0 or 1
    size_t i = 0;
    for (; i + 4 <= klen; i += 4) {
        uint64_t a = mpn_load4(jdig + i), b = mpn_load4(kdig + i);
        uint64_t t = a - b;
        uint64_t c = a < b;
        c |= t < borrow;
        t -= borrow;
        borrow = c;
        mpn_store4(idig + i, t);
    }
    for (; i < klen; i++) {
        mpz_dbl_dig_signed_t d = (mpz_dbl_dig_signed_t)jdig[i] - (mpz_dbl_dig_signed_t)kdig[i] - (mpz_dbl_dig_signed_t)borrow;
        idig[i] = (mpz_dig_t)d;
        borrow = d < 0;
    }
    for (; i < jlen && borrow != 0; i++) {
        mpz_dbl_dig_signed_t d = (mpz_dbl_dig_signed_t)jdig[i] - (mpz_dbl_dig_signed_t)borrow;
        idig[i] = (mpz_dig_t)d;
        borrow = d < 0;
    }
    if (i < jlen && idig != jdig) {
        std::memcpy(idig + i, jdig + i, (jlen - i) * sizeof(mpz_dig_t));
    }
    return mpn_remove_trailing_zeros(idig, idig + jlen);
}

// Bitwise operations on signed magnitudes through two's complement, converted
// on the fly by running carries (see mpz_and_inpl and friends for the carries
// the caller passes). jlen >= klen; room jlen + 1; i may be j or k.
//
// AND and OR: an operand digit XOR its mask (0xFFFF when its carry starts at
// 1) plus the carry is its two's-complement digit; the combined digit XOR the
// result's mask plus carryi converts a negative result back to a magnitude.
// XOR needs no masks: adding 0xFFFF per digit reproduces a non-negative
// operand (start carry 1) or yields the complement of a negative one's two's
// complement (start carry 0); complementing both leaves the XOR unchanged.
enum class mpn_bitwise_t { AND, OR, XOR };

template <mpn_bitwise_t OP>
static size_t mpn_bitwise_neg(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen,
                              mpz_dbl_dig_t carryi, mpz_dbl_dig_t carryj, mpz_dbl_dig_t carryk) {
    mpz_dig_t imask = (mpz_dig_t)(0 - carryi);
    mpz_dig_t jmask = (mpz_dig_t)(0 - carryj);
    mpz_dig_t kmask = (mpz_dig_t)(0 - carryk);
    mpz_dig_t *oidig = idig;
    for (size_t i = 0; i < jlen; i++) {
        if constexpr (OP == mpn_bitwise_t::XOR) {
            carryj += (mpz_dbl_dig_t)jdig[i] + MPZ_DIG_MASK;
            carryk += (i < klen ? (mpz_dbl_dig_t)kdig[i] : 0) + MPZ_DIG_MASK;
            carryi += (carryj ^ carryk) & MPZ_DIG_MASK;
        } else {
            carryj += (mpz_dig_t)(jdig[i] ^ jmask);
            carryk += i < klen ? (mpz_dig_t)(kdig[i] ^ kmask) : kmask;
            mpz_dbl_dig_t both = OP == mpn_bitwise_t::AND ? (carryj & carryk) : (carryj | carryk);
            carryi += (mpz_dig_t)(both ^ imask);
        }
        idig[i] = (mpz_dig_t)carryi;
        carryi >>= MPZ_DIG_SIZE;
        carryj >>= MPZ_DIG_SIZE;
        carryk >>= MPZ_DIG_SIZE;
    }
    idig += jlen;
    if (carryi != 0) {
        // A negative OR result's two's complement is nonzero within jlen
        // digits, so only AND and XOR can carry out.
        assert(OP != mpn_bitwise_t::OR);
        *idig++ = (mpz_dig_t)carryi;
    }
    return mpn_remove_trailing_zeros(oidig, idig);
}

// i = i * dmul + dadd in place; room ilen + 1.
static size_t mpn_mul_dig_add_dig(mpz_dig_t *idig, size_t ilen, mpz_dig_t dmul, mpz_dig_t dadd) {
    mpz_dbl_dig_t carry = dadd;
    for (size_t i = 0; i < ilen; i++) {
        carry += (mpz_dbl_dig_t)idig[i] * dmul;
        idig[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        idig[ilen++] = (mpz_dig_t)carry;
    }
    return ilen;
}

// out[0, jlen) += j * kd; returns the carry out of the top (below 2^16).
static inline uint64_t mpn_mul_row(mpz_dig_t *out, const mpz_dig_t *jdig, size_t jlen, mpz_dig_t kd) {
    uint64_t carry = 0;
    size_t c = 0;
    for (; c + 4 <= jlen; c += 4) {
        mpn_u128_t t = (mpn_u128_t)mpn_load4(jdig + c) * kd + mpn_load4(out + c) + carry;
        mpn_store4(out + c, (uint64_t)t);
        carry = (uint64_t)(t >> 64);
    }
    for (; c < jlen; c++) {
        carry += (uint64_t)out[c] + (uint64_t)jdig[c] * kd;
        out[c] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    return carry;
}

// i = j * k, schoolbook, into an output whose first jlen + klen digits are
// zero; i distinct from j and k. Background work runs once per digit of k.
static size_t mpn_mul(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    if (jlen == 1) {
        // Each row adds one digit product to a digit the row before left as
        // its carry: one carry chain down k, the hook still once per row.
        uint64_t jd = jdig[0];
        uint64_t carry = 0;
        for (size_t r = 0; r < klen; r++) {
            carry += jd * kdig[r];
            idig[r] = (mpz_dig_t)carry;
            carry >>= MPZ_DIG_SIZE;
            background_callback_run_all();
        }
        if (carry != 0) {
            idig[klen] = (mpz_dig_t)carry;
            return klen + 1;
        }
        return klen;
    }
    size_t ilen = 0;
    for (size_t r = 0; r < klen; r++) {
        mpz_dig_t *out = idig + r;
        // A zero digit adds nothing; out[jlen] is still zero then.
        uint64_t carry = kdig[r] != 0 ? mpn_mul_row(out, jdig, jlen, kdig[r]) : 0;
        ilen = r + jlen;
        if (carry != 0) {
            out[jlen] = (mpz_dig_t)carry;
            ilen++;
        }
        background_callback_run_all();
    }
    return ilen;
}

// quo = floor(num / den) and the remainder returned, for a divisor of at most
// two digits (0 < den < 2^32); quo has room num_len and may be num. Two
// digits go per step: the running remainder stays below den, so it and two
// more digits fit 64 bits and each quotient step fits 32. The quotient digits
// are those long division produces.
static inline uint32_t mpn_div_small(mpz_dig_t *quo, const mpz_dig_t *num, size_t num_len, uint32_t den) {
    uint64_t rem = 0;
    size_t i = num_len;
    if (i & 1) {
        --i;
        rem = num[i];
        quo[i] = (mpz_dig_t)(rem / den);
        rem %= den;
    }
    while (i >= 2) {
        i -= 2;
        uint64_t cur = (rem << 32) | ((uint64_t)num[i + 1] << MPZ_DIG_SIZE) | num[i];
        uint64_t q = cur / den;
        rem = cur % den;
        quo[i] = (mpz_dig_t)q;
        quo[i + 1] = (mpz_dig_t)(q >> MPZ_DIG_SIZE);
    }
    return (uint32_t)rem;
}

// Long division (Knuth D) by a normalised nonzero divisor: num (with room for
// one more digit) becomes the remainder, quo (room num_len + 1 - den_len) the
// quotient. The divisor is normalised on the fly and never written.
static void mpn_div(mpz_dig_t *num_dig, size_t *num_len, const mpz_dig_t *den_dig, size_t den_len, mpz_dig_t *quo_dig,
                    size_t *quo_len) {
    int cmp = mpn_cmp(num_dig, *num_len, den_dig, den_len);
    if (cmp == 0) {
        *num_len = 0;
        quo_dig[0] = 1;
        *quo_len = 1;
        return;
    }
    if (cmp < 0) {
        *quo_len = 0;
        return;
    }

    unsigned norm_shift = 0;
    for (mpz_dig_t d = den_dig[den_len - 1]; (d & 0x8000) == 0; d = (mpz_dig_t)(d << 1)) {
        norm_shift++;
    }

    num_dig[*num_len] = 0;
    ++*num_len;
    if (norm_shift != 0) {
        mpz_dig_t carry = 0;
        for (size_t i = 0; i < *num_len; i++) {
            mpz_dig_t n = num_dig[i];
            num_dig[i] = (mpz_dig_t)((n << norm_shift) | carry);
            carry = (mpz_dig_t)(n >> (MPZ_DIG_SIZE - norm_shift));
        }
    }

    mpz_dbl_dig_t lead_den_digit = (mpz_dbl_dig_t)den_dig[den_len - 1] << norm_shift;
    if (den_len >= 2) {
        lead_den_digit |= ((mpz_dbl_dig_t)den_dig[den_len - 2] << norm_shift) >> MPZ_DIG_SIZE;
    }
    lead_den_digit &= MPZ_DIG_MASK;

    *quo_len = *num_len - den_len;
    mpz_dig_t *quo = quo_dig + *quo_len;
    mpz_dig_t *top = num_dig + *num_len - 1;  // num[t]
    size_t cur_len = *num_len;
    while (cur_len > den_len) {
        // The estimate is at most 0x10001, so quo * digit fits 32 bits.
        mpz_dbl_dig_t q = (((mpz_dbl_dig_t)top[0] << MPZ_DIG_SIZE) | top[-1]) / lead_den_digit;

        mpz_dbl_dig_t d_norm = 0;
        mpz_dbl_dig_signed_t borrow = 0;
        const mpz_dig_t *d = den_dig;
        for (mpz_dig_t *n = top - den_len; n < top; ++n, ++d) {
            d_norm = ((mpz_dbl_dig_t)*d << norm_shift) | (d_norm >> MPZ_DIG_SIZE);
            mpz_dbl_dig_t x = q * (d_norm & MPZ_DIG_MASK);
            mpz_dbl_dig_signed_t low_digs =
                (borrow & (mpz_dbl_dig_signed_t)MPZ_DIG_MASK) + (mpz_dbl_dig_signed_t)*n - (mpz_dbl_dig_signed_t)(x & MPZ_DIG_MASK);
            *n = (mpz_dig_t)low_digs;
            borrow = (borrow >> MPZ_DIG_SIZE) - (mpz_dbl_dig_signed_t)(x >> MPZ_DIG_SIZE) + (low_digs >> MPZ_DIG_SIZE);
        }
        borrow += *top;

        // The estimate was too large: add the divisor back until no borrow is left.
        while (borrow != 0) {
            d_norm = 0;
            d = den_dig;
            mpz_dbl_dig_t carry = 0;
            for (mpz_dig_t *n = top - den_len; n < top; ++n, ++d) {
                d_norm = ((mpz_dbl_dig_t)*d << norm_shift) | (d_norm >> MPZ_DIG_SIZE);
                carry += (mpz_dbl_dig_t)*n + (d_norm & MPZ_DIG_MASK);
                *n = (mpz_dig_t)carry;
                carry >>= MPZ_DIG_SIZE;
            }
            borrow += (mpz_dbl_dig_signed_t)carry;
            q--;
        }

        *--quo = (mpz_dig_t)q;
        --top;
        --cur_len;
    }
    *num_len = cur_len;

    if (norm_shift != 0) {
        mpz_dig_t carry = 0;
        for (size_t i = *num_len; i-- > 0;) {
            mpz_dig_t n = num_dig[i];
            num_dig[i] = (mpz_dig_t)((n >> norm_shift) | carry);
            carry = (mpz_dig_t)(n << (MPZ_DIG_SIZE - norm_shift));
        }
    }

    *quo_len = mpn_remove_trailing_zeros(quo_dig, quo_dig + *quo_len);
    *num_len = mpn_remove_trailing_zeros(num_dig, num_dig + *num_len);
}

// --- storage ----------------------------------------------------------------------------
#define MPZ_MAX_ALLOC ((size_t)0x3fffffff)

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, kr_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, kr_int_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig) {
        m_free(z->dig);
    }
}

// Grows z's digit array to exactly [need] digits (at least 2); the only place
// digits are allocated. A capacity beyond the 30-bit field is refused as out
// of memory rather than truncated.
static void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < 2) {
        need = 2;
    }
    if (z->dig != nullptr && z->alloc >= need) {
        return;
    }
    assert(!z->fixed_dig);
    if (need > MPZ_MAX_ALLOC) {
        m_malloc_fail(need * sizeof(mpz_dig_t));
    }
    if (z->dig == nullptr) {
        z->dig = (mpz_dig_t *)m_malloc_without_collect(need * sizeof(mpz_dig_t));
    } else {
        z->dig = (mpz_dig_t *)m_realloc(z->dig, need * sizeof(mpz_dig_t));
    }
    z->alloc = need;
}

// A heap copy (record and digits, spare digits included) of a record that has an array.
static mpz_t *mpz_clone(const mpz_t *src) {
    assert(src->alloc != 0);
    mpz_t *z = (mpz_t *)m_malloc(sizeof(mpz_t));
    z->neg = src->neg;
    z->fixed_dig = 0;
    z->alloc = src->alloc;
    z->len = src->len;
    z->dig = (mpz_dig_t *)m_malloc_without_collect(src->alloc * sizeof(mpz_dig_t));
    std::memcpy(z->dig, src->dig, src->alloc * sizeof(mpz_dig_t));
    return z;
}

static void mpz_free(mpz_t *z) {
    if (z != nullptr) {
        m_free(z->dig);
        m_free(z);
    }
}

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    dest->neg = src->neg;
    dest->len = src->len;
    if (src->len != 0) {
        std::memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
}

void mpz_set_from_int(mpz_t *z, kr_int_t val) {
    if (val == 0) {
        z->neg = 0;
        z->len = 0;
        return;
    }
    mpz_need_dig(z, 2);
    z->neg = val < 0;
    kr_uint_t uval = val < 0 ? (kr_uint_t)0 - (kr_uint_t)val : (kr_uint_t)val;
    z->len = 0;
    while (uval != 0) {
        z->dig[z->len++] = (mpz_dig_t)uval;
        uval >>= MPZ_DIG_SIZE;
    }
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    mpz_need_dig(z, 4);
    unsigned long long uval;
    if (is_signed && val < 0) {
        z->neg = 1;
        uval = 0ull - (unsigned long long)val;
    } else {
        z->neg = 0;
        uval = (unsigned long long)val;
    }
    z->len = 0;
    while (uval != 0) {
        z->dig[z->len++] = (mpz_dig_t)uval;
        uval >>= MPZ_DIG_SIZE;
    }
}

// --- queries ------------------------------------------------------------------------------
size_t mpz_num_bits(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    size_t bits = z->len * MPZ_DIG_SIZE;
    for (mpz_dig_t top = z->dig[z->len - 1]; (top & 0x8000) == 0; top = (mpz_dig_t)(top << 1)) {
        bits--;
    }
    return bits;
}

int mpz_cmp(const mpz_t *z1, const mpz_t *z2) {
    int cmp = (int)z2->neg - (int)z1->neg;
    if (cmp != 0) {
        return cmp;
    }
    cmp = mpn_cmp(z1->dig, z1->len, z2->dig, z2->len);
    return z1->neg ? -cmp : cmp;
}

kr_int_t mpz_hash(const mpz_t *z) {
    // Only the two lowest digits survive in 32 bits.
    kr_uint_t val = 0;
    if (z->len >= 2) {
        val = (kr_uint_t)z->dig[1] << MPZ_DIG_SIZE;
    }
    if (z->len >= 1) {
        val |= z->dig[0];
    }
    if (z->neg) {
        val = (kr_uint_t)0 - val;
    }
    return (kr_int_t)val;
}

bool mpz_as_int_checked(const mpz_t *i, kr_int_t *value) {
    kr_uint_t val = 0;
    for (size_t d = i->len; d-- > 0;) {
        if (val > 0x7fff) {
            return false;
        }
        val = (val << MPZ_DIG_SIZE) | i->dig[d];
    }
    *value = i->neg ? -(kr_int_t)val : (kr_int_t)val;
    return true;
}

// --- sign operations ------------------------------------------------------------------------
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    if (dest->len != 0) {
        dest->neg = !dest->neg;
    }
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    static const mpz_dig_t one = 1;
    mpz_set(dest, z);
    if (dest->len == 0) {
        mpz_need_dig(dest, 1);
        dest->dig[0] = 1;
        dest->len = 1;
        dest->neg = 1;
    } else if (dest->neg) {
        dest->neg = 0;
        dest->len = mpn_sub(dest->dig, dest->dig, dest->len, &one, 1);
    } else {
        mpz_need_dig(dest, dest->len + 1);
        dest->len = mpn_add(dest->dig, dest->dig, dest->len, &one, 1);
        dest->neg = 1;
    }
}

// --- shifts --------------------------------------------------------------------------------
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, kr_uint_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    mpz_need_dig(dest, lhs->len + ((size_t)rhs + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE);
    dest->len = mpn_shl(dest->dig, lhs->dig, lhs->len, rhs);
    dest->neg = lhs->neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, kr_uint_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    mpz_need_dig(dest, lhs->len);
    dest->len = mpn_shr(dest->dig, lhs->dig, lhs->len, rhs);
    dest->neg = lhs->neg;
    if (lhs->neg) {
        // Round toward minus infinity: any bit shifted out makes the magnitude one larger.
        size_t n_whole = rhs / MPZ_DIG_SIZE;
        unsigned n_part = rhs % MPZ_DIG_SIZE;
        bool round_up = false;
        for (size_t i = 0; i < lhs->len && i < n_whole; i++) {
            if (lhs->dig[i] != 0) {
                round_up = true;
                break;
            }
        }
        if (!round_up && n_whole < lhs->len && n_part != 0 && (lhs->dig[n_whole] & ((1u << n_part) - 1)) != 0) {
            round_up = true;
        }
        if (round_up) {
            if (dest->len == 0) {
                dest->dig[0] = 1;
                dest->len = 1;
            } else {
                static const mpz_dig_t one = 1;
                dest->len = mpn_add(dest->dig, dest->dig, dest->len, &one, 1);
            }
        }
    }
}

// --- addition and bitwise ------------------------------------------------------------------
// dest = lhs + rhs, or lhs - rhs with [subtract]: the magnitudes are added when
// the signs (rhs's flipped for a subtraction) agree, else the smaller is taken
// from the larger, whose sign the result keeps.
static void mpz_add_or_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool subtract) {
    bool swapped = false;
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
        swapped = true;
    }
    bool neg = swapped && subtract ? !lhs->neg : lhs->neg;
    if ((lhs->neg == rhs->neg) != subtract) {
        mpz_need_dig(dest, lhs->len + 1);
        dest->len = mpn_add(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    } else {
        mpz_need_dig(dest, lhs->len);
        dest->len = mpn_sub(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    }
    dest->neg = dest->len != 0 && neg;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_add_or_sub_inpl(dest, lhs, rhs, false); }

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_add_or_sub_inpl(dest, lhs, rhs, true); }

static void mpz_bitwise_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, mpn_bitwise_t op) {
    if (lhs->len < rhs->len) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
    }
    bool ln = lhs->neg, rn = rhs->neg;
    mpz_need_dig(dest, lhs->len + ((ln || rn) ? 1 : 0));
    switch (op) {
        case mpn_bitwise_t::AND:
            dest->len = mpn_bitwise_neg<mpn_bitwise_t::AND>(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len, ln && rn, ln, rn);
            dest->neg = ln && rn;
            break;
        case mpn_bitwise_t::OR:
            dest->len = mpn_bitwise_neg<mpn_bitwise_t::OR>(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len, ln || rn, ln, rn);
            dest->neg = ln || rn;
            break;
        case mpn_bitwise_t::XOR:
            dest->len = mpn_bitwise_neg<mpn_bitwise_t::XOR>(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len, ln != rn, !ln, !rn);
            dest->neg = ln != rn;
            break;
    }
    if (dest->len == 0) {
        dest->neg = 0;  // only reachable for non-negative results
    }
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_bitwise_inpl(dest, lhs, rhs, mpn_bitwise_t::AND); }
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_bitwise_inpl(dest, lhs, rhs, mpn_bitwise_t::OR); }
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) { mpz_bitwise_inpl(dest, lhs, rhs, mpn_bitwise_t::XOR); }

// --- multiplication, power, division -------------------------------------------------------
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    mpz_t *temp = nullptr;
    if (lhs == dest) {
        temp = mpz_clone(lhs);
        if (rhs == dest) {
            rhs = temp;
        }
        lhs = temp;
    } else if (rhs == dest) {
        temp = mpz_clone(rhs);
        rhs = temp;
    }
    mpz_need_dig(dest, lhs->len + rhs->len);
    std::memset(dest->dig, 0, dest->alloc * sizeof(mpz_dig_t));
    dest->len = mpn_mul(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    dest->neg = lhs->neg != rhs->neg;
    mpz_free(temp);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0 || rhs->neg) {
        mpz_set_from_int(dest, 0);
        return;
    }
    mpz_t *x = mpz_clone(lhs);
    mpz_t *n = mpz_clone(rhs);
    mpz_set_from_int(dest, 1);
    for (;;) {
        if (n->dig[0] & 1) {
            mpz_mul_inpl(dest, dest, x);
        }
        n->len = mpn_shr(n->dig, n->dig, n->len, 1);
        if (n->len == 0) {
            break;
        }
        mpz_mul_inpl(x, x, x);
    }
    mpz_free(x);
    mpz_free(n);
}

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    assert(rhs->len != 0);
    mpz_need_dig(dest_quo, lhs->len + 1);
    if (rhs->len <= 2) {
        // A divisor of one machine word: short division straight from lhs's
        // digits; the remainder needs no more than two digits.
        uint32_t den = rhs->dig[0] | (rhs->len == 2 ? (uint32_t)rhs->dig[1] << MPZ_DIG_SIZE : 0);
        uint32_t rem = mpn_div_small(dest_quo->dig, lhs->dig, lhs->len, den);
        dest_quo->len = mpn_remove_trailing_zeros(dest_quo->dig, dest_quo->dig + lhs->len);
        dest_quo->neg = 0;
        mpz_need_dig(dest_rem, 2);
        dest_rem->dig[0] = (mpz_dig_t)rem;
        dest_rem->dig[1] = (mpz_dig_t)(rem >> MPZ_DIG_SIZE);
        dest_rem->len = rem == 0 ? 0 : rem <= MPZ_DIG_MASK ? 1 : 2;
        dest_rem->neg = lhs->neg && rem != 0;
    } else {
        std::memset(dest_quo->dig, 0, (lhs->len + 1) * sizeof(mpz_dig_t));
        dest_quo->neg = 0;
        dest_quo->len = 0;
        mpz_need_dig(dest_rem, lhs->len + 1);
        mpz_set(dest_rem, lhs);
        mpn_div(dest_rem->dig, &dest_rem->len, rhs->dig, rhs->len, dest_quo->dig, &dest_quo->len);
        if (dest_rem->len == 0) {
            dest_rem->neg = 0;
        }
    }
    if (lhs->neg != rhs->neg) {
        dest_quo->neg = dest_quo->len != 0;
        if (dest_rem->len != 0) {
            // Round the quotient toward minus infinity; the remainder takes rhs's sign.
            mpz_t mone;
            mpz_dig_t mone_dig[2];
            mpz_init_fixed_from_int(&mone, mone_dig, 2, -1);
            mpz_add_inpl(dest_quo, dest_quo, &mone);
            mpz_add_inpl(dest_rem, dest_rem, rhs);
        }
    }
}

// --- conversions ---------------------------------------------------------------------------
void mpz_set_from_float(mpz_t *z, kr_float_t src) {
    uint32_t bits;
    std::memcpy(&bits, &src, sizeof(bits));
    uint32_t frc = bits & 0x7fffff;
    unsigned exp = (bits >> 23) & 0xff;
    z->neg = bits >> 31;
    if (exp == 0 || exp == 0xff) {
        // Zero, subnormal, infinity or NaN (the int type refuses the last two first).
        z->neg = 0;
        z->len = 0;
        return;
    }
    int adj_exp = (int)exp - 127;
    if (adj_exp < 0) {
        z->neg = 0;
        z->len = 0;
        return;
    }
    uint32_t significand = frc | (1u << 23);
    size_t dig_cnt = ((size_t)adj_exp + MPZ_DIG_SIZE) / MPZ_DIG_SIZE;
    mpz_need_dig(z, dig_cnt);
    z->len = dig_cnt;
    if (adj_exp <= 22) {
        significand >>= 23 - adj_exp;
        for (size_t i = 0; i < dig_cnt; i++) {
            z->dig[i] = (mpz_dig_t)significand;
            significand >>= MPZ_DIG_SIZE;
        }
    } else {
        unsigned shift = (unsigned)adj_exp - 23;
        size_t dig_ind = shift / MPZ_DIG_SIZE;
        unsigned shft = shift % MPZ_DIG_SIZE;
        size_t i = 0;
        for (; i < dig_ind; i++) {
            z->dig[i] = 0;
        }
        if (shft != 0) {
            z->dig[i++] = (mpz_dig_t)(significand << shft);
            significand >>= MPZ_DIG_SIZE - shft;
        }
        for (; i < dig_cnt; i++) {
            z->dig[i] = (mpz_dig_t)significand;
            significand >>= MPZ_DIG_SIZE;
        }
    }
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    assert(base <= 36);
    mpz_need_dig(z, len / 2 + 1);
    z->len = 0;
    size_t i = 0;
    for (; i < len; i++) {
        unsigned char c = (unsigned char)str[i];
        unsigned v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'A' && c <= 'Z') {
            v = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 10;
        } else {
            break;
        }
        if (v >= base) {
            break;
        }
        z->len = mpn_mul_dig_add_dig(z->dig, z->len, (mpz_dig_t)base, (mpz_dig_t)v);
    }
    z->neg = neg && z->len != 0;
    return i;
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    mpz_need_dig(z, (len * 8 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE);
    z->neg = 0;
    z->len = 0;
    size_t n = 0;
    for (size_t i = 0; i < len; i += 2) {
        size_t p0 = big_endian ? len - 1 - i : i;
        mpz_dig_t d = buf[p0];
        if (i + 1 < len) {
            size_t p1 = big_endian ? len - 2 - i : i + 1;
            d = (mpz_dig_t)(d | (buf[p1] << 8));
        }
        z->dig[n++] = d;
    }
    z->len = mpn_remove_trailing_zeros(z->dig, z->dig + n);
}

kr_float_t mpz_as_float(const mpz_t *i) {
    kr_float_t val = 0.0f;
    for (size_t d = i->len; d-- > 0;) {
        val = val * 65536.0f;
        val = val + (kr_float_t)i->dig[d];
    }
    return i->neg ? -val : val;
}

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    uint8_t fill = z->neg ? 0xff : 0x00;
    size_t stored = 0;
    unsigned carry = 1;
    uint8_t last = 0;
    for (size_t d = 0; d < z->len; d++) {
        mpz_dig_t dig = z->dig[d];
        for (int half = 0; half < 2; half++) {
            unsigned b = (dig >> (8 * half)) & 0xff;
            if (z->neg) {
                b = (~b & 0xff) + carry;
                carry = b >> 8;
                b &= 0xff;
            }
            if (stored < len) {
                buf[big_endian ? len - 1 - stored : stored] = (uint8_t)b;
                last = (uint8_t)b;
                stored++;
            } else if (b != fill) {
                return false;
            }
        }
    }
    if (as_signed && stored == len && (len == 0 ? z->len != 0 : ((last ^ fill) & 0x80) != 0)) {
        return false;
    }
    if (stored < len) {
        if (big_endian) {
            std::memset(buf, fill, len - stored);
        } else {
            std::memset(buf + stored, fill, len - stored);
        }
    }
    return true;
}

size_t mpz_as_str_inpl(const mpz_t *i, unsigned int base, const char *prefix, char base_char, char comma, char *str) {
    assert(str != nullptr && base >= 2 && base <= 32);
    size_t prefix_len = prefix != nullptr ? std::strlen(prefix) : 0;
    if (i->len == 0) {
        if (prefix_len != 0) {
            std::memcpy(str, prefix, prefix_len);
        }
        str[prefix_len] = '0';
        str[prefix_len + 1] = '\0';
        return prefix_len + 1;
    }
    // Divide a scratch copy by a power of the base per pass, giving several
    // digits per pass: 10^9 for decimal (a constant divisor, so the division
    // compiles to a multiplication), else the largest power below 2^32.
    unsigned chunk_digits;
    uint32_t chunk = base;
    if (base == 10) {
        chunk_digits = 9;
    } else {
        chunk_digits = 1;
        while ((uint64_t)chunk * base <= 0xffffffffu) {
            chunk *= base;
            chunk_digits++;
        }
    }
    mpz_dig_t *dig = (mpz_dig_t *)m_malloc(i->len * sizeof(mpz_dig_t));
    std::memcpy(dig, i->dig, i->len * sizeof(mpz_dig_t));
    size_t len = i->len;
    unsigned group = base == 10 ? 3 : 4;
    char *s = str;
    char *last_comma = str;
    for (;;) {
        uint64_t rem = base == 10 ? mpn_div_small(dig, dig, len, 1000000000u) : mpn_div_small(dig, dig, len, chunk);
        len = mpn_remove_trailing_zeros(dig, dig + len);
        bool done = false;
        for (unsigned k = 0; k < chunk_digits; k++) {
            unsigned r = (unsigned)(rem % base);
            rem /= base;
            *s++ = (char)(r < 10 ? '0' + r : base_char + r - 10);
            if (len == 0 && rem == 0) {
                done = true;
                break;
            }
            if (comma != '\0' && (size_t)(s - last_comma) == group) {
                *s++ = comma;
                last_comma = s;
            }
        }
        if (done) {
            break;
        }
    }
    m_free(dig);
    for (size_t p = prefix_len; p-- > 0;) {
        *s++ = prefix[p];
    }
    if (i->neg) {
        *s++ = '-';
    }
    size_t n = (size_t)(s - str);
    for (char *a = str, *b = s - 1; a < b; a++, b--) {
        char t = *a;
        *a = *b;
        *b = t;
    }
    *s = '\0';
    return n;
}
