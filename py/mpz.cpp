// Arbitrary-precision integers: digit-array routines (mpn_*, private), the
// mpz_t record's storage and arithmetic, and its conversions to and from
// floats, text and bytes.
#include "py/mpz.h"

#include <array>
#include <cassert>
#include <cstring>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "py/scheduler.h"
#include "supervisor/shared/background_callback.h"

// --- digit arrays --------------------------------------------------------------------------
// Arrays are magnitudes, least significant digit first. The caller provides
// every output at the room stated with the routine; the products, divisions
// and text conversions keep their working limbs in scratch of their own (see
// mpn_scratch).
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

// i = j << n (n >= 1); room jlen + ceil(n / 16); i may be j (filled top down,
// four digits per step).
static size_t mpn_shl(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, kr_uint_t n) {
    size_t whole = n / MPZ_DIG_SIZE;
    unsigned part = n % MPZ_DIG_SIZE;
    if (part == 0) {
        std::memmove(idig + whole, jdig, jlen * sizeof(mpz_dig_t));
        std::memset(idig, 0, whole * sizeof(mpz_dig_t));
        return jlen + whole;
    }
    idig[jlen + whole] = (mpz_dig_t)(jdig[jlen - 1] >> (MPZ_DIG_SIZE - part));
    // Output digit k + whole takes the bits of input digits k and k - 1.
    size_t k = jlen;
    while (k >= 5) {
        k -= 4;
        uint64_t w = mpn_load4(jdig + k);
        mpn_store4(idig + k + whole, (w << part) | (jdig[k - 1] >> (MPZ_DIG_SIZE - part)));
    }
    while (k > 0) {
        k--;
        mpz_dbl_dig_t lo = k > 0 ? jdig[k - 1] : 0;
        idig[k + whole] = (mpz_dig_t)((jdig[k] << part) | (lo >> (MPZ_DIG_SIZE - part)));
    }
    std::memset(idig, 0, whole * sizeof(mpz_dig_t));
    size_t len = jlen + whole + 1;
    return idig[len - 1] == 0 ? len - 1 : len;
}

// i = floor(j / 2^n); room jlen - n / 16; i may be j (filled bottom up, four
// digits per step).
static size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, kr_uint_t n) {
    size_t whole = n / MPZ_DIG_SIZE;
    unsigned part = n % MPZ_DIG_SIZE;
    if (whole >= jlen) {
        return 0;
    }
    size_t len = jlen - whole;
    const mpz_dig_t *src = jdig + whole;
    if (part == 0) {
        std::memmove(idig, src, len * sizeof(mpz_dig_t));
        return len;
    }
    // Output digit i takes the bits of source digits i and i + 1.
    size_t i = 0;
    for (; i + 5 <= len; i += 4) {
        uint64_t w = mpn_load4(src + i);
        mpn_store4(idig + i, (w >> part) | ((uint64_t)src[i + 4] << (64 - part)));
    }
    for (; i < len; i++) {
        mpz_dbl_dig_t d = src[i] | (i + 1 < len ? (mpz_dbl_dig_t)src[i + 1] << MPZ_DIG_SIZE : 0);
        idig[i] = (mpz_dig_t)(d >> part);
    }
    return idig[len - 1] == 0 ? len - 1 : len;
}

// a + b + *carry with the carry out in *carry (0 or 1): one add-with-carry
// instruction, so a chain of them runs a limb per cycle.
static inline uint64_t mpn_addc(uint64_t a, uint64_t b, unsigned char *carry) {
#if defined(__x86_64__)
    unsigned long long r;
    *carry = _addcarry_u64(*carry, a, b, &r);
    return r;
#else
    uint64_t t = a + b;
    uint64_t c = t < a;
    uint64_t r = t + *carry;
    *carry = (unsigned char)(c | (r < t));
    return r;
#endif
}

// a - b - *borrow with the borrow out in *borrow (0 or 1).
static inline uint64_t mpn_subb(uint64_t a, uint64_t b, unsigned char *borrow) {
#if defined(__x86_64__)
    unsigned long long r;
    *borrow = _subborrow_u64(*borrow, a, b, &r);
    return r;
#else
    uint64_t t = a - b;
    uint64_t c = a < b;
    uint64_t r = t - *borrow;
    *borrow = (unsigned char)(c | (t < *borrow));
    return r;
#endif
}

// The whole words of k added to (or taken from, [SUB]) those of j into i:
// digits [0, klen rounded down to 4); returns the carry or borrow out and the
// digits done in *done. i may be j or k.
template <bool SUB>
static inline unsigned char mpn_addsub_words(mpz_dig_t *idig, const mpz_dig_t *jdig, const mpz_dig_t *kdig, size_t klen,
                                             size_t *done) {
    size_t words = klen / 4;
    *done = words * 4;
#if defined(__x86_64__)
    // One carry flag through the whole loop: the compiler's code for the
    // intrinsics kept each sum in memory and reloaded it, so a step waited on
    // a store. Four words per round, then one per round; only lea, dec, mov
    // and jrcxz stand between the adc (or sbb) instructions, none of which
    // touches the carry flag.
    unsigned char c;
    size_t rounds = words / 4, rest = words % 4;
    uint64_t t0, t1;
#define MPN_ADDSUB_LOOP(OP)                                   \
    "clc\n\t"                                                 \
    "jrcxz 2f\n"                                              \
    "1:\n\t"                                                  \
    "movq (%[j]), %[t0]\n\t"                                  \
    "movq 8(%[j]), %[t1]\n\t"                                 \
    OP " (%[k]), %[t0]\n\t"                                   \
    OP " 8(%[k]), %[t1]\n\t"                                  \
    "movq %[t0], (%[i])\n\t"                                  \
    "movq %[t1], 8(%[i])\n\t"                                 \
    "movq 16(%[j]), %[t0]\n\t"                                \
    "movq 24(%[j]), %[t1]\n\t"                                \
    OP " 16(%[k]), %[t0]\n\t"                                 \
    OP " 24(%[k]), %[t1]\n\t"                                 \
    "movq %[t0], 16(%[i])\n\t"                                \
    "movq %[t1], 24(%[i])\n\t"                                \
    "leaq 32(%[j]), %[j]\n\t"                                 \
    "leaq 32(%[k]), %[k]\n\t"                                 \
    "leaq 32(%[i]), %[i]\n\t"                                 \
    "decq %%rcx\n\t"                                          \
    "jnz 1b\n"                                                \
    "2:\n\t"                                                  \
    "movq %[rest], %%rcx\n\t"                                 \
    "jrcxz 4f\n"                                              \
    "3:\n\t"                                                  \
    "movq (%[j]), %[t0]\n\t"                                  \
    OP " (%[k]), %[t0]\n\t"                                   \
    "movq %[t0], (%[i])\n\t"                                  \
    "leaq 8(%[j]), %[j]\n\t"                                  \
    "leaq 8(%[k]), %[k]\n\t"                                  \
    "leaq 8(%[i]), %[i]\n\t"                                  \
    "decq %%rcx\n\t"                                          \
    "jnz 3b\n"                                                \
    "4:\n\t"                                                  \
    "setc %[c]"
    if constexpr (SUB) {
        __asm__(MPN_ADDSUB_LOOP("sbbq")
                : [c] "=r"(c), [t0] "=&r"(t0), [t1] "=&r"(t1), [i] "+r"(idig), [j] "+r"(jdig), [k] "+r"(kdig),
                  "+c"(rounds)
                : [rest] "r"(rest)
                : "cc", "memory");
    } else {
        __asm__(MPN_ADDSUB_LOOP("adcq")
                : [c] "=r"(c), [t0] "=&r"(t0), [t1] "=&r"(t1), [i] "+r"(idig), [j] "+r"(jdig), [k] "+r"(kdig),
                  "+c"(rounds)
                : [rest] "r"(rest)
                : "cc", "memory");
    }
#undef MPN_ADDSUB_LOOP
    return c;
#else
    auto step = [](uint64_t x, uint64_t y, unsigned char *c) { return SUB ? mpn_subb(x, y, c) : mpn_addc(x, y, c); };
    unsigned char c = 0;
    for (size_t w = 0; w < words; w++) {
        mpn_store4(idig + 4 * w, step(mpn_load4(jdig + 4 * w), mpn_load4(kdig + 4 * w), &c));
    }
    return c;
#endif
}

