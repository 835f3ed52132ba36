// The math module: the constants e and pi and the single-precision functions.
// Every operand is converted to a single float, every computation is one libm
// float call or one float operation, and results leave through the float word.
#include <bit>
#include <cfloat>
#include <cmath>

#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

typedef kr_float_t (*math_fun_1_t)(kr_float_t);
typedef kr_float_t (*math_fun_2_t)(kr_float_t, kr_float_t);

// The single nearest to pi/180, and one unit below the single nearest to 180/pi.
const kr_float_t radians_factor = std::bit_cast<kr_float_t>(0x3C8EFA35u);
const kr_float_t degrees_factor = std::bit_cast<kr_float_t>(0x42652EE0u);

inline bool is_nan(kr_float_t f) { return f != f; }
// Infinite: the magnitude beyond the largest finite single; NaN is neither.
inline bool is_inf(kr_float_t f) { return std::fabs(f) > FLT_MAX; }

[[noreturn]] void math_error() { kr_raise_ValueError(KR_ERROR_TEXT("math domain error")); }

// A NaN result passes only from a NaN operand, an infinite one only from an
// infinite operand; anything else is a domain error (overflow included).
kr_obj_t math_generic_1(kr_obj_t x_obj, math_fun_1_t f) {
    kr_float_t x = kr_obj_get_float(x_obj);
    kr_float_t r = f(x);
    if ((is_nan(r) && !is_nan(x)) || (is_inf(r) && !is_inf(x))) {
        math_error();
    }
    return kr_obj_new_float(r);
}

kr_obj_t math_generic_2(kr_obj_t x_obj, kr_obj_t y_obj, math_fun_2_t f) {
    kr_float_t x = kr_obj_get_float(x_obj);
    kr_float_t y = kr_obj_get_float(y_obj);
    kr_float_t r = f(x, y);
    if ((is_nan(r) && !is_nan(x) && !is_nan(y)) || (is_inf(r) && !is_inf(x) && !is_inf(y))) {
        math_error();
    }
    return kr_obj_new_float(r);
}

kr_float_t fabs_funcf(kr_float_t x) { return std::bit_cast<kr_float_t>(std::bit_cast<uint32_t>(x) & 0x7fffffffu); }
kr_float_t copysign_funcf(kr_float_t x, kr_float_t y) { return ::copysignf(x, y); }

