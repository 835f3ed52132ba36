// zivo.scipy.linalg: solve_triangular and cho_solve, the substitutions that
// solve a triangular system or one factored by cholesky, and the module's
// constant table. Arrays are read in place through their dtype's reader.
#include <cmath>

#include "extmod/zivo/code/ndarray.h"
#include "extmod/zivo/code/numpy/linalg/linalg_tools.h"
#include "extmod/zivo/code/zivo.h"
#include "py/argcheck.h"
#include "py/runtime.h"

// The checks both functions make, in order: both arguments arrays, both
// dense, the matrix square (a one-dimensional matrix has no rows and solves
// nothing) and the right-hand side holding an element for every row, so that
// the substitutions stay inside both arrays.
static void linalg_check_system(kr_obj_t A, kr_obj_t b) {
    if (!ndarray_is_ndarray(A) || !ndarray_is_ndarray(b)) {
        kr_raise_TypeError(KR_ERROR_TEXT("first two arguments must be ndarrays"));
    }
    ndarray_obj_t *a = KR_OBJ_TO_PTR(A);
    ndarray_obj_t *rhs = KR_OBJ_TO_PTR(b);
    if (!ndarray_is_dense(a) || !ndarray_is_dense(rhs)) {
        kr_raise_TypeError(KR_ERROR_TEXT("input must be a dense ndarray"));
    }
    if (a->ndim == 2 && a->shape[0] != a->shape[1]) {
        kr_raise_ValueError(KR_ERROR_TEXT("input must be square matrix"));
    }
    if (rhs->len < a->shape[0]) {
        kr_raise_ValueError(KR_ERROR_TEXT("b must have an element for every row of the matrix"));
    }
}

// Address of element [i] of the dense [b] in row-major order. Read by index,
// not by the last axis's stride, which a single column may have larger than
// its item size.
static const uint8_t *linalg_rhs_element(const ndarray_obj_t *b, size_t i) {
    if (b->ndim < 2) {
        return (const uint8_t *)b->array + (int32_t)i * b->strides[1];
    }
    size_t cols = b->shape[1];
    return (const uint8_t *)b->array + (int32_t)(i / cols) * b->strides[0] + (int32_t)(i % cols) * b->strides[1];
}

// A zero-filled float result of b's shape.
static ndarray_obj_t *linalg_like_rhs(const ndarray_obj_t *b) {
    return ndarray_new_dense_ndarray(b->ndim, b->shape, NDARRAY_FLOAT);
}

// --- solve_triangular ------------------------------------------------------------------------------------

static kr_obj_t solve_triangular(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_lower, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_TRUE}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    linalg_check_system(args[0].u_obj, args[1].u_obj);
    ndarray_obj_t *A = KR_OBJ_TO_PTR(args[0].u_obj);
    ndarray_obj_t *b = KR_OBJ_TO_PTR(args[1].u_obj);
    size_t n = A->shape[0], m = A->shape[1];
    ndarray_float_reader_t get_a = ndarray_get_float_function(A->dtype);
    ndarray_float_reader_t get_b = ndarray_get_float_function(b->dtype);
    auto a_at = [&](size_t i, size_t j) {
        return get_a((const uint8_t *)A->array + (int32_t)i * A->strides[0] + (int32_t)j * A->strides[1]);
    };
    for (size_t i = 0; i < n; i++) {
        if (std::fabs(a_at(i, i)) < LINALG_EPSILON) {
            kr_raise_ValueError(KR_ERROR_TEXT("input matrix is singular"));
        }
    }
    ndarray_obj_t *result = linalg_like_rhs(b);
    kr_float_t *x = (kr_float_t *)result->array;
    if (kr_obj_is_true(args[2].u_obj)) {
        for (size_t i = 0; i < n; i++) {
            kr_float_t sum = 0.0f;
            for (size_t j = 0; j < i; j++) {
                sum = x[j] * a_at(i, j) + sum;
            }
            x[i] = (get_b(linalg_rhs_element(b, i)) - sum) / a_at(i, i);
        }
    } else {
        for (size_t i = n; i-- > 0;) {
            kr_float_t sum = 0.0f;
            for (size_t j = i + 1; j < m; j++) {
                sum = x[j] * a_at(i, j) + sum;
            }
            x[i] = (get_b(linalg_rhs_element(b, i)) - sum) / a_at(i, i);
        }
    }
    return KR_OBJ_FROM_PTR(result);
}
KR_DEFINE_CONST_FUN_OBJ_KW(linalg_solve_triangular_obj, 2, solve_triangular);

// --- cho_solve -----------------------------------------------------------------------------------------------

// Forward substitution with L, then back substitution with its transpose;
// only L's diagonal and lower triangle are read. No test of the diagonal: a
// zero gives infinities or NaN.
static kr_obj_t cho_solve(kr_obj_t L_in, kr_obj_t b_in) {
    linalg_check_system(L_in, b_in);
    ndarray_obj_t *L = KR_OBJ_TO_PTR(L_in);
    ndarray_obj_t *b = KR_OBJ_TO_PTR(b_in);
    if (L->ndim != 2) {
        kr_raise_ValueError(KR_ERROR_TEXT("input must be square matrix"));
    }
    size_t n = L->shape[0];
    ndarray_float_reader_t get_l = ndarray_get_float_function(L->dtype);
    ndarray_float_reader_t get_b = ndarray_get_float_function(b->dtype);
    auto l_at = [&](size_t i, size_t j) {
        return get_l((const uint8_t *)L->array + (int32_t)i * L->strides[0] + (int32_t)j * L->strides[1]);
    };
    ndarray_obj_t *result = linalg_like_rhs(b);
    ndarray_obj_t *intermediate = linalg_like_rhs(b);
    kr_float_t *x = (kr_float_t *)result->array;
    kr_float_t *y = (kr_float_t *)intermediate->array;
    for (size_t i = 0; i < n; i++) {
        kr_float_t s = 0.0f;
        for (size_t j = 0; j < i; j++) {
            s = y[j] * l_at(i, j) + s;
        }
        y[i] = (get_b(linalg_rhs_element(b, i)) - s) / l_at(i, i);
    }
    for (size_t i = n; i-- > 0;) {
        kr_float_t s = 0.0f;
        for (size_t j = i + 1; j < n; j++) {
            s = x[j] * l_at(j, i) + s;
        }
        x[i] = (y[i] - s) / l_at(i, i);
    }
    return KR_OBJ_FROM_PTR(result);
}
KR_DEFINE_CONST_FUN_OBJ_2(linalg_cho_solve_obj, cho_solve);

// --- the module ----------------------------------------------------------------------------------------------

static const kr_rom_map_elem_t zivo_scipy_linalg_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_linalg)},
    {KR_ROM_QSTR(KR_QSTR_solve_triangular), KR_ROM_PTR(&linalg_solve_triangular_obj)},
    {KR_ROM_QSTR(KR_QSTR_cho_solve), KR_ROM_PTR(&linalg_cho_solve_obj)},
};
ZIVO_MODULE(zivo_scipy_linalg_module, zivo_scipy_linalg_globals_table);
KR_REGISTER_MODULE(KR_QSTR_zivo_dot_scipy_dot_linalg, zivo_scipy_linalg_module);