// i = j + k with jlen >= klen; room jlen + 1; i may be j or k.
static size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    size_t i;
    uint64_t carry = mpn_addsub_words<false>(idig, jdig, kdig, klen, &i);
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
    size_t i;
    uint64_t borrow = mpn_addsub_words<true>(idig, jdig, kdig, klen, &i);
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

// --- 64-bit limbs --------------------------------------------------------------------------
// Products, long division and text conversion run over 64-bit limbs: a digit
// array copied into 64-bit words (four digits each, the top word zero-padded)
// is the same number in base 2^64, and copied back it gives the digits the
// digit-by-digit definitions give, with a sixteenth of the multiply steps.
// Limb arrays are scratch the caller provides; lengths count limbs and may
// include zero limbs at the top unless said otherwise.
typedef uint64_t mpn_limb_t;

static inline size_t mpn_limbs_of(size_t ndig) { return (ndig + 3) / 4; }

// The top limb's 1 to 3 digits, zero-padded; read digit by digit, as a copy
// of a variable length would be a library call.
static inline mpn_limb_t mpn_load_part(const mpz_dig_t *dig, size_t part) {
    mpn_limb_t w = dig[0];
    if (part > 1) {
        w |= (mpn_limb_t)dig[1] << 16;
    }
    if (part > 2) {
        w |= (mpn_limb_t)dig[2] << 32;
    }
    return w;
}

// Whole limbs are copied a word per step: the operands of a few dozen words
// would spend as much on a library call as on the copy.
static inline void mpn_limbs_from_digs(mpn_limb_t *out, const mpz_dig_t *dig, size_t len) {
    size_t whole = len / 4;
    if (whole > 32) {
        std::memcpy(out, dig, whole * sizeof(mpn_limb_t));
    } else {
        for (size_t i = 0; i < whole; i++) {
            out[i] = mpn_load4(dig + 4 * i);
        }
    }
    if (len % 4 != 0) {
        out[whole] = mpn_load_part(dig + whole * 4, len % 4);
    }
}

