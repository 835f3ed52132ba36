// Integer objects over arbitrary precision: the big-int object, constructors
// that choose between the small and big forms, the int type's unary and binary
// operator slots, conversions to machine words, floats and bytes, and the text
// of a big int.
#include <cassert>
#include <cstring>

#include "py/gc.h"
#include "py/mpz.h"
#include "py/objint.h"
#include "py/objint_impl.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objlist.h"
#include "py/runtime.h"

// --- constructors ------------------------------------------------------------------------------
kr_obj_int_t *kr_obj_int_new_mpz() {
    kr_obj_int_t *o = kr_obj_malloc(kr_obj_int_t, &kr_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

// A block for a big integer of [bytes] bytes, record and digits: never
// scanned (a digit is no pointer; the type is static), never zeroed (digits
// past the length are never read).
static inline kr_obj_int_t *int_block(size_t bytes) {
    void *p = gc_alloc(bytes, GC_ALLOC_DO_NOT_COLLECT | GC_ALLOC_UNZEROED);
    if (__builtin_expect(p == nullptr, 0)) {
        m_malloc_fail(bytes);
    }
    return (kr_obj_int_t *)p;
}

// A big integer whose digits, [room] of them, follow the record in its own
// block: one allocation for the record and its digits. The rooms asked for
// are those the operations need; a value that outgrew them anyway would move
// to an array of its own, which int_result hands over to a scanned object.
static kr_obj_int_t *int_new_with_room(size_t room) {
    if (room < 2) {
        room = 2;
    }
    kr_obj_int_t *o = int_block(sizeof(kr_obj_int_t) + room * sizeof(mpz_dig_t));
    o->base.type = &kr_type_int;
    mpz_init_fixed_from_int(&o->mpz, (mpz_dig_t *)(o + 1), room, 0);
    return o;
}

// The object of a value made in an int_new_with_room block.
static kr_obj_t int_result(kr_obj_int_t *o) {
    if (__builtin_expect(!o->mpz.fixed_dig, 0)) {
        // Its digits left the block: a scanned record keeps the array alive
        // (the volatile copy keeps it in sight of the stack scan meanwhile).
        mpz_dig_t *volatile dig = o->mpz.dig;
        kr_obj_int_t *kept = kr_obj_int_new_mpz();
        kept->mpz = o->mpz;
        kept->mpz.dig = dig;
        return KR_OBJ_FROM_PTR(kept);
    }
    return KR_OBJ_FROM_PTR(o);
}

kr_obj_t kr_obj_new_int(kr_int_t value) {
    if (KR_SMALL_INT_FITS(value)) {
        return KR_OBJ_NEW_SMALL_INT(value);
    }
    return kr_obj_new_int_from_ll(value);
}

kr_obj_t kr_obj_new_int_from_uint(kr_uint_t value) {
    if (KR_SMALL_UINT_FITS(value)) {
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)value);
    }
    return kr_obj_new_int_from_ull(value);
}

constexpr size_t DIGITS_PER_U64 = 64 / MPZ_DIG_SIZE;
constexpr size_t WORD_DIGITS = 2 * DIGITS_PER_U64;

// A big integer of magnitude [lo] + 2^64 [hi] and sign [neg] (clear for
// zero), its digits following the record in its block: two blocks for a
// magnitude of one 64-bit word, three for two.
static kr_obj_t int_new_from_words(uint64_t lo, uint64_t hi, bool neg) {
    size_t bits = hi != 0 ? 128 - (size_t)__builtin_clzll(hi) : lo != 0 ? 64 - (size_t)__builtin_clzll(lo) : 0;
    size_t room = hi != 0 ? WORD_DIGITS : DIGITS_PER_U64;
    kr_obj_int_t *o = int_block(sizeof(kr_obj_int_t) + room * sizeof(mpz_dig_t));
    o->base.type = &kr_type_int;
    mpz_dig_t *dig = (mpz_dig_t *)(o + 1);
    std::memcpy(dig, &lo, sizeof(lo));
    if (hi != 0) {
        std::memcpy(dig + DIGITS_PER_U64, &hi, sizeof(hi));
    }
    o->mpz.neg = neg;
    o->mpz.fixed_dig = 1;
    o->mpz.alloc = (uint32_t)room;
    o->mpz.len = (uint32_t)((bits + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE);
    o->mpz.dig = dig;
    return KR_OBJ_FROM_PTR(o);
}

kr_obj_t kr_obj_new_int_from_ll(long long value) {
    return int_new_from_words(value < 0 ? 0 - (uint64_t)value : (uint64_t)value, 0, value < 0);
}

kr_obj_t kr_obj_new_int_from_ull(unsigned long long value) { return int_new_from_words(value, 0, false); }

kr_obj_t kr_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    kr_obj_int_t *o = kr_obj_int_new_mpz();
    size_t n = mpz_set_from_str(&o->mpz, *str, len, neg, base);
    *str += n;
    return KR_OBJ_FROM_PTR(o);
}

