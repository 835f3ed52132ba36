// Axis resolution and the reduction-walk layout, keepdims, and the checks of
// square matrices and `out` arrays used by the array functions.
#include "extmod/zivo/code/ndarray_tools.h"

#include "py/binary.h"
#include "py/runtime.h"

// Turns axis arguments into a layout for walking an array, shapes what a reduction returns, and
// checks arrays passed in by callers. The layout puts the reduced axis in front and remembers its
// original entry in the axis field. Restoring dimensions later needs that field, so the same
// layout must be kept until the result is finished. The square and out checks are independent of
// this path and hand back the record they were given, not a copy.
int8_t tools_get_axis(kr_obj_t axis, uint8_t ndim) {
    kr_int_t k = kr_obj_get_int(axis);
    if (k < 0) {
        k += ndim;
    }
    // The whole integer is tested: 256 is out of bounds, not axis 0.
    if (k < 0 || k >= ndim) {
        kr_raise_ValueError(KR_ERROR_TEXT("axis is out of bounds"));
    }
    return (int8_t)k;
}

shape_strides tools_reduce_axes(ndarray_obj_t *ndarray, kr_obj_t axis) {
    if (axis != kr_const_none && !kr_obj_is_small_int(axis) && !kr_obj_is_exact_type(axis, &kr_type_int)) {
        kr_raise_TypeError(KR_ERROR_TEXT("axis must be None, or an integer"));
    }
    // For None these pointers alias the array's own vectors, so writing through the returned
    // layout would reshape the input.
    shape_strides ss = {0, 0, 0, ndarray->shape, ndarray->strides};
    if (axis == kr_const_none) {
        return ss;
    }
    ss.shape = m_new0(size_t, ZIVO_MAX_DIMS + 1);
    ss.strides = m_new0(int32_t, ZIVO_MAX_DIMS + 1);
    for (int i = 0; i < ZIVO_MAX_DIMS; i++) {
        ss.shape[i] = ndarray->shape[i];
        ss.strides[i] = ndarray->strides[i];
    }
    int8_t k = tools_get_axis(axis, ndarray->ndim);
    // Shapes are right-aligned, so the index is shifted past the unused leading entries. With
    // ZIVO_MAX_DIMS 2, axis 0 of a one-dimensional array is entry 1.
    uint8_t e = (uint8_t)(k + ZIVO_MAX_DIMS - ndarray->ndim);
    ss.axis = e;
    ss.ndim = ndarray->ndim - 1;
    // The reduced axis moves to the front; the entries before it move up by one.
    for (int i = e; i > 0; i--) {
        // Reading from the input rather than from ss keeps the shift correct in any order. Shape
        // (3, 4) reduced along axis 1 becomes (4, 3); along axis 0 the loop does nothing and the
        // copy already fits.
        ss.shape[i] = ndarray->shape[i - 1];
        ss.strides[i] = ndarray->strides[i - 1];
    }
    ss.shape[0] = ndarray->shape[e];
    ss.strides[0] = ndarray->strides[e];
    if (ss.ndim != 0) {
        ss.increment = 1;
    } else {
        ss.ndim = 1;
        // With no axis left, a single outer step of length 1 stands in, so a walk needs no special
        // case; increment stays 0.
        ss.shape[1] = 1;
        ss.strides[1] = ndarray->itemsize;
    }
    return ss;
}

kr_obj_t zivo_tools_restore_dims(ndarray_obj_t *ndarray, ndarray_obj_t *results, kr_obj_t keepdims,
                                 shape_strides _shape_strides) {
    // Just the True object counts; another truthy value such as 1 leaves the dimension dropped.
    bool keep = keepdims == kr_const_true;
    if (ndarray->ndim == 1 && !keep) {
        return kr_binary_get_val_array((char)results->dtype, results->array, 0);
    }
    // Only the description changes, as a length-1 axis moves no element. shape[1] must be final
    // before strides[0] is derived from it: input (3, 4) reduced at entry 0 gives (1, 4), and
    // 4-byte items give strides (16, 4).
    if (keep) {
        results->ndim = ndarray->ndim;
        results->shape[0] = ndarray->shape[0];
        results->shape[1] = ndarray->shape[1];
        results->shape[_shape_strides.axis] = 1;
        results->strides[1] = results->itemsize;
        results->strides[0] = (int32_t)(results->itemsize * results->shape[1]);
    }
    return KR_OBJ_FROM_PTR(results);
}

ndarray_obj_t *tools_object_is_square(kr_obj_t obj) {
    if (!ndarray_is_ndarray(obj)) {
        kr_raise_TypeError(KR_ERROR_TEXT("size is defined for ndarrays only"));
    }
    ndarray_obj_t *nd = KR_OBJ_TO_PTR(obj);
    if (nd->ndim != 2 || nd->shape[0] != nd->shape[1]) {
        kr_raise_ValueError(KR_ERROR_TEXT("input must be square matrix"));
    }
    return nd;
}

ndarray_obj_t *zivo_tools_inspect_out(kr_obj_t out, uint8_t dtype, uint8_t ndim, const size_t *shape,
                                      bool dense_only) {
    if (!ndarray_is_ndarray(out)) {
        kr_raise_TypeError(KR_ERROR_TEXT("out has wrong type"));
    }
    ndarray_obj_t *nd = KR_OBJ_TO_PTR(out);
    if (nd->dtype != dtype) {
        kr_raise_ValueError(KR_ERROR_TEXT("out array has wrong dtype"));
    }
    if (nd->ndim != ndim) {
        kr_raise_ValueError(KR_ERROR_TEXT("out array has wrong dimension"));
    }
    // Both entries are compared even for one axis, so the caller must fill the unused leading
    // entry as the array record does.
    if (nd->shape[0] != shape[0] || nd->shape[1] != shape[1]) {
        kr_raise_ValueError(KR_ERROR_TEXT("out array has wrong shape"));
    }
    if (dense_only && !ndarray_is_dense(nd)) {
        kr_raise_ValueError(KR_ERROR_TEXT("output array must be contiguous"));
    }
    return nd;
}