// The digits of the n limbs, normalised; returns their count (at most 4 n).
static inline size_t mpn_digs_from_limbs(mpz_dig_t *dig, const mpn_limb_t *l, size_t n) {
    while (n > 0 && l[n - 1] == 0) {
        n--;
    }
    if (n == 0) {
        return 0;
    }
    mpn_limb_t top = l[n - 1];
    size_t top_digs = (64 - (size_t)__builtin_clzll(top) + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE;
    if (n > 33) {
        std::memcpy(dig, l, (n - 1) * sizeof(mpn_limb_t));
    } else {
        for (size_t i = 0; i + 1 < n; i++) {
            mpn_store4(dig + 4 * i, l[i]);
        }
    }
    mpz_dig_t *d = dig + (n - 1) * 4;
    for (size_t k = 0; k < top_digs; k++, top >>= MPZ_DIG_SIZE) {
        d[k] = (mpz_dig_t)top;
    }
    return (n - 1) * 4 + top_digs;
}

// (hi, lo) / d for hi < d: the quotient, and the remainder in *rem.
static inline mpn_limb_t mpn_div_2by1(mpn_limb_t hi, mpn_limb_t lo, mpn_limb_t d, mpn_limb_t *rem) {
#if defined(__x86_64__)
    mpn_limb_t q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
    *rem = r;
    return q;
#else
    mpn_u128_t n = ((mpn_u128_t)hi << 64) | lo;
    *rem = (mpn_limb_t)(n % d);
    return (mpn_limb_t)(n / d);
#endif
}

// The reciprocal floor((2^128 - 1) / d) - 2^64 of a divisor with its top bit
// set, with which mpn_div_2by1_preinv divides by two multiplications.
static inline mpn_limb_t mpn_reciprocal(mpn_limb_t d) {
    mpn_limb_t rem;
    return mpn_div_2by1(~d, ~(mpn_limb_t)0, d, &rem);
}

// (hi, lo) / d for hi < d, d with its top bit set and v its reciprocal
// (division by an invariant integer, Möller and Granlund).
static inline mpn_limb_t mpn_div_2by1_preinv(mpn_limb_t hi, mpn_limb_t lo, mpn_limb_t d, mpn_limb_t v,
                                             mpn_limb_t *rem) {
    // (qh, ql) = v hi + (hi + 1, lo). Written out for x86-64: the compiler
    // kept half of the 128-bit sum in memory, on the chain of remainders.
    mpn_limb_t qh, ql;
#if defined(__x86_64__)
    __asm__("mulq %[v]\n\t"
            "addq %[lo], %%rax\n\t"
            "adcq %[hi1], %%rdx"
            : "=&a"(ql), "=&d"(qh)
            : "0"(hi), [v] "r"(v), [lo] "r"(lo), [hi1] "r"(hi + 1)
            : "cc");
#else
    mpn_u128_t q = (mpn_u128_t)v * hi + (((mpn_u128_t)(hi + 1) << 64) | lo);
    qh = (mpn_limb_t)(q >> 64);
    ql = (mpn_limb_t)q;
#endif
    mpn_limb_t r = lo - qh * d;
    // The first correction is taken about half the time: by a conditional
    // move, not a branch the processor would mispredict. The second is rare.
    bool over = r > ql;
    mpn_limb_t r_plus_d = r + d;
    qh -= over;
    r = over ? r_plus_d : r;
    if (__builtin_expect(r >= d, 0)) {
        qh++;
        r -= d;
    }
    *rem = r;
    return qh;
}

// r[0, n) = a + b over n limbs; returns the carry out. r may be a or b.
static mpn_limb_t mpn_add_n(mpn_limb_t *r, const mpn_limb_t *a, const mpn_limb_t *b, size_t n) {
    mpn_limb_t carry = 0;
    for (size_t i = 0; i < n; i++) {
        mpn_u128_t s = (mpn_u128_t)a[i] + b[i] + carry;
        r[i] = (mpn_limb_t)s;
        carry = (mpn_limb_t)(s >> 64);
    }
    return carry;
}

// r[0, rn) += a[0, an) with an <= rn, the carry rippling up; the sum fits rn limbs.
static void mpn_add_into(mpn_limb_t *r, size_t rn, const mpn_limb_t *a, size_t an) {
    mpn_limb_t carry = mpn_add_n(r, r, a, an);
    for (size_t i = an; carry != 0 && i < rn; i++) {
        r[i] += 1;
        carry = r[i] == 0;
    }
}

// r[0, rn) -= a[0, an) with an <= rn, the borrow rippling up; r >= a.
static void mpn_sub_from(mpn_limb_t *r, size_t rn, const mpn_limb_t *a, size_t an) {
    mpn_limb_t borrow = 0;
    for (size_t i = 0; i < an; i++) {
        mpn_limb_t x = r[i], y = a[i];
        mpn_limb_t t = x - y;
        mpn_limb_t b = x < y;
        r[i] = t - borrow;
        borrow = b | (t < borrow);
    }
    for (size_t i = an; borrow != 0 && i < rn; i++) {
        borrow = r[i] == 0;
        r[i] -= 1;
    }
}

// What a row of products does to r: r[0, n) = a[0, n) * q, r[0, n) += a[0, n) * q
// or r[0, n) -= a[0, n) * q.
enum class mpn_row_t { STORE, ADD, SUB };

// One row for n >= 1; returns the limb the product reaches above r, the
// carry or borrow included.
template <mpn_row_t ROW>
static inline mpn_limb_t mpn_mul_row(mpn_limb_t *r, const mpn_limb_t *a, size_t n, mpn_limb_t q) {
    mpn_limb_t carry = 0;
#if defined(__x86_64__)
    // Written out: the compiler kept the high half of each product in memory,
    // on the chain of carries, and took twice the instructions per limb.
    size_t i = 0;
#define MPN_MUL_ROW_LOOP(APPLY)                                \
    __asm__("1:\n\t"                                            \
            "movq (%[a],%[i],8), %%rax\n\t"                     \
            "mulq %[q]\n\t"                                     \
            "addq %[c], %%rax\n\t"                              \
            "adcq $0, %%rdx\n\t" APPLY                           \
            "movq %%rdx, %[c]\n\t"                              \
            "incq %[i]\n\t"                                     \
            "cmpq %[n], %[i]\n\t"                               \
            "jne 1b"                                             \
            : [c] "+&r"(carry), [i] "+&r"(i)                     \
            : [a] "r"(a), [r] "r"(r), [q] "r"(q), [n] "r"(n)     \
            : "rax", "rdx", "cc", "memory")
    if constexpr (ROW == mpn_row_t::STORE) {
        MPN_MUL_ROW_LOOP("movq %%rax, (%[r],%[i],8)\n\t");
    } else if constexpr (ROW == mpn_row_t::ADD) {
        MPN_MUL_ROW_LOOP("addq %%rax, (%[r],%[i],8)\n\tadcq $0, %%rdx\n\t");
    } else {
        MPN_MUL_ROW_LOOP("subq %%rax, (%[r],%[i],8)\n\tadcq $0, %%rdx\n\t");
    }
#undef MPN_MUL_ROW_LOOP
#else
    for (size_t i = 0; i < n; i++) {
        mpn_u128_t p = (mpn_u128_t)a[i] * q + carry;
        mpn_limb_t pl = (mpn_limb_t)p, t = r[i];
        carry = (mpn_limb_t)(p >> 64);
        if constexpr (ROW == mpn_row_t::STORE) {
            r[i] = pl;
        } else if constexpr (ROW == mpn_row_t::ADD) {
            r[i] = t + pl;
            carry += r[i] < pl;
        } else {
            r[i] = t - pl;
            carry += t < pl;
        }
    }
#endif
    return carry;
}

// out[0, an + bn) = a * b by rows over b, out distinct from a and b. With
// [hook], background work runs once per row, so a long product does not
// starve the system's background tasks.
static void mpn_mul_basecase(mpn_limb_t *out, const mpn_limb_t *a, size_t an, const mpn_limb_t *b, size_t bn, bool hook) {
    // The first row is stored, not added to zeros.
    out[an] = mpn_mul_row<mpn_row_t::STORE>(out, a, an, b[0]);
    if (hook) {
        background_callback_run_all();
    }
    for (size_t r = 1; r < bn; r++) {
        out[an + r] = mpn_mul_row<mpn_row_t::ADD>(out + r, a, an, b[r]);
        if (hook) {
            background_callback_run_all();
        }
    }
}

// out[0, 2 an) = a * a: each cross product once, doubled, then the squares of
// the limbs added on the diagonal; background work as mpn_mul_basecase.
static void mpn_sqr_basecase(mpn_limb_t *out, const mpn_limb_t *a, size_t an, bool hook) {
    std::memset(out, 0, 2 * an * sizeof(mpn_limb_t));
    for (size_t r = 0; r + 1 < an; r++) {
        out[r + an] = mpn_mul_row<mpn_row_t::ADD>(out + 2 * r + 1, a + r + 1, an - r - 1, a[r]);
        if (hook) {
            background_callback_run_all();
        }
    }
    mpn_limb_t top = 0;
    for (size_t i = 0; i < 2 * an; i++) {
        mpn_limb_t w = out[i];
        out[i] = (w << 1) | top;
        top = w >> 63;
    }
    mpn_limb_t carry = 0;
    for (size_t i = 0; i < an; i++) {
        mpn_u128_t sq = (mpn_u128_t)a[i] * a[i];
        mpn_u128_t lo = (mpn_u128_t)out[2 * i] + (mpn_limb_t)sq + carry;
        out[2 * i] = (mpn_limb_t)lo;
        mpn_u128_t hi = (mpn_u128_t)out[2 * i + 1] + (mpn_limb_t)(sq >> 64) + (mpn_limb_t)(lo >> 64);
        out[2 * i + 1] = (mpn_limb_t)hi;
        carry = (mpn_limb_t)(hi >> 64);
    }
    if (hook) {
        background_callback_run_all();
    }
}

// Below this many limbs in the shorter operand the schoolbook product is the faster.
#define MPN_KARATSUBA_LIMBS (24)

// Scratch limbs mpn_mul_karatsuba needs for a longer operand of an limbs: each
// level splits at m = ceil(an / 2) and keeps two sums and their product.
static size_t mpn_karatsuba_scratch(size_t an) {
    size_t s = 0;
    while (an >= MPN_KARATSUBA_LIMBS) {
        size_t m = (an + 1) / 2;
        s += 4 * (m + 1);
        an = m + 1;
    }
    return s;
}

// out[0, an + bn) = a * b for an >= bn >= 1, out distinct from a and b; ws
// holds mpn_karatsuba_scratch(an) limbs. Karatsuba: with a = a1 B^m + a0 and
// b = b1 B^m + b0, a b = z2 B^2m + (z1 - z2 - z0) B^m + z0 for z0 = a0 b0,
// z2 = a1 b1, z1 = (a0 + a1)(b0 + b1). Background work runs once per
// schoolbook product at the bottom. A square (a and b one array) takes three
// squares: z1 is (a0 + a1)^2.
static void mpn_mul_karatsuba(mpn_limb_t *out, const mpn_limb_t *a, size_t an, const mpn_limb_t *b, size_t bn,
                              mpn_limb_t *ws) {
    bool square = a == b && an == bn;
    if (bn < MPN_KARATSUBA_LIMBS) {
        if (square) {
            mpn_sqr_basecase(out, a, an, false);
        } else {
            mpn_mul_basecase(out, a, an, b, bn, false);
        }
        background_callback_run_all();
        return;
    }
    size_t m = (an + 1) / 2;
    size_t ah = an - m;
    if (bn <= m) {
        // b has no upper half: a0 b, then a1 b added in at B^m.
        mpn_mul_karatsuba(out, a, m, b, bn, ws);
        std::memset(out + m + bn, 0, (an - m) * sizeof(mpn_limb_t));
        mpn_limb_t *t = ws;
        if (ah >= bn) {
            mpn_mul_karatsuba(t, a + m, ah, b, bn, ws + ah + bn);
        } else {
            mpn_mul_karatsuba(t, b, bn, a + m, ah, ws + ah + bn);
        }
        mpn_add_into(out + m, an + bn - m, t, ah + bn);
        return;
    }
    size_t bh = bn - m;  // 1 <= bh <= ah
    mpn_mul_karatsuba(out, a, m, b, m, ws);
    mpn_mul_karatsuba(out + 2 * m, a + m, ah, b + m, bh, ws);
    mpn_limb_t *sa = ws, *sb = ws + m + 1, *z1 = ws + 2 * (m + 1), *rest = ws + 4 * (m + 1);
    std::memcpy(sa, a, m * sizeof(mpn_limb_t));
    sa[m] = 0;
    mpn_add_into(sa, m + 1, a + m, ah);
    if (square) {
        sb = sa;
    } else {
        std::memcpy(sb, b, m * sizeof(mpn_limb_t));
        sb[m] = 0;
        mpn_add_into(sb, m + 1, b + m, bh);
    }
    mpn_mul_karatsuba(z1, sa, m + 1, sb, m + 1, rest);
    mpn_sub_from(z1, 2 * m + 2, out, 2 * m);
    mpn_sub_from(z1, 2 * m + 2, out + 2 * m, ah + bh);
    // z1 = a0 b1 + a1 b0 fits what is left of the product above B^m.
    size_t z1n = 2 * m + 2;
    while (z1n > 0 && z1[z1n - 1] == 0) {
        z1n--;
    }
    mpn_add_into(out + m, an + bn - m, z1, z1n);
}

// Scratch limbs mpn_mul_limbs needs for operands of an and bn limbs.
static size_t mpn_mul_scratch(size_t an, size_t bn) {
    size_t lo = an < bn ? an : bn, hi = an < bn ? bn : an;
    return lo < MPN_KARATSUBA_LIMBS ? 0 : mpn_karatsuba_scratch(hi);
}

// Rows of at least this many limbs run background work once each; a shorter
// product runs it once in all, as its rows take a few nanoseconds each.
#define MPN_HOOK_ROW_LIMBS (16)
// From this many limbs a square takes each cross product once; below, the
// passes that double them and add the diagonal cost more than they save.
#define MPN_SQR_LIMBS (6)

// out[0, an + bn) = a * b, out distinct from a and b: schoolbook rows over the
// shorter operand, Karatsuba when both are long.
static void mpn_mul_limbs(mpn_limb_t *out, const mpn_limb_t *a, size_t an, const mpn_limb_t *b, size_t bn,
                          mpn_limb_t *ws) {
    if (an < bn) {
        const mpn_limb_t *t = a;
        a = b;
        b = t;
        size_t tn = an;
        an = bn;
        bn = tn;
    }
    if (bn < MPN_KARATSUBA_LIMBS) {
        bool rows = an >= MPN_HOOK_ROW_LIMBS;
        if (a == b && an == bn && an >= MPN_SQR_LIMBS) {
            mpn_sqr_basecase(out, a, an, rows);
        } else {
            mpn_mul_basecase(out, a, an, b, bn, rows);
        }
        if (!rows) {
            background_callback_run_all();
        }
    } else {
        mpn_mul_karatsuba(out, a, an, b, bn, ws);
    }
}

// q = floor(u / d) over n limbs, returning the remainder; d nonzero; q may be u.
static mpn_limb_t mpn_divrem_1(mpn_limb_t *q, const mpn_limb_t *u, size_t n, mpn_limb_t d) {
    mpn_limb_t r = 0;
    for (size_t i = n; i-- > 0;) {
        q[i] = mpn_div_2by1(r, u[i], d, &r);
    }
    return r;
}

// quo = floor(num / den) and the remainder returned, for a divisor of at most
// two digits (0 < den < 2^32); quo has room num_len and may be num. The digits
// above the last whole limb go first in one machine division, then a limb
// (four digits) per step by the reciprocal of den shifted up to its top bit,
// the dividend's bits shifted alike on the fly.
// With a null quo only the remainder is worked out.
static uint32_t mpn_div_small(mpz_dig_t *quo, const mpz_dig_t *num, size_t num_len, uint32_t den) {
    size_t whole = num_len / 4;
    uint64_t rem = 0;
    if (num_len % 4 != 0) {
        uint64_t top = 0;
        std::memcpy(&top, num + whole * 4, (num_len % 4) * sizeof(mpz_dig_t));
        uint64_t q = top / den;
        rem = top % den;
        if (quo != nullptr) {
            std::memcpy(quo + whole * 4, &q, (num_len % 4) * sizeof(mpz_dig_t));
        }
    }
    unsigned s = (unsigned)__builtin_clzll(den);  // at least 32
    mpn_limb_t d = (mpn_limb_t)den << s;
    mpn_limb_t v = mpn_reciprocal(d);
    // The shifted remainder: d and each shifted limb have their low s bits
    // clear, so the remainder's are too and it needs no shifting back.
    mpn_limb_t r = rem << s;
    for (size_t i = whole; i-- > 0;) {
        mpn_limb_t w = mpn_load4(num + 4 * i);
        mpn_limb_t q = mpn_div_2by1_preinv(r | (w >> (64 - s)), w << s, d, v, &r);
        if (quo != nullptr) {
            mpn_store4(quo + 4 * i, q);
        }
    }
    return (uint32_t)(r >> s);
}

// Long division (Knuth D) in base 2^64: q[0, un - vn + 1) = floor(u / v) and
// u[0, vn) the remainder. v has vn >= 2 limbs, its top limb nonzero with s
// leading zero bits; u has un >= vn limbs and room for u[un], which is zero.
// The operands stay as they are: each estimate reads the top limbs as if both
// were shifted left by s (the quotient digits are those of the shifted
// operands), so no pass shifts them there and the remainder back.
static void mpn_divrem_limbs(mpn_limb_t *q, mpn_limb_t *u, size_t un, const mpn_limb_t *v, size_t vn, unsigned s) {
    // Limb i of x << s, from x's limbs i and i - 1 (lo).
    auto shifted = [s](mpn_limb_t hi, mpn_limb_t lo) { return s == 0 ? hi : (hi << s) | (lo >> (64 - s)); };
    mpn_limb_t v1 = shifted(v[vn - 1], v[vn - 2]), v0 = shifted(v[vn - 2], vn >= 3 ? v[vn - 3] : 0);
    mpn_limb_t vinv = mpn_reciprocal(v1);
    for (size_t j = un - vn + 1; j-- > 0;) {
        mpn_limb_t *uj = u + j;
        // The window uj[0, vn] is below v B, so its shifted form needs no
        // limb above uj[vn]'s.
        mpn_limb_t u2 = shifted(uj[vn], uj[vn - 1]), u1 = shifted(uj[vn - 1], uj[vn - 2]);
        mpn_limb_t u0 = shifted(uj[vn - 2], j + vn >= 3 ? u[j + vn - 3] : 0);
        // Estimate from the top two limbs; the window's top part is below v, so u2 <= v1.
        mpn_limb_t qhat, rhat;
        bool rhat_fits;
        if (u2 >= v1) {
            qhat = ~(mpn_limb_t)0;
            rhat = u1 + v1;
            rhat_fits = rhat >= v1;
        } else {
            qhat = mpn_div_2by1_preinv(u2, u1, v1, vinv, &rhat);
            rhat_fits = true;
        }
        // At most two corrections bring the estimate to the true digit or one above.
        while (rhat_fits && (mpn_u128_t)qhat * v0 > (((mpn_u128_t)rhat << 64) | u0)) {
            qhat--;
            rhat += v1;
            rhat_fits = rhat >= v1;
        }
        mpn_limb_t top = uj[vn];
        mpn_limb_t carry = mpn_mul_row<mpn_row_t::SUB>(uj, v, vn, qhat);
        uj[vn] = top - carry;
        if (top < carry) {
            // Still one too large: add v back once.
            qhat--;
            uj[vn] += mpn_add_n(uj, uj, v, vn);
        }
        q[j] = qhat;
    }
}

// Limb scratch for one operation: the caller's local array when n limbs fit
// it, else a heap block released with mpn_scratch_free (or by the collector
// when an exception cuts the operation short). The local array lives on the
// host stack, far larger than the budget Python code is given, and keeps the
// collected heap free of short-lived blocks for operands of up to some
// 50,000 decimal digits. The functions holding one allocate nothing else
// (and are kept out of line), so the collector never scans the array.
#define MPN_LOCAL_LIMBS (4096)

static mpn_limb_t *mpn_scratch(mpn_limb_t *local, size_t n) {
    if (n <= MPN_LOCAL_LIMBS) {
        return local;
    }
    if (n > ((size_t)0x3fffffff) / 4) {
        m_malloc_fail(n * sizeof(mpn_limb_t));
    }
    return (mpn_limb_t *)m_malloc_without_collect(n * sizeof(mpn_limb_t));
}

static void mpn_scratch_free(mpn_limb_t *local, mpn_limb_t *ws) {
    if (ws != local) {
        m_free(ws);
    }
}

// i = j * k for a normalised j of jlen >= 1 digits and 0 < k < 2^32; room
// jlen + 2 (jlen + 1 when k < 2^16); i may be j. Four digits per step, no
// scratch: the product by a small number wants no limb copies.
static size_t mpn_mul_small(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, uint32_t k) {
    uint64_t carry = 0;  // below 2^32 + 2^17
    size_t i = 0;
    for (; i + 4 <= jlen; i += 4) {
        mpn_u128_t t = (mpn_u128_t)mpn_load4(jdig + i) * k + carry;
        mpn_store4(idig + i, (uint64_t)t);
        carry = (uint64_t)(t >> 64);
    }
    for (; i < jlen; i++) {
        uint64_t t = (uint64_t)jdig[i] * k + carry;
        idig[i] = (mpz_dig_t)t;
        carry = t >> MPZ_DIG_SIZE;
    }
    for (; carry != 0; carry >>= MPZ_DIG_SIZE) {
        idig[i++] = (mpz_dig_t)carry;
    }
    return i;
}

// i = j * k with jlen, klen >= 1; room jlen + klen; i may be j or k.
static KR_NOINLINE size_t mpn_mul(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig,
                                  size_t klen) {
    size_t an = mpn_limbs_of(jlen), bn = mpn_limbs_of(klen);
    mpn_limb_t local[MPN_LOCAL_LIMBS];
    mpn_limb_t *ws = mpn_scratch(local, 2 * (an + bn) + mpn_mul_scratch(an, bn));
    mpn_limb_t *a = ws, *b = a + an, *p = b + bn;
    mpn_limbs_from_digs(a, jdig, jlen);
    if (jdig == kdig && jlen == klen) {
        b = a;  // a square
    } else {
        mpn_limbs_from_digs(b, kdig, klen);
    }
    mpn_mul_limbs(p, a, an, b, bn, p + an + bn);
    size_t len = mpn_digs_from_limbs(idig, p, an + bn);
    mpn_scratch_free(local, ws);
    return len;
}

// Long division by a divisor of den_len >= 1 digits with num_len >= den_len:
// quo (room num_len + 1 - den_len) = floor(num / den), rem (room den_len) the
// remainder; the lengths are returned through the pointers. Any of the arrays
// may coincide.
static KR_NOINLINE void mpn_div(mpz_dig_t *quo_dig, size_t *quo_len, mpz_dig_t *rem_dig, size_t *rem_len,
                                const mpz_dig_t *num_dig, size_t num_len, const mpz_dig_t *den_dig, size_t den_len) {
    size_t un = mpn_limbs_of(num_len), vn = mpn_limbs_of(den_len);
    mpn_limb_t local[MPN_LOCAL_LIMBS];
    mpn_limb_t *ws = mpn_scratch(local, 2 * un + 2);
    mpn_limb_t *v = ws, *u = v + vn, *q = u + un + 1;
    mpn_limbs_from_digs(v, den_dig, den_len);
    mpn_limbs_from_digs(u, num_dig, num_len);
    if (vn == 1) {
        mpn_limb_t r = mpn_divrem_1(q, u, un, v[0]);
        *quo_len = mpn_digs_from_limbs(quo_dig, q, un);
        *rem_len = mpn_digs_from_limbs(rem_dig, &r, 1);
        mpn_scratch_free(local, ws);
        return;
    }
    u[un] = 0;
    mpn_divrem_limbs(q, u, un, v, vn, (unsigned)__builtin_clzll(v[vn - 1]));
    *quo_len = mpn_digs_from_limbs(quo_dig, q, un - vn + 1);
    *rem_len = mpn_digs_from_limbs(rem_dig, u, vn);
    mpn_scratch_free(local, ws);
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

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig) {
        m_free(z->dig);
    }
}

