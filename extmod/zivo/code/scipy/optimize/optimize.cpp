// zivo.scipy.optimize: bisect and newton (roots) and fmin (Nelder-Mead on the
// real line) of a Python function of one float, in single precision, the
// evaluation routine they share and the module's constant table.
#include <cmath>
#include <utility>

#include "extmod/zivo/code/numpy/linalg/linalg_tools.h"
#include "extmod/zivo/code/zivo.h"
#include "py/argcheck.h"
#include "py/runtime.h"

// The default tolerance of every search.
static constexpr kr_obj_t OPTIMIZE_DEFAULT_TOL = zivo_float_word(2.4e-7f);

// Evaluates [fun] (whose [type] has a call operation) at [x] with the
// [nparams] further arguments in fargs[1..]: fargs[0] receives x. The result
// as a float (TypeError "can't convert %s to float" for anything else).
static kr_float_t optimize_python_call(const kr_obj_type_t *type, kr_obj_t fun, kr_float_t x, kr_obj_t *fargs,
                                       uint8_t nparams) {
    fargs[0] = kr_obj_new_float(x);
    kr_obj_t result = KR_OBJ_TYPE_GET_SLOT(type, call)(fun, (size_t)nparams + 1, 0, fargs);
    return kr_obj_get_float(result);
}

// The caller's function of one float. Taking it makes the callable test of
// all three searches: its type has a call operation (an instance of a class
// without __call__ passes and fails at its first call). The one-cell
// argument array serves every evaluation of a search.
struct optimize_objective {
    kr_obj_t fun;
    const kr_obj_type_t *type;
    kr_obj_t fargs[1];

    explicit optimize_objective(kr_obj_t f) : fun(f), type(kr_obj_get_type(f)), fargs{KR_OBJ_NULL} {
        if (!KR_OBJ_TYPE_HAS_SLOT(type, call)) {
            kr_raise_TypeError(KR_ERROR_TEXT("first argument must be a function"));
        }
    }
    kr_float_t operator()(kr_float_t x) {
        return optimize_python_call(type, fun, x, fargs, 0);
    }
};

// --- bisect -----------------------------------------------------------------------------------------------

static kr_obj_t optimize_bisect(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_xtol, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = OPTIMIZE_DEFAULT_TOL}},
        {KR_QSTR_maxiter, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 100}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    optimize_objective F(args[0].u_obj);
    kr_float_t xtol = kr_obj_get_float(args[3].u_obj);
    kr_float_t a = kr_obj_get_float(args[1].u_obj);
    kr_float_t b = kr_obj_get_float(args[2].u_obj);
    kr_float_t left = F(a);
    kr_float_t right = F(b);
    if (left * right > 0.0f) {
        kr_raise_ValueError(KR_ERROR_TEXT("function has the same sign at the ends of interval"));
    }
    // rtb starts at the end where f is negative; dx reaches to the other end.
    kr_float_t rtb = left < 0.0f ? a : b;
    kr_float_t dx = left < 0.0f ? b - a : a - b;
    if (args[4].u_int <= 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("maxiter should be > 0"));
    }
    for (kr_int_t i = 0; i < args[4].u_int; i++) {
        dx = dx * 0.5f;
        kr_float_t x_mid = rtb + dx;
        if (F(x_mid) < 0.0f) {
            rtb = x_mid;
        }
        if (std::fabs(dx) < xtol) {
            break;
        }
    }
    return kr_obj_new_float(rtb);
}
KR_DEFINE_CONST_FUN_OBJ_KW(optimize_bisect_obj, 3, optimize_bisect);

// --- newton ---------------------------------------------------------------------------------------------------

