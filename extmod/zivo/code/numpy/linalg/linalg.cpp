// zivo.numpy.linalg: cholesky, det, eig, inv, qr and norm over arrays of at
// most two dimensions, in single precision, and the module's constant table.
// The matrix kernels they share live in linalg_tools.
#include <cmath>
#include <cstring>

#include "extmod/zivo/code/ndarray_tools.h"
#include "extmod/zivo/code/numpy/linalg/linalg_tools.h"
#include "extmod/zivo/code/zivo.h"
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objrange.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// A new dense float array of [rows] x [cols].
static ndarray_obj_t *linalg_new_matrix(size_t rows, size_t cols) {
    return ndarray_new_dense_ndarray(2, ndarray_shape_vector(0, 0, rows, cols), NDARRAY_FLOAT);
}

// A dense float working copy of the square array [o_in] (checked), with its size in *N.
static kr_float_t *linalg_square_copy(kr_obj_t o_in, size_t *N) {
    ndarray_obj_t *nd = tools_object_is_square(o_in);
    *N = nd->shape[1];
    kr_float_t *copy = m_new(kr_float_t, *N * *N);
    linalg_copy_to_float(nd, copy);
    return copy;
}

// A new float matrix holding the square array [o_in] (checked), with its size in *N.
static ndarray_obj_t *linalg_square_result(kr_obj_t o_in, size_t *N) {
    ndarray_obj_t *nd = tools_object_is_square(o_in);
    *N = nd->shape[1];
    ndarray_obj_t *result = linalg_new_matrix(*N, *N);
    linalg_copy_to_float(nd, (kr_float_t *)result->array);
    return result;
}

// --- inv, det ------------------------------------------------------------------------------------------

static kr_obj_t linalg_inv(kr_obj_t o_in) {
    size_t N;
    ndarray_obj_t *inverted = linalg_square_result(o_in, &N);
    if (!linalg_invert_matrix((kr_float_t *)inverted->array, N)) {
        kr_raise_ValueError(KR_ERROR_TEXT("input matrix is singular"));
    }
    return KR_OBJ_FROM_PTR(inverted);
}
KR_DEFINE_CONST_FUN_OBJ_1(linalg_inv_obj, linalg_inv);

// Elimination of its own, not the inversion routine: the last pivot is never
// tested and row exchanges flip the sign.
static kr_obj_t linalg_det(kr_obj_t o_in) {
    size_t N;
    kr_float_t *P = linalg_square_copy(o_in, &N);
    kr_float_t sign = 1.0f;
    for (size_t m = 0; m + 1 < N; m++) {
        size_t r = linalg_pivot_row(P, N, m);
        if (r == N) {
            m_free(P);
            return kr_obj_new_float(0.0f);
        }
        if (r != m) {
            linalg_swap_rows(P, N, m, r);
            sign = -sign;
        }
        for (size_t n = 0; n < N; n++) {
            if (n == m) {
                continue;
            }
            kr_float_t c = P[n * N + m] / P[m * N + m];
            for (size_t k = 0; k < N; k++) {
                P[n * N + k] = P[n * N + k] - P[m * N + k] * c;
            }
        }
    }
    kr_float_t det = sign;
    for (size_t m = 0; m < N; m++) {
        det = P[m * N + m] * det;
    }
    m_free(P);
    return kr_obj_new_float(det);
}
KR_DEFINE_CONST_FUN_OBJ_1(linalg_det_obj, linalg_det);

// --- eig -------------------------------------------------------------------------------------------------

static kr_obj_t linalg_eig(kr_obj_t o_in) {
    size_t S;
    kr_float_t *array = linalg_square_copy(o_in, &S);
    linalg_check_symmetric(array, S);
    ndarray_obj_t *eigenvectors = linalg_new_matrix(S, S);
    if (linalg_jacobi_rotations(array, (kr_float_t *)eigenvectors->array, S) == 0) {
        m_free(array);
        kr_raise_ValueError(KR_ERROR_TEXT("iterations did not converge"));
    }
    ndarray_obj_t *eigenvalues = ndarray_new_linear_array(S, NDARRAY_FLOAT);
    kr_float_t *values = (kr_float_t *)eigenvalues->array;
    for (size_t i = 0; i < S; i++) {
        values[i] = array[i * S + i];
    }
    m_free(array);
    kr_obj_t items[2] = {KR_OBJ_FROM_PTR(eigenvalues), KR_OBJ_FROM_PTR(eigenvectors)};
    return kr_obj_new_tuple(2, items);
}
KR_DEFINE_CONST_FUN_OBJ_1(linalg_eig_obj, linalg_eig);

// --- cholesky --------------------------------------------------------------------------------------------