kr_obj_t kr_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf) {
    kr_obj_int_t *o = kr_obj_int_new_mpz();
    mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
    return KR_OBJ_FROM_PTR(o);
}

// --- queries and conversions --------------------------------------------------------------------
static const mpz_t *big_of(kr_const_obj_t o) {
    const kr_obj_int_t *self = KR_OBJ_TO_PTR(o);
    return &self->mpz;
}

int kr_obj_int_sign(kr_obj_t self) {
    if (kr_obj_is_small_int(self)) {
        kr_int_t v = KR_OBJ_SMALL_INT_VALUE(self);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = big_of(self);
    return z->len == 0 ? 0 : z->neg ? -1 : 1;
}

int kr_obj_int_order(kr_obj_t a, kr_obj_t b) {
    mpz_t z[2];
    mpz_dig_t z_dig[2][2];
    const mpz_t *x[2];
    for (int i = 0; i < 2; i++) {
        kr_obj_t o = i == 0 ? a : b;
        if (kr_obj_is_small_int(o)) {
            mpz_init_fixed_from_int(&z[i], z_dig[i], 2, KR_OBJ_SMALL_INT_VALUE(o));
            x[i] = &z[i];
        } else {
            x[i] = big_of(o);
        }
    }
    return mpz_cmp(x[0], x[1]);
}

kr_int_t kr_obj_int_get_truncated(kr_const_obj_t self) {
    if (kr_obj_is_small_int(self)) {
        return KR_OBJ_SMALL_INT_VALUE(self);
    }
    return mpz_hash(big_of(self));
}

kr_int_t kr_obj_int_get_checked(kr_const_obj_t self) {
    if (kr_obj_is_small_int(self)) {
        return KR_OBJ_SMALL_INT_VALUE(self);
    }
    kr_int_t value;
    if (mpz_as_int_checked(big_of(self), &value)) {
        return value;
    }
    kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("overflow converting long int to machine word"));
}

kr_float_t kr_obj_int_as_float_impl(kr_obj_t self) { return mpz_as_float(big_of(self)); }

kr_obj_t kr_obj_int_bit_length_impl(kr_obj_t self) {
    return kr_obj_new_int_from_uint((kr_uint_t)mpz_num_bits(big_of(self)));
}

// --- text ----------------------------------------------------------------------------------------
char *kr_obj_int_formatted_impl(char **buf, size_t *buf_size, size_t *fmt_size, kr_const_obj_t self, int base,
                                const char *prefix, char base_char, char comma) {
    assert(kr_obj_is_exact_type(self, &kr_type_int));
    const mpz_t *z = big_of(self);
    size_t needed = kr_int_format_size(mpz_max_num_bits(z), base, prefix, comma);
    if (*buf_size < needed) {
        *buf = (char *)m_malloc(needed);
        *buf_size = needed;
    }
    *fmt_size = mpz_as_str_inpl(z, (unsigned)base, prefix, base_char, comma, *buf);
    return *buf;
}

// --- unary operators ----------------------------------------------------------------------------
kr_obj_t kr_obj_int_unary_op(kr_unary_op_t op, kr_obj_t o) {
    switch (op) {
        case KR_UNARY_OP_POSITIVE:
        case KR_UNARY_OP_INT_MAYBE:
            return o;
        case KR_UNARY_OP_BOOL:
            return kr_obj_new_bool(!mpz_is_zero(big_of(o)));
        case KR_UNARY_OP_HASH:
            return KR_OBJ_NEW_SMALL_INT(mpz_hash(big_of(o)));
        case KR_UNARY_OP_NEGATIVE: {
            kr_obj_int_t *r = int_new_with_room(big_of(o)->len + 1);
            mpz_neg_inpl(&r->mpz, big_of(o));
            return int_result(r);
        }
        case KR_UNARY_OP_INVERT: {
            kr_obj_int_t *r = int_new_with_room(big_of(o)->len + 1);
            mpz_not_inpl(&r->mpz, big_of(o));
            return int_result(r);
        }
        case KR_UNARY_OP_ABS: {
            const mpz_t *z = big_of(o);
            if (!z->neg) {
                return o;
            }
            kr_obj_int_t *r = int_new_with_room(z->len);
            mpz_abs_inpl(&r->mpz, z);
            return int_result(r);
        }
        default:
            return KR_OBJ_NULL;
    }
}

