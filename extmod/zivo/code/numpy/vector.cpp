// Element-wise mathematics of zivo.numpy and zivo.scipy.special: the 27
// single-precision functions of one argument behind one driver, around,
// arctan2, and vectorize with the type of the functions it makes.
#include <cmath>

#include "extmod/zivo/code/ndarray_walk.h"
#include "extmod/zivo/code/numpy/numerical.h"
#include "py/argcheck.h"
#include "py/binary.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// Applies a single-precision C function, or a Python callable, to each element of its input and
// gathers the results in an array, or in a plain float when a fixed function gets scalar input.
// The fixed functions are thin wrappers that pass a function pointer to one driver, which tells
// scalars, arrays and other sequences apart. Rounding and the two-argument arctangent have loops
// of their own, the latter over broadcast operands. Vectorizing works in two stages: the first
// call checks the callable and output type and stores them in an object, and calling that object
// runs the loop.
typedef kr_float_t (*vector_function_t)(kr_float_t);

// The single-precision value nearest pi.
constexpr kr_float_t VECTOR_PI = 3.14159265358979323846f;

// --- the one-argument driver ---------------------------------------------------------------------

static ndarray_obj_t *vector_check_out(kr_obj_t out, const ndarray_obj_t *x) {
    // The checks run from kind to dtype to dimensions to shape, and the first failure raises.
    // Strides are not compared, so the driver must step through the target by the target's own
    // strides. The object returned is the caller's own array, not a copy.
    if (!ndarray_is_ndarray(out)) {
        kr_raise_ValueError(KR_ERROR_TEXT("out must be an ndarray"));
    }
    ndarray_obj_t *target = (ndarray_obj_t *)KR_OBJ_TO_PTR(out);
    if (target->dtype != NDARRAY_FLOAT) {
        kr_raise_ValueError(KR_ERROR_TEXT("out must be of float dtype"));
    }
    if (target->ndim != x->ndim) {
        kr_raise_ValueError(KR_ERROR_TEXT("input and output dimensions differ"));
    }
    if (target->shape[1] != x->shape[1] || target->shape[0] != x->shape[0]) {
        kr_raise_ValueError(KR_ERROR_TEXT("input and output shapes differ"));
    }
    return target;
}

// Tries three cases in order: a scalar gives a float, an ndarray gives a new array or the one
// passed as out, and whatever remains is converted to an array first. Each wrapper supplies f;
// argument parsing is the same for all of them.
static kr_obj_t vector_generic_vector(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args,
                                      vector_function_t f) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_out, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
        {KR_QSTR_dtype, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_obj_t o = args[0].u_obj;
    if (zivo_tools_kr_obj_is_scalar(o)) {
        return kr_obj_new_float(f(kr_obj_get_float(o)));
    }
    if (ndarray_is_ndarray(o)) {
        ndarray_obj_t *x = (ndarray_obj_t *)KR_OBJ_TO_PTR(o);
        // out is validated before the test for emptiness, so a mismatched out raises even when x
        // has no elements.
        ndarray_obj_t *target = args[1].u_obj == kr_const_none
                                    ? ndarray_new_dense_ndarray(x->ndim, x->shape,
                                                                NDARRAY_FLOAT)
                                    : vector_check_out(args[1].u_obj, x);
        if (x->len == 0) {
            return KR_OBJ_FROM_PTR(target);
        }
        ndarray_float_reader_t get = ndarray_get_float_function(x->dtype);
        // A one-dimensional array keeps its length in shape[1], so it is walked as a single row; k
        // is then 0 and strides[0] adds nothing.
        size_t rows = x->ndim == 2 ? x->shape[0] : 1;
        for (size_t k = 0; k < rows; k++) {
            // The cast keeps the product signed, so that a negative row stride moves backwards
            // from the start pointer.
            const uint8_t *src = (const uint8_t *)x->array + (ptrdiff_t)k * x->strides[0];
            uint8_t *dst = (uint8_t *)target->array + (ptrdiff_t)k * target->strides[0];
            for (size_t l = 0; l < x->shape[1]; l++, src += x->strides[1], dst += target->strides[1]) {
                // Each element is read before its slot is written, so a float x may also be passed
                // as its own out.
                zivo_store<kr_float_t>(dst, f(get(src)));
            }
        }
        return KR_OBJ_FROM_PTR(target);
    }
    // A sequence is read into a new float array and transformed in place. A
    // Boolean (True or False) arrives as a one-byte Boolean array and is
    // widened to a float array first, so the float results fit.
    ndarray_obj_t *a = ndarray_from_kr_obj(o, 0);
    if (a->dtype != NDARRAY_FLOAT) {
        a = ndarray_copy_view_convert_type(a, NDARRAY_FLOAT);
    }
    // Arrays have already returned above, so overwriting these elements does not change an array
    // the caller passed in.
    kr_float_t *data = (kr_float_t *)a->array;
    for (size_t i = 0; i < a->len; i++) {
        data[i] = f(data[i]);
    }
    return KR_OBJ_FROM_PTR(a);
}

