// trace of zivo.numpy: the sum of the main diagonal of a square matrix, in
// single precision, as a float for float matrices and an int otherwise.
#include "extmod/zivo/code/ndarray_tools.h"
#include "extmod/zivo/code/numpy/numerical.h"
#include "py/objint.h"
#include "py/runtime.h"

static kr_obj_t stats_trace(kr_obj_t oin) {
    ndarray_obj_t *m = tools_object_is_square(oin);
    kr_float_t trace = 0.0f;
    int32_t step = m->strides[0] + m->strides[1];
    for (size_t i = 0; i < m->shape[1]; i++) {
        trace += ndarray_get_float_value((const uint8_t *)m->array + (ptrdiff_t)i * step, m->dtype);
    }
    if (m->dtype == NDARRAY_FLOAT) {
        return kr_obj_new_float(trace);
    }
    return kr_obj_new_int_from_float(trace);
}
KR_DEFINE_CONST_FUN_OBJ_1(stats_trace_obj, stats_trace);
