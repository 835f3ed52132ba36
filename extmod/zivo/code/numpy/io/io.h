// Function objects of the array file functions of zivo.numpy: load and save
// (NumPy .npy files) and loadtxt and savetxt (text arrays).
#pragma once

#include "py/obj.h"

extern const kr_obj_fun_builtin_fixed_t io_load_obj;
extern const kr_obj_fun_builtin_fixed_t io_save_obj;
extern const kr_obj_fun_builtin_var_t io_loadtxt_obj;
extern const kr_obj_fun_builtin_var_t io_savetxt_obj;