// --- the functions of the generic family ------------------------------------------------
#define MATH_FUN_1(py_name, f)                                                        \
    kr_obj_t kr_math_##py_name(kr_obj_t x) { return math_generic_1(x, f); }         \
    KR_DEFINE_CONST_FUN_OBJ_1(kr_math_##py_name##_obj, kr_math_##py_name)
#define MATH_FUN_2(py_name, f)                                                                        \
    kr_obj_t kr_math_##py_name(kr_obj_t x, kr_obj_t y) { return math_generic_2(x, y, f); }        \
    KR_DEFINE_CONST_FUN_OBJ_2(kr_math_##py_name##_obj, kr_math_##py_name)

MATH_FUN_2(pow, ::powf);
MATH_FUN_1(exp, ::expf);
MATH_FUN_1(cos, ::cosf);
MATH_FUN_1(sin, ::sinf);
MATH_FUN_1(tan, ::tanf);
MATH_FUN_1(acos, ::acosf);
MATH_FUN_1(asin, ::asinf);
MATH_FUN_1(atan, ::atanf);
MATH_FUN_2(atan2, ::atan2f);
MATH_FUN_2(copysign, copysign_funcf);
MATH_FUN_1(fabs, fabs_funcf);
MATH_FUN_2(fmod, ::fmodf);

// --- functions with checks of their own -----------------------------------------------
kr_obj_t kr_math_sqrt(kr_obj_t x_obj) {
    kr_float_t x = kr_obj_get_float(x_obj);
    if (x < 0.0f) {
        math_error();
    }
    return kr_obj_new_float(::sqrtf(x));
}
KR_DEFINE_CONST_FUN_OBJ_1(kr_math_sqrt_obj, kr_math_sqrt);

// log(x[, base]): x is checked and its logarithm taken before base is converted.
kr_obj_t kr_math_log(size_t n_args, const kr_obj_t *args) {
    kr_float_t x = kr_obj_get_float(args[0]);
    if (x <= 0.0f) {
        math_error();
    }
    kr_float_t l = ::logf(x);
    if (n_args == 1) {
        return kr_obj_new_float(l);
    }
    kr_float_t base = kr_obj_get_float(args[1]);
    if (base <= 0.0f) {
        math_error();
    }
    if (base == 1.0f) {
        kr_raise_ZeroDivisionError();
    }
    return kr_obj_new_float(l / ::logf(base));
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_math_log_obj, 1, 2, kr_math_log);

// ldexp(x, exp): the exponent is converted first.
kr_obj_t kr_math_ldexp(kr_obj_t x_obj, kr_obj_t exp_obj) {
    kr_int_t e = kr_obj_get_int(exp_obj);
    kr_float_t x = kr_obj_get_float(x_obj);
    return kr_obj_new_float(::ldexpf(x, e));
}
KR_DEFINE_CONST_FUN_OBJ_2(kr_math_ldexp_obj, kr_math_ldexp);

kr_obj_t kr_math_frexp(kr_obj_t x_obj) {
    int e = 0;
    kr_float_t m = ::frexpf(kr_obj_get_float(x_obj), &e);
    kr_obj_t items[2] = {kr_obj_new_float(m), kr_obj_new_int(e)};
    return kr_obj_new_tuple(2, items);
}
KR_DEFINE_CONST_FUN_OBJ_1(kr_math_frexp_obj, kr_math_frexp);

kr_obj_t kr_math_modf(kr_obj_t x_obj) {
    kr_float_t int_part = 0.0f;
    kr_float_t frac = ::modff(kr_obj_get_float(x_obj), &int_part);
    kr_obj_t items[2] = {kr_obj_new_float(frac), kr_obj_new_float(int_part)};
    return kr_obj_new_tuple(2, items);
}
KR_DEFINE_CONST_FUN_OBJ_1(kr_math_modf_obj, kr_math_modf);

// Rounding to an int: NaN and infinities raise in the conversion, large values
// become big ints holding the float's exact value.
#define MATH_FUN_ROUND(py_name, f)                                                                        \
    kr_obj_t kr_math_##py_name(kr_obj_t x) { return kr_obj_new_int_from_float(f(kr_obj_get_float(x))); } \
    KR_DEFINE_CONST_FUN_OBJ_1(kr_math_##py_name##_obj, kr_math_##py_name)
MATH_FUN_ROUND(ceil, ::ceilf);
MATH_FUN_ROUND(floor, ::floorf);
MATH_FUN_ROUND(trunc, ::truncf);

kr_obj_t kr_math_isfinite(kr_obj_t x) { return kr_obj_new_bool(std::fabs(kr_obj_get_float(x)) <= FLT_MAX); }
kr_obj_t kr_math_isinf(kr_obj_t x) { return kr_obj_new_bool(is_inf(kr_obj_get_float(x))); }
kr_obj_t kr_math_isnan(kr_obj_t x) { return kr_obj_new_bool(is_nan(kr_obj_get_float(x))); }
KR_DEFINE_CONST_FUN_OBJ_1(kr_math_isfinite_obj, kr_math_isfinite);
KR_DEFINE_CONST_FUN_OBJ_1(kr_math_isinf_obj, kr_math_isinf);
KR_DEFINE_CONST_FUN_OBJ_1(kr_math_isnan_obj, kr_math_isnan);

kr_obj_t kr_math_radians(kr_obj_t x) { return kr_obj_new_float(kr_obj_get_float(x) * radians_factor); }
kr_obj_t kr_math_degrees(kr_obj_t x) { return kr_obj_new_float(kr_obj_get_float(x) * degrees_factor); }
KR_DEFINE_CONST_FUN_OBJ_1(kr_math_radians_obj, kr_math_radians);
KR_DEFINE_CONST_FUN_OBJ_1(kr_math_degrees_obj, kr_math_degrees);

// --- the module -----------------------------------------------------------------------
// e and pi as float words: the nearest singles 0x402DF854 and 0x40490FDB with
// their two lowest mantissa bits folded away as the float word does.
constexpr kr_obj_t math_const_e = 0xC0ADF856u;
constexpr kr_obj_t math_const_pi = 0xC0C90FDAu;

const kr_rom_map_elem_t kr_module_math_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_math)},
    {KR_ROM_QSTR(KR_QSTR_e), math_const_e},
    {KR_ROM_QSTR(KR_QSTR_pi), math_const_pi},
    {KR_ROM_QSTR(KR_QSTR_sqrt), KR_ROM_PTR(&kr_math_sqrt_obj)},
    {KR_ROM_QSTR(KR_QSTR_pow), KR_ROM_PTR(&kr_math_pow_obj)},
    {KR_ROM_QSTR(KR_QSTR_exp), KR_ROM_PTR(&kr_math_exp_obj)},
    {KR_ROM_QSTR(KR_QSTR_log), KR_ROM_PTR(&kr_math_log_obj)},
    {KR_ROM_QSTR(KR_QSTR_cos), KR_ROM_PTR(&kr_math_cos_obj)},
    {KR_ROM_QSTR(KR_QSTR_sin), KR_ROM_PTR(&kr_math_sin_obj)},
    {KR_ROM_QSTR(KR_QSTR_tan), KR_ROM_PTR(&kr_math_tan_obj)},
    {KR_ROM_QSTR(KR_QSTR_acos), KR_ROM_PTR(&kr_math_acos_obj)},
    {KR_ROM_QSTR(KR_QSTR_asin), KR_ROM_PTR(&kr_math_asin_obj)},
    {KR_ROM_QSTR(KR_QSTR_atan), KR_ROM_PTR(&kr_math_atan_obj)},
    {KR_ROM_QSTR(KR_QSTR_atan2), KR_ROM_PTR(&kr_math_atan2_obj)},
    {KR_ROM_QSTR(KR_QSTR_ceil), KR_ROM_PTR(&kr_math_ceil_obj)},
    {KR_ROM_QSTR(KR_QSTR_copysign), KR_ROM_PTR(&kr_math_copysign_obj)},
    {KR_ROM_QSTR(KR_QSTR_fabs), KR_ROM_PTR(&kr_math_fabs_obj)},
    {KR_ROM_QSTR(KR_QSTR_floor), KR_ROM_PTR(&kr_math_floor_obj)},
    {KR_ROM_QSTR(KR_QSTR_fmod), KR_ROM_PTR(&kr_math_fmod_obj)},
    {KR_ROM_QSTR(KR_QSTR_frexp), KR_ROM_PTR(&kr_math_frexp_obj)},
    {KR_ROM_QSTR(KR_QSTR_ldexp), KR_ROM_PTR(&kr_math_ldexp_obj)},
    {KR_ROM_QSTR(KR_QSTR_modf), KR_ROM_PTR(&kr_math_modf_obj)},
    {KR_ROM_QSTR(KR_QSTR_isfinite), KR_ROM_PTR(&kr_math_isfinite_obj)},
    {KR_ROM_QSTR(KR_QSTR_isinf), KR_ROM_PTR(&kr_math_isinf_obj)},
    {KR_ROM_QSTR(KR_QSTR_isnan), KR_ROM_PTR(&kr_math_isnan_obj)},
    {KR_ROM_QSTR(KR_QSTR_trunc), KR_ROM_PTR(&kr_math_trunc_obj)},
    {KR_ROM_QSTR(KR_QSTR_radians), KR_ROM_PTR(&kr_math_radians_obj)},
    {KR_ROM_QSTR(KR_QSTR_degrees), KR_ROM_PTR(&kr_math_degrees_obj)},
};
KR_DEFINE_CONST_DICT(kr_module_math_globals, kr_module_math_globals_table);

}  // namespace

extern const kr_obj_module_t math_module;
constinit const kr_obj_module_t math_module = {{&kr_type_module}, (kr_obj_dict_t *)&kr_module_math_globals};
KR_REGISTER_MODULE(KR_QSTR_math, math_module);
