// zivo.numpy.polyfit and polyval: least-squares polynomial fits by the normal
// equations (inverted by the linear-algebra inversion routine) and Horner
// evaluation, coefficients highest power first, in single precision.
#include "extmod/zivo/code/numpy/poly.h"

#include "extmod/zivo/code/numpy/linalg/linalg_tools.h"
#include "py/misc.h"
#include "py/runtime.h"

// The length of an array-like object as a machine word.
static size_t poly_length(kr_obj_t o) { return (size_t)kr_obj_get_int(kr_obj_len_maybe(o)); }

// The sum of a[k] * b[k] over k < [n], from 0 in index order, each product
// and partial sum rounded.
static kr_float_t poly_dot(const kr_float_t *a, const kr_float_t *b, size_t n) {
    kr_float_t sum = 0.0f;
    for (size_t k = 0; k < n; k++) {
        sum = a[k] * b[k] + sum;
    }
    return sum;
}

// --- polyfit ------------------------------------------------------------------------------------------

static kr_obj_t poly_polyfit(size_t n_args, const kr_obj_t *args) {
    if (!ndarray_object_is_array_like(args[0])) {
        kr_raise_ValueError(KR_ERROR_TEXT("input data must be an iterable"));
    }
    // Both call forms end up with n points in x and y and a degree. With two arguments args[0]
    // holds the y values and x is made up as 0, 1, 2 and so on; with three, args[0] is x and
    // args[1] is y.
    size_t n;
    uint8_t deg;
    kr_float_t *x, *y;
    if (n_args == 2) {
        n = poly_length(args[0]);
        deg = (uint8_t)kr_obj_get_int(args[1]);
        // A fit of degree deg has deg + 1 unknowns, so a quadratic needs at least 3 points. The
        // same test guarantees n >= N, which the reuse of x for the right-hand side below relies
        // on.
        if (n <= deg) {
            kr_raise_ValueError(KR_ERROR_TEXT("more degrees of freedom than data points"));
        }
        x = m_new(kr_float_t, n);
        for (size_t i = 0; i < n; i++) {
            x[i] = (kr_float_t)i;
        }
        y = m_new(kr_float_t, n);
        fill_array_iterable(y, args[0]);
    } else {
        if (!ndarray_object_is_array_like(args[1])) {
            kr_raise_ValueError(KR_ERROR_TEXT("input data must be an iterable"));
        }
        // Both lengths must agree because one n sizes both buffers and bounds every sum over the
        // points.
        if (poly_length(args[0]) != poly_length(args[1])) {
            kr_raise_ValueError(KR_ERROR_TEXT("input vectors must be of equal length"));
        }
        deg = (uint8_t)kr_obj_get_int(args[2]);
        n = poly_length(args[1]);
        if (n <= deg) {
            kr_raise_ValueError(KR_ERROR_TEXT("more degrees of freedom than data points"));
        }
        x = m_new(kr_float_t, n);
        fill_array_iterable(x, args[0]);
        y = m_new(kr_float_t, n);
        fill_array_iterable(y, args[1]);
    }
    size_t N = (size_t)deg + 1;
    // XT: the transposed Vandermonde matrix, powers by repeated products.
    kr_float_t *XT = m_new(kr_float_t, N * n);
    // Row j of XT holds the j-th power of each point and column i belongs to point i, so x[i] = 3
    // with degree 2 gives the column 1, 3, 9.
    for (size_t i = 0; i < n; i++) {
        XT[i] = 1.0f;
        for (size_t j = 1; j < N; j++) {
            XT[j * n + i] = x[i] * XT[(j - 1) * n + i];
        }
    }
    // Every sum starts at 0 and adds its products in index order.
    kr_float_t *P = m_new(kr_float_t, N * N);
    // P is XT times its transpose, an N by N matrix. It is symmetric, so it does not matter which
    // of i and j picks the row.
    for (size_t i = 0; i < N; i++) {
        for (size_t j = 0; j < N; j++) {
            P[j * N + i] = poly_dot(XT + i * n, XT + j * n, n);
        }
    }
    // The inverse replaces P in place. On failure the four buffers are freed first, since the
    // raise does not come back here.
    if (!linalg_invert_matrix(P, N)) {
        m_free(XT);
        m_free(x);
        m_free(y);
        m_free(P);
        kr_raise_ValueError(KR_ERROR_TEXT("could not invert Vandermonde matrix"));
    }
    // b, the right-hand side, goes over x (n >= N).
    kr_float_t *b = x;
    // Overwriting x is possible only now: its values live on in row 1 of XT, and the sums read
    // just y and XT.
    for (size_t i = 0; i < N; i++) {
        b[i] = poly_dot(y, XT + i * n, n);
    }
    m_free(XT);
    ndarray_obj_t *result = ndarray_new_linear_array(N, NDARRAY_FLOAT);
    m_free(y);
    kr_float_t *coeffs = (kr_float_t *)result->array;
    // Multiplies the inverse by b, lowest power first. For points (0,1), (1,3), (2,5) and degree
    // 1, P is [[3,3],[3,5]] and b is [9,13], giving 1 and 2, that is 1 + 2x; the swap below turns
    // this into [2, 1].
    for (size_t i = 0; i < N; i++) {
        coeffs[i] = poly_dot(b, P + i * N, N);
    }
    m_free(x);
    m_free(P);
    // Highest power first.
    for (size_t i = 0; i < N / 2; i++) {
        kr_float_t tmp = coeffs[i];
        coeffs[i] = coeffs[N - 1 - i];
        coeffs[N - 1 - i] = tmp;
    }
    return KR_OBJ_FROM_PTR(result);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(poly_polyfit_obj, 2, 3, poly_polyfit);

// --- polyval --------------------------------------------------------------------------------------------

// Horner's rule over [plen] >= 1 coefficients, highest power first.
static kr_float_t poly_eval(kr_float_t x, const kr_float_t *p, size_t plen) {
    // For p = [2, 3, 4] and x = 2, y goes 2, then 2 * 2 + 3 = 7, then 7 * 2 + 4 = 18.
    kr_float_t y = p[0];
    for (size_t j = 1; j < plen; j++) {
        y = y * x;
        y = p[j] + y;
    }
    return y;
}

static kr_obj_t poly_polyval(kr_obj_t o_p, kr_obj_t o_x) {
    if (!ndarray_object_is_array_like(o_p)) {
        kr_raise_TypeError(KR_ERROR_TEXT("input is not iterable"));
    }
    size_t plen = poly_length(o_p);
    // No coefficients is the zero polynomial: every value is 0.
    kr_float_t zero = 0.0f;
    // With no coefficients p points at a local variable, which must never reach m_free; the test
    // before the final m_free keeps to that.
    kr_float_t *p = plen != 0 ? m_new(kr_float_t, plen) : &zero;
    size_t k = 0;
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iter = kr_getiter(o_p, &iter_buf);
    kr_obj_t item;
    while (k < plen && (item = kr_iternext(iter)) != KR_OBJ_NULL) {
        p[k++] = kr_obj_get_float(item);
    }
    // Raised to 1 only after the loop above, so that nothing is stored for an empty list, while
    // poly_eval still finds the one coefficient it requires.
    if (plen == 0) {
        plen = 1;
    }
    if (!ndarray_object_is_array_like(o_x)) {
        kr_float_t value = poly_eval(kr_obj_get_float(o_x), p, plen);
        return kr_obj_new_float(value);
    }
    ndarray_obj_t *result;
    if (ndarray_is_ndarray(o_x)) {
        ndarray_obj_t *nd = KR_OBJ_TO_PTR(o_x);
        result = ndarray_new_dense_ndarray(nd->ndim, nd->shape, NDARRAY_FLOAT);
        // The reader is chosen once for the element type, so one loop serves integer and float
        // arrays.
        ndarray_float_reader_t get = ndarray_get_float_function(nd->dtype);
        kr_float_t *out = (kr_float_t *)result->array;
        // The last axis sits in entry 1, so a one-dimensional array is walked as a single row of
        // shape[1] elements. The input is stepped by its strides and may have gaps; the output is
        // written densely in row order.
        size_t rows = nd->ndim == 2 ? nd->shape[0] : 1;
        const uint8_t *row = (const uint8_t *)nd->array;
        for (size_t i = 0; i < rows && nd->len != 0; i++, row += nd->strides[0]) {
            const uint8_t *e = row;
            for (size_t j = 0; j < nd->shape[1]; j++, e += nd->strides[1]) {
                *out++ = poly_eval(get(e), p, plen);
            }
        }
    } else {
        size_t n = poly_length(o_x);
        result = ndarray_new_linear_array(n, NDARRAY_FLOAT);
        kr_float_t *out = (kr_float_t *)result->array;
        // iter_buf can be used again because the pass over the coefficients is finished.
        iter = kr_getiter(o_x, &iter_buf);
        for (size_t i = 0; i < n && (item = kr_iternext(iter)) != KR_OBJ_NULL; i++) {
            out[i] = poly_eval(kr_obj_get_float(item), p, plen);
        }
    }
    if (p != &zero) {
        m_free(p);
    }
    return KR_OBJ_FROM_PTR(result);
}
KR_DEFINE_CONST_FUN_OBJ_2(poly_polyval_obj, poly_polyval);