// Grows z's digit array to exactly [need] digits (at least 2); the only place
// digits are allocated. A fixed record too small moves to a heap array. A capacity beyond the 30-bit field is refused as out
// of memory rather than truncated.
static KR_NOINLINE void mpz_grow_dig(mpz_t *z, size_t need) {
    if (need < 2) {
        need = 2;
    }
    if (need > MPZ_MAX_ALLOC) {
        m_malloc_fail(need * sizeof(mpz_dig_t));
    }
    if (z->fixed_dig) {
        // Borrowed digits too few: the value moves to an array of its own.
        mpz_dig_t *dig = (mpz_dig_t *)m_malloc_without_collect(need * sizeof(mpz_dig_t));
        std::memcpy(dig, z->dig, z->len * sizeof(mpz_dig_t));
        z->dig = dig;
        z->fixed_dig = 0;
    } else if (z->dig == nullptr) {
        z->dig = (mpz_dig_t *)m_malloc_without_collect(need * sizeof(mpz_dig_t));
    } else {
        z->dig = (mpz_dig_t *)m_realloc(z->dig, need * sizeof(mpz_dig_t));
    }
    z->alloc = need;
}

// The check every operation makes before writing, inline; a record with an
// array has at least 2 digits, so a smaller need always fits it.
static inline void mpz_need_dig(mpz_t *z, size_t need) {
    if (__builtin_expect(z->dig != nullptr && z->alloc >= need, 1)) {
        return;
    }
    mpz_grow_dig(z, need);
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
    size_t bits = (size_t)z->len * MPZ_DIG_SIZE;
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
    if (i->len > 2) {
        return false;  // 2^32 or more (the digits are normalised)
    }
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

// Operands of up to this many limbs take the bitwise operations a limb per step.
#define MPN_BITWISE_LIMBS (64)

// The bitwise routines' carries over 64-bit limbs: four digits' ripple of
// carries is one carry of the limb sum, and a zero digit past an operand's
// end stands for its sign extension as the routines' masks do. j has jn
// limbs, k is zero-padded to them; room jlen + 1 digits (the magnitude's).
template <mpn_bitwise_t OP>
static size_t mpn_bitwise_limbs(mpz_dig_t *idig, const mpn_limb_t *j, const mpn_limb_t *k, size_t jn,
                                unsigned carryi, unsigned carryj, unsigned carryk) {
    mpn_limb_t out[MPN_BITWISE_LIMBS + 1];
    mpn_limb_t imask = 0 - (mpn_limb_t)carryi, jmask = 0 - (mpn_limb_t)carryj, kmask = 0 - (mpn_limb_t)carryk;
    mpn_limb_t ci = carryi, cj = carryj, ck = carryk;
    for (size_t w = 0; w < jn; w++) {
        mpn_limb_t jw, kw;
        if constexpr (OP == mpn_bitwise_t::XOR) {
            // Adding 0xFFFF to every digit is adding 2^64 - 1 to the limb.
            jw = j[w] - 1 + cj;
            cj = (j[w] | cj) != 0;
            kw = k[w] - 1 + ck;
            ck = (k[w] | ck) != 0;
            mpn_limb_t both = jw ^ kw;
            mpn_limb_t iw = both + ci;
            ci = iw < ci;
            out[w] = iw;
        } else {
            jw = (j[w] ^ jmask) + cj;
            cj = jw < cj;
            kw = (k[w] ^ kmask) + ck;
            ck = kw < ck;
            mpn_limb_t both = OP == mpn_bitwise_t::AND ? (jw & kw) : (jw | kw);
            mpn_limb_t iw = (both ^ imask) + ci;
            ci = iw < ci;
            out[w] = iw;
        }
    }
    out[jn] = ci;
    return mpn_digs_from_limbs(idig, out, jn + 1);
}

static void mpz_bitwise_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, mpn_bitwise_t op) {
    if (lhs->len < rhs->len) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
    }
    bool ln = lhs->neg, rn = rhs->neg;
    size_t jn = mpn_limbs_of(lhs->len);
    if (jn <= MPN_BITWISE_LIMBS) {
        // Both operands are read into limbs before dest grows or is written.
        mpn_limb_t j[MPN_BITWISE_LIMBS], k[MPN_BITWISE_LIMBS];
        size_t kn = mpn_limbs_of(rhs->len);
        mpn_limbs_from_digs(j, lhs->dig, lhs->len);
        mpn_limbs_from_digs(k, rhs->dig, rhs->len);
        for (size_t w = kn; w < jn; w++) {
            k[w] = 0;
        }
        mpz_need_dig(dest, lhs->len + ((ln || rn) ? 1 : 0));
        switch (op) {
            case mpn_bitwise_t::AND:
                dest->len = mpn_bitwise_limbs<mpn_bitwise_t::AND>(dest->dig, j, k, jn, ln && rn, ln, rn);
                dest->neg = ln && rn;
                break;
            case mpn_bitwise_t::OR:
                dest->len = mpn_bitwise_limbs<mpn_bitwise_t::OR>(dest->dig, j, k, jn, ln || rn, ln, rn);
                dest->neg = ln || rn;
                break;
            case mpn_bitwise_t::XOR:
                dest->len = mpn_bitwise_limbs<mpn_bitwise_t::XOR>(dest->dig, j, k, jn, ln != rn, !ln, !rn);
                dest->neg = ln != rn;
                break;
        }
        if (dest->len == 0) {
            dest->neg = 0;
        }
        return;
    }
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
    // The operands are read into scratch limbs before the product is
    // written, so dest may be either of them.
    bool neg = lhs->neg != rhs->neg;
    if (lhs->len <= 2 || rhs->len <= 2) {
        // By a number of one machine word (read before dest can grow).
        const mpz_t *big = lhs->len <= 2 ? rhs : lhs;
        const mpz_t *small = big == lhs ? rhs : lhs;
        uint32_t k = small->dig[0] | (small->len == 2 ? (uint32_t)small->dig[1] << MPZ_DIG_SIZE : 0);
        size_t big_len = big->len;
        mpz_need_dig(dest, big_len + small->len);
        dest->len = mpn_mul_small(dest->dig, big->dig, big_len, k);
        dest->neg = neg;
        background_callback_run_all();  // the product's one row, as mpn_mul_basecase's
        return;
    }
    mpz_need_dig(dest, lhs->len + rhs->len);
    dest->len = mpn_mul(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    dest->neg = neg;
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
        // The products serve the console between their rows; a Ctrl-C they
        // saw is raised here, inside the caller's try, not after the power.
        kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        mpz_mul_inpl(x, x, x);
    }
    mpz_free(x);
    mpz_free(n);
}

