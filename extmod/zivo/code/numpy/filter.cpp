// zivo.numpy.convolve: the full discrete convolution of two one-dimensional
// arrays of any dtype and stride, summed directly in single precision.
#include "extmod/zivo/code/numpy/filter.h"

#include <cstring>
#include <type_traits>

#include "py/argcheck.h"
#include "py/runtime.h"

// The element of type [T] at [p] (any alignment) as a float.
template <typename T>
static inline kr_float_t filter_load(const uint8_t *p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return (kr_float_t)value;
}

// The sums for one pair of element types: element m = k + off adds
// a[n + k] * v[len_v - 1 - n] over the n where both exist, in ascending n,
// from +0.0, each product and sum rounded. Every integer converts exactly.
template <typename TA, typename TV>
static void filter_convolve_loop(const ndarray_obj_t *a, const ndarray_obj_t *v, kr_float_t *out) {
    int32_t len_a = (int32_t)a->len, len_v = (int32_t)v->len;
    int32_t len = len_a + len_v - 1, off = len_v - 1;
    ptrdiff_t sa = a->strides[1], sv = v->strides[1];
    const uint8_t *pa = (const uint8_t *)a->array;
    const uint8_t *pv = (const uint8_t *)v->array;
    for (int32_t k = -off; k < len - off; k++) {
        int32_t top_n = len_a - k < len_v ? len_a - k : len_v;
        int32_t bot_n = k < 0 ? -k : 0;
        kr_float_t accum = 0.0f;
        for (int32_t n = bot_n; n < top_n; n++) {
            accum = filter_load<TA>(pa + (n + k) * sa) * filter_load<TV>(pv + (len_v - 1 - n) * sv) + accum;
        }
        *out++ = accum;
    }
}

// Calls [f] with a null pointer of the element type of letter [dtype]
// (a Boolean array is stored as uint8).
template <typename F>
static void filter_with_type(uint8_t dtype, F &&f) {
    switch (dtype) {
        case NDARRAY_UINT8: f((const uint8_t *)nullptr); break;
        case NDARRAY_INT8: f((const int8_t *)nullptr); break;
        case NDARRAY_UINT16: f((const uint16_t *)nullptr); break;
        case NDARRAY_INT16: f((const int16_t *)nullptr); break;
        default: f((const kr_float_t *)nullptr); break;
    }
}

// The loop of the two arrays' element types.
static void filter_dispatch(const ndarray_obj_t *a, const ndarray_obj_t *v, kr_float_t *out) {
    filter_with_type(a->dtype, [&](auto ta) {
        filter_with_type(v->dtype, [&](auto tv) {
            filter_convolve_loop<std::remove_cv_t<std::remove_pointer_t<decltype(ta)>>,
                                 std::remove_cv_t<std::remove_pointer_t<decltype(tv)>>>(a, v, out);
        });
    });
}

static kr_obj_t filter_convolve(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_a, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_v, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    if (!ndarray_is_ndarray(args[0].u_obj) || !ndarray_is_ndarray(args[1].u_obj)) {
        kr_raise_TypeError(KR_ERROR_TEXT("convolve arguments must be ndarrays"));
    }
    ndarray_obj_t *a = KR_OBJ_TO_PTR(args[0].u_obj);
    ndarray_obj_t *c = KR_OBJ_TO_PTR(args[1].u_obj);
    if (a->ndim != 1 || c->ndim != 1) {
        kr_raise_TypeError(KR_ERROR_TEXT("convolve arguments must be linear arrays"));
    }
    if (a->len == 0 || c->len == 0) {
        kr_raise_TypeError(KR_ERROR_TEXT("convolve arguments must not be empty"));
    }
    ndarray_obj_t *result = ndarray_new_linear_array(a->len + c->len - 1, NDARRAY_FLOAT);
    filter_dispatch(a, c, (kr_float_t *)result->array);
    return KR_OBJ_FROM_PTR(result);
}
KR_DEFINE_CONST_FUN_OBJ_KW(filter_convolve_obj, 2, filter_convolve);
