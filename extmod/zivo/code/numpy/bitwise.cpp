// The bit functions of zivo.numpy: bitwise_and, bitwise_or, bitwise_xor,
// left_shift and right_shift over broadcast integer operands, through one
// dispatcher and one loop per operation and pair of element types.
#include "extmod/zivo/code/numpy/bitwise.h"

#include "extmod/zivo/code/ndarray.h"
#include "extmod/zivo/code/ndarray_operators.h"
#include "extmod/zivo/code/numpy/elementwise.h"
#include "py/runtime.h"

enum : uint8_t {
    BITWISE_AND = 0,
    BITWISE_OR = 1,
    BITWISE_XOR = 2,
    BITWISE_LEFT_SHIFT = 3,
    BITWISE_RIGHT_SHIFT = 4,
};

// Result letter of every bit function by (left, right) stored letter in the
// order 'B', 'b', 'H', 'h' of zivo_dtype_order; symmetric, never a float.
constexpr uint8_t bitwise_result[4][4] = {
    {'B', 'h', 'H', 'h'},
    {'h', 'b', 'H', 'h'},
    {'H', 'H', 'H', 'h'},
    {'h', 'h', 'h', 'h'},
};

// The operation on two elements widened to 32 bits (sign-extended for the
// signed types); the caller keeps the low 8 or 16 bits. Shift counts outside
// 0..31 shift everything out: 0, or -1 for a negative value shifted right.
template <uint8_t OP>
static inline int32_t bitwise_apply(int32_t v, int32_t c) {
    if constexpr (OP == BITWISE_AND) {
        return v & c;
    } else if constexpr (OP == BITWISE_OR) {
        return v | c;
    } else if constexpr (OP == BITWISE_XOR) {
        return v ^ c;
    } else if constexpr (OP == BITWISE_LEFT_SHIFT) {
        return c < 0 || c > 31 ? 0 : (int32_t)((uint32_t)v << c);
    } else {
        return c < 0 || c > 31 ? (v < 0 ? -1 : 0) : v >> c;
    }
}

template <uint8_t OP, typename L, typename R>
static ndarray_obj_t *bitwise_loop(const ndarray_obj_t *lhs, const ndarray_obj_t *rhs, uint8_t ndim,
                                   const size_t *shape, const int32_t *lstrides, const int32_t *rstrides) {
    constexpr uint8_t letter =
        bitwise_result[zivo_dtype_index(zivo_letter_of<L>())][zivo_dtype_index(zivo_letter_of<R>())];
    using O = zivo_type_of<letter>;
    ndarray_obj_t *results = ndarray_new_dense_ndarray(ndim, shape, letter);
    uint8_t *out = (uint8_t *)results->array;
    zivo_walk_pair(lhs, rhs, shape, lstrides, rstrides, [&](const uint8_t *l, const uint8_t *r) {
        zivo_store<O>(out, (O)bitwise_apply<OP>(zivo_load<L>(l), zivo_load<R>(r)));
        out += sizeof(O);
    });
    return results;
}

template <uint8_t OP>
static ndarray_obj_t *bitwise_run(const ndarray_obj_t *lhs, const ndarray_obj_t *rhs, uint8_t ndim,
                                  const size_t *shape, const int32_t *lstrides, const int32_t *rstrides) {
    ndarray_obj_t *results = nullptr;
    zivo_with_type(lhs->dtype, [&](auto l) {
        zivo_with_type(rhs->dtype, [&](auto r) {
            using L = decltype(l);
            using R = decltype(r);
            if constexpr (!std::is_same_v<L, float> && !std::is_same_v<R, float>) {
                results = bitwise_loop<OP, L, R>(lhs, rhs, ndim, shape, lstrides, rstrides);
            }
        });
    });
    return results;
}

// Converts both operands, refuses floats, broadcasts and runs the loop of [optype].
static kr_obj_t bitwise_binary_operators(kr_obj_t x1, kr_obj_t x2, uint8_t optype) {
    const ndarray_obj_t *lhs = ndarray_from_kr_obj(x1, 0);
    const ndarray_obj_t *rhs = ndarray_from_kr_obj(x2, 0);
    if (lhs->dtype == NDARRAY_FLOAT || rhs->dtype == NDARRAY_FLOAT) {
        kr_raise_ValueError(KR_ERROR_TEXT("not supported for input types"));
    }
    uint8_t ndim = 0;
    size_t shape[ZIVO_MAX_DIMS] = {0, 0};
    int32_t lstrides[ZIVO_MAX_DIMS] = {0, 0}, rstrides[ZIVO_MAX_DIMS] = {0, 0};
    if (!ndarray_can_broadcast(lhs, rhs, &ndim, shape, lstrides, rstrides)) {
        kr_raise_ValueError(KR_ERROR_TEXT("operands could not be broadcast together"));
    }
    if (lhs->len == 0 || rhs->len == 0) {
        // An operand without elements contributes none: an empty result.
        uint8_t letter = bitwise_result[zivo_dtype_index(lhs->dtype)][zivo_dtype_index(rhs->dtype)];
        return KR_OBJ_FROM_PTR(ndarray_new_linear_array(0, letter));
    }
    using loop_t = ndarray_obj_t *(*)(const ndarray_obj_t *, const ndarray_obj_t *, uint8_t, const size_t *,
                                      const int32_t *, const int32_t *);
    static constexpr loop_t loops[] = {bitwise_run<BITWISE_AND>, bitwise_run<BITWISE_OR>, bitwise_run<BITWISE_XOR>,
                                       bitwise_run<BITWISE_LEFT_SHIFT>, bitwise_run<BITWISE_RIGHT_SHIFT>};
    return KR_OBJ_FROM_PTR(loops[optype](lhs, rhs, ndim, shape, lstrides, rstrides));
}

static kr_obj_t bitwise_bitwise_and(kr_obj_t x1, kr_obj_t x2) { return bitwise_binary_operators(x1, x2, BITWISE_AND); }
KR_DEFINE_CONST_FUN_OBJ_2(bitwise_bitwise_and_obj, bitwise_bitwise_and);

static kr_obj_t bitwise_bitwise_or(kr_obj_t x1, kr_obj_t x2) { return bitwise_binary_operators(x1, x2, BITWISE_OR); }
KR_DEFINE_CONST_FUN_OBJ_2(bitwise_bitwise_or_obj, bitwise_bitwise_or);

static kr_obj_t bitwise_bitwise_xor(kr_obj_t x1, kr_obj_t x2) { return bitwise_binary_operators(x1, x2, BITWISE_XOR); }
KR_DEFINE_CONST_FUN_OBJ_2(bitwise_bitwise_xor_obj, bitwise_bitwise_xor);

static kr_obj_t bitwise_left_shift(kr_obj_t x1, kr_obj_t x2) {
    return bitwise_binary_operators(x1, x2, BITWISE_LEFT_SHIFT);
}
KR_DEFINE_CONST_FUN_OBJ_2(left_shift_obj, bitwise_left_shift);

static kr_obj_t bitwise_right_shift(kr_obj_t x1, kr_obj_t x2) {
    return bitwise_binary_operators(x1, x2, BITWISE_RIGHT_SHIFT);
}
KR_DEFINE_CONST_FUN_OBJ_2(right_shift_obj, bitwise_right_shift);
