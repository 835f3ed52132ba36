// Reductions, sorting and the axis-wise transforms of zivo.numpy, the
// element-wise float functions and selection routines, with the small
// helpers their sources share: typed element access and dtype dispatch.
#pragma once

#include <cstring>

#include "extmod/zivo/code/ndarray.h"
#include "py/objexcept.h"


// Calls f with a value of the C type of a stored letter (any letter but the
// four integer ones is a float), so that one generic lambda serves each type.
template <typename F>
inline auto zivo_dispatch(uint8_t dtype, F &&f) {
    switch (dtype) {
        case NDARRAY_UINT8: return f(uint8_t{});
        case NDARRAY_INT8: return f(int8_t{});
        case NDARRAY_UINT16: return f(uint16_t{});
        case NDARRAY_INT16: return f(int16_t{});
        default: return f(kr_float_t{});
    }
}

// The array [o] is, or TypeError [msg] when it is not exactly an array.
ndarray_obj_t *zivo_ndarray_or_raise(kr_obj_t o, kr_rom_error_text_t msg);

// Exactly a tuple, list or range (subclasses do not count).
bool zivo_is_sequence(kr_obj_t o);

// Entry 1 of [shape] and [strides] (two entries each, zeroed by the caller):
// the number of lanes along [axis] (an index 0..ndim-1) and the byte step
// between their first elements; a one-dimensional array has one lane.
void numerical_reduce_axes(const ndarray_obj_t *ndarray, int8_t axis, size_t *shape, int32_t *strides);

// Function objects of zivo.numpy, zivo.scipy.special and the ndarray methods.
extern const kr_obj_fun_builtin_var_t numerical_all_obj, numerical_any_obj, numerical_argmax_obj,
    numerical_argmin_obj, numerical_max_obj, numerical_mean_obj, numerical_min_obj, numerical_std_obj,
    numerical_sum_obj, numerical_sort_obj, numerical_sort_inplace_obj, numerical_argsort_obj, numerical_median_obj,
    numerical_diff_obj, numerical_roll_obj, numerical_flip_obj;
extern const kr_obj_fun_builtin_fixed_t numerical_cross_obj, stats_trace_obj;
extern const kr_obj_fun_builtin_var_t approx_interp_obj, approx_trapz_obj;
extern const kr_obj_fun_builtin_var_t vector_acos_obj, vector_acosh_obj, vector_asin_obj, vector_asinh_obj,
    vector_atan_obj, vector_atanh_obj, vector_ceil_obj, vector_cos_obj, vector_cosh_obj, vector_degrees_obj,
    vector_exp_obj, vector_expm1_obj, vector_floor_obj, vector_log_obj, vector_log10_obj, vector_log2_obj,
    vector_radians_obj, vector_sin_obj, vector_sinc_obj, vector_sinh_obj, vector_sqrt_obj, vector_tan_obj,
    vector_tanh_obj, vector_erf_obj, vector_erfc_obj, vector_gamma_obj, vector_lgamma_obj, vector_around_obj,
    vector_vectorize_obj;
extern const kr_obj_fun_builtin_fixed_t vector_arctan2_obj;
extern const kr_obj_fun_builtin_var_t transform_compress_obj, transform_size_obj, transform_delete_obj;
extern const kr_obj_fun_builtin_fixed_t transform_dot_obj;
