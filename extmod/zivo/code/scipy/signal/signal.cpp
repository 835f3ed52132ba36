// zivo.scipy.signal: sosfilt, a signal run through cascaded second-order
// sections (direct form II transposed) with optional initial states, and the
// module's constant table.
#include "extmod/zivo/code/ndarray.h"
#include "extmod/zivo/code/numpy/linalg/linalg_tools.h"
#include "extmod/zivo/code/zivo.h"
#include "py/argcheck.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Coefficients of one section: b0, b1, b2, a0 (always 1), a1, a2.
constexpr size_t SOS_COEFFS = 6;
#define SOS_SHAPE_ERROR KR_ERROR_TEXT("sos array must be of shape (n_section, 6)")

// One section over [len] samples of [x] in place; [zf] holds its two delays.
static void signal_sosfilt_array(kr_float_t *x, const kr_float_t *coeffs, kr_float_t *zf, size_t len) {
    for (size_t n = 0; n < len; n++) {
        kr_float_t xn = x[n];
        kr_float_t y = zf[0] + coeffs[0] * xn;
        x[n] = y;
        zf[0] = (coeffs[1] * xn + zf[1]) - coeffs[4] * y;
        zf[1] = coeffs[2] * xn - coeffs[5] * y;
    }
}

// The length of an object that must have one, as a machine word.
static size_t signal_length(kr_obj_t o) { return (size_t)kr_obj_get_int(kr_obj_len(o)); }

// Reads the six values of [section] into [coeffs]: ValueError when it has
// another length or yields another number of values (no more than six are
// ever stored), or when a0 is not exactly 1.
static void signal_read_section(kr_obj_t section, kr_float_t *coeffs) {
    kr_obj_t len = kr_obj_len_maybe(section);
    if (len == KR_OBJ_NULL || kr_obj_get_int(len) != (kr_int_t)SOS_COEFFS) {
        kr_raise_ValueError(SOS_SHAPE_ERROR);
    }
    if (linalg_fill_floats(coeffs, SOS_COEFFS, section, SOS_SHAPE_ERROR) != SOS_COEFFS) {
        kr_raise_ValueError(SOS_SHAPE_ERROR);
    }
    if (coeffs[3] != 1.0f) {
        kr_raise_ValueError(KR_ERROR_TEXT("sos[:, 3] should be all ones"));
    }
}

static kr_obj_t signal_sosfilt(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_sos, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_x, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_zi, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_obj_t sos = args[0].u_obj, x = args[1].u_obj, zi = args[2].u_obj;
    if (!ndarray_object_is_array_like(sos) || !ndarray_object_is_array_like(x)) {
        kr_raise_TypeError(KR_ERROR_TEXT("sosfilt requires iterable arguments"));
    }
    size_t lenx = signal_length(x);
    ndarray_obj_t *y = ndarray_new_linear_array(lenx, NDARRAY_FLOAT);
    kr_float_t *yarray = (kr_float_t *)y->array;
    if (ndarray_is_ndarray(x)) {
        ndarray_obj_t *nd = KR_OBJ_TO_PTR(x);
        if (nd->ndim > 1) {
            kr_raise_ValueError(KR_ERROR_TEXT("input must be one-dimensional"));
        }
        const uint8_t *p = (const uint8_t *)nd->array;
        for (size_t i = 0; i < lenx; i++, p += nd->strides[1]) {
            yarray[i] = ndarray_get_float_value(p, nd->dtype);
        }
    } else {
        linalg_fill_floats(yarray, lenx, x, KR_ERROR_TEXT("input must be one-dimensional"));
    }
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iter = kr_getiter(sos, &iter_buf);
    size_t lensos = signal_length(sos);
    ndarray_obj_t *zf = ndarray_new_dense_ndarray(2, ndarray_shape_vector(0, 0, lensos, 2), NDARRAY_FLOAT);
    kr_float_t *zfarray = (kr_float_t *)zf->array;
    if (zi != kr_const_none) {
        if (!ndarray_is_ndarray(zi)) {
            kr_raise_TypeError(KR_ERROR_TEXT("zi must be an ndarray"));
        }
        ndarray_obj_t *nd = KR_OBJ_TO_PTR(zi);
        if (nd->shape[0] != lensos || nd->shape[1] != 2) {
            kr_raise_ValueError(KR_ERROR_TEXT("zi must be of shape (n_section, 2)"));
        }
        if (nd->dtype != NDARRAY_FLOAT) {
            kr_raise_ValueError(KR_ERROR_TEXT("zi must be of float type"));
        }
        for (size_t s = 0; s < lensos; s++) {
            for (size_t k = 0; k < 2; k++) {
                const uint8_t *p = (const uint8_t *)nd->array + (int32_t)s * nd->strides[0] + (int32_t)k * nd->strides[1];
                zfarray[2 * s + k] = ndarray_get_float_float(p);
            }
        }
    }
    kr_float_t coeffs[SOS_COEFFS];
    kr_obj_t section;
    for (size_t s = 0; (section = kr_iternext(iter)) != KR_OBJ_NULL; s++) {
        // sos may yield more sections than it said it had (a list that
        // grew): zf has a row for each counted one only.
        if (s == lensos) {
            kr_raise_ValueError(SOS_SHAPE_ERROR);
        }
        signal_read_section(section, coeffs);
        signal_sosfilt_array(yarray, coeffs, zfarray + 2 * s, lenx);
    }
    if (zi == kr_const_none) {
        return KR_OBJ_FROM_PTR(y);
    }
    kr_obj_t items[2] = {KR_OBJ_FROM_PTR(y), KR_OBJ_FROM_PTR(zf)};
    return kr_obj_new_tuple(2, items);
}
KR_DEFINE_CONST_FUN_OBJ_KW(signal_sosfilt_obj, 2, signal_sosfilt);

static const kr_rom_map_elem_t zivo_scipy_signal_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_signal)},
    {KR_ROM_QSTR(KR_QSTR_sosfilt), KR_ROM_PTR(&signal_sosfilt_obj)},
};
ZIVO_MODULE(zivo_scipy_signal_module, zivo_scipy_signal_globals_table);
KR_REGISTER_MODULE(KR_QSTR_zivo_dot_scipy_dot_signal, zivo_scipy_signal_module);
