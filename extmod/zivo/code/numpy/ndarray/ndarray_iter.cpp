// Iteration over arrays: the row iterator of the array type (elements of a
// one-dimensional array, row views of a two-dimensional one) and the `flat`
// object, whose iterator yields every element in row-major order.
// Both iterators are built in the caller's iterator storage and read the
// array's record afresh at every step.
#include "extmod/zivo/code/ndarray.h"
#include "py/runtime.h"

// The position iterator record fits the array's needs: the array as an
// object word and the index of the next row or element.
typedef kr_obj_seq_it_t kr_obj_ndarray_it_t;

static kr_obj_t ndarray_iternext(kr_obj_t self_in) {
    kr_obj_ndarray_it_t *it = KR_OBJ_TO_PTR(self_in);
    const ndarray_obj_t *nd = KR_OBJ_TO_PTR(it->seq);
    size_t bound = nd->ndim == 2 ? nd->shape[0] : nd->ndim == 1 ? nd->shape[1] : 0;
    if (it->cur >= bound) {
        return KR_OBJ_NULL;
    }
    size_t cur = it->cur++;
    if (nd->ndim == 1) {
        return ndarray_get_item(nd, (const uint8_t *)nd->array + (int64_t)cur * nd->strides[1]);
    }
    return KR_OBJ_FROM_PTR(ndarray_new_view(nd, 1, nd->shape, nd->strides, (int32_t)cur * nd->strides[0]));
}

kr_obj_t ndarray_getiter(kr_obj_t o_in, kr_obj_iter_buf_t *iter_buf) {
    return kr_obj_seq_it_init(iter_buf, ndarray_iternext, o_in);
}

// --- the flat iterator --------------------------------------------------------------------------------

static kr_obj_t ndarray_flatiter_next(kr_obj_t self_in) {
    kr_obj_ndarray_it_t *it = KR_OBJ_TO_PTR(self_in);
    const ndarray_obj_t *nd = KR_OBJ_TO_PTR(it->seq);
    if (it->cur >= nd->len) {
        return KR_OBJ_NULL;
    }
    size_t cur = it->cur++;
    // The flat index split into one index per axis, last axis first.
    const uint8_t *p = (const uint8_t *)nd->array;
    if (nd->ndim == 2) {
        p += (int64_t)(cur / nd->shape[1]) * nd->strides[0];
        cur %= nd->shape[1];
    }
    return ndarray_get_item(nd, p + (int64_t)cur * nd->strides[1]);
}

// The `flat` object: an iterable holding its array; only its iter slot acts.
static kr_obj_t ndarray_get_flatiterator(kr_obj_t o_in, kr_obj_iter_buf_t *iter_buf) {
    const kr_obj_ndarray_it_t *flat = KR_OBJ_TO_PTR(o_in);
    return kr_obj_seq_it_init(iter_buf, ndarray_flatiter_next, flat->seq);
}

KR_DEFINE_CONST_OBJ_TYPE(ndarray_flatiter_type, KR_QSTR_flatiter, 0, KR_SLOT(iter, ndarray_get_flatiterator));

kr_obj_t ndarray_flatiter_make_new(kr_obj_t self_in) {
    kr_obj_ndarray_it_t *flat = kr_obj_malloc(kr_obj_ndarray_it_t, &ndarray_flatiter_type);
    flat->iternext = ndarray_flatiter_next;
    flat->seq = self_in;
    flat->cur = 0;
    return KR_OBJ_FROM_PTR(flat);
}
