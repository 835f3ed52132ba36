// Dense single-precision matrix routines of the linear-algebra functions:
// working copies, Gauss-Jordan inversion and Jacobi rotations. Every
// operation is rounded to single precision in the order written.
#include "extmod/zivo/code/numpy/linalg/linalg_tools.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "py/misc.h"
#include "py/runtime.h"

void linalg_copy_to_float(const ndarray_obj_t *nd, kr_float_t *dest) {
    ndarray_float_reader_t get = ndarray_get_float_function(nd->dtype);
    const uint8_t *row = (const uint8_t *)nd->array;
    for (size_t i = 0; i < nd->shape[0]; i++, row += nd->strides[0]) {
        const uint8_t *p = row;
        for (size_t j = 0; j < nd->shape[1]; j++, p += nd->strides[1]) {
            *dest++ = get(p);
        }
    }
}

size_t linalg_fill_floats(kr_float_t *dest, size_t n, kr_obj_t iterable, kr_rom_error_text_t too_many) {
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iter = kr_getiter(iterable, &iter_buf);
    kr_obj_t item;
    size_t k = 0;
    while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
        if (k == n) {
            kr_raise_ValueError(too_many);
        }
        dest[k++] = kr_obj_get_float(item);
    }
    return k;
}

void linalg_swap_rows(kr_float_t *data, size_t N, size_t a, size_t b) {
    for (size_t k = 0; k < N; k++) {
        std::swap(data[a * N + k], data[b * N + k]);
    }
}

size_t linalg_pivot_row(const kr_float_t *data, size_t N, size_t m) {
    size_t r = m;
    while (r < N && std::fabs(data[r * N + m]) < LINALG_EPSILON) {
        r++;
    }
    return r;
}

void linalg_check_symmetric(const kr_float_t *data, size_t N) {
    for (size_t m = 0; m < N; m++) {
        for (size_t n = m + 1; n < N; n++) {
            if (std::fabs(data[m * N + n] - data[n * N + m]) > LINALG_EPSILON) {
                kr_raise_ValueError(KR_ERROR_TEXT("input matrix is asymmetric"));
            }
        }
    }
}

bool linalg_invert_matrix(kr_float_t *data, size_t N) {
    if (N == 0) {
        return true;
    }
    kr_float_t *unit = m_new0(kr_float_t, N * N);
    for (size_t i = 0; i < N; i++) {
        unit[i * N + i] = 1.0f;
    }
    for (size_t m = 0; m < N; m++) {
        // A pivot below the tolerance is replaced by the first usable row
        // below it; a usable pivot is kept even if a larger one lies below.
        size_t r = linalg_pivot_row(data, N, m);
        if (r == N) {
            m_free(unit);
            return false;
        }
        if (r != m) {
            linalg_swap_rows(data, N, m, r);
            linalg_swap_rows(unit, N, m, r);
        }
        for (size_t n = 0; n < N; n++) {
            if (n == m) {
                continue;
            }
            kr_float_t f = data[n * N + m] / data[m * N + m];
            for (size_t k = 0; k < N; k++) {
                data[n * N + k] = data[n * N + k] - f * data[m * N + k];
                unit[n * N + k] = unit[n * N + k] - f * unit[m * N + k];
            }
        }
    }
    for (size_t m = 0; m < N; m++) {
        kr_float_t d = data[m * N + m];
        for (size_t k = 0; k < N; k++) {
            unit[m * N + k] = unit[m * N + k] / d;
        }
    }
    std::memcpy(data, unit, N * N * sizeof(kr_float_t));
    m_free(unit);
    return true;
}

// --- Jacobi rotations ------------------------------------------------------------------------------

size_t linalg_jacobi_rotations(kr_float_t *array, kr_float_t *eigvectors, size_t S) {
    for (size_t m = 0; m < S; m++) {
        eigvectors[m * S + m] = 1.0f;
    }
    // For S = 0 the count wraps below zero: the first search finds nothing and
    // the non-zero remainder reports success.
    size_t iterations = 20 * S * S;
    for (;;) {
        iterations--;
        // The largest element above the diagonal, first in row-major order on
        // ties; one not above the tolerance (or NaN) is never a pivot.
        size_t M = 0, N = 0;
        kr_float_t largest = 0.0f;
        for (size_t m = 0; m + 1 < S; m++) {
            for (size_t n = m + 1; n < S; n++) {
                kr_float_t w = std::fabs(array[m * S + n]);
                if (largest < w && LINALG_EPSILON < w) {
                    M = m;
                    N = n;
                    largest = w;
                }
            }
        }
        if (M + N == 0) {
            return iterations;
        }
        kr_float_t aMN = array[M * S + N];
        kr_float_t theta = (array[N * S + N] - array[M * S + M]) / (aMN + aMN);
        kr_float_t t = theta > 0.0f ? std::sqrt(1.0f + theta * theta) - theta
                                    : -(std::sqrt(1.0f + theta * theta) + theta);
        kr_float_t root = std::sqrt(1.0f + t * t);
        kr_float_t s = t / root;
        kr_float_t c = 1.0f / root;
        kr_float_t tau = (1.0f - c) / s;
        array[M * S + M] = array[M * S + M] - aMN * t;
        array[N * S + N] = aMN * t + array[N * S + N];
        array[N * S + M] = 0.0f;
        array[M * S + N] = 0.0f;
        // Rows M and N are rotated and mirrored into the columns, so the matrix
        // stays exactly symmetric.
        for (size_t k = 0; k < S; k++) {
            if (k == M || k == N) {
                continue;
            }
            kr_float_t aMk = array[M * S + k];
            kr_float_t aNk = array[N * S + k];
            array[M * S + k] = aMk - (tau * aMk + aNk) * s;
            array[N * S + k] = (aMk - tau * aNk) * s + aNk;
            array[k * S + M] = array[M * S + k];
            array[k * S + N] = array[N * S + k];
        }
        for (size_t m = 0; m < S; m++) {
            kr_float_t vm = eigvectors[m * S + M];
            kr_float_t vn = eigvectors[m * S + N];
            eigvectors[m * S + M] = c * vm - s * vn;
            eigvectors[m * S + N] = c * vn + s * vm;
        }
        if (iterations == 0) {
            return 0;
        }
    }
}
