// Subscripts of arrays: integers, slices and tuples of them select views (a
// single element when no axis is left); one-dimensional Boolean arrays are
// masks that select copies or write in place. Deleting is refused.
#include <cstdint>
#include <cstring>

#include "extmod/zivo/code/ndarray.h"
#include "extmod/zivo/code/ndarray_walk.h"
#include "py/objexcept.h"
#include "py/objslice.h"
#include "py/runtime.h"

// --- views by integers and slices -----------------------------------------------------------------

static kr_bound_slice_t generate_slice(kr_int_t n, kr_obj_t index) {
    if (!kr_obj_is_exact_type(index, &kr_type_slice)) {
        kr_raise_IndexError(KR_ERROR_TEXT("indices must be integers, slices, or Boolean lists"));
    }
    kr_bound_slice_t slice;
    kr_obj_slice_indices(index, n, &slice);
    return slice;
}

// In 64 bits: a step near the 32-bit limits overflows the sum.
static size_t slice_length(const kr_bound_slice_t &slice) {
    int64_t c = slice.step > 0 ? -1 : 1;
    int64_t len = ((int64_t)slice.stop - slice.start + slice.step + c) / slice.step;
    return len < 0 ? 0 : (size_t)len;
}

// The stride of an axis sliced with [slice] to [length] elements. Steps
// between two elements stay inside the array, so their stride fits 32 bits;
// with one element or none the step is never taken, and a step too large
// for the product (a[::-10**9]) leaves the axis its old stride.
static int32_t slice_stride(int32_t stride, const kr_bound_slice_t &slice, size_t length) {
    int64_t s = (int64_t)stride * slice.step;
    if (s >= INT32_MIN && s <= INT32_MAX) {
        return (int32_t)s;
    }
    if (length > 1) {
        kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return stride;
}

static bool is_integer(kr_obj_t o) { return kr_obj_is_small_int(o) || kr_obj_is_exact_type(o, &kr_type_int); }

// The view that [items] (one per leading axis) select. Item i indexes axis
// slot 2 - ndim + i; an integer drops its axis, a slice keeps it.
static ndarray_obj_t *ndarray_view_from_slices(const ndarray_obj_t *nd, size_t n_items, const kr_obj_t *items) {
    size_t shape[ZIVO_MAX_DIMS] = {0, 0};
    int32_t strides[ZIVO_MAX_DIMS] = {0, 0};
    uint8_t d = nd->ndim;
    for (int k = ZIVO_MAX_DIMS - d; k < ZIVO_MAX_DIMS; k++) {
        shape[k] = nd->shape[k];
        strides[k] = nd->strides[k];
    }
    uint8_t ndim = d;
    int32_t offset = 0;
    for (size_t i = 0; i < n_items; i++) {
        int ax = ZIVO_MAX_DIMS - d + (int)i;
        if (is_integer(items[i])) {
            ndim--;
            kr_int_t k = kr_obj_get_int(items[i]);
            kr_int_t length = (kr_int_t)nd->shape[ax];
            if (k < 0) {
                k += length;
            }
            if (k < 0 || k >= length) {
                kr_raise_IndexError(KR_ERROR_TEXT("index is out of bounds"));
            }
            offset += nd->strides[ax] * k;
            // The axes handled so far move one slot towards the last axis.
            for (size_t j = 0; j < i; j++) {
                shape[ax - j] = shape[ax - j - 1];
                strides[ax - j] = strides[ax - j - 1];
            }
        } else {
            kr_bound_slice_t slice = generate_slice((kr_int_t)shape[ax], items[i]);
            shape[ax] = slice_length(slice);
            offset += nd->strides[ax] * slice.start;
            strides[ax] = slice_stride(nd->strides[ax], slice, shape[ax]);
        }
    }
    return ndarray_new_view(nd, ndim, shape, strides, offset);
}

// Copies [values] into the view's elements; a value broadcasts against the
// view, and is converted to the view's dtype into a fresh copy first, so that
// a value overlapping the view is read whole before anything is written.
static void ndarray_assign_view(ndarray_obj_t *view, ndarray_obj_t *values) {
    if (values->len == 0) {
        return;
    }
    uint8_t ndim = 0;
    size_t shape[ZIVO_MAX_DIMS] = {0, 0};
    int32_t lstrides[ZIVO_MAX_DIMS] = {0, 0};
    int32_t rstrides[ZIVO_MAX_DIMS] = {0, 0};
    if (!ndarray_can_broadcast(view, values, &ndim, shape, lstrides, rstrides)) {
        kr_raise_ValueError(KR_ERROR_TEXT("operands could not be broadcast together"));
    }
    ndarray_obj_t *converted = ndarray_copy_view_convert_type(values, view->dtype);
    ndim = 0;
    ndarray_can_broadcast(view, converted, &ndim, shape, lstrides, rstrides);
    if (view->ndim > 0 && view->len == 0) {
        return;
    }
    // The walk runs over the view's own lengths: a longer value gives only its first entries.
    size_t rows = view->ndim == 2 ? view->shape[0] : 1;
    size_t cols = view->ndim >= 1 ? view->shape[1] : 1;
    uint8_t *l = (uint8_t *)view->array;
    const uint8_t *r = (const uint8_t *)converted->array;
    for (size_t i = 0; i < rows; i++) {
        uint8_t *lp = l;
        const uint8_t *rp = r;
        for (size_t j = 0; j < cols; j++) {
            std::memcpy(lp, rp, view->itemsize);
            lp += lstrides[1];
            rp += rstrides[1];
        }
        l += lstrides[0];
        r += rstrides[0];
    }
}

// --- Boolean masks ------------------------------------------------------------------------------------

static size_t mask_count(const ndarray_obj_t *nd, const ndarray_obj_t *mask) {
    if (nd->len != mask->len) {
        kr_raise_ValueError(KR_ERROR_TEXT("array and index length must be equal"));
    }
    size_t count = 0;
    const uint8_t *m = (const uint8_t *)mask->array;
    for (size_t i = 0; i < mask->len; i++) {
        count += m[(int64_t)i * mask->strides[1]] != 0;
    }
    return count;
}

static kr_obj_t ndarray_from_boolean_index(const ndarray_obj_t *nd, const ndarray_obj_t *mask) {
    size_t count = mask_count(nd, mask);
    ndarray_obj_t *result = ndarray_new_linear_array(count, nd->dtype);
    uint8_t *out = (uint8_t *)result->array;
    const uint8_t *m = (const uint8_t *)mask->array;
    size_t itemsize = nd->itemsize;
    if (ndarray_is_dense(nd) && mask->strides[1] == 1) {
        const uint8_t *in = (const uint8_t *)nd->array;
        for (size_t i = 0; i < nd->len; i++) {
            if (m[i]) {
                std::memcpy(out, in + i * itemsize, itemsize);
                out += itemsize;
            }
        }
    } else {
        ndarray_walk(nd, [&](const uint8_t *p) {
            if (*m) {
                std::memcpy(out, p, itemsize);
                out += itemsize;
            }
            m += mask->strides[1];
        });
    }
    return KR_OBJ_FROM_PTR(result);
}

// Integer bits of a float value: truncated toward zero to 32 bits, NaN,
// infinities and values outside the 32-bit range giving INT32_MIN.
static uint32_t float_store_bits(kr_float_t f) {
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) {
        return 0x80000000u;
    }
    return (uint32_t)(kr_int_t)f;
}