// Cholesky-Banachiewicz in place in the result, row by row; no tolerance on
// the pivots (a NaN pivot passes and propagates).
static kr_obj_t linalg_cholesky(kr_obj_t o_in) {
    size_t N;
    ndarray_obj_t *result = linalg_square_result(o_in, &N);
    kr_float_t *L = (kr_float_t *)result->array;
    linalg_check_symmetric(L, N);
    for (size_t i = 0; i < N; i++) {
        for (size_t j = i + 1; j < N; j++) {
            L[i * N + j] = 0.0f;
        }
    }
    for (size_t i = 0; i < N; i++) {
        for (size_t j = 0; j <= i; j++) {
            kr_float_t s = L[i * N + j];
            for (size_t k = 0; k < j; k++) {
                s = s - L[i * N + k] * L[j * N + k];
            }
            if (i == j) {
                if (s <= 0.0f) {
                    kr_raise_ValueError(KR_ERROR_TEXT("matrix is not positive definite"));
                }
                L[i * N + i] = std::sqrt(s);
            } else {
                L[i * N + j] = s / L[j * N + j];
            }
        }
    }
    return KR_OBJ_FROM_PTR(result);
}
KR_DEFINE_CONST_FUN_OBJ_1(linalg_cholesky_obj, linalg_cholesky);

// --- qr ----------------------------------------------------------------------------------------------------

// The rotation that zeroes b against a above it: G = [[c, s], [s, -c]].
static void qr_rotation(kr_float_t a, kr_float_t b, kr_float_t *c, kr_float_t *s) {
    if (std::fabs(b) < LINALG_EPSILON) {
        *c = a >= 0.0f ? 1.0f : -1.0f;
        *s = 0.0f;
    } else if (std::fabs(a) < LINALG_EPSILON) {
        *c = 0.0f;
        *s = b >= 0.0f ? -1.0f : 1.0f;
    } else if (std::fabs(a) > std::fabs(b)) {
        kr_float_t t = b / a;
        kr_float_t u = std::sqrt(1.0f + t * t);
        *c = -1.0f / u;
        *s = *c * t;
    } else {
        kr_float_t t = a / b;
        kr_float_t u = std::sqrt(1.0f + t * t);
        *s = -1.0f / u;
        *c = *s * t;
    }
}

// Applies G to elements [p] and [q] (which lie [step] floats apart each time) [n] times.
static void qr_rotate(kr_float_t *p, kr_float_t *q, size_t step, size_t n, kr_float_t c, kr_float_t s) {
    for (size_t k = 0; k < n; k++, p += step, q += step) {
        kr_float_t r1 = *p, r2 = *q;
        *p = c * r1 + s * r2;
        *q = s * r1 - c * r2;
    }
}

// True when the bytes of [mode] begin with [word].
static bool qr_mode_is(const char *data, size_t len, const char *word) {
    size_t n = std::strlen(word);
    return len >= n && std::memcmp(data, word, n) == 0;
}

static kr_obj_t linalg_qr(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_mode, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_QSTR(KR_QSTR_reduced)}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    if (!ndarray_is_ndarray(args[0].u_obj)) {
        kr_raise_TypeError(KR_ERROR_TEXT("operation is defined for ndarrays only"));
    }
    ndarray_obj_t *nd = KR_OBJ_TO_PTR(args[0].u_obj);
    if (nd->ndim != 2) {
        kr_raise_ValueError(KR_ERROR_TEXT("operation is defined for 2D arrays only"));
    }
    size_t m = nd->shape[0], n = nd->shape[1];
    ndarray_obj_t *Q = linalg_new_matrix(m, m);
    ndarray_obj_t *R = linalg_new_matrix(m, n);
    kr_float_t *q = (kr_float_t *)Q->array;
    kr_float_t *r = (kr_float_t *)R->array;
    linalg_copy_to_float(nd, r);
    for (size_t i = 0; i < m; i++) {
        q[i * m + i] = 1.0f;
    }
    // Column by column, each element below the diagonal is rotated away
    // against the one above it, from the bottom row up; whole rows of R and
    // whole columns of Q take part.
    for (size_t j = 0; j < n; j++) {
        for (size_t i = m - 1; i > j && i < m; i--) {
            kr_float_t c, s;
            qr_rotation(r[(i - 1) * n + j], r[i * n + j], &c, &s);
            qr_rotate(r + (i - 1) * n, r + i * n, 1, n, c, s);
            qr_rotate(q + (i - 1), q + i, m, m, c, s);
        }
    }
    kr_obj_tuple_t *result = (kr_obj_tuple_t *)KR_OBJ_TO_PTR(kr_obj_new_tuple(2, nullptr));
    kr_obj_t mode = args[1].u_obj;
    // A mode that is neither str nor bytes is not read as text.
    size_t len = 0;
    const char *text = kr_obj_is_str_or_bytes(mode) ? kr_obj_str_get_data_no_check(mode, &len) : "";
    if (qr_mode_is(text, len, "complete")) {
        result->items[0] = KR_OBJ_FROM_PTR(Q);
        result->items[1] = KR_OBJ_FROM_PTR(R);
    } else if (qr_mode_is(text, len, "reduced")) {
        size_t p = m < n ? m : n;
        ndarray_obj_t *q_reduced = linalg_new_matrix(m, p);
        ndarray_obj_t *r_reduced = linalg_new_matrix(p, n);
        for (size_t i = 0; i < m; i++) {
            std::memcpy((kr_float_t *)q_reduced->array + i * p, q + i * m, p * sizeof(kr_float_t));
        }
        std::memcpy(r_reduced->array, r, p * n * sizeof(kr_float_t));
        result->items[0] = KR_OBJ_FROM_PTR(q_reduced);
        result->items[1] = KR_OBJ_FROM_PTR(r_reduced);
    } else {
        kr_raise_ValueError(KR_ERROR_TEXT("mode must be complete, or reduced"));
    }
    return KR_OBJ_FROM_PTR(result);
}
KR_DEFINE_CONST_FUN_OBJ_KW(linalg_qr_obj, 1, linalg_qr);

