// Function objects of the bit functions of zivo.numpy: bitwise_and,
// bitwise_or, bitwise_xor, left_shift and right_shift.
#pragma once

#include "py/obj.h"

extern const kr_obj_fun_builtin_fixed_t bitwise_bitwise_and_obj;
extern const kr_obj_fun_builtin_fixed_t bitwise_bitwise_or_obj;
extern const kr_obj_fun_builtin_fixed_t bitwise_bitwise_xor_obj;
extern const kr_obj_fun_builtin_fixed_t left_shift_obj;
extern const kr_obj_fun_builtin_fixed_t right_shift_obj;