// --- binary operators -----------------------------------------------------------------------------
kr_obj_t kr_obj_int_binary_op_extra_cases(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    if (rhs == kr_const_false) {
        return kr_binary_op(op, lhs, KR_OBJ_NEW_SMALL_INT(0));
    }
    if (rhs == kr_const_true) {
        return kr_binary_op(op, lhs, KR_OBJ_NEW_SMALL_INT(1));
    }
    if (op == KR_BINARY_OP_MULTIPLY && (kr_obj_is_str_or_bytes(rhs) || kr_obj_is_exact_type(rhs, &kr_type_tuple) ||
                                        kr_obj_is_exact_type(rhs, &kr_type_list))) {
        // n * seq: the sequence repeats itself.
        return kr_binary_op(KR_BINARY_OP_MULTIPLY, rhs, lhs);
    }
    return KR_OBJ_NULL;
}

// Digits enough for the result of [op] on [l] and [r] (as each operation
// asks of its destination), or 0 where the result's digits are better kept
// apart: powers, the quotient and remainder pair of divmod, and shifts far
// enough to need a block of their own.
static size_t result_room(kr_binary_op_t op, const mpz_t *l, const mpz_t *r) {
    constexpr size_t MAX_INLINE_DIGITS = 4096;
    size_t longer = l->len > r->len ? l->len : r->len;
    size_t room;
    switch (op) {
        case KR_BINARY_OP_OR:
        case KR_BINARY_OP_INPLACE_OR:
        case KR_BINARY_OP_XOR:
        case KR_BINARY_OP_INPLACE_XOR:
        case KR_BINARY_OP_AND:
        case KR_BINARY_OP_INPLACE_AND:
        case KR_BINARY_OP_ADD:
        case KR_BINARY_OP_INPLACE_ADD:
        case KR_BINARY_OP_SUBTRACT:
        case KR_BINARY_OP_INPLACE_SUBTRACT:
            room = longer + 1;
            break;
        case KR_BINARY_OP_RSHIFT:
        case KR_BINARY_OP_INPLACE_RSHIFT:
            room = l->len + 1;
            break;
        case KR_BINARY_OP_LSHIFT:
        case KR_BINARY_OP_INPLACE_LSHIFT: {
            kr_int_t count;
            if (r->len > 2 || r->neg || !mpz_as_int_checked(r, &count)) {
                return 0;
            }
            room = l->len + ((size_t)count + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE;
            break;
        }
        case KR_BINARY_OP_MULTIPLY:
        case KR_BINARY_OP_INPLACE_MULTIPLY:
            room = l->len + r->len;
            break;
        case KR_BINARY_OP_FLOOR_DIVIDE:
        case KR_BINARY_OP_INPLACE_FLOOR_DIVIDE:
            room = mpz_divmod_quo_room(l, r);
            break;
        case KR_BINARY_OP_MODULO:
        case KR_BINARY_OP_INPLACE_MODULO:
            room = mpz_divmod_rem_room(l, r);
            break;
        default:
            return 0;
    }
    return room <= MAX_INLINE_DIGITS ? room : 0;
}

// --- the word paths --------------------------------------------------------------------------------
// Ints of up to two 64-bit words (the values of linear congruential
// generators, hashes and their products) are worked out in native arithmetic:
// no digit routine, no scratch array, one block for a result beyond the small
// ints. Operands of one word are read and worked in 64-bit registers, those of
// two in 128-bit ones; every result is exact in 128 bits or declined.
typedef __int128 int_word_t;
typedef unsigned __int128 int_uword_t;

// The low [n] digits (0 to 4) of a little-endian 64-bit load.
static inline uint64_t low_digits(uint64_t w, size_t n) {
    return n >= DIGITS_PER_U64 ? w : w & ((1ull << (n * MPZ_DIG_SIZE)) - 1);
}

// The magnitude of [z] when it is below 2^128, as two 64-bit words. Digits
// past the length are read only where the array has room for them, and are
// masked off.
static inline bool mpz_as_words(const mpz_t *z, uint64_t *lo_out, uint64_t *hi_out) {
    size_t len = z->len;
    uint64_t lo = 0, hi = 0;
    if (len <= DIGITS_PER_U64 && z->alloc >= DIGITS_PER_U64) {
        std::memcpy(&lo, z->dig, sizeof(lo));
        lo = low_digits(lo, len);
    } else if (len <= WORD_DIGITS && z->alloc >= WORD_DIGITS) {
        std::memcpy(&lo, z->dig, sizeof(lo));
        std::memcpy(&hi, z->dig + DIGITS_PER_U64, sizeof(hi));
        lo = low_digits(lo, len);
        hi = len <= DIGITS_PER_U64 ? 0 : low_digits(hi, len - DIGITS_PER_U64);
    } else if (len <= WORD_DIGITS) {
        for (size_t i = len; i-- > 0;) {
            hi = hi << MPZ_DIG_SIZE | lo >> (64 - MPZ_DIG_SIZE);
            lo = lo << MPZ_DIG_SIZE | z->dig[i];
        }
    } else {
        return false;
    }
    *lo_out = lo;
    *hi_out = hi;
    return true;
}

// An int (a small int or a big-integer object) as a 128-bit value when its
// magnitude is below 2^127: one read of the digits, whichever word the
// operation is then worked in.
static inline bool int_as_i128(kr_obj_t o, int_word_t *out) {
    if (kr_obj_is_small_int(o)) {
        *out = KR_OBJ_SMALL_INT_VALUE(o);
        return true;
    }
    const mpz_t *z = big_of(o);
    uint64_t lo, hi;
    if (!mpz_as_words(z, &lo, &hi) || (hi >> 63) != 0) {
        return false;
    }
    int_uword_t m = (int_uword_t)hi << 64 | lo;
    *out = z->neg ? -(int_word_t)m : (int_word_t)m;
    return true;
}

// The value of [z] when its magnitude is below 2^63.
static inline bool mpz_as_i64(const mpz_t *z, int64_t *out) {
    size_t len = z->len;
    if (len > DIGITS_PER_U64) {
        return false;
    }
    uint64_t m;
    if (z->alloc >= DIGITS_PER_U64) {
        std::memcpy(&m, z->dig, sizeof(m));
        m = low_digits(m, len);
    } else {
        m = 0;
        for (size_t i = len; i-- > 0;) {
            m = m << MPZ_DIG_SIZE | z->dig[i];
        }
    }
    if (m >> 63) {
        return false;
    }
    *out = z->neg ? -(int64_t)m : (int64_t)m;
    return true;
}

static inline bool int_as_i64(kr_obj_t o, int64_t *out) {
    if (kr_obj_is_small_int(o)) {
        *out = KR_OBJ_SMALL_INT_VALUE(o);
        return true;
    }
    return mpz_as_i64(big_of(o), out);
}

// The int of value [r]: a small int where it fits.
static inline kr_obj_t int_from_i64(int64_t r) {
    if ((uint64_t)r - (uint64_t)KR_SMALL_INT_MIN <= (uint64_t)KR_SMALL_INT_MAX - (uint64_t)KR_SMALL_INT_MIN) {
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)r);
    }
    return int_new_from_words(r < 0 ? 0 - (uint64_t)r : (uint64_t)r, 0, r < 0);
}