// The trailing underscore here and below, like the 1 in vector_sinc1, keeps the helper's name
// apart from the wrapper that VECTOR_FUNCTION generates, such as vector_degrees.
static kr_float_t vector_degrees_(kr_float_t x) { return (180.0f * x) / VECTOR_PI; }
static kr_float_t vector_radians_(kr_float_t x) { return (VECTOR_PI * x) / 180.0f; }
// Computes sin(pi x) / (pi x). At 0, negative zero included, the quotient would be 0/0 and give
// NaN, so the limit 1 is returned instead. For x = 0.5, y is about 1.5708 and the result about
// 0.6366.
static kr_float_t vector_sinc1(kr_float_t x) {
    if (x == 0.0f) {
        return 1.0f;
    }
    kr_float_t y = VECTOR_PI * x;
    return sinf(y) / y;
}

// The driver needs f, which the Python-facing signature has no place for, so each function gets
// its own wrapper and function object. VECTOR_FUNCTION(sinc, vector_sinc1), for example, defines
// vector_sinc and vector_sinc_obj, callable with at least one argument.
#define VECTOR_FUNCTION(name, f)                                                            \
    static kr_obj_t vector_##name(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) { \
        return vector_generic_vector(n_args, pos_args, kw_args, f);                          \
    }                                                                                        \
    KR_DEFINE_CONST_FUN_OBJ_KW(vector_##name##_obj, 1, vector_##name)

// Domains are not tested here or in the driver: the C function's result is stored as it comes, so
// acosf(2) gives NaN and no Python exception.
VECTOR_FUNCTION(acos, acosf);
VECTOR_FUNCTION(acosh, acoshf);
VECTOR_FUNCTION(asin, asinf);
VECTOR_FUNCTION(asinh, asinhf);
VECTOR_FUNCTION(atan, atanf);
VECTOR_FUNCTION(atanh, atanhf);
VECTOR_FUNCTION(ceil, ceilf);
VECTOR_FUNCTION(cos, cosf);
VECTOR_FUNCTION(cosh, coshf);
VECTOR_FUNCTION(degrees, vector_degrees_);
VECTOR_FUNCTION(exp, expf);
VECTOR_FUNCTION(expm1, expm1f);
VECTOR_FUNCTION(floor, floorf);
VECTOR_FUNCTION(log, logf);
VECTOR_FUNCTION(log10, log10f);
VECTOR_FUNCTION(log2, log2f);
VECTOR_FUNCTION(radians, vector_radians_);
VECTOR_FUNCTION(sin, sinf);
VECTOR_FUNCTION(sinc, vector_sinc1);
VECTOR_FUNCTION(sinh, sinhf);
VECTOR_FUNCTION(tan, tanf);
VECTOR_FUNCTION(tanh, tanhf);
VECTOR_FUNCTION(erf, erff);
VECTOR_FUNCTION(erfc, erfcf);
// tgammaf is the gamma function itself, while lgammaf is the logarithm of its absolute value and
// stays finite far longer: at 36 gamma is about 1.03e40, too large for single precision, but
// lgamma is about 92.1.
VECTOR_FUNCTION(gamma, tgammaf);
VECTOR_FUNCTION(lgamma, lgammaf);

// sqrt takes no dtype keyword: its own table refuses one before the driver runs.
static kr_obj_t vector_sqrt(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_out, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    // This parse serves only as a check. The parsed values are dropped, and the driver parses the
    // original arguments again.
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    return vector_generic_vector(n_args, pos_args, kw_args, sqrtf);
}
KR_DEFINE_CONST_FUN_OBJ_KW(vector_sqrt_obj, 1, vector_sqrt);

// --- around and arctan2 ----------------------------------------------------------------------------

static kr_obj_t vector_around(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_decimals, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_out, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    ndarray_obj_t *source = zivo_ndarray_or_raise(args[0].u_obj, KR_ERROR_TEXT("first argument must be an ndarray"));
    // decimals is narrowed to eight bits; values from -128 to 127 pass unchanged. A negative count
    // rounds to the left of the point: with -1, mul is 0.1 and 34 becomes 3.4, then 3, then 30.
    int8_t places = (int8_t)args[1].u_int;
    kr_float_t mul = powf(10.0f, places);
    if (args[2].u_obj != kr_const_none) {
        kr_raise_ValueError(KR_ERROR_TEXT("out keyword is not supported for function"));
    }
    ndarray_obj_t *results =
        ndarray_new_dense_ndarray(source->ndim, source->shape, NDARRAY_FLOAT);
    ndarray_float_reader_t get = ndarray_get_float_function(source->dtype);
    kr_float_t *out = (kr_float_t *)results->array;
    ndarray_walk(source, [&](const uint8_t *p) {
        // roundf takes halves away from zero: with decimals = 1, 0.25 scales to 2.5, rounds to 3
        // and becomes 0.3. The result is dense, so out simply advances by one element per visit,
        // whatever the source's strides.
        kr_float_t scaled = get(p) * mul;
        *out++ = roundf(scaled) / mul;
    });
    return KR_OBJ_FROM_PTR(results);
}
KR_DEFINE_CONST_FUN_OBJ_KW(vector_around_obj, 1, vector_around);

// The argument order is that of atan2f, y before x. A float comes back only if both are scalars;
// one scalar beside an array is converted and broadcast with it.
static kr_obj_t vector_arctan2(kr_obj_t y, kr_obj_t x) {
    if (zivo_tools_kr_obj_is_scalar(y) && zivo_tools_kr_obj_is_scalar(x)) {
        kr_float_t yv = kr_obj_get_float(y);
        kr_float_t xv = kr_obj_get_float(x);
        return kr_obj_new_float(atan2f(yv, xv));
    }
    ndarray_obj_t *ndarray_x = ndarray_from_kr_obj(x, 0);
    ndarray_obj_t *ndarray_y = ndarray_from_kr_obj(y, 0);
    uint8_t ndim = 0;
    size_t *shape = m_new0(size_t, ZIVO_MAX_DIMS);
    int32_t *xstrides = m_new0(int32_t, ZIVO_MAX_DIMS);
    int32_t *ystrides = m_new0(int32_t, ZIVO_MAX_DIMS);
    // The strides filled in here, not the operands' own, drive the loops below; x is the first
    // operand, so its strides go to xstrides.
    if (!ndarray_can_broadcast(ndarray_x, ndarray_y, &ndim, shape, xstrides, ystrides)) {
        kr_raise_ValueError(KR_ERROR_TEXT("operands could not be broadcast together"));
    }
    ndarray_obj_t *results = ndarray_new_dense_ndarray(ndim, shape, NDARRAY_FLOAT);
    ndarray_float_reader_t get_x = ndarray_get_float_function(ndarray_x->dtype);
    ndarray_float_reader_t get_y = ndarray_get_float_function(ndarray_y->dtype);
    if (results->len == 0) {
        return KR_OBJ_FROM_PTR(results);
    }
    // An empty operand beside a full one has no element to pair: it reads as
    // 0 from a zero word of its own, never from beyond its storage.
    static const uint8_t zero[sizeof(kr_float_t)] = {};
    const uint8_t *xbase = ndarray_x->len ? (const uint8_t *)ndarray_x->array : zero;
    const uint8_t *ybase = ndarray_y->len ? (const uint8_t *)ndarray_y->array : zero;
    for (int i = 0; i < ZIVO_MAX_DIMS; i++) {
        // With both strides at 0, each step stays on the zero word; any other stride would walk
        // past its end.
        xstrides[i] = ndarray_x->len ? xstrides[i] : 0;
        ystrides[i] = ndarray_y->len ? ystrides[i] : 0;
    }
    kr_float_t *out = (kr_float_t *)results->array;
    // Results without elements have already returned, so a zero shape[0] here can only mean a
    // one-dimensional result, which is one row.
    size_t rows = shape[0] ? shape[0] : 1;
    for (size_t k = 0; k < rows; k++) {
        const uint8_t *px = xbase + (ptrdiff_t)k * xstrides[0];
        const uint8_t *py = ybase + (ptrdiff_t)k * ystrides[0];
        for (size_t l = 0; l < shape[1]; l++, px += xstrides[1], py += ystrides[1]) {
            *out++ = atan2f(get_y(py), get_x(px));
        }
    }
    return KR_OBJ_FROM_PTR(results);
}
KR_DEFINE_CONST_FUN_OBJ_2(vector_arctan2_obj, vector_arctan2);

// --- vectorize -----------------------------------------------------------------------------------------

struct vectorized_function_obj_t {
    kr_obj_base_t base;
    // Serves both as the dtype of the result array and as the type code with which results are
    // stored.
    uint8_t otypes;
    kr_obj_t fun;
    // The type of fun, not of this object; its call slot is what runs fun.
    const kr_obj_type_t *type;
};

static kr_obj_t vector_vectorized_function_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)n_kw;
    vectorized_function_obj_t *self = (vectorized_function_obj_t *)KR_OBJ_TO_PTR(self_in);
    if (n_args == 0) {
        kr_raise_msg_varg(&kr_type_TypeError, KR_ERROR_TEXT("function missing %d required positional arguments"),
                          1);
    }
    kr_call_fun_t call = KR_OBJ_TYPE_GET_SLOT(self->type, call);
    // The callable receives one positional argument and no keywords; v is the lambda's own copy,
    // so its address serves as a one-element argument array.
    auto apply = [&](kr_obj_t v) { return call(self->fun, 1, 0, &v); };
    kr_obj_t x = args[0];
    char code = (char)self->otypes;
    if (ndarray_is_ndarray(x)) {
        ndarray_obj_t *source = (ndarray_obj_t *)KR_OBJ_TO_PTR(x);
        ndarray_obj_t *results =
            ndarray_new_dense_ndarray(source->ndim, source->shape, self->otypes);
        uint8_t *dst = (uint8_t *)results->array;
        ndarray_walk(source, [&](const uint8_t *p) {
            // Each element is boxed by the source's dtype, but its result is stored by otypes, so
            // the two arrays may differ in item size and dst advances by the result's.
            kr_obj_t r = apply(kr_binary_get_val_array((char)source->dtype, (void *)p, 0));
            kr_binary_set_val_array(code, dst, 0, r);
            dst += results->itemsize;
        });
        return KR_OBJ_FROM_PTR(results);
    }
    if (zivo_is_sequence(x)) {
        // The result must be sized before iteration starts, so the length is asked for first.
        size_t n = (size_t)kr_obj_get_int(kr_obj_len_maybe(x));
        ndarray_obj_t *results = ndarray_new_linear_array(n, self->otypes);
        kr_obj_iter_buf_t iter_buf;
        kr_obj_t iterable = kr_getiter(x, &iter_buf);
        kr_obj_t item;
        // A list that f lengthens stops at the length measured before the loop.
        for (size_t i = 0; i < n && (item = kr_iternext(iterable)) != KR_OBJ_NULL; i++) {
            kr_binary_set_val_array(code, results->array, i, apply(item));
        }
        return KR_OBJ_FROM_PTR(results);
    }
    if (zivo_tools_kr_obj_is_scalar(x)) {
        // A scalar gives an array of one element here, unlike the fixed functions, which return a
        // float.
        ndarray_obj_t *results = ndarray_new_linear_array(1, self->otypes);
        kr_binary_set_val_array(code, results->array, 0, apply(x));
        return KR_OBJ_FROM_PTR(results);
    }
    kr_raise_ValueError(KR_ERROR_TEXT("wrong input type"));
}