// The quotient: a digit per digit of lhs by the short division, else one digit
// more than the length difference; one more for rounding toward minus infinity.
size_t mpz_divmod_quo_room(const mpz_t *lhs, const mpz_t *rhs) {
    size_t quo = rhs->len <= 2 ? lhs->len : lhs->len < rhs->len ? 0 : lhs->len - rhs->len + 1;
    return (quo < 2 ? 2 : quo) + 1;
}

// The remainder: below rhs, and rhs's length once rounding adds rhs to it (2
// digits at least, as every grown record).
size_t mpz_divmod_rem_room(const mpz_t *lhs, const mpz_t *rhs) {
    (void)lhs;
    return rhs->len < 2 ? 2 : rhs->len;
}

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    assert(rhs->len != 0);
    mpz_need_dig(dest_quo, rhs->len <= 2 ? lhs->len : lhs->len < rhs->len ? 0 : lhs->len - rhs->len + 1);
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
    } else if (lhs->len < rhs->len) {
        dest_quo->neg = 0;
        dest_quo->len = 0;
        mpz_set(dest_rem, lhs);
    } else {
        mpz_need_dig(dest_rem, rhs->len);
        dest_quo->neg = 0;
        size_t quo_len, rem_len;
        mpn_div(dest_quo->dig, &quo_len, dest_rem->dig, &rem_len, lhs->dig, lhs->len, rhs->dig, rhs->len);
        dest_quo->len = (uint32_t)quo_len;
        dest_rem->len = (uint32_t)rem_len;
        dest_rem->neg = lhs->neg && dest_rem->len != 0;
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

// Digits of the half of a division that mpz_floordiv_inpl and mpz_mod_inpl
// do not keep, on the native stack (far larger than Python code's budget).
#define MPZ_LOCAL_DIGITS (512)

// A zero record over [local] (MPZ_LOCAL_DIGITS digits) when [room] fits it,
// else one that takes a heap array as it grows.
static void mpz_init_local(mpz_t *z, mpz_dig_t *local, size_t room) {
    if (room <= MPZ_LOCAL_DIGITS) {
        mpz_init_fixed_from_int(z, local, MPZ_LOCAL_DIGITS, 0);
    } else {
        mpz_init_zero(z);
    }
}

void mpz_floordiv_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_t rem;
    mpz_dig_t rem_dig[MPZ_LOCAL_DIGITS];
    mpz_init_local(&rem, rem_dig, mpz_divmod_rem_room(lhs, rhs));
    mpz_divmod_inpl(dest, &rem, lhs, rhs);
    mpz_deinit(&rem);
}