// The element at [p] of [dtype] converted for an element of [target]: low
// bits for integer targets, the value for float targets; nothing is checked.
static void store_converted(uint8_t *dst, uint8_t target, const uint8_t *p, uint8_t dtype) {
    kr_float_t fv;
    uint32_t bits;
    switch (dtype) {
        case NDARRAY_UINT8: bits = *p; fv = (kr_float_t)*p; break;
        case NDARRAY_INT8: bits = (uint32_t)(int8_t)*p; fv = (kr_float_t)(int8_t)*p; break;
        case NDARRAY_UINT16: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            bits = v;
            fv = v;
            break;
        }
        case NDARRAY_INT16: {
            int16_t v;
            std::memcpy(&v, p, 2);
            bits = (uint32_t)v;
            fv = v;
            break;
        }
        default:
            std::memcpy(&fv, p, 4);
            bits = float_store_bits(fv);
            break;
    }
    if (target == NDARRAY_FLOAT) {
        std::memcpy(dst, &fv, 4);
    } else if (target == NDARRAY_UINT16 || target == NDARRAY_INT16) {
        uint16_t v = (uint16_t)bits;
        std::memcpy(dst, &v, 2);
    } else {
        *dst = (uint8_t)bits;
    }
}

static void ndarray_assign_from_boolean_index(ndarray_obj_t *nd, const ndarray_obj_t *mask,
                                              const ndarray_obj_t *values) {
    size_t count = mask_count(nd, mask);
    if (values->len == 0) {
        return;
    }
    // One value per selected element, or the first value for all of them.
    bool each = count == values->len;
    const uint8_t *m = (const uint8_t *)mask->array;
    // The value array's elements in row-major order through its own strides.
    size_t vrow = 0, vcol = 0;
    size_t vcols = values->shape[1];
    auto value_at = [&]() {
        return (const uint8_t *)values->array + (int64_t)vrow * values->strides[0] + (int64_t)vcol * values->strides[1];
    };
    ndarray_walk(nd, [&](const uint8_t *p) {
        if (*m) {
            store_converted((uint8_t *)p, nd->dtype, value_at(), values->dtype);
            if (each && ++vcol == vcols) {
                vcol = 0;
                vrow++;
            }
        }
        m += mask->strides[1];
    });
}