static kr_obj_t int_big_from_i128(int_word_t r);

static inline kr_obj_t int_from_i128(int_word_t r) {
    if (r == (int64_t)r) {
        return int_from_i64((int64_t)r);
    }
    return int_big_from_i128(r);
}

// floor(a / b) and the floored remainder (b's sign), b nonzero, in the
// operands' word: neither magnitude reaches the word's top bit, so nothing
// overflows. Powers of two go by shift and mask (the bits of two's complement).
template <typename W>
static inline W word_floor_divide(W a, W b) {
    if (b > 0 && (b & (b - 1)) == 0) {
        uint64_t lo = (uint64_t)b;
        int shift = lo != 0 ? __builtin_ctzll(lo) : 64 + __builtin_ctzll((uint64_t)((int_uword_t)b >> 64));
        return a >> shift;
    }
    W q = a / b;
    if (q * b != a && (a < 0) != (b < 0)) {
        q -= 1;
    }
    return q;
}

template <typename W>
static inline W word_modulo(W a, W b) {
    if (b > 0 && (b & (b - 1)) == 0) {
        return a & (b - 1);
    }
    W r = a % b;
    if (r != 0 && (r < 0) != (b < 0)) {
        r += b;
    }
    return r;
}

// a ** b for b >= 0 by square-and-multiply; false when a step leaves 128 bits.
static bool word_power(int_word_t a, int_word_t b, int_word_t *out) {
    int_word_t ans = 1;
    while (b > 0) {
        if ((b & 1) && __builtin_mul_overflow(ans, a, &ans)) {
            return false;
        }
        b >>= 1;
        if (b > 0 && __builtin_mul_overflow(a, a, &a)) {
            return false;
        }
    }
    *out = ans;
    return true;
}

