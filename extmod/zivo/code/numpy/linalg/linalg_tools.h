// Dense single-precision matrix routines shared by the linear-algebra
// functions: the working copy of an array, Gauss-Jordan inversion (also used
// by polyfit) and the Jacobi rotations behind eig. They know no Python objects.
#pragma once

#include <cstddef>

#include "extmod/zivo/code/ndarray.h"
#include "py/objexcept.h"

// The float nearest to 1.2e-7: below it a pivot, a diagonal element or a
// rotation's element counts as zero; above it two mirror elements differ.
constexpr kr_float_t LINALG_EPSILON = 1.2e-7f;

// Copies the two-dimensional [nd] (any dtype, any strides) row by row into
// the dense row-major float buffer [dest] of shape[0] * shape[1] values.
void linalg_copy_to_float(const ndarray_obj_t *nd, kr_float_t *dest);

// The first row r >= [m] of the [N]-column [data] whose element in column m
// is not below LINALG_EPSILON in magnitude (a NaN counts as usable), N when
// there is none; row m itself is taken when its pivot is usable.
size_t linalg_pivot_row(const kr_float_t *data, size_t N, size_t m);
// Exchanges rows [a] and [b] of the [N]-column row-major [data].
void linalg_swap_rows(kr_float_t *data, size_t N, size_t a, size_t b);
// ValueError "input matrix is asymmetric" at the first pair of mirror
// elements of the [N] x [N] [data] that differ by more than LINALG_EPSILON.
void linalg_check_symmetric(const kr_float_t *data, size_t N);

// Stores the float values of the items of [iterable] at dest[0], dest[1],
// ... and returns their number; an item past [n] is not stored and raises
// ValueError [too_many], so a sequence that grows while it is read (an
// item's conversion may run Python code) never writes past the buffer.
size_t linalg_fill_floats(kr_float_t *dest, size_t n, kr_obj_t iterable, kr_rom_error_text_t too_many);

// Inverts the dense row-major [N] x [N] matrix [data] in place by Gauss-Jordan
// elimination with a row exchange only where a pivot is below LINALG_EPSILON.
// True on success; false when singular ([data] then holds the partly reduced
// matrix). Takes and frees one N*N scratch block; raises only MemoryError.
bool linalg_invert_matrix(kr_float_t *data, size_t N);

// Diagonalises the symmetric [S] x [S] matrix [array] in place by classical
// Jacobi rotations; [eigvectors] (all zero on entry) receives the product of
// the rotations, eigenvector j in column j. Returns the rotation budget left
// (20*S*S turns at most), 0 when it ran out before no element above the
// diagonal exceeded LINALG_EPSILON.
size_t linalg_jacobi_rotations(kr_float_t *array, kr_float_t *eigvectors, size_t S);
