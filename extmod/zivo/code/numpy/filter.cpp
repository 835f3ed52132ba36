// zivo.numpy.convolve: the full discrete convolution of two one-dimensional
// arrays of any dtype and stride, summed directly in single precision.
#include "extmod/zivo/code/numpy/filter.h"

#include "py/argcheck.h"
#include "py/runtime.h"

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
    int32_t len_a = (int32_t)a->len, len_v = (int32_t)c->len;
    int32_t len = len_a + len_v - 1, off = len_v - 1;
    ndarray_obj_t *result = ndarray_new_linear_array((size_t)len, NDARRAY_FLOAT);
    kr_float_t *out = (kr_float_t *)result->array;
    ndarray_float_reader_t get_a = ndarray_get_float_function(a->dtype);
    ndarray_float_reader_t get_v = ndarray_get_float_function(c->dtype);
    const uint8_t *pa = (const uint8_t *)a->array;
    const uint8_t *pv = (const uint8_t *)c->array;
    int32_t sa = a->strides[1], sv = c->strides[1];
    // Element m = k + off sums a[n + k] * v[len_v - 1 - n] over the n where
    // both exist, in ascending n, from +0.0.
    for (int32_t k = -off; k < len - off; k++) {
        int32_t top_n = len_a - k < len_v ? len_a - k : len_v;
        int32_t bot_n = k < 0 ? -k : 0;
        kr_float_t accum = 0.0f;
        for (int32_t n = bot_n; n < top_n; n++) {
            accum = get_a(pa + (ptrdiff_t)(n + k) * sa) * get_v(pv + (ptrdiff_t)(len_v - 1 - n) * sv) + accum;
        }
        *out++ = accum;
    }
    return KR_OBJ_FROM_PTR(result);
}
KR_DEFINE_CONST_FUN_OBJ_KW(filter_convolve_obj, 2, filter_convolve);
