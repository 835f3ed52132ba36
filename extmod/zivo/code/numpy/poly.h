// Function objects of zivo.numpy.polyfit (two or three positional arguments:
// [x,] y, deg) and zivo.numpy.polyval (p, x).
#pragma once

#include "extmod/zivo/code/ndarray.h"

extern const kr_obj_fun_builtin_var_t poly_polyfit_obj;
extern const kr_obj_fun_builtin_fixed_t poly_polyval_obj;