// What the word paths make of an operation.
enum class word_answer_t { DECLINE, VALUE, TRUE, FALSE, PAIR };

static inline word_answer_t word_bool(bool b) { return b ? word_answer_t::TRUE : word_answer_t::FALSE; }

// The operators on two ints of the word W (int64_t or int_word_t): the value
// the digit routines give, in r[0] (VALUE) or the quotient and remainder in
// r[0] and r[1] (PAIR). DECLINE leaves the operation to the digit routines: a
// result beyond 128 bits, a zero divisor, a shift count that is negative or
// beyond a machine word, a negative exponent, true division. Nothing here
// allocates, so the caller's answer is a tail call.
template <typename W>
static inline word_answer_t int_binary_op_word(kr_binary_op_t op, W a, W b, int_word_t *r) {
    constexpr bool narrow = sizeof(W) == sizeof(int64_t);
    switch (op) {
        case KR_BINARY_OP_LESS:
            return word_bool(a < b);
        case KR_BINARY_OP_MORE:
            return word_bool(a > b);
        case KR_BINARY_OP_EQUAL:
            return word_bool(a == b);
        case KR_BINARY_OP_LESS_EQUAL:
            return word_bool(a <= b);
        case KR_BINARY_OP_MORE_EQUAL:
            return word_bool(a >= b);
        case KR_BINARY_OP_NOT_EQUAL:
            return word_bool(a != b);
        // Two's complement words give the bits of the unbounded forms.
        case KR_BINARY_OP_OR:
        case KR_BINARY_OP_INPLACE_OR:
            *r = a | b;
            return word_answer_t::VALUE;
        case KR_BINARY_OP_XOR:
        case KR_BINARY_OP_INPLACE_XOR:
            *r = a ^ b;
            return word_answer_t::VALUE;
        case KR_BINARY_OP_AND:
        case KR_BINARY_OP_INPLACE_AND:
            *r = a & b;
            return word_answer_t::VALUE;
        // One-word operands (below 2^63) cannot overflow two words.
        case KR_BINARY_OP_ADD:
        case KR_BINARY_OP_INPLACE_ADD:
            if (narrow) {
                *r = (int_word_t)a + b;
            } else if (__builtin_add_overflow(a, b, r)) {
                return word_answer_t::DECLINE;
            }
            return word_answer_t::VALUE;
        case KR_BINARY_OP_SUBTRACT:
        case KR_BINARY_OP_INPLACE_SUBTRACT:
            if (narrow) {
                *r = (int_word_t)a - b;
            } else if (__builtin_sub_overflow(a, b, r)) {
                return word_answer_t::DECLINE;
            }
            return word_answer_t::VALUE;
        case KR_BINARY_OP_MULTIPLY:
        case KR_BINARY_OP_INPLACE_MULTIPLY:
            if (narrow) {
                *r = (int_word_t)a * b;
            } else if (__builtin_mul_overflow(a, b, r)) {
                return word_answer_t::DECLINE;
            }
            return word_answer_t::VALUE;
        case KR_BINARY_OP_FLOOR_DIVIDE:
        case KR_BINARY_OP_INPLACE_FLOOR_DIVIDE:
            if (b == 0) {
                return word_answer_t::DECLINE;
            }
            *r = word_floor_divide(a, b);
            return word_answer_t::VALUE;
        case KR_BINARY_OP_MODULO:
        case KR_BINARY_OP_INPLACE_MODULO:
            if (b == 0) {
                return word_answer_t::DECLINE;
            }
            *r = word_modulo(a, b);
            return word_answer_t::VALUE;
        case KR_BINARY_OP_LSHIFT:
        case KR_BINARY_OP_INPLACE_LSHIFT:
            // Counts as the digit routines take them (a machine word).
            if (b < 0 || b > INT32_MAX) {
                return word_answer_t::DECLINE;
            }
            if (a == 0) {
                *r = 0;
                return word_answer_t::VALUE;
            }
            if (b >= 127) {
                return word_answer_t::DECLINE;
            }
            *r = (int_word_t)((int_uword_t)(int_word_t)a << (int)b);
            return (*r >> (int)b) == a ? word_answer_t::VALUE : word_answer_t::DECLINE;
        case KR_BINARY_OP_RSHIFT:
        case KR_BINARY_OP_INPLACE_RSHIFT: {
            if (b < 0 || b > INT32_MAX) {
                return word_answer_t::DECLINE;
            }
            constexpr int top = 8 * sizeof(W) - 1;
            *r = a >> (b > top ? top : (int)b);
            return word_answer_t::VALUE;
        }
        case KR_BINARY_OP_POWER:
        case KR_BINARY_OP_INPLACE_POWER:
            return b >= 0 && word_power(a, b, r) ? word_answer_t::VALUE : word_answer_t::DECLINE;
        case KR_BINARY_OP_DIVMOD:
            if (b == 0) {
                return word_answer_t::DECLINE;
            }
            r[0] = word_floor_divide(a, b);
            r[1] = word_modulo(a, b);
            return word_answer_t::PAIR;
        default:
            return word_answer_t::DECLINE;
    }
}

