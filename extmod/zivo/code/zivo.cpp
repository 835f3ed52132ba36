// The zivo module tree (zivo, zivo.numpy and their submodules, each also
// registered under its dotted name), the array type record with its method
// table, and zivo.dtype. The functions of the module tables are defined by
// the units that own them.
#include <initializer_list>

#include "extmod/zivo/code/ndarray.h"
#include "extmod/zivo/code/numpy/bitwise.h"
#include "extmod/zivo/code/numpy/compare.h"
#include "extmod/zivo/code/numpy/create.h"
#include "extmod/zivo/code/numpy/filter.h"
#include "extmod/zivo/code/numpy/io/io.h"
#include "extmod/zivo/code/numpy/numerical.h"
#include "extmod/zivo/code/numpy/poly.h"
#include "extmod/zivo/code/zivo.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

// --- the array type ------------------------------------------------------------------------------

static const kr_rom_map_elem_t zivo_ndarray_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_reshape), KR_ROM_PTR(&ndarray_reshape_obj)},
    {KR_ROM_QSTR(KR_QSTR_transpose), KR_ROM_PTR(&ndarray_transpose_obj)},
    {KR_ROM_QSTR(KR_QSTR_byteswap), KR_ROM_PTR(&ndarray_byteswap_obj)},
    {KR_ROM_QSTR(KR_QSTR_copy), KR_ROM_PTR(&ndarray_copy_obj)},
    {KR_ROM_QSTR(KR_QSTR_flatten), KR_ROM_PTR(&ndarray_flatten_obj)},
    {KR_ROM_QSTR(KR_QSTR_tobytes), KR_ROM_PTR(&ndarray_tobytes_obj)},
    {KR_ROM_QSTR(KR_QSTR_tolist), KR_ROM_PTR(&ndarray_tolist_obj)},
    {KR_ROM_QSTR(KR_QSTR_sort), KR_ROM_PTR(&numerical_sort_inplace_obj)},
};
// These are the methods found on an array instance. Its sort is numerical_sort_inplace_obj, a
// different function object from the numerical_sort_obj that the numpy table offers under the same
// name. The type record below refers to this dictionary through its locals_dict slot, with a cast
// that drops the const.
static KR_DEFINE_CONST_DICT(zivo_ndarray_locals_dict, zivo_ndarray_locals_dict_table);

// == and != are asked of the array type whatever the other operand, and != is answered by it.
KR_DEFINE_CONST_OBJ_TYPE(zivo_ndarray_type, KR_QSTR_ndarray, KR_TF_EQ_FOREIGN | KR_TF_OWN_NE,
                         KR_SLOT(print, ndarray_print), KR_SLOT(make_new, ndarray_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&zivo_ndarray_locals_dict),
                         KR_SLOT(subscr, ndarray_subscr), KR_SLOT(iter, ndarray_getiter),
                         KR_SLOT(unary_op, ndarray_unary_op), KR_SLOT(binary_op, ndarray_binary_op),
                         KR_SLOT(attr, ndarray_properties_attr), KR_SLOT(buffer, ndarray_get_buffer));

// --- zivo.dtype ------------------------------------------------------------------------------------

