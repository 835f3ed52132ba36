// Arbitrary-precision integers: the sign-magnitude record mpz_t over 16-bit
// digits, its arithmetic, and its conversions to and from floats, text and
// bytes. The int type embeds one record per big-integer object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

typedef uint16_t mpz_dig_t;            // one digit
typedef uint32_t mpz_dbl_dig_t;        // a digit product plus carries
typedef int32_t mpz_dbl_dig_signed_t;  // a borrow or a digit difference

#define MPZ_DIG_SIZE (16)
#define MPZ_DIG_MASK (0xffffu)

// A signed value: (-1 if neg) * sum(dig[i] * 2^(16 i)) for i < len. Always
// normalised: dig[len - 1] != 0 when len > 0; zero has len 0 and neg clear.
// A fixed record borrows a caller's digit array, which is never freed: a
// record that needs more digits than it holds moves to an array of its own
// (and is no longer fixed), so a fixed record too small costs time, not room.
// Sixteen bytes, so that a big-integer object with room for a 64-bit value
// fills two heap blocks.
struct mpz_t {
    uint32_t neg : 1;
    uint32_t fixed_dig : 1;  // the digits are storage the record does not own
    uint32_t alloc : 30;     // capacity of dig, in digits
    uint32_t len;            // digits in use
    mpz_dig_t *dig;          // null while nothing is allocated
};
static_assert(sizeof(mpz_t) == 16);

// --- storage ----------------------------------------------------------------------------
// Every operation below needs an initialised destination. Growth may raise
// MemoryError; the record being grown is then left unchanged.
void mpz_init_zero(mpz_t *z);                                                 // no allocation
void mpz_init_from_int(mpz_t *z, kr_int_t val);                               // allocates unless val is 0
// alloc >= 2. Inline: the int type wraps every small operand this way.
static inline void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, kr_int_t val) {
    kr_uint_t u = val < 0 ? (kr_uint_t)0 - (kr_uint_t)val : (kr_uint_t)val;
    z->neg = val < 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->dig = dig;
    dig[0] = (mpz_dig_t)u;
    dig[1] = (mpz_dig_t)(u >> MPZ_DIG_SIZE);
    z->len = u == 0 ? 0 : (u >> MPZ_DIG_SIZE) != 0 ? 2 : 1;
}
void mpz_deinit(mpz_t *z);  // frees the digits unless fixed; null is ignored

void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, kr_int_t val);
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
// The value truncated toward zero; NaN and the infinities give 0.
void mpz_set_from_float(mpz_t *z, kr_float_t src);
// Reads digits of [base] (at most 36; letters of either case for 10..35) from
// at most len characters, stopping at the first non-digit; returns the count
// of characters consumed. The sign is neg (callers never read a zero).
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
// The unsigned value of len bytes, most significant first when big_endian.
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

// --- queries ------------------------------------------------------------------------------
static inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
static inline bool mpz_is_neg(const mpz_t *z) { return z->neg != 0; }
static inline size_t mpz_max_num_bits(const mpz_t *z) { return (size_t)z->len * MPZ_DIG_SIZE; }
size_t mpz_num_bits(const mpz_t *z);  // bit length of the magnitude; 0 for zero
int mpz_cmp(const mpz_t *z1, const mpz_t *z2);  // -1, 0 or 1
// The low 32 bits of the magnitude, negated modulo 2^32 for a negative value.
kr_int_t mpz_hash(const mpz_t *z);
// True with *value set when the magnitude is at most 2^31 - 1 (so -2^31 is
// refused); false with *value untouched otherwise.
bool mpz_as_int_checked(const mpz_t *i, kr_int_t *value);
// Stepwise single-precision conversion (value * 65536 + digit per digit).
kr_float_t mpz_as_float(const mpz_t *i);
// Two's-complement bytes of the value into exactly len bytes; false when it
// does not fit (the buffer then holds the low len bytes).
bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);
// NUL-terminated text in base 2..32 into str: sign, prefix, digits (digit
// values from 10 as base_char onwards), comma between groups of 3 (base 10) or
// 4 digits counted from the right. Returns the length without the NUL. The
// caller sizes str; a scratch copy of the digits is taken from the heap.
size_t mpz_as_str_inpl(const mpz_t *i, unsigned int base, const char *prefix, char base_char, char comma, char *str);

// --- arithmetic ------------------------------------------------------------------------
// dest = f(operands). Unless said otherwise dest may be any of the operands.
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);               // -z - 1
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, kr_uint_t rhs);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, kr_uint_t rhs);  // floor; dest != lhs
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);  // infinite two's complement
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);  // rhs >= 0 (negative gives 0)
// Floor quotient and remainder (the remainder has rhs's sign); rhs nonzero.
// The two destinations and the operands are distinct records (lhs may be rhs).
// The destinations grow to no more than the rooms below, so either may be a
// fixed record of that many digits (2 for the remainder by a divisor of at
// most two digits).
void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs);
size_t mpz_divmod_quo_room(const mpz_t *lhs, const mpz_t *rhs);
size_t mpz_divmod_rem_room(const mpz_t *lhs, const mpz_t *rhs);
// One half of mpz_divmod_inpl: dest = floor(lhs / rhs), or dest = the floored
// remainder (rhs's sign), under the same terms and rooms. The other half is
// kept in local digits where it fits them; a remainder by a divisor of at
// most two digits is worked out without a quotient at all.
void mpz_floordiv_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mod_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
