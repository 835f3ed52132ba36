// Function objects of the zivo.numpy constructors that make arrays from a
// shape or a range (full, ones, zeros/empty, arange, linspace, logspace).
#pragma once

#include "py/obj.h"

extern const kr_obj_fun_builtin_var_t create_full_obj;
extern const kr_obj_fun_builtin_var_t create_ones_obj;
extern const kr_obj_fun_builtin_var_t create_zeros_obj;
extern const kr_obj_fun_builtin_var_t create_arange_obj;
extern const kr_obj_fun_builtin_var_t create_linspace_obj;
extern const kr_obj_fun_builtin_var_t create_logspace_obj;