// The call slot is what makes the object returned by vectorize callable from Python.
KR_DEFINE_CONST_OBJ_TYPE(vector_function_type, KR_QSTR_, 0, KR_SLOT(call, vector_vectorized_function_call));

static kr_obj_t vector_vectorize(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_otypes, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    const kr_obj_type_t *type = kr_obj_get_type(args[0].u_obj);
    if (!KR_OBJ_TYPE_HAS_SLOT(type, call)) {
        kr_raise_TypeError(KR_ERROR_TEXT("first argument must be a callable"));
    }
    kr_obj_t otypes = args[1].u_obj;
    uint8_t code = NDARRAY_FLOAT;
    if (otypes != kr_const_none) {
        // The exact type test refuses instances of int subclasses.
        if (!kr_obj_is_small_int(otypes) && !kr_obj_is_exact_type(otypes, &kr_type_int)) {
            kr_raise_ValueError(KR_ERROR_TEXT("wrong output type"));
        }
        code = (uint8_t)kr_obj_get_int(otypes);
        if (code != NDARRAY_FLOAT && code != NDARRAY_UINT8 && code != NDARRAY_INT8 && code != NDARRAY_UINT16 &&
            code != NDARRAY_INT16) {
            kr_raise_ValueError(KR_ERROR_TEXT("wrong output type"));
        }
    }
    vectorized_function_obj_t *self = kr_obj_malloc(vectorized_function_obj_t, &vector_function_type);
    self->otypes = code;
    self->fun = args[0].u_obj;
    self->type = type;
    return KR_OBJ_FROM_PTR(self);
}
KR_DEFINE_CONST_FUN_OBJ_KW(vector_vectorize_obj, 1, vector_vectorize);
