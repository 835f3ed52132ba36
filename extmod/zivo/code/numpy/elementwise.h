// Shared by the element-wise functions of zivo.numpy (comparison, clipping,
// bit operations): the element type of each stored letter, a dispatch from a
// letter to its type, and the row-major walk of two broadcast operands.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "extmod/zivo/code/ndarray.h"

// Calls f(T{}) with the element type of the stored letter [dtype]: uint8_t
// 'B', int8_t 'b', uint16_t 'H', int16_t 'h', float 'f'.
template <typename F>
inline void zivo_with_type(uint8_t dtype, F &&f) {
    switch (dtype) {
        case NDARRAY_UINT8:
            f(uint8_t{});
            break;
        case NDARRAY_INT8:
            f(int8_t{});
            break;
        case NDARRAY_UINT16:
            f(uint16_t{});
            break;
        case NDARRAY_INT16:
            f(int16_t{});
            break;
        default:
            f(float{});
            break;
    }
}

// The stored letter of an element type.
template <typename T>
constexpr uint8_t zivo_letter_of() {
    if constexpr (std::is_same_v<T, uint8_t>) {
        return NDARRAY_UINT8;
    } else if constexpr (std::is_same_v<T, int8_t>) {
        return NDARRAY_INT8;
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return NDARRAY_UINT16;
    } else if constexpr (std::is_same_v<T, int16_t>) {
        return NDARRAY_INT16;
    } else {
        return NDARRAY_FLOAT;
    }
}

// Element type of a letter known at compile time.
template <uint8_t L>
using zivo_type_of = std::conditional_t<
    L == NDARRAY_UINT8, uint8_t,
    std::conditional_t<L == NDARRAY_INT8, int8_t,
                       std::conditional_t<L == NDARRAY_UINT16, uint16_t,
                                          std::conditional_t<L == NDARRAY_INT16, int16_t, float>>>>;


// Walks a broadcast result of [shape] (from ndarray_can_broadcast) in
// row-major order, a one-dimensional result being one row, and calls
// f(left element address, right element address) once per result element.
template <typename F>
inline void zivo_walk_pair(const ndarray_obj_t *lhs, const ndarray_obj_t *rhs, const size_t *shape,
                           const int32_t *lstrides, const int32_t *rstrides, F &&f) {
    const uint8_t *lrow = (const uint8_t *)lhs->array;
    const uint8_t *rrow = (const uint8_t *)rhs->array;
    size_t rows = shape[0] == 0 ? 1 : shape[0];
    for (size_t i = 0; i < rows; i++) {
        const uint8_t *l = lrow, *r = rrow;
        for (size_t j = 0; j < shape[1]; j++) {
            f(l, r);
            l += lstrides[1];
            r += rstrides[1];
        }
        lrow += lstrides[0];
        rrow += rstrides[0];
    }
}