kr_obj_t ndarray_dtype(kr_obj_t x) {
    // Gives the element type code of an array, or checks a one-character code and returns it, as a
    // small integer in both cases. The result can be compared directly with numpy.uint8,
    // numpy.float and the other type constants, which are the same integers. Those constants are
    // not accepted as arguments themselves: an integer is neither an array nor a string, so it
    // ends in the TypeError.
    if (ndarray_is_ndarray(x)) {
        return KR_OBJ_NEW_SMALL_INT(((const ndarray_obj_t *)KR_OBJ_TO_PTR(x))->dtype);
    }
    // Bytes are accepted as well as str, so a code may be passed in either form.
    if (kr_obj_is_str_or_bytes(x)) {
        size_t len;
        // The unchecked accessor is usable only because the line above has established the type.
        const char *data = kr_obj_str_get_data_no_check(x, &len);
        // Empty and longer strings skip the search and reach the TypeError, so a full type name
        // such as 'uint8' is not understood. The test also guards the read of data[0].
        if (len == 1) {
            // The type codes are themselves character values, so comparing the single byte with
            // each constant is the entire lookup. A new element type has to be added to this list
            // as well as to the numpy table, or its letter would be refused here.
            for (uint8_t letter : {NDARRAY_BOOL, NDARRAY_UINT8, NDARRAY_INT8, NDARRAY_UINT16, NDARRAY_INT16,
                                   NDARRAY_FLOAT}) {
                if ((uint8_t)data[0] == letter) {
                    return KR_OBJ_NEW_SMALL_INT(letter);
                }
            }
        }
    }
    // Reached by every argument that matched nothing above: another kind of object, a string of
    // the wrong length, or a letter outside the list.
    kr_raise_TypeError(KR_ERROR_TEXT("data type not understood"));
}
// A function object of exactly one argument; it is published in the table of the zivo module at
// the end, not in the numpy one.
KR_DEFINE_CONST_FUN_OBJ_1(ndarray_dtype_obj, ndarray_dtype);

// --- constants ------------------------------------------------------------------------------------------

static constexpr kr_obj_t zivo_const_float_e = zivo_float_word(2.718281828459045f);
// These constants are complete object words computed at compile time, which is what lets them
// stand directly in the constant numpy table with no object allocated at startup. The digits
// beyond single precision are rounded away by the f suffix.
static constexpr kr_obj_t zivo_const_float_pi = zivo_float_word(3.141592653589793f);
// The builtin is a constant expression, as the constexpr initializer requires.
static constexpr kr_obj_t zivo_const_float_inf = zivo_float_word(__builtin_inff());

// The 9 is the number of characters in the literal, without its terminating zero. It is written by
// hand and must be changed together with the text, or the version would be cut short or run past
// its end.
static const kr_obj_str_t zivo_version_obj = {{&kr_type_str}, 0, 9, (const uint8_t *)"6.12.1-2D"};

// --- the module tree --------------------------------------------------------------------------------------

// zivo.scipy.special holds its name here and gains its entries as its
// functions are built; the other submodules are defined by the units that
// own their functions (see zivo.h).
static const kr_rom_map_elem_t zivo_scipy_special_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_special)},
    {KR_ROM_QSTR(KR_QSTR_erf), KR_ROM_PTR(&vector_erf_obj)},
    {KR_ROM_QSTR(KR_QSTR_erfc), KR_ROM_PTR(&vector_erfc_obj)},
    {KR_ROM_QSTR(KR_QSTR_gamma), KR_ROM_PTR(&vector_gamma_obj)},
    {KR_ROM_QSTR(KR_QSTR_gammaln), KR_ROM_PTR(&vector_lgamma_obj)},
};
// The module object wraps the table above, in which gammaln is the only public name that differs
// from its function object, vector_lgamma_obj.
ZIVO_MODULE(zivo_scipy_special_module, zivo_scipy_special_globals_table);
// The same module object is registered here and placed in the scipy table below, so the dotted
// name and the attribute path lead to one module.
KR_REGISTER_MODULE(KR_QSTR_zivo_dot_scipy_dot_special, zivo_scipy_special_module);

