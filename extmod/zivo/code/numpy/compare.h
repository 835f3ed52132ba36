// Function objects of the comparing and selecting functions of zivo.numpy:
// equal, not_equal, minimum, maximum, clip, isinf, isfinite, bincount,
// nonzero and where.
#pragma once

#include "py/obj.h"

extern const kr_obj_fun_builtin_fixed_t compare_equal_obj;
extern const kr_obj_fun_builtin_fixed_t compare_not_equal_obj;
extern const kr_obj_fun_builtin_fixed_t compare_minimum_obj;
extern const kr_obj_fun_builtin_fixed_t compare_maximum_obj;
extern const kr_obj_fun_builtin_fixed_t compare_clip_obj;
extern const kr_obj_fun_builtin_fixed_t compare_isinf_obj;
extern const kr_obj_fun_builtin_fixed_t compare_isfinite_obj;
extern const kr_obj_fun_builtin_var_t compare_bincount_obj;
extern const kr_obj_fun_builtin_fixed_t compare_nonzero_obj;
extern const kr_obj_fun_builtin_fixed_t compare_where_obj;
