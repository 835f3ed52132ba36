// Operands as arrays (value-based promotion of numbers), broadcasting, and the
// binary and unary operator slots of the array type, which check shapes,
// answer empty operands and hand everything else to one loop of
// ndarray_operators.
#include <cstring>

#include "extmod/zivo/code/ndarray.h"
#include "extmod/zivo/code/ndarray_operators.h"
#include "py/binary.h"
#include "py/objint.h"
#include "py/runtime.h"

// --- promotion ----------------------------------------------------------------------------------

// The dtype of a one-element array holding the integer [v], chosen by its
// value and, for non-negative values, the partner dtype.
static uint8_t dtype_of_int(kr_int_t v, uint8_t other_type) {
    // Outside the combined range of the signed and unsigned 16-bit types no integer dtype is left,
    // so the number becomes a float.
    if (v < -32768 || v > 65535) {
        return NDARRAY_FLOAT;
    }
    // Negative values need a signed type whatever the partner is: -128 gives int8, -129 gives
    // int16.
    if (v < 0) {
        return v >= -128 ? NDARRAY_INT8 : NDARRAY_INT16;
    }
    // Staying signed beside a signed partner avoids needless widening: 100 beside int8 stays int8,
    // while 200 gives int16. Beside any other partner, or with [other_type] 0, 200 is uint8 and
    // 300 is uint16.
    if (other_type == NDARRAY_INT8 || other_type == NDARRAY_INT16) {
        return v <= 127 ? NDARRAY_INT8 : NDARRAY_INT16;
    }
    return v <= 255 ? NDARRAY_UINT8 : NDARRAY_UINT16;
}

// [other_type] influences non-negative integers alone; 0 means that no partner is known yet.
// Numbers and Booleans become fresh one-element arrays, which broadcasting then stretches over the
// other operand.
ndarray_obj_t *ndarray_from_kr_obj(kr_obj_t obj, uint8_t other_type) {
    if (kr_obj_is_small_int(obj) || kr_obj_is_exact_type(obj, &kr_type_int)) {
        kr_int_t v = kr_obj_get_int(obj);
        uint8_t dtype = dtype_of_int(v, other_type);
        ndarray_obj_t *nd = ndarray_new_linear_array(1, dtype);
        if (dtype == NDARRAY_FLOAT) {
            *(kr_float_t *)nd->array = (kr_float_t)v;
        } else {
            // Checks the range: a value from 32768 beside a signed partner does not fit 'h'.
            kr_binary_set_val_array((char)dtype, nd->array, 0, obj);
        }
        return nd;
    }
    if (kr_obj_is_float(obj)) {
        ndarray_obj_t *nd = ndarray_new_linear_array(1, NDARRAY_FLOAT);
        *(kr_float_t *)nd->array = kr_obj_get_float(obj);
        return nd;
    }
    if (obj == kr_const_true || obj == kr_const_false) {
        ndarray_obj_t *nd = ndarray_new_linear_array(1, NDARRAY_BOOL);
        *(uint8_t *)nd->array = obj == kr_const_true;
        return nd;
    }
    if (ndarray_is_ndarray(obj)) {
        // The array itself is returned, not a copy. The in-place operators depend on this, since
        // they write into the record they get from here.
        return KR_OBJ_TO_PTR(obj);
    }
    // Other objects are read as iterables of floats, so a list of integers beside an integer array
    // makes `+` compute in floats.
    return ndarray_from_iterable(obj, NDARRAY_FLOAT);
}

// --- broadcasting -----------------------------------------------------------------------------------

bool ndarray_can_broadcast(const ndarray_obj_t *lhs, const ndarray_obj_t *rhs, uint8_t *ndim, size_t *shape,
                           int32_t *lstrides, int32_t *rstrides) {
    lstrides[1] = lhs->strides[1];
    rstrides[1] = rhs->strides[1];
    // Adds to *ndim without resetting it, so the caller must pass 0. For shapes {2, 3} and {0, 3},
    // the last axis gives 3 and the first gives 2 with a right stride of 0: the one row is reused
    // for both rows, and *ndim ends at 2.
    for (int k = ZIVO_MAX_DIMS - 1; k >= 0; k--) {
        size_t a = lhs->shape[k];
        size_t b = rhs->shape[k];
        // Extents may differ if one of them is 1 or 0. A 0 can be an unused axis or an empty one,
        // so empty operands pass here and the caller has to test for them before running a loop.
        if (a != b && a > 1 && b > 1) {
            return false;
        }
        shape[k] = a > b ? a : b;
        if (shape[k] != 0) {
            (*ndim)++;
        }
        // An extent of 1 or 0 gets stride 0, so the loop rereads the same element along that axis
        // instead of stepping out of the operand.
        lstrides[k] = a > 1 ? lhs->strides[k] : 0;
        rstrides[k] = b > 1 ? rhs->strides[k] : 0;
    }
    return true;
}