void mpz_mod_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    assert(rhs->len != 0);
    if (rhs->len <= 2) {
        // |lhs| mod den, taken from den when the signs differ; rhs's sign.
        uint32_t den = rhs->dig[0] | (rhs->len == 2 ? (uint32_t)rhs->dig[1] << MPZ_DIG_SIZE : 0);
        uint32_t rem = mpn_div_small(nullptr, lhs->dig, lhs->len, den);
        if (rem != 0 && lhs->neg != rhs->neg) {
            rem = den - rem;
        }
        mpz_need_dig(dest, 2);
        dest->dig[0] = (mpz_dig_t)rem;
        dest->dig[1] = (mpz_dig_t)(rem >> MPZ_DIG_SIZE);
        dest->len = rem == 0 ? 0 : rem <= MPZ_DIG_MASK ? 1 : 2;
        dest->neg = rhs->neg && rem != 0;
        return;
    }
    mpz_t quo;
    mpz_dig_t quo_dig[MPZ_LOCAL_DIGITS];
    mpz_init_local(&quo, quo_dig, mpz_divmod_quo_room(lhs, rhs));
    mpz_divmod_inpl(&quo, dest, lhs, rhs);
    mpz_deinit(&quo);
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

// The value of character c as a digit, 36 or more for a non-digit.
static inline unsigned mpz_char_value(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    return 36;
}