// Newton's iteration with the slope of the secant through the last two
// iterates; the first secant step is 1e-4 * |x| towards larger x.
static kr_obj_t optimize_newton(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_tol, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = OPTIMIZE_DEFAULT_TOL}},
        {KR_QSTR_rtol, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = zivo_float_word(0.0f)}},
        {KR_QSTR_maxiter, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 50}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    optimize_objective F(args[0].u_obj);
    kr_float_t x = kr_obj_get_float(args[1].u_obj);
    kr_float_t tol = kr_obj_get_float(args[2].u_obj);
    kr_float_t rtol = kr_obj_get_float(args[3].u_obj);
    kr_float_t dx = x > 0.0f ? 1e-4f * x : -1e-4f * x;
    // At a start of 0 the relative step would be 0 and the first quotient
    // 0/0: the step there is 1e-4 itself.
    if (x == 0.0f) {
        dx = 1e-4f;
    }
    if (args[4].u_int <= 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("maxiter must be > 0"));
    }
    for (kr_int_t i = 0; i < args[4].u_int; i++) {
        kr_float_t fx = F(x);
        kr_float_t df = (F(x + dx) - fx) / dx;
        dx = fx / df;
        x = x - dx;
        if (std::fabs(dx) < std::fabs(x) * rtol + tol) {
            break;
        }
    }
    return kr_obj_new_float(x);
}
KR_DEFINE_CONST_FUN_OBJ_KW(optimize_newton_obj, 2, optimize_newton);

// --- fmin --------------------------------------------------------------------------------------------------------

// Nelder-Mead with a simplex of two points on the line: x0 the better vertex,
// x1 the worse. Reflection 1, expansion 2, contractions and shrink 0.5.
static kr_obj_t optimize_fmin(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_xatol, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = OPTIMIZE_DEFAULT_TOL}},
        {KR_QSTR_fatol, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = OPTIMIZE_DEFAULT_TOL}},
        {KR_QSTR_maxiter, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 200}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    optimize_objective F(args[0].u_obj);
    kr_float_t xatol = kr_obj_get_float(args[2].u_obj);
    kr_float_t fatol = kr_obj_get_float(args[3].u_obj);
    kr_int_t maxiter = args[4].u_int;
    if (maxiter < 1) {
        kr_raise_ValueError(KR_ERROR_TEXT("maxiter must be > 0"));
    }
    kr_float_t x0 = kr_obj_get_float(args[1].u_obj);
    kr_float_t x1 = std::fabs(x0) > LINALG_EPSILON ? 1.05f * x0 : 2.5e-4f;
    kr_float_t f0 = F(x0);
    kr_float_t f1 = F(x1);
    auto order = [&]() {
        if (f1 < f0) {
            std::swap(x0, x1);
            std::swap(f0, f1);
        }
    };
    order();
    for (kr_int_t i = 0; i < maxiter; i++) {
        bool shrink = false;
        f0 = F(x0);
        f1 = F(x1);
        kr_float_t xr = (x0 + x0) - x1;
        kr_float_t fr = F(xr);
        if (fr < f0) {
            kr_float_t xe = 3.0f * x0 - (x1 + x1);
            kr_float_t fe = F(xe);
            if (fe < fr) {
                x1 = xe;
                f1 = fe;
            } else {
                x1 = xr;
                f1 = fr;
            }
            order();
            continue;
        }
        if (fr < f1) {
            kr_float_t xc = 1.5f * x0 - 0.5f * x1;
            kr_float_t fc = F(xc);
            if (fc < fr) {
                x1 = xc;
                f1 = fc;
            } else {
                shrink = true;
            }
        } else {
            kr_float_t xc = 0.5f * x1 + 0.5f * x0;
            kr_float_t fc = F(xc);
            if (fc < f1) {
                x1 = xc;
                f1 = fc;
            } else {
                shrink = true;
            }
        }
        if (shrink) {
            x1 = x0 + 0.5f * (x1 - x0);
            f1 = F(x1);
        }
        if (std::fabs(f1 - f0) < fatol || std::fabs(x1 - x0) < xatol) {
            break;
        }
        order();
    }
    return kr_obj_new_float(x0);
}
KR_DEFINE_CONST_FUN_OBJ_KW(optimize_fmin_obj, 2, optimize_fmin);

// --- the module -----------------------------------------------------------------------------------------------------

static const kr_rom_map_elem_t zivo_scipy_optimize_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_optimize)},
    {KR_ROM_QSTR(KR_QSTR_bisect), KR_ROM_PTR(&optimize_bisect_obj)},
    {KR_ROM_QSTR(KR_QSTR_fmin), KR_ROM_PTR(&optimize_fmin_obj)},
    {KR_ROM_QSTR(KR_QSTR_newton), KR_ROM_PTR(&optimize_newton_obj)},
};
ZIVO_MODULE(zivo_scipy_optimize_module, zivo_scipy_optimize_globals_table);
KR_REGISTER_MODULE(KR_QSTR_zivo_dot_scipy_dot_optimize, zivo_scipy_optimize_module);
