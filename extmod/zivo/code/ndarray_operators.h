// Element-wise loops of the binary operators: arithmetic, comparison, true
// division and power, floor division, bitwise, and the in-place forms; and the
// result-type tables that choose their element types.
// Every loop walks the broadcast shape that ndarray_can_broadcast computed.
#pragma once

#include "extmod/zivo/code/ndarray.h"

// --- result-type tables ---------------------------------------------------------------------------
// Rows: the left operand's stored letter, columns: the right one's, both in
// the order of zivo_dtype_order; a Boolean array counts as 'B'. 0 marks a pair
// the operator refuses.
constexpr int ZIVO_NUM_DTYPES = 5;
constexpr uint8_t zivo_dtype_order[ZIVO_NUM_DTYPES] = {'B', 'b', 'H', 'h', 'f'};

// Position of a stored letter in zivo_dtype_order; -1 for any other letter.
constexpr int zivo_dtype_index(uint8_t dtype) {
    for (int i = 0; i < ZIVO_NUM_DTYPES; i++) {
        if (zivo_dtype_order[i] == dtype) {
            return i;
        }
    }
    return -1;
}

typedef uint8_t zivo_result_table_t[ZIVO_NUM_DTYPES][ZIVO_NUM_DTYPES];

// `+` and `*`.
constexpr zivo_result_table_t zivo_add_multiply_result = {
    {'B', 'h', 'H', 'h', 'f'},
    {'h', 'b', 'h', 'h', 'f'},
    {'H', 'h', 'H', 'f', 'f'},
    {'h', 'h', 'f', 'h', 'f'},
    {'f', 'f', 'f', 'f', 'f'},
};
// `-`: as above except 'H' - 'b', which stays unsigned.
constexpr zivo_result_table_t zivo_subtract_result = {
    {'B', 'h', 'H', 'h', 'f'},
    {'h', 'b', 'h', 'h', 'f'},
    {'H', 'H', 'H', 'f', 'f'},
    {'h', 'h', 'f', 'h', 'f'},
    {'f', 'f', 'f', 'f', 'f'},
};
// `//`: 'b' with 'H' gives 'H' in either order.
constexpr zivo_result_table_t zivo_floor_divide_result = {
    {'B', 'h', 'H', 'h', 'f'},
    {'h', 'b', 'H', 'h', 'f'},
    {'H', 'H', 'H', 'f', 'f'},
    {'h', 'h', 'f', 'h', 'f'},
    {'f', 'f', 'f', 'f', 'f'},
};
// `|`, `^`, `&`: floats and the pair 'h'/'H' are refused.
constexpr zivo_result_table_t zivo_logical_result = {
    {'B', 'h', 'H', 'h', 0},
    {'h', 'b', 'h', 'h', 0},
    {'H', 'h', 'H', 0, 0},
    {'h', 'h', 0, 'h', 0},
    {0, 0, 0, 0, 0},
};
// `/` and `**` always give floats; comparisons always give Boolean bytes.
constexpr zivo_result_table_t zivo_float_result = {
    {'f', 'f', 'f', 'f', 'f'}, {'f', 'f', 'f', 'f', 'f'}, {'f', 'f', 'f', 'f', 'f'},
    {'f', 'f', 'f', 'f', 'f'}, {'f', 'f', 'f', 'f', 'f'},
};
constexpr zivo_result_table_t zivo_comparison_result = {
    {'B', 'B', 'B', 'B', 'B'}, {'B', 'B', 'B', 'B', 'B'}, {'B', 'B', 'B', 'B', 'B'},
    {'B', 'B', 'B', 'B', 'B'}, {'B', 'B', 'B', 'B', 'B'},
};

// Dtype of the empty answer to `+`, `-`, `*` and their in-place forms (the
// operator slot builds it without a loop); differs from the loops' tables.
uint8_t zivo_empty_answer_dtype(uint8_t ldtype, uint8_t rdtype);

// --- loops over a broadcast shape -------------------------------------------------------------------
// [lhs] and [rhs] hold at least one element; [ndim], [shape], [lstrides] and
// [rstrides] are what ndarray_can_broadcast gave for them in this order. Each
// returns a new dense array, or KR_OBJ_NULL for a letter outside the five.
kr_obj_t ndarray_binary_add(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape, int32_t *lstrides,
                            int32_t *rstrides);
kr_obj_t ndarray_binary_subtract(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape,
                                 int32_t *lstrides, int32_t *rstrides);
kr_obj_t ndarray_binary_multiply(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape,
                                 int32_t *lstrides, int32_t *rstrides);
kr_obj_t ndarray_binary_true_divide(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape,
                                    int32_t *lstrides, int32_t *rstrides);
kr_obj_t ndarray_binary_power(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape,
                              int32_t *lstrides, int32_t *rstrides);
// Integer pairs raise ZeroDivisionError "division by zero" when any divisor
// element is 0, before the result is made; float pairs give IEEE values.
kr_obj_t ndarray_binary_floor_divide(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape,
                                     int32_t *lstrides, int32_t *rstrides);
// Boolean arrays: [op] KR_BINARY_OP_EQUAL / NOT_EQUAL, and MORE / MORE_EQUAL;
// any other code gives an all-False array.
kr_obj_t ndarray_binary_equality(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape,
                                 int32_t *lstrides, int32_t *rstrides, kr_binary_op_t op);
kr_obj_t ndarray_binary_more(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape, int32_t *lstrides,
                             int32_t *rstrides, kr_binary_op_t op);
// [op] KR_BINARY_OP_OR / XOR / AND. TypeError "operation not supported for the
// input types" for a float operand, "dtype of int32 is not supported" for 'h' with 'H'.
kr_obj_t ndarray_binary_logical(ndarray_obj_t *lhs, ndarray_obj_t *rhs, uint8_t ndim, size_t *shape,
                                int32_t *lstrides, int32_t *rstrides, kr_binary_op_t op);

// --- in-place loops ---------------------------------------------------------------------------------
// Write into [lhs] over its own shape and strides, reading [rhs] through
// [rstrides] (from ndarray_can_broadcast_inplace) element by element, and
// return lhs. TypeError "cannot cast output with casting rule" for an integer
// lhs with a float rhs; divide and power: TypeError "results cannot be cast to
// specified type" for any integer lhs. Nothing is written when they raise.
kr_obj_t ndarray_inplace_ams(ndarray_obj_t *lhs, ndarray_obj_t *rhs, int32_t *rstrides, uint8_t optype);
kr_obj_t ndarray_inplace_divide(ndarray_obj_t *lhs, ndarray_obj_t *rhs, int32_t *rstrides);
kr_obj_t ndarray_inplace_power(ndarray_obj_t *lhs, ndarray_obj_t *rhs, int32_t *rstrides);
