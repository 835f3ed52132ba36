// Tools shared by the array functions that take an axis, keepdims, an `out`
// array or a square matrix: axis resolution, the layout of a walk along one
// axis, restoring a reduced dimension, and the checks with their messages.
#pragma once

#include "extmod/zivo/code/ndarray.h"

// The layout of a walk along one axis (from tools_reduce_axes). shape[0] and
// strides[0] belong to the reduced axis, entry 1 to the remaining one (length
// 1 and the item size when there is none). For axis None they point at the
// input record's own vectors and ndim is 0.
typedef struct _shape_strides_t {
    uint8_t increment;  // 1: the result position advances after each outer step
    uint8_t axis;       // right-aligned entry of the reduced axis in the input
    uint8_t ndim;       // dimensions of the reduction's result
    size_t *shape;
    int32_t *strides;
} shape_strides;

// The axis object as an index in 0..ndim-1 (negative counts from the end);
// the whole machine integer is checked: ValueError "axis is out of bounds".
// TypeError / OverflowError of the integer conversion pass through.
int8_t tools_get_axis(kr_obj_t axis, uint8_t ndim);
// Layout of a walk along [axis] (None or an exact int; else TypeError "axis
// must be None, or an integer"); new heap vectors unless axis is None.
shape_strides tools_reduce_axes(ndarray_obj_t *ndarray, kr_obj_t axis);
// The value a reduction along an axis returns: element 0 of [results] as a
// Python number for a one-dimensional input without keepdims True, else the
// result, given back its reduced dimension (length 1, dense) when keepdims is True.
kr_obj_t zivo_tools_restore_dims(ndarray_obj_t *ndarray, ndarray_obj_t *results, kr_obj_t keepdims,
                                 shape_strides _shape_strides);
// The array itself when it is a square two-dimensional array; TypeError "size
// is defined for ndarrays only", ValueError "input must be square matrix".
ndarray_obj_t *tools_object_is_square(kr_obj_t obj);
// [out] when it is an array of letter [dtype] (Boolean flag not compared), of
// [ndim] axes and right-aligned [shape], and dense when [dense_only]; else the
// first failing check's TypeError / ValueError.
ndarray_obj_t *zivo_tools_inspect_out(kr_obj_t out, uint8_t dtype, uint8_t ndim, const size_t *shape,
                                      bool dense_only);
