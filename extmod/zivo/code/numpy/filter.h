// Function object of zivo.numpy.convolve (full convolution of two
// one-dimensional arrays).
#pragma once

#include "extmod/zivo/code/ndarray.h"

extern const kr_obj_fun_builtin_var_t filter_convolve_obj;