// A big-integer object of any value of the word.
static kr_obj_t int_big_from_i128(int_word_t r) {
    int_uword_t m = r < 0 ? (int_uword_t)0 - (int_uword_t)r : (int_uword_t)r;
    return int_new_from_words((uint64_t)m, (uint64_t)(m >> 64), r < 0);
}

// divmod's pair: two big-integer objects, as the digit routines give it.
static KR_NOINLINE kr_obj_t int_pair(int_word_t q, int_word_t r) {
    kr_obj_t items[2] = {int_big_from_i128(q), KR_OBJ_NULL};
    items[1] = int_big_from_i128(r);
    return kr_obj_new_tuple(2, items);
}

static kr_obj_t int_binary_op_digits(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs);

// The object of a word path's answer; the digit routines' when it declined.
// Every call here is a tail call.
static inline kr_obj_t int_word_result(word_answer_t answer, const int_word_t *r, kr_binary_op_t op, kr_obj_t lhs,
                                       kr_obj_t rhs) {
    switch (answer) {
        case word_answer_t::VALUE:
            return int_from_i128(r[0]);
        case word_answer_t::TRUE:
            return kr_const_true;
        case word_answer_t::FALSE:
            return kr_const_false;
        case word_answer_t::PAIR:
            return int_pair(r[0], r[1]);
        default:
            return int_binary_op_digits(op, lhs, rhs);
    }
}

// A big integer masked by a small int that is not negative (x & 1, x & 0xff):
// the mask's bits all lie in the low 32 bits of the big int's two's
// complement, so the result is a small int made without a block.
static inline kr_obj_t int_masked(const mpz_t *big, kr_int_t mask) {
    uint32_t low = big->len == 0 ? 0 : big->dig[0];
    if (big->len > 1) {
        low |= (uint32_t)big->dig[1] << MPZ_DIG_SIZE;
    }
    if (big->neg) {
        low = 0u - low;
    }
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)(low & (uint32_t)mask));
}

// Two ints, one of them beyond 63 bits: the two-word path (out of line, so
// that the one-word path keeps few registers).
static KR_NOINLINE kr_obj_t int_binary_op_wide(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    int_word_t a, b, r[2];
    if (!int_as_i128(lhs, &a) || !int_as_i128(rhs, &b)) {
        return int_binary_op_digits(op, lhs, rhs);
    }
    return int_word_result(int_binary_op_word<int_word_t>(op, a, b, r), r, op, lhs, rhs);
}