// --- norm ------------------------------------------------------------------------------------------------

// The sum of squares is never formed: a running mean of the squares is kept
// and the norm is sqrt(count * mean).
struct norm_accumulator {
    kr_float_t dot = 0.0f;
    size_t count = 1;
    void add(kr_float_t value) {
        dot = (value * value - dot) / (kr_float_t)count + dot;
        count++;
    }
    kr_float_t norm() const { return std::sqrt((kr_float_t)(count - 1) * dot); }
};

static kr_obj_t linalg_norm(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_axis, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_NONE}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_obj_t x = args[0].u_obj;
    kr_obj_t axis = args[1].u_obj;
    norm_accumulator acc;
    if (kr_obj_is_exact_type(x, &kr_type_tuple) || kr_obj_is_exact_type(x, &kr_type_list) ||
        kr_obj_is_exact_type(x, &kr_type_range)) {
        kr_obj_iter_buf_t iter_buf;
        kr_obj_t iter = kr_getiter(x, &iter_buf);
        kr_obj_t item;
        while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
            acc.add(kr_obj_get_float(item));
        }
        return kr_obj_new_float(acc.norm());
    }
    if (!ndarray_is_ndarray(x)) {
        return kr_const_none;
    }
    ndarray_obj_t *nd = KR_OBJ_TO_PTR(x);
    ndarray_float_reader_t get = ndarray_get_float_function(nd->dtype);
    shape_strides ss = tools_reduce_axes(nd, axis);
    if (axis == kr_const_none) {
        // A two-dimensional array is visited column by column; a
        // one-dimensional one in index order.
        size_t rows = nd->ndim == 2 ? nd->shape[0] : (nd->ndim == 1 ? 1 : 0);
        const uint8_t *column = (const uint8_t *)nd->array;
        for (size_t k = 0; k < nd->shape[1] && rows != 0; k++, column += nd->strides[1]) {
            const uint8_t *p = column;
            for (size_t l = 0; l < rows; l++, p += nd->strides[0]) {
                acc.add(get(p));
            }
        }
        return kr_obj_new_float(acc.norm());
    }
    // Entry 0 of the layout is the reduced axis (inner run), entry 1 the other.
    ndarray_obj_t *results = ndarray_new_dense_ndarray(ss.ndim, ss.shape, NDARRAY_FLOAT);
    kr_float_t *rarray = (kr_float_t *)results->array;
    const uint8_t *outer = (const uint8_t *)nd->array;
    for (size_t k = 0; k < ss.shape[1]; k++, outer += ss.strides[1]) {
        acc = norm_accumulator();
        const uint8_t *p = outer;
        for (size_t l = 0; l < ss.shape[0]; l++, p += ss.strides[0]) {
            acc.add(get(p));
        }
        *rarray = acc.norm();
        rarray += ss.increment;
    }
    return KR_OBJ_FROM_PTR(results);
}
KR_DEFINE_CONST_FUN_OBJ_KW(linalg_norm_obj, 1, linalg_norm);

// --- the module --------------------------------------------------------------------------------------------

static const kr_rom_map_elem_t zivo_linalg_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_linalg)},
    {KR_ROM_QSTR(KR_QSTR_cholesky), KR_ROM_PTR(&linalg_cholesky_obj)},
    {KR_ROM_QSTR(KR_QSTR_det), KR_ROM_PTR(&linalg_det_obj)},
    {KR_ROM_QSTR(KR_QSTR_eig), KR_ROM_PTR(&linalg_eig_obj)},
    {KR_ROM_QSTR(KR_QSTR_inv), KR_ROM_PTR(&linalg_inv_obj)},
    {KR_ROM_QSTR(KR_QSTR_qr), KR_ROM_PTR(&linalg_qr_obj)},
    {KR_ROM_QSTR(KR_QSTR_norm), KR_ROM_PTR(&linalg_norm_obj)},
};
ZIVO_MODULE(zivo_linalg_module, zivo_linalg_globals_table);
KR_REGISTER_MODULE(KR_QSTR_zivo_dot_numpy_dot_linalg, zivo_linalg_module);