// Stricter than the ordinary rule, because the left array cannot grow: its extents are the
// result's. A left shape {0, 1} with a right {0, 3} is refused here, although the plain operator
// would give three elements.
bool ndarray_can_broadcast_inplace(const ndarray_obj_t *lhs, const ndarray_obj_t *rhs, int32_t *rstrides) {
    rstrides[1] = rhs->strides[1];
    for (int k = ZIVO_MAX_DIMS - 1; k >= 0; k--) {
        size_t a = lhs->shape[k];
        size_t b = rhs->shape[k];
        if (a != b && b > 1) {
            return false;
        }
        rstrides[k] = b > 1 ? rhs->strides[k] : 0;
    }
    return true;
}

// --- the binary slot -------------------------------------------------------------------------------------

static kr_obj_t empty_answer(uint8_t dtype) { return KR_OBJ_FROM_PTR(ndarray_new_linear_array(0, dtype)); }

// The answer of [op] when one operand has no elements: no loop runs.
static kr_obj_t binary_op_empty(kr_binary_op_t op, const ndarray_obj_t *lhs, const ndarray_obj_t *rhs) {
    // Whatever the operands' shapes, the arrays made here are one-dimensional with length 0.
    switch (op) {
        case KR_BINARY_OP_LESS:
        case KR_BINARY_OP_MORE:
        case KR_BINARY_OP_EQUAL:
        case KR_BINARY_OP_LESS_EQUAL:
        case KR_BINARY_OP_MORE_EQUAL:
        case KR_BINARY_OP_NOT_EQUAL: return empty_answer(NDARRAY_BOOL);
        // The in-place forms also answer with a new empty array; the left operand is neither
        // changed nor returned.
        case KR_BINARY_OP_INPLACE_ADD:
        case KR_BINARY_OP_INPLACE_SUBTRACT:
        case KR_BINARY_OP_INPLACE_MULTIPLY:
        case KR_BINARY_OP_ADD:
        case KR_BINARY_OP_SUBTRACT:
        case KR_BINARY_OP_MULTIPLY: return empty_answer(zivo_empty_answer_dtype(lhs->dtype, rhs->dtype));
        case KR_BINARY_OP_INPLACE_TRUE_DIVIDE:
        case KR_BINARY_OP_INPLACE_POWER:
        case KR_BINARY_OP_TRUE_DIVIDE:
        case KR_BINARY_OP_POWER: return empty_answer(NDARRAY_FLOAT);
        default: return kr_const_none;
    }
}

static bool is_inplace_code(kr_binary_op_t op) {
    // These five have an in-place loop and need the stricter broadcast rule. Any other in-place
    // code is broadcast like a plain operator and, with non-empty operands, ends in the default
    // case of the slot's switch.
    return op == KR_BINARY_OP_INPLACE_ADD || op == KR_BINARY_OP_INPLACE_SUBTRACT ||
           op == KR_BINARY_OP_INPLACE_MULTIPLY || op == KR_BINARY_OP_INPLACE_TRUE_DIVIDE ||
           op == KR_BINARY_OP_INPLACE_POWER;
}