kr_obj_t kr_obj_int_binary_op(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    if (!kr_obj_is_small_int(rhs) && !kr_obj_is_exact_type(rhs, &kr_type_int)) {
        return int_binary_op_digits(op, lhs, rhs);
    }
    int64_t a, b;
    if (!int_as_i64(lhs, &a) || !int_as_i64(rhs, &b)) {
        if (kr_obj_is_small_int(rhs)) {
            // lhs is a big integer of magnitude 2^63 or more (n != 1, n & 1 in
            // a loop over big values): equality, order and a mask that is not
            // negative are answered from its sign and two lowest digits.
            const mpz_t *z = big_of(lhs);
            switch (op) {
                case KR_BINARY_OP_EQUAL:
                    return kr_const_false;
                case KR_BINARY_OP_NOT_EQUAL:
                    return kr_const_true;
                case KR_BINARY_OP_LESS:
                case KR_BINARY_OP_LESS_EQUAL:
                    return kr_obj_new_bool(z->neg);
                case KR_BINARY_OP_MORE:
                case KR_BINARY_OP_MORE_EQUAL:
                    return kr_obj_new_bool(!z->neg);
                case KR_BINARY_OP_AND:
                case KR_BINARY_OP_INPLACE_AND:
                    if (KR_OBJ_SMALL_INT_VALUE(rhs) >= 0) {
                        return int_masked(z, KR_OBJ_SMALL_INT_VALUE(rhs));
                    }
                    break;
                default:
                    break;
            }
        }
        // Operands past two words go straight to the digit routines.
        if ((!kr_obj_is_small_int(lhs) && big_of(lhs)->len > WORD_DIGITS) ||
            (!kr_obj_is_small_int(rhs) && big_of(rhs)->len > WORD_DIGITS)) {
            return int_binary_op_digits(op, lhs, rhs);
        }
        return int_binary_op_wide(op, lhs, rhs);
    }
    int_word_t r[2];
    return int_word_result(int_binary_op_word<int64_t>(op, a, b, r), r, op, lhs, rhs);
}

