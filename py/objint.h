// int: small integers in the word and big-integer objects over mpz_t;
// constructors, getters and conversions, the integer text formatter, byte
// conversion, the int type's slots; and the float engine's entry points.
#pragma once

#include "py/mpz.h"
#include "py/obj.h"
#include "py/unicode.h"

// A big-integer object (type int). Never changed once returned; may hold a
// value of the small range (see the constructors).
struct kr_obj_int_t {
    kr_obj_base_t base;
    mpz_t mpz;
};

// --- constructors ------------------------------------------------------------------------
// A new big-integer object holding 0, with no digit storage.
kr_obj_int_t *kr_obj_int_new_mpz();
// A small int when v fits (-2^30 .. 2^30 - 1), else a new big integer.
kr_obj_t kr_obj_new_int(kr_int_t v);
// A small int when v <= 0x3fffffff, else a new big integer.
kr_obj_t kr_obj_new_int_from_uint(kr_uint_t v);
// Always a new big-integer object holding the exact value.
kr_obj_t kr_obj_new_int_from_ll(long long v);
kr_obj_t kr_obj_new_int_from_ull(unsigned long long v);
// val truncated toward zero: a small int when it fits, else a big integer.
// NaN raises ValueError, the infinities OverflowError
// ("can't convert %s to int" with NaN or inf).
kr_obj_t kr_obj_new_int_from_float(kr_float_t val);
// Always a new big integer read from the digits at *str in [base] (2 to 36),
// up to [len] characters or the first non-digit; negated when [neg]; *str is
// advanced past the digits taken.
kr_obj_t kr_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
// A new big integer: the unsigned value of len bytes, most significant first
// when big_endian.
kr_obj_t kr_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf);

// --- queries and conversions (self a small int or a big-integer object) -------------------
// Its machine value; a big integer of magnitude 2^31 or more (so -2^31 too)
// raises OverflowError "overflow converting long int to machine word".
kr_int_t kr_obj_int_get_checked(kr_const_obj_t self_in);
// The small int's value or the low 32 bits of a big integer; never raises.
kr_int_t kr_obj_int_get_truncated(kr_const_obj_t self_in);
// A big-integer object as a single-precision float (infinite beyond the range).
kr_float_t kr_obj_int_as_float_impl(kr_obj_t self_in);
// A big-integer object's bit length, as a small int.
kr_obj_t kr_obj_int_bit_length_impl(kr_obj_t self_in);
// -1, 0 or 1.
int kr_obj_int_sign(kr_obj_t self_in);
// -1, 0 or 1 as int [a] is below, equal to or above int [b] (each a small int
// or an exact big int).
int kr_obj_int_order(kr_obj_t a, kr_obj_t b);
// Writes self (anything kr_obj_get_int accepts, or a big integer) into exactly
// buf_len bytes, two's complement, in the given order. With overflow_check a
// value that does not fit raises OverflowError ("can't convert negative int to
// unsigned", "value would overflow a %d byte buffer") before anything is
// written; without it the low-order bytes stand.
void kr_obj_int_to_bytes(kr_obj_t self, size_t buf_len, byte *buf, bool big_endian, bool is_signed,
                         bool overflow_check);
// Raises the OverflowError above unless the machine value val fits nbytes.
void kr_small_int_buffer_overflow_check(kr_int_t val, size_t nbytes, bool is_signed);

// --- text ----------------------------------------------------------------------------------
// A byte count that holds the text of a num_bits-bit magnitude in base 2..16
// with the prefix (or none), separators when comma is set, a sign and the NUL.
size_t kr_int_format_size(size_t num_bits, int base, const char *prefix, char comma);
// Text of an int in base 2..16 into *buf (replaced by a heap block of the
// needed size when *buf_size is too small; the caller frees it when it differs
// from the buffer it passed): optional '-', the prefix, the digits (letters
// from base_char), comma grouping by 3 in base 10 and 4 otherwise. Returns the
// text's start inside *buf; *fmt_size gets its length without the NUL.
char *kr_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, kr_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma);
// The same for a big-integer object; the text starts at *buf.
char *kr_obj_int_formatted_impl(char **buf, size_t *buf_size, size_t *fmt_size, kr_const_obj_t self_in, int base,
                                const char *prefix, char base_char, char comma);

// --- the int type's slots -------------------------------------------------------------------
kr_obj_t kr_obj_int_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args);
void kr_obj_int_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind);
// o a big-integer object (only LEN may see a small int; it gives KR_OBJ_NULL).
kr_obj_t kr_obj_int_unary_op(kr_unary_op_t op, kr_obj_t o_in);
// lhs a small int or big-integer object; rhs any object. Results of
// arithmetic, bitwise and shift operators in the small range come back as
// small ints; divmod gives two big-integer objects. Two ints under the
// comparisons and the arithmetic and bitwise operators but @ always get an
// answer.
kr_obj_t kr_obj_int_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in);
// The answer for a right operand that is neither int, float nor complex: a
// bool as 0 or 1, n * sequence repeated, else KR_OBJ_NULL.
kr_obj_t kr_obj_int_binary_op_extra_cases(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in);

// --- float ---------------------------------------------------------------------------------
// The float path of operator dispatch: lhs a float value, rhs any object read as
// a float. KR_OBJ_NULL when rhs is no number or op is not handled.
kr_obj_t kr_obj_float_binary_op(kr_binary_op_t op, kr_float_t lhs_val, kr_obj_t rhs_in);
// The operators that need neither an error nor a helper: the ordering tests,
// + - * and / by a non-zero value; KR_OBJ_NULL for any other (the bytecode
// machine answers float operands with it inline, the float type begins with it).
static inline kr_obj_t kr_obj_float_simple_op(kr_binary_op_t op, kr_float_t a, kr_float_t b) {
    switch (op) {
        case KR_BINARY_OP_LESS:
            return kr_obj_new_bool(a < b);
        case KR_BINARY_OP_MORE:
            return kr_obj_new_bool(a > b);
        case KR_BINARY_OP_LESS_EQUAL:
            return kr_obj_new_bool(a <= b);
        case KR_BINARY_OP_MORE_EQUAL:
            return kr_obj_new_bool(a >= b);
        case KR_BINARY_OP_ADD:
        case KR_BINARY_OP_INPLACE_ADD:
            return kr_obj_new_float(a + b);
        case KR_BINARY_OP_SUBTRACT:
        case KR_BINARY_OP_INPLACE_SUBTRACT:
            return kr_obj_new_float(a - b);
        case KR_BINARY_OP_MULTIPLY:
        case KR_BINARY_OP_INPLACE_MULTIPLY:
            return kr_obj_new_float(a * b);
        case KR_BINARY_OP_TRUE_DIVIDE:
        case KR_BINARY_OP_INPLACE_TRUE_DIVIDE:
            return b == 0.0f ? KR_OBJ_NULL : kr_obj_new_float(a / b);
        default:
            return KR_OBJ_NULL;
    }
}
// An unsigned 64-bit count as a float, from its two 32-bit halves.
kr_float_t uint64_to_float(uint64_t ui64);
// The complex path (provided by the complex type).
kr_obj_t kr_obj_complex_binary_op(kr_binary_op_t op, kr_float_t lhs_real, kr_float_t lhs_imag, kr_obj_t rhs_in);
extern const kr_obj_type_t kr_type_complex;
void kr_obj_complex_get(kr_obj_t self_in, kr_float_t *real, kr_float_t *imag);
// A new complex object (real, imag); raises MemoryError.
kr_obj_t kr_obj_new_complex(kr_float_t real, kr_float_t imag);