// Each submodule appears as a pointer to its module object. Of the four, only special is defined
// in this unit; signal, for instance, comes from the unit that implements sosfilt. A new submodule
// needs an entry here to be reachable as an attribute of scipy, besides its own registration.
static const kr_rom_map_elem_t zivo_scipy_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_scipy)},
    {KR_ROM_QSTR(KR_QSTR_linalg), KR_ROM_PTR(&zivo_scipy_linalg_module)},
    {KR_ROM_QSTR(KR_QSTR_optimize), KR_ROM_PTR(&zivo_scipy_optimize_module)},
    {KR_ROM_QSTR(KR_QSTR_signal), KR_ROM_PTR(&zivo_scipy_signal_module)},
    {KR_ROM_QSTR(KR_QSTR_special), KR_ROM_PTR(&zivo_scipy_special_module)},
};
// Binds the scipy table to the module object that the top-level zivo table points to.
ZIVO_MODULE(zivo_scipy_module, zivo_scipy_globals_table);
KR_REGISTER_MODULE(KR_QSTR_zivo_dot_scipy, zivo_scipy_module);

// The flat namespace of zivo.numpy. The names empty and zeros share create_zeros_obj, so they
// behave identically. The names bool to float are integer type codes, not types, and hide nothing
// outside this module. The entries e, inf, nan and pi hold object words themselves, where
// functions and modules are stored as pointers. The linalg entry here is zivo_linalg_module, a
// separate module from the one that scipy exposes under the same name.
static const kr_rom_map_elem_t zivo_numpy_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_numpy)},
    {KR_ROM_QSTR(KR_QSTR_ndarray), KR_ROM_PTR(&zivo_ndarray_type)},
    {KR_ROM_QSTR(KR_QSTR_array), KR_ROM_PTR(&ndarray_array_constructor_obj)},
    {KR_ROM_QSTR(KR_QSTR_arange), KR_ROM_PTR(&create_arange_obj)},
    {KR_ROM_QSTR(KR_QSTR_empty), KR_ROM_PTR(&create_zeros_obj)},
    {KR_ROM_QSTR(KR_QSTR_full), KR_ROM_PTR(&create_full_obj)},
    {KR_ROM_QSTR(KR_QSTR_linspace), KR_ROM_PTR(&create_linspace_obj)},
    {KR_ROM_QSTR(KR_QSTR_logspace), KR_ROM_PTR(&create_logspace_obj)},
    {KR_ROM_QSTR(KR_QSTR_ones), KR_ROM_PTR(&create_ones_obj)},
    {KR_ROM_QSTR(KR_QSTR_zeros), KR_ROM_PTR(&create_zeros_obj)},
    {KR_ROM_QSTR(KR_QSTR_asarray), KR_ROM_PTR(&create_asarray_obj)},
    {KR_ROM_QSTR(KR_QSTR_concatenate), KR_ROM_PTR(&create_concatenate_obj)},
    {KR_ROM_QSTR(KR_QSTR_diag), KR_ROM_PTR(&create_diag_obj)},
    {KR_ROM_QSTR(KR_QSTR_eye), KR_ROM_PTR(&create_eye_obj)},
    {KR_ROM_QSTR(KR_QSTR_frombuffer), KR_ROM_PTR(&create_frombuffer_obj)},
    {KR_ROM_QSTR(KR_QSTR_meshgrid), KR_ROM_PTR(&create_meshgrid_obj)},
    {KR_ROM_QSTR(KR_QSTR_take), KR_ROM_PTR(&create_take_obj)},
    {KR_ROM_QSTR(KR_QSTR_equal), KR_ROM_PTR(&compare_equal_obj)},
    {KR_ROM_QSTR(KR_QSTR_not_equal), KR_ROM_PTR(&compare_not_equal_obj)},
    {KR_ROM_QSTR(KR_QSTR_minimum), KR_ROM_PTR(&compare_minimum_obj)},
    {KR_ROM_QSTR(KR_QSTR_maximum), KR_ROM_PTR(&compare_maximum_obj)},
    {KR_ROM_QSTR(KR_QSTR_clip), KR_ROM_PTR(&compare_clip_obj)},
    {KR_ROM_QSTR(KR_QSTR_isinf), KR_ROM_PTR(&compare_isinf_obj)},
    {KR_ROM_QSTR(KR_QSTR_isfinite), KR_ROM_PTR(&compare_isfinite_obj)},
    {KR_ROM_QSTR(KR_QSTR_bincount), KR_ROM_PTR(&compare_bincount_obj)},
    {KR_ROM_QSTR(KR_QSTR_nonzero), KR_ROM_PTR(&compare_nonzero_obj)},
    {KR_ROM_QSTR(KR_QSTR_where), KR_ROM_PTR(&compare_where_obj)},
    {KR_ROM_QSTR(KR_QSTR_bitwise_and), KR_ROM_PTR(&bitwise_bitwise_and_obj)},
    {KR_ROM_QSTR(KR_QSTR_bitwise_or), KR_ROM_PTR(&bitwise_bitwise_or_obj)},
    {KR_ROM_QSTR(KR_QSTR_bitwise_xor), KR_ROM_PTR(&bitwise_bitwise_xor_obj)},
    {KR_ROM_QSTR(KR_QSTR_left_shift), KR_ROM_PTR(&left_shift_obj)},
    {KR_ROM_QSTR(KR_QSTR_right_shift), KR_ROM_PTR(&right_shift_obj)},
    {KR_ROM_QSTR(KR_QSTR_convolve), KR_ROM_PTR(&filter_convolve_obj)},
    {KR_ROM_QSTR(KR_QSTR_load), KR_ROM_PTR(&io_load_obj)},
    {KR_ROM_QSTR(KR_QSTR_save), KR_ROM_PTR(&io_save_obj)},
    {KR_ROM_QSTR(KR_QSTR_loadtxt), KR_ROM_PTR(&io_loadtxt_obj)},
    {KR_ROM_QSTR(KR_QSTR_savetxt), KR_ROM_PTR(&io_savetxt_obj)},
    {KR_ROM_QSTR(KR_QSTR_e), zivo_const_float_e},
    {KR_ROM_QSTR(KR_QSTR_inf), zivo_const_float_inf},
    {KR_ROM_QSTR(KR_QSTR_nan), KR_OBJ_FLOAT_NAN},
    {KR_ROM_QSTR(KR_QSTR_pi), zivo_const_float_pi},
    {KR_ROM_QSTR(KR_QSTR_bool), KR_ROM_INT(NDARRAY_BOOL)},
    {KR_ROM_QSTR(KR_QSTR_uint8), KR_ROM_INT(NDARRAY_UINT8)},
    {KR_ROM_QSTR(KR_QSTR_int8), KR_ROM_INT(NDARRAY_INT8)},
    {KR_ROM_QSTR(KR_QSTR_uint16), KR_ROM_INT(NDARRAY_UINT16)},
    {KR_ROM_QSTR(KR_QSTR_int16), KR_ROM_INT(NDARRAY_INT16)},
    {KR_ROM_QSTR(KR_QSTR_float), KR_ROM_INT(NDARRAY_FLOAT)},
    {KR_ROM_QSTR(KR_QSTR_fft), KR_ROM_PTR(&zivo_fft_module)},
    {KR_ROM_QSTR(KR_QSTR_linalg), KR_ROM_PTR(&zivo_linalg_module)},
    {KR_ROM_QSTR(KR_QSTR_set_printoptions), KR_ROM_PTR(&ndarray_set_printoptions_obj)},
    {KR_ROM_QSTR(KR_QSTR_get_printoptions), KR_ROM_PTR(&ndarray_get_printoptions_obj)},
    {KR_ROM_QSTR(KR_QSTR_ndinfo), KR_ROM_PTR(&ndarray_info_obj)},
    // Reductions, sorting and the axis-wise transforms.
    {KR_ROM_QSTR(KR_QSTR_all), KR_ROM_PTR(&numerical_all_obj)},
    {KR_ROM_QSTR(KR_QSTR_any), KR_ROM_PTR(&numerical_any_obj)},
    {KR_ROM_QSTR(KR_QSTR_argmax), KR_ROM_PTR(&numerical_argmax_obj)},
    {KR_ROM_QSTR(KR_QSTR_argmin), KR_ROM_PTR(&numerical_argmin_obj)},
    {KR_ROM_QSTR(KR_QSTR_argsort), KR_ROM_PTR(&numerical_argsort_obj)},
    {KR_ROM_QSTR(KR_QSTR_cross), KR_ROM_PTR(&numerical_cross_obj)},
    {KR_ROM_QSTR(KR_QSTR_diff), KR_ROM_PTR(&numerical_diff_obj)},
    {KR_ROM_QSTR(KR_QSTR_flip), KR_ROM_PTR(&numerical_flip_obj)},
    {KR_ROM_QSTR(KR_QSTR_max), KR_ROM_PTR(&numerical_max_obj)},
    {KR_ROM_QSTR(KR_QSTR_mean), KR_ROM_PTR(&numerical_mean_obj)},
    {KR_ROM_QSTR(KR_QSTR_median), KR_ROM_PTR(&numerical_median_obj)},
    {KR_ROM_QSTR(KR_QSTR_min), KR_ROM_PTR(&numerical_min_obj)},
    {KR_ROM_QSTR(KR_QSTR_roll), KR_ROM_PTR(&numerical_roll_obj)},
    {KR_ROM_QSTR(KR_QSTR_sort), KR_ROM_PTR(&numerical_sort_obj)},
    {KR_ROM_QSTR(KR_QSTR_std), KR_ROM_PTR(&numerical_std_obj)},
    {KR_ROM_QSTR(KR_QSTR_sum), KR_ROM_PTR(&numerical_sum_obj)},
    {KR_ROM_QSTR(KR_QSTR_interp), KR_ROM_PTR(&approx_interp_obj)},
    {KR_ROM_QSTR(KR_QSTR_trapz), KR_ROM_PTR(&approx_trapz_obj)},
    {KR_ROM_QSTR(KR_QSTR_trace), KR_ROM_PTR(&stats_trace_obj)},
    // Element-wise mathematics and transforms.
    {KR_ROM_QSTR(KR_QSTR_polyfit), KR_ROM_PTR(&poly_polyfit_obj)},
    {KR_ROM_QSTR(KR_QSTR_polyval), KR_ROM_PTR(&poly_polyval_obj)},
    {KR_ROM_QSTR(KR_QSTR_acos), KR_ROM_PTR(&vector_acos_obj)},
    {KR_ROM_QSTR(KR_QSTR_acosh), KR_ROM_PTR(&vector_acosh_obj)},
    {KR_ROM_QSTR(KR_QSTR_asin), KR_ROM_PTR(&vector_asin_obj)},
    {KR_ROM_QSTR(KR_QSTR_asinh), KR_ROM_PTR(&vector_asinh_obj)},
    {KR_ROM_QSTR(KR_QSTR_atan), KR_ROM_PTR(&vector_atan_obj)},
    {KR_ROM_QSTR(KR_QSTR_atanh), KR_ROM_PTR(&vector_atanh_obj)},
    {KR_ROM_QSTR(KR_QSTR_ceil), KR_ROM_PTR(&vector_ceil_obj)},
    {KR_ROM_QSTR(KR_QSTR_cos), KR_ROM_PTR(&vector_cos_obj)},
    {KR_ROM_QSTR(KR_QSTR_cosh), KR_ROM_PTR(&vector_cosh_obj)},
    {KR_ROM_QSTR(KR_QSTR_degrees), KR_ROM_PTR(&vector_degrees_obj)},
    {KR_ROM_QSTR(KR_QSTR_exp), KR_ROM_PTR(&vector_exp_obj)},
    {KR_ROM_QSTR(KR_QSTR_expm1), KR_ROM_PTR(&vector_expm1_obj)},
    {KR_ROM_QSTR(KR_QSTR_floor), KR_ROM_PTR(&vector_floor_obj)},
    {KR_ROM_QSTR(KR_QSTR_log), KR_ROM_PTR(&vector_log_obj)},
    {KR_ROM_QSTR(KR_QSTR_log10), KR_ROM_PTR(&vector_log10_obj)},
    {KR_ROM_QSTR(KR_QSTR_log2), KR_ROM_PTR(&vector_log2_obj)},
    {KR_ROM_QSTR(KR_QSTR_radians), KR_ROM_PTR(&vector_radians_obj)},
    {KR_ROM_QSTR(KR_QSTR_sin), KR_ROM_PTR(&vector_sin_obj)},
    {KR_ROM_QSTR(KR_QSTR_sinc), KR_ROM_PTR(&vector_sinc_obj)},
    {KR_ROM_QSTR(KR_QSTR_sinh), KR_ROM_PTR(&vector_sinh_obj)},
    {KR_ROM_QSTR(KR_QSTR_sqrt), KR_ROM_PTR(&vector_sqrt_obj)},
    {KR_ROM_QSTR(KR_QSTR_tan), KR_ROM_PTR(&vector_tan_obj)},
    {KR_ROM_QSTR(KR_QSTR_tanh), KR_ROM_PTR(&vector_tanh_obj)},
    {KR_ROM_QSTR(KR_QSTR_around), KR_ROM_PTR(&vector_around_obj)},
    {KR_ROM_QSTR(KR_QSTR_arctan2), KR_ROM_PTR(&vector_arctan2_obj)},
    {KR_ROM_QSTR(KR_QSTR_vectorize), KR_ROM_PTR(&vector_vectorize_obj)},
    {KR_ROM_QSTR(KR_QSTR_compress), KR_ROM_PTR(&transform_compress_obj)},
    {KR_ROM_QSTR(KR_QSTR_delete), KR_ROM_PTR(&transform_delete_obj)},
    {KR_ROM_QSTR(KR_QSTR_dot), KR_ROM_PTR(&transform_dot_obj)},
    {KR_ROM_QSTR(KR_QSTR_size), KR_ROM_PTR(&transform_size_obj)},
};
// The table has to be complete at this point, since it is constant data: a function becomes
// visible in numpy only by gaining a line above.
ZIVO_MODULE(zivo_numpy_module, zivo_numpy_globals_table);
// The dotted registration uses the module object that the zivo table below also holds, so
// functions reached either way are the same objects.
KR_REGISTER_MODULE(KR_QSTR_zivo_dot_numpy, zivo_numpy_module);

