// int: small integers in the word and big-integer objects; constructors,
// getters, the integer formatter and the int type's slots.
#pragma once

#include "py/obj.h"

// A signed arbitrary-precision value: sign and magnitude, 16-bit digits least
// significant first, no leading zero digits; len 0 is zero (never negative).
struct mpz_t {
    size_t neg : 1;
    size_t fixed_dig : 1;  // the digits are storage the record does not own
    size_t alloc : 30;     // capacity of dig, in digits
    size_t len;            // digits in use
    uint16_t *dig;
};
// A big-integer object (type int). Never changed once returned.
struct kr_obj_int_t {
    kr_obj_base_t base;
    mpz_t mpz;
};

// A small int when v fits, else a new big integer; raises MemoryError.
kr_obj_t kr_obj_new_int(kr_int_t v);
// A small int when v <= 0x3fffffff, else a new big integer.
kr_obj_t kr_obj_new_int_from_uint(kr_uint_t v);
// Always a new big-integer object holding the exact value.
kr_obj_t kr_obj_new_int_from_ll(long long v);
kr_obj_t kr_obj_new_int_from_ull(unsigned long long v);

// An int (small, or object of exactly type int): its machine value; a big
// integer outside the word raises OverflowError
// "overflow converting long int to machine word".
kr_int_t kr_obj_int_get_checked(kr_const_obj_t self_in);
// The small int's value or the low 32 bits of a big integer; never raises.
kr_int_t kr_obj_int_get_truncated(kr_const_obj_t self_in);
// An object of exactly type int as a single-precision float.
kr_float_t kr_obj_int_as_float_impl(kr_obj_t self_in);
// -1, 0 or 1.
int kr_obj_int_sign(kr_obj_t self_in);

// Text of an int in base 2..16 into *buf (replaced by a heap block of the
// needed size when *buf_size is too small; the caller frees it): optional '-',
// the prefix, the digits (letters from base_char), comma grouping by 3 in base
// 10 and 4 otherwise. *fmt_size gets the length without the NUL.
char *kr_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, kr_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma);

// Slots of the int type. The binary_op treats a bool right operand as 0 or 1.
kr_obj_t kr_obj_int_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args);
void kr_obj_int_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind);
kr_obj_t kr_obj_int_unary_op(kr_unary_op_t op, kr_obj_t o_in);
kr_obj_t kr_obj_int_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in);

// The int of the digits at *[str] in [base] (2 to 36), up to [len] characters
// or the first non-digit; negated when [neg]; *[str] is advanced past the
// digits taken. A value beyond the small-int range raises OverflowError
// "small int overflow" until big integers exist.
kr_obj_t kr_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);

// --- float ---------------------------------------------------------------------------------
// The float path of operator dispatch: lhs a float value, rhs any object read as
// a float. KR_OBJ_NULL when rhs is no number or op is not handled.
kr_obj_t kr_obj_float_binary_op(kr_binary_op_t op, kr_float_t lhs_val, kr_obj_t rhs_in);
// The complex path (provided by the complex type).
kr_obj_t kr_obj_complex_binary_op(kr_binary_op_t op, kr_float_t lhs_real, kr_float_t lhs_imag, kr_obj_t rhs_in);
extern const kr_obj_type_t kr_type_complex;
void kr_obj_complex_get(kr_obj_t self_in, kr_float_t *real, kr_float_t *imag);
// A new complex object (real, imag); raises MemoryError.
kr_obj_t kr_obj_new_complex(kr_float_t real, kr_float_t imag);