// The largest power of each base (2 to 36) that fits a limb and its
// exponent, worked out at compile time: a conversion of a number of a word or
// two would otherwise spend more on finding them than on its digits.
struct mpn_big_base_t {
    mpn_limb_t big;
    unsigned count;
};
constexpr std::array<mpn_big_base_t, 37> make_big_bases() {
    std::array<mpn_big_base_t, 37> t{};
    for (unsigned base = 2; base <= 36; base++) {
        mpn_limb_t big = base;
        unsigned n = 1;
        while (big <= ~(mpn_limb_t)0 / base) {
            big *= base;
            n++;
        }
        t[base] = {big, n};
    }
    return t;
}
constexpr std::array<mpn_big_base_t, 37> MPN_BIG_BASES = make_big_bases();

// The largest power of base that fits a limb, and its exponent in *count.
static inline mpn_limb_t mpn_big_base(unsigned base, unsigned *count) {
    *count = MPN_BIG_BASES[base].count;
    return MPN_BIG_BASES[base].big;
}

// The value of the first n characters (all digits of base) into dig, which
// has room n / 2 + 1; returns its length. As many characters per step as a
// limb holds: the value so far is multiplied by base^count and their value added.
static KR_NOINLINE size_t mpn_set_from_str(mpz_dig_t *dig, const char *str, size_t n, unsigned base) {
    unsigned per_limb;
    mpn_big_base(base, &per_limb);
    mpn_limb_t local[MPN_LOCAL_LIMBS];
    mpn_limb_t *ws = mpn_scratch(local, n * 6 / 64 + 2);  // at most 6 bits per character
    size_t ln = 0;
    size_t i = 0;
    while (i < n) {
        unsigned count = (unsigned)((n - i) % per_limb);
        if (count == 0 || i != 0) {
            count = per_limb;
        }
        mpn_limb_t mult = 1, carry = 0;
        for (unsigned c = 0; c < count; c++, i++) {
            mult *= base;
            carry = carry * base + mpz_char_value((unsigned char)str[i]);
        }
        for (size_t j = 0; j < ln; j++) {
            mpn_u128_t t = (mpn_u128_t)ws[j] * mult + carry;
            ws[j] = (mpn_limb_t)t;
            carry = (mpn_limb_t)(t >> 64);
        }
        if (carry != 0) {
            ws[ln++] = carry;
        }
    }
    size_t len = ln == 0 ? 0 : mpn_digs_from_limbs(dig, ws, ln);
    mpn_scratch_free(local, ws);
    return len;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    assert(base <= 36);
    size_t n = 0;
    while (n < len && mpz_char_value((unsigned char)str[n]) < base) {
        n++;
    }
    mpz_need_dig(z, len / 2 + 1);
    z->len = mpn_set_from_str(z->dig, str, n, base);
    z->neg = neg && z->len != 0;
    return n;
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

// The reciprocal of 10^19 (whose top bit is set) for mpn_div_2by1_preinv,
// as mpn_reciprocal gives it.
constexpr mpn_limb_t MPN_TEN19_INV = (mpn_limb_t)(~(mpn_u128_t)0 / MPN_BIG_BASES[10].big - ((mpn_u128_t)1 << 64));
static_assert(MPN_BIG_BASES[10].big == 10000000000000000000ull && MPN_TEN19_INV == 0xd83c94fb6d2ac34aull);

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
    // The text is written least significant digit first, then reversed; a
    // separator goes before each digit that starts a new group.
    char *s = str;
    unsigned group = base == 10 ? 3 : 4;
    unsigned in_group = 0;
    auto put = [&](unsigned r) {
        if (comma != '\0' && in_group == group) {
            *s++ = comma;
            in_group = 0;
        }
        *s++ = (char)(r < 10 ? '0' + r : base_char + r - 10);
        in_group++;
    };
    if ((base & (base - 1)) == 0) {
        // A power of two: each text digit is a field of bits.
        unsigned bits = (unsigned)__builtin_ctz(base);
        size_t nbits = mpz_num_bits(i);
        for (size_t p = 0; p < nbits; p += bits) {
            size_t d = p / MPZ_DIG_SIZE;
            uint32_t w = i->dig[d] | (d + 1 < i->len ? (uint32_t)i->dig[d + 1] << MPZ_DIG_SIZE : 0);
            put((w >> (p % MPZ_DIG_SIZE)) & (base - 1));
        }
    } else if (i->len <= 4) {
        // A magnitude of one limb: its digits straight from the word (decimal
        // by a constant divisor, which is a multiplication).
        mpn_limb_t v = 0;
        std::memcpy(&v, i->dig, i->len * sizeof(mpz_dig_t));
        if (base == 10) {
            for (; v != 0; v /= 10) {
                put((unsigned)(v % 10));
            }
        } else {
            for (; v != 0; v /= base) {
                put((unsigned)(v % base));
            }
        }
    } else {
        // Divide a scratch copy by the largest power of the base a limb holds,
        // giving that many text digits per pass; 10^19 has its top bit set,
        // so decimal divides by its reciprocal.
        unsigned chunk_digits;
        mpn_limb_t chunk = mpn_big_base(base, &chunk_digits);
        mpn_limb_t chunk_inv = base == 10 ? MPN_TEN19_INV : 0;
        size_t n = mpn_limbs_of(i->len);
        mpn_limb_t local[MPN_LOCAL_LIMBS];
        mpn_limb_t *ws = mpn_scratch(local, n);
        mpn_limbs_from_digs(ws, i->dig, i->len);
        while (n != 0) {
            mpn_limb_t rem = 0;
            if (base == 10) {
                for (size_t k = n; k-- > 0;) {
                    ws[k] = mpn_div_2by1_preinv(rem, ws[k], chunk, chunk_inv, &rem);
                }
            } else {
                rem = mpn_divrem_1(ws, ws, n, chunk);
            }
            while (n != 0 && ws[n - 1] == 0) {
                n--;
            }
            for (unsigned k = 0; k < chunk_digits && (n != 0 || rem != 0); k++) {
                put((unsigned)(rem % base));
                rem /= base;
            }
        }
        mpn_scratch_free(local, ws);
    }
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