// The root of the tree: numpy, scipy and utils hang from it as attributes, and scipy leads on to
// its own submodules. The version is a pointer to the static string object above, and dtype sits
// at this level beside the submodules.
static const kr_rom_map_elem_t zivo_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_zivo)},
    {KR_ROM_QSTR(KR_QSTR___version__), KR_ROM_PTR(&zivo_version_obj)},
    {KR_ROM_QSTR(KR_QSTR_dtype), KR_ROM_PTR(&ndarray_dtype_obj)},
    {KR_ROM_QSTR(KR_QSTR_numpy), KR_ROM_PTR(&zivo_numpy_module)},
    {KR_ROM_QSTR(KR_QSTR_scipy), KR_ROM_PTR(&zivo_scipy_module)},
    {KR_ROM_QSTR(KR_QSTR_utils), KR_ROM_PTR(&zivo_utils_module)},
};
// This object is the root module; its C++ name differs from the name zivo that scripts see, which
// comes from the table and the registration.
ZIVO_MODULE(zivo_user_cmodule, zivo_globals_table);
// Registered under the plain name, whereas the submodules carry dotted ones. Starting from this
// module, the tables above make the whole tree reachable by attribute access.
KR_REGISTER_MODULE(KR_QSTR_zivo, zivo_user_cmodule);