kr_obj_t ndarray_binary_op(kr_binary_op_t op, kr_obj_t lobj, kr_obj_t robj) {
    // The reflected forms of the five operators that take a number on the
    // left: the program's left operand (robj here) becomes lhs.
    bool reflected = op == KR_BINARY_OP_REVERSE_ADD || op == KR_BINARY_OP_REVERSE_SUBTRACT ||
                     op == KR_BINARY_OP_REVERSE_MULTIPLY || op == KR_BINARY_OP_REVERSE_TRUE_DIVIDE ||
                     op == KR_BINARY_OP_REVERSE_POWER;
    ndarray_obj_t *lhs;
    ndarray_obj_t *rhs;
    if (reflected) {
        // The left operand is converted first, without a partner, and the right one then sees its
        // dtype. So with an int8 array a, `a - 5` turns 5 into int8 and gives int8, but `5 - a`
        // turns 5 into uint8 and the subtraction table gives int16.
        lhs = ndarray_from_kr_obj(robj, 0);
        rhs = ndarray_from_kr_obj(lobj, lhs->dtype);
        // Relies on the reflected codes standing in the same order as the plain ones, so that one
        // constant distance maps each to its partner. From here on the switch sees plain codes.
        op = (kr_binary_op_t)(op - (KR_BINARY_OP_REVERSE_OR - KR_BINARY_OP_OR));
    } else {
        lhs = ndarray_from_kr_obj(lobj, 0);
        rhs = ndarray_from_kr_obj(robj, lhs->dtype);
    }
    // The broadcast functions fill these in. For an in-place code [ndim], [shape] and [lstrides]
    // stay 0, which is why the in-place loops receive just [rstrides] and walk the left array's
    // own shape.
    uint8_t ndim = 0;
    size_t shape[ZIVO_MAX_DIMS] = {0, 0};
    int32_t lstrides[ZIVO_MAX_DIMS] = {0, 0};
    int32_t rstrides[ZIVO_MAX_DIMS] = {0, 0};
    bool inplace = is_inplace_code(op);
    bool fits = inplace ? ndarray_can_broadcast_inplace(lhs, rhs, rstrides)
                        : ndarray_can_broadcast(lhs, rhs, &ndim, shape, lstrides, rstrides);
    if (!fits) {
        kr_raise_ValueError(KR_ERROR_TEXT("operands could not be broadcast together"));
    }
    // Comes after the shape check, so mismatched operands raise even if one is empty, and before
    // the switch, because the loops need at least one element on each side.
    if (lhs->len == 0 || rhs->len == 0) {
        return binary_op_empty(op, lhs, rhs);
    }
    switch (op) {
        // a < b is b > a, a <= b is b >= a.
        case KR_BINARY_OP_LESS:
            // The strides must change places along with the operands; otherwise each array would
            // be walked with the other's steps. The broadcast shape is symmetric and stays as it
            // is.
            return ndarray_binary_more(rhs, lhs, ndim, shape, rstrides, lstrides, KR_BINARY_OP_MORE);
        case KR_BINARY_OP_LESS_EQUAL:
            return ndarray_binary_more(rhs, lhs, ndim, shape, rstrides, lstrides, KR_BINARY_OP_MORE_EQUAL);
        case KR_BINARY_OP_MORE:
        case KR_BINARY_OP_MORE_EQUAL: return ndarray_binary_more(lhs, rhs, ndim, shape, lstrides, rstrides, op);
        case KR_BINARY_OP_EQUAL:
        case KR_BINARY_OP_NOT_EQUAL: return ndarray_binary_equality(lhs, rhs, ndim, shape, lstrides, rstrides, op);
        case KR_BINARY_OP_INPLACE_ADD:
        case KR_BINARY_OP_INPLACE_SUBTRACT:
        case KR_BINARY_OP_INPLACE_MULTIPLY: return ndarray_inplace_ams(lhs, rhs, rstrides, op);
        case KR_BINARY_OP_INPLACE_TRUE_DIVIDE: return ndarray_inplace_divide(lhs, rhs, rstrides);
        case KR_BINARY_OP_INPLACE_POWER: return ndarray_inplace_power(lhs, rhs, rstrides);
        case KR_BINARY_OP_OR:
        case KR_BINARY_OP_XOR:
        case KR_BINARY_OP_AND: return ndarray_binary_logical(lhs, rhs, ndim, shape, lstrides, rstrides, op);
        case KR_BINARY_OP_ADD: return ndarray_binary_add(lhs, rhs, ndim, shape, lstrides, rstrides);
        case KR_BINARY_OP_SUBTRACT: return ndarray_binary_subtract(lhs, rhs, ndim, shape, lstrides, rstrides);
        case KR_BINARY_OP_MULTIPLY: return ndarray_binary_multiply(lhs, rhs, ndim, shape, lstrides, rstrides);
        case KR_BINARY_OP_FLOOR_DIVIDE:
            return ndarray_binary_floor_divide(lhs, rhs, ndim, shape, lstrides, rstrides);
        case KR_BINARY_OP_TRUE_DIVIDE: return ndarray_binary_true_divide(lhs, rhs, ndim, shape, lstrides, rstrides);
        case KR_BINARY_OP_POWER: return ndarray_binary_power(lhs, rhs, ndim, shape, lstrides, rstrides);
        // KR_OBJ_NULL reports an operator that arrays do not support; it is not an exception.
        default: return KR_OBJ_NULL;
    }
}

