// Function objects of the zivo.numpy constructors: arrays from a shape or a
// range (full, ones, zeros/empty, arange, linspace, logspace), from other
// objects (asarray, frombuffer), grids, joins, diagonals and take.
#pragma once

#include "py/obj.h"

extern const kr_obj_fun_builtin_var_t create_full_obj;
extern const kr_obj_fun_builtin_var_t create_ones_obj;
extern const kr_obj_fun_builtin_var_t create_zeros_obj;
extern const kr_obj_fun_builtin_var_t create_arange_obj;
extern const kr_obj_fun_builtin_var_t create_linspace_obj;
extern const kr_obj_fun_builtin_var_t create_logspace_obj;
extern const kr_obj_fun_builtin_var_t create_asarray_obj;
extern const kr_obj_fun_builtin_var_t create_meshgrid_obj;
extern const kr_obj_fun_builtin_var_t create_concatenate_obj;
extern const kr_obj_fun_builtin_var_t create_diag_obj;
extern const kr_obj_fun_builtin_var_t create_eye_obj;
extern const kr_obj_fun_builtin_var_t create_take_obj;
extern const kr_obj_fun_builtin_var_t create_frombuffer_obj;