// The operators by the digit routines (and on operands that are no ints).
static KR_NOINLINE kr_obj_t int_binary_op_digits(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    // A small int operand is viewed as a fixed record.
    mpz_t z_int[2];
    mpz_dig_t z_int_dig[2][2];
    const mpz_t *zlhs;
    const mpz_t *zrhs;
    if (kr_obj_is_small_int(lhs)) {
        mpz_init_fixed_from_int(&z_int[0], z_int_dig[0], 2, KR_OBJ_SMALL_INT_VALUE(lhs));
        zlhs = &z_int[0];
    } else {
        zlhs = big_of(lhs);
    }
    if (kr_obj_is_small_int(rhs)) {
        mpz_init_fixed_from_int(&z_int[1], z_int_dig[1], 2, KR_OBJ_SMALL_INT_VALUE(rhs));
        zrhs = &z_int[1];
    } else if (kr_obj_is_exact_type(rhs, &kr_type_int)) {
        zrhs = big_of(rhs);
    } else if (kr_obj_is_float(rhs)) {
        return kr_obj_float_binary_op(op, mpz_as_float(zlhs), rhs);
    } else if (kr_obj_is_exact_type(rhs, &kr_type_complex)) {
        return kr_obj_complex_binary_op(op, mpz_as_float(zlhs), 0.0f, rhs);
    } else {
        return kr_obj_int_binary_op_extra_cases(op, lhs, rhs);
    }

    if (op <= KR_BINARY_OP_NOT_EQUAL) {
        // The comparisons: one comparison, no word conversion.
        int cmp = mpz_cmp(zlhs, zrhs);
        switch (op) {
            case KR_BINARY_OP_LESS:
                return kr_obj_new_bool(cmp < 0);
            case KR_BINARY_OP_MORE:
                return kr_obj_new_bool(cmp > 0);
            case KR_BINARY_OP_EQUAL:
                return kr_obj_new_bool(cmp == 0);
            case KR_BINARY_OP_LESS_EQUAL:
                return kr_obj_new_bool(cmp <= 0);
            case KR_BINARY_OP_MORE_EQUAL:
                return kr_obj_new_bool(cmp >= 0);
            default:
                return kr_obj_new_bool(cmp != 0);
        }
    }

    if (op == KR_BINARY_OP_TRUE_DIVIDE || op == KR_BINARY_OP_INPLACE_TRUE_DIVIDE) {
        if (mpz_is_zero(zrhs)) {
            kr_raise_ZeroDivisionError();
        }
        return kr_obj_new_float(mpz_as_float(zlhs) / mpz_as_float(zrhs));
    }

    if ((op == KR_BINARY_OP_AND || op == KR_BINARY_OP_INPLACE_AND) &&
        (kr_obj_is_small_int(lhs) || kr_obj_is_small_int(rhs))) {
        // A big int masked by a small one (either side) that is not negative.
        kr_int_t mask = KR_OBJ_SMALL_INT_VALUE(kr_obj_is_small_int(lhs) ? lhs : rhs);
        if (mask >= 0) {
            return int_masked(kr_obj_is_small_int(lhs) ? zrhs : zlhs, mask);
        }
    }
    if (op >= KR_BINARY_OP_INPLACE_OR && op <= KR_BINARY_OP_DIVMOD) {
        size_t room = result_room(op, zlhs, zrhs);
        kr_obj_int_t *res = room != 0 ? int_new_with_room(room) : kr_obj_int_new_mpz();
        switch (op) {
            case KR_BINARY_OP_OR:
            case KR_BINARY_OP_INPLACE_OR:
                mpz_or_inpl(&res->mpz, zlhs, zrhs);
                break;
            case KR_BINARY_OP_XOR:
            case KR_BINARY_OP_INPLACE_XOR:
                mpz_xor_inpl(&res->mpz, zlhs, zrhs);
                break;
            case KR_BINARY_OP_AND:
            case KR_BINARY_OP_INPLACE_AND:
                mpz_and_inpl(&res->mpz, zlhs, zrhs);
                break;
            case KR_BINARY_OP_LSHIFT:
            case KR_BINARY_OP_INPLACE_LSHIFT:
            case KR_BINARY_OP_RSHIFT:
            case KR_BINARY_OP_INPLACE_RSHIFT: {
                kr_int_t count = kr_obj_int_get_checked(rhs);
                if (count < 0) {
                    kr_raise_ValueError(KR_ERROR_TEXT("negative shift count"));
                }
                if (op == KR_BINARY_OP_LSHIFT || op == KR_BINARY_OP_INPLACE_LSHIFT) {
                    mpz_shl_inpl(&res->mpz, zlhs, (kr_uint_t)count);
                } else {
                    mpz_shr_inpl(&res->mpz, zlhs, (kr_uint_t)count);
                }
                break;
            }
            case KR_BINARY_OP_ADD:
            case KR_BINARY_OP_INPLACE_ADD:
                mpz_add_inpl(&res->mpz, zlhs, zrhs);
                break;
            case KR_BINARY_OP_SUBTRACT:
            case KR_BINARY_OP_INPLACE_SUBTRACT:
                mpz_sub_inpl(&res->mpz, zlhs, zrhs);
                break;
            case KR_BINARY_OP_MULTIPLY:
            case KR_BINARY_OP_INPLACE_MULTIPLY:
                mpz_mul_inpl(&res->mpz, zlhs, zrhs);
                break;
            case KR_BINARY_OP_FLOOR_DIVIDE:
            case KR_BINARY_OP_INPLACE_FLOOR_DIVIDE:
            case KR_BINARY_OP_MODULO:
            case KR_BINARY_OP_INPLACE_MODULO: {
                if (mpz_is_zero(zrhs)) {
                    kr_raise_ZeroDivisionError();
                }
                if (op == KR_BINARY_OP_FLOOR_DIVIDE || op == KR_BINARY_OP_INPLACE_FLOOR_DIVIDE) {
                    mpz_floordiv_inpl(&res->mpz, zlhs, zrhs);
                } else {
                    mpz_mod_inpl(&res->mpz, zlhs, zrhs);
                }
                break;
            }
            case KR_BINARY_OP_POWER:
            case KR_BINARY_OP_INPLACE_POWER:
                if (mpz_is_neg(zrhs)) {
                    return kr_obj_float_binary_op(op, mpz_as_float(zlhs), rhs);
                }
                mpz_pow_inpl(&res->mpz, zlhs, zrhs);
                break;
            case KR_BINARY_OP_DIVMOD: {
                if (mpz_is_zero(zrhs)) {
                    kr_raise_ZeroDivisionError();
                }
                kr_obj_int_t *quo = kr_obj_int_new_mpz();
                mpz_divmod_inpl(&quo->mpz, &res->mpz, zlhs, zrhs);
                kr_obj_t items[2] = {KR_OBJ_FROM_PTR(quo), KR_OBJ_FROM_PTR(res)};
                return kr_obj_new_tuple(2, items);
            }
            default:
                // MAT_MULTIPLY and its in-place form.
                return KR_OBJ_NULL;
        }
        // Results in the small range go back into the word.
        const mpz_t *z = &res->mpz;
        if (z->len <= 2) {
            kr_uint_t m = z->len == 0 ? 0 : z->dig[0] | (z->len == 2 ? (kr_uint_t)z->dig[1] << MPZ_DIG_SIZE : 0);
            if (m <= (kr_uint_t)KR_SMALL_INT_MAX || (z->neg && m == (kr_uint_t)KR_SMALL_INT_MAX + 1)) {
                return KR_OBJ_NEW_SMALL_INT(z->neg ? -(kr_int_t)m : (kr_int_t)m);
            }
        }
        return room != 0 ? int_result(res) : KR_OBJ_FROM_PTR(res);
    }
    return KR_OBJ_NULL;
}