// --- the unary slot ------------------------------------------------------------------------------------

template <typename T, typename F>
static void map_elements(ndarray_obj_t *nd, F f) {
    // Steps by the element size and ignores the strides, so [nd] must be dense and sizeof(T) must
    // equal its itemsize. Copying through memcpy lets a float's bits be handled as an integer
    // without breaking the aliasing rules.
    T *p = (T *)nd->array;
    for (size_t i = 0; i < nd->len; i++) {
        T v;
        std::memcpy(&v, p + i, sizeof(T));
        v = f(v);
        std::memcpy(p + i, &v, sizeof(T));
    }
}

// Negation in the element's own width (wrapping), the sign bit flipped for floats.
static void negate_elements(ndarray_obj_t *nd) {
    // Chosen by width alone, since two's complement negation yields the same bits for signed and
    // unsigned elements: 5 becomes the byte 251, which int8 reads as -5. An int8 of -128 wraps
    // back to -128.
    switch (nd->itemsize) {
        case 1: map_elements<uint8_t>(nd, [](uint8_t v) { return (uint8_t)(0u - v); }); break;
        case 2: map_elements<uint16_t>(nd, [](uint16_t v) { return (uint16_t)(0u - v); }); break;
        // Four-byte elements are floats. Flipping the bit turns 0.0 into -0.0, which subtracting
        // from zero would not do.
        default: map_elements<uint32_t>(nd, [](uint32_t v) { return v ^ 0x80000000u; }); break;
    }
}

// Negates the negative elements; unsigned arrays stay as they are.
static void abs_elements(ndarray_obj_t *nd) {
    switch (nd->dtype) {
        // Subtracting in unsigned arithmetic avoids signed overflow: -5 is the byte 251, and 0 -
        // 251 leaves 5 in the low byte. -128 has no positive counterpart in int8 and stays -128.
        case NDARRAY_INT8: map_elements<int8_t>(nd, [](int8_t v) { return (int8_t)(v < 0 ? 0u - (uint8_t)v : v); }); break;
        case NDARRAY_INT16:
            map_elements<int16_t>(nd, [](int16_t v) { return (int16_t)(v < 0 ? 0u - (uint16_t)v : v); });
            break;
        case NDARRAY_FLOAT:
            // -0.0 and NaN are not below zero, so both come through unchanged.
            map_elements<kr_float_t>(nd, [](kr_float_t v) { return v < 0 ? -v : v; });
            break;
        default: break;
    }
}

kr_obj_t ndarray_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    ndarray_obj_t *self = KR_OBJ_TO_PTR(self_in);
    switch (op) {
        case KR_UNARY_OP_LEN:
            // The length is the extent of the first used axis: 2 for shape (2, 3), 5 for (5,). The
            // test for no axes is needed because the index would otherwise be 2, past the end of
            // [shape].
            return kr_obj_new_int(self->ndim == 0 ? 0 : (kr_int_t)self->shape[ZIVO_MAX_DIMS - self->ndim]);
        case KR_UNARY_OP_POSITIVE: return KR_OBJ_FROM_PTR(ndarray_copy_view(self));
        case KR_UNARY_OP_NEGATIVE: {
            ndarray_obj_t *nd = ndarray_copy_view(self);
            // Works in place on the array from ndarray_copy_view, which must therefore be dense
            // and own its elements; with shared memory `-a` would change a.
            negate_elements(nd);
            return KR_OBJ_FROM_PTR(nd);
        }
        case KR_UNARY_OP_INVERT: {
            if (self->dtype == NDARRAY_FLOAT) {
                kr_raise_ValueError(KR_ERROR_TEXT("operation is not supported for given type"));
            }
            ndarray_obj_t *nd = ndarray_copy_view(self);
            uint8_t *p = (uint8_t *)nd->array;
            for (size_t i = 0; i < nd->len * nd->itemsize; i++) {
                // Boolean elements are toggled between 0 and 1, because ~1 would give 254. For
                // integers, inverting byte by byte is enough even for two-byte elements, as no bit
                // depends on its neighbours.
                p[i] = nd->boolean ? p[i] == 0 : (uint8_t)~p[i];
            }
            return KR_OBJ_FROM_PTR(nd);
        }
        case KR_UNARY_OP_ABS: {
            ndarray_obj_t *nd = ndarray_copy_view(self);
            abs_elements(nd);
            return KR_OBJ_FROM_PTR(nd);
        }
        default: return KR_OBJ_NULL;
    }
}
