// The row-major walk over one array through its own strides, shared by the
// copying, converting, swapping, flattening and mask routines of the library.
#pragma once

#include "extmod/zivo/code/ndarray.h"

// Calls f(address) for every element of [nd] in row-major order: rows 0 to
// shape[0]-1 of a two-dimensional array (one row otherwise), columns 0 to
// shape[1]-1 within each. An array with no elements is not visited.
template <typename F>
inline void ndarray_walk(const ndarray_obj_t *nd, F &&f) {
    if (nd->len == 0) {
        return;
    }
    const uint8_t *row = (const uint8_t *)nd->array;
    size_t rows = nd->ndim == 2 ? nd->shape[0] : 1;
    for (size_t i = 0; i < rows; i++) {
        const uint8_t *p = row;
        for (size_t j = 0; j < nd->shape[1]; j++) {
            f(p);
            p += nd->strides[1];
        }
        row += nd->strides[0];
    }
}