// --- the subscript slot --------------------------------------------------------------------------------

static kr_obj_t ndarray_get_slice(ndarray_obj_t *nd, kr_obj_t index, ndarray_obj_t *values) {
    if (ndarray_is_ndarray(index)) {
        ndarray_obj_t *mask = KR_OBJ_TO_PTR(index);
        if (mask->ndim > 1 || !mask->boolean) {
            kr_raise_NotImplementedError(KR_ERROR_TEXT("operation is implemented for 1D Boolean arrays only"));
        }
        if (values == nullptr) {
            return ndarray_from_boolean_index(nd, mask);
        }
        ndarray_assign_from_boolean_index(nd, mask, values);
        return kr_const_none;
    }
    size_t n_items;
    const kr_obj_t *items;
    if (kr_obj_is_exact_type(index, &kr_type_tuple)) {
        const kr_obj_tuple_t *tuple = KR_OBJ_TO_PTR(index);
        n_items = tuple->len;
        items = tuple->items;
        if (n_items > nd->ndim) {
            kr_raise_msg(&kr_type_IndexError, KR_ERROR_TEXT("too many indices"));
        }
    } else if (is_integer(index) || kr_obj_is_exact_type(index, &kr_type_slice)) {
        n_items = 1;
        items = &index;
        if (nd->ndim == 0) {
            kr_raise_msg(&kr_type_IndexError, KR_ERROR_TEXT("too many indices"));
        }
    } else {
        // Any other kind of index selects nothing: a load gives None, a store does nothing.
        return kr_const_none;
    }
    ndarray_obj_t *view = ndarray_view_from_slices(nd, n_items, items);
    if (values == nullptr) {
        if (view->ndim == 0) {
            return ndarray_get_item(view, view->array);
        }
        return KR_OBJ_FROM_PTR(view);
    }
    ndarray_assign_view(view, values);
    return kr_const_none;
}

kr_obj_t ndarray_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    if (value == KR_OBJ_NULL) {
        kr_raise_ValueError(KR_ERROR_TEXT("cannot delete array elements"));
    }
    ndarray_obj_t *self = KR_OBJ_TO_PTR(self_in);
    if (value == KR_OBJ_MARKER) {
        return ndarray_get_slice(self, index, nullptr);
    }
    return ndarray_get_slice(self, index, ndarray_from_kr_obj(value, 0));
}
