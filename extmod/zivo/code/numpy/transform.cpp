// Array transforms of zivo.numpy: compress (selection by a condition), delete
// (removal of positions), dot (matrix product) and size.
#include <utility>

#include "extmod/zivo/code/ndarray_tools.h"
#include "extmod/zivo/code/ndarray_walk.h"
#include "extmod/zivo/code/numpy/numerical.h"
#include "py/argcheck.h"
#include "py/objint.h"
#include "py/runtime.h"

// Brings the chosen axis into entry 1, the one the inner loops walk. When entry is already 1
// nothing changes.
static void transform_swap_entries(size_t *shape, int32_t *strides, uint8_t entry) {
    std::swap(shape[entry], shape[1]);
    std::swap(strides[entry], strides[1]);
}

// The walk vectors of compress and delete: copies of the input's shape (one
// to become the result's) and strides, and zeroed result strides.
struct transform_vectors_t {
    size_t *shape, *rshape;
    int32_t *strides, *rstrides;
};

// The callers swap entries to turn the walk along an axis; done on the array's own vectors, that
// would change the input.
static transform_vectors_t transform_vectors(const ndarray_obj_t *nd) {
    transform_vectors_t v = {m_new(size_t, ZIVO_MAX_DIMS), m_new(size_t, ZIVO_MAX_DIMS), m_new(int32_t, ZIVO_MAX_DIMS),
                             m_new0(int32_t, ZIVO_MAX_DIMS)};
    for (int i = 0; i < ZIVO_MAX_DIMS; i++) {
        v.shape[i] = v.rshape[i] = nd->shape[i];
        v.strides[i] = nd->strides[i];
        v.rstrides[i] = 0;
    }
    return v;
}

// --- compress --------------------------------------------------------------------------------------

static kr_obj_t transform_compress(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    // Works in two passes over the condition: the first counts the true items to size the result,
    // the second copies the matching elements. The condition must therefore yield its items again
    // when iterated anew.
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_axis, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_obj_t condition = args[0].u_obj, axis = args[2].u_obj;
    ndarray_obj_t *nd = zivo_ndarray_or_raise(args[1].u_obj, KR_ERROR_TEXT("wrong input type"));
    kr_obj_t olen = kr_obj_len_maybe(condition);
    // A condition without a length counts as length 0, so it gets past the check below only when
    // there is nothing to select from.
    size_t len = olen == KR_OBJ_NULL ? 0 : (size_t)KR_OBJ_SMALL_INT_VALUE(olen);
    uint8_t shift_ax = 0;
    if (axis != kr_const_none) {
        // Shapes are right-aligned in their vectors, so axis 0 of a one-dimensional array is entry
        // 1, not entry 0.
        shift_ax = (uint8_t)(tools_get_axis(axis, nd->ndim) + ZIVO_MAX_DIMS - nd->ndim);
    }
    // Without an axis the condition covers the flattened array: a 2 by 3 array needs 6 items, but
    // only 3 with axis=1.
    if (len != (axis == kr_const_none ? nd->len : nd->shape[shift_ax])) {
        kr_raise_ValueError(KR_ERROR_TEXT("wrong length of condition array"));
    }
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iterable = kr_getiter(condition, &iter_buf);
    size_t true_count = 0;
    kr_obj_t item;
    while ((item = kr_iternext(iterable)) != KR_OBJ_NULL) {
        true_count += kr_obj_is_true(item);
    }
    iterable = kr_getiter(condition, &iter_buf);
    transform_vectors_t v = transform_vectors(nd);
    size_t *shape = v.shape, *rshape = v.rshape;
    int32_t *strides = v.strides, *rstrides = v.rstrides;
    ndarray_obj_t *results;
    if (axis == kr_const_none) {
        results = ndarray_new_linear_array(true_count, nd->dtype);
        rstrides[1] = nd->itemsize;
        rshape[1] = 0;
    } else {
        rshape[shift_ax] = true_count;
        // The result is created before the swap, so it keeps the input's axis order; the swaps
        // only redirect the walk. A 2 by 3 array with axis=1 and condition [1, 0, 1] gives a 2 by
        // 2 result.
        results = ndarray_new_dense_ndarray(nd->ndim, rshape, nd->dtype);
        // From here the inner loop runs along the chosen axis and the outer one across the other.
        // For a 2 by 3 array and axis 0 the walk is 3 lanes of 2 elements.
        transform_swap_entries(shape, strides, shift_ax);
        rstrides[0] = results->strides[0];
        rstrides[1] = results->strides[1];
        transform_swap_entries(rshape, rstrides, shift_ax);
    }
    // The condition is read again for the copy: items that stop early count as
    // false, and no more elements are stored than were counted.
    size_t stored = 0;
    if (nd->len != 0) {
        const uint8_t *row = (const uint8_t *)nd->array;
        uint8_t *rrow = (uint8_t *)results->array;
        // As the array is not empty, a zero here is the unused leading entry of a one-dimensional
        // array, which still needs one pass.
        size_t outer = shape[0] ? shape[0] : 1;
        for (size_t i = 0; i < outer; i++, row += strides[0]) {
            // With an axis the whole condition applies to each lane, so it restarts. Without one
            // the iterator and the count run on from row to row.
            if (axis != kr_const_none) {
                iterable = kr_getiter(condition, &iter_buf);
                stored = 0;
            }
            const uint8_t *p = row;
            uint8_t *r = rrow;
            for (size_t j = 0; j < shape[1]; j++, p += strides[1]) {
                // A null iterable marks a condition that has ended, so the iterator is not asked
                // for more after its end.
                kr_obj_t c = iterable == KR_OBJ_NULL ? KR_OBJ_NULL : kr_iternext(iterable);
                if (c == KR_OBJ_NULL) {
                    iterable = KR_OBJ_NULL;
                } else if (kr_obj_is_true(c) && stored < true_count) {
                    memcpy(r, p, nd->itemsize);
                    r += rstrides[1];
                    stored++;
                }
            }
            // Without an axis the next row continues right after the last stored element: [[1, 2],
            // [3, 4]] with [0, 1, 1, 0] gives [2, 3]. With an axis each lane has its own start in
            // the result.
            rrow = axis == kr_const_none ? r : rrow + rstrides[0];
        }
    }
    m_free(shape);
    m_free(rshape);
    m_free(strides);
    m_free(rstrides);
    return KR_OBJ_FROM_PTR(results);
}
KR_DEFINE_CONST_FUN_OBJ_KW(transform_compress_obj, 2, transform_compress);

// --- delete --------------------------------------------------------------------------------------------

static kr_obj_t transform_delete(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    // The positions are gathered, sorted and stripped of duplicates, so that a single cursor can
    // move through them while the walk copies every other element.
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_axis, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    ndarray_obj_t *nd = zivo_ndarray_or_raise(args[0].u_obj, KR_ERROR_TEXT("first argument must be an ndarray"));
    kr_obj_t indices = args[1].u_obj, axis = args[2].u_obj;
    // Without an axis, positions refer to the flattened array, so their limit is the total element
    // count.
    size_t axis_len = nd->len;
    uint8_t shift_ax = 1;
    if (axis != kr_const_none) {
        shift_ax = (uint8_t)(tools_get_axis(axis, nd->ndim) + ZIVO_MAX_DIMS - nd->ndim);
        axis_len = nd->shape[shift_ax];
    }
    bool single = kr_obj_is_small_int(indices) || kr_obj_is_exact_type(indices, &kr_type_int);
    size_t index_len = 1;
    if (!single) {
        kr_obj_t olen = kr_obj_len_maybe(indices);
        if (olen == KR_OBJ_NULL) {
            kr_raise_TypeError(KR_ERROR_TEXT("wrong index type"));
        }
        index_len = (size_t)KR_OBJ_SMALL_INT_VALUE(olen);
        // With nothing to remove, the caller gets the very array it passed in, shape unchanged and
        // data shared; the path below builds a new array instead.
        if (index_len == 0) {
            return args[0].u_obj;
        }
    }
    // The raw list length is compared here, with duplicates still counted.
    if (index_len > axis_len) {
        kr_raise_ValueError(KR_ERROR_TEXT("wrong length of index array"));
    }
    size_t *index_array = m_new(size_t, index_len);
    size_t filled = 0;
    auto append = [&](kr_obj_t o) {
        kr_int_t v = kr_obj_get_int(o);
        // Negative positions count from the end: with axis_len 5, -1 becomes 4, while -6 becomes
        // -1 and is refused. The sign is tested before the cast, which would turn a negative value
        // into a huge one.
        if (v < 0) {
            v += (kr_int_t)axis_len;
        }
        if (v < 0 || (size_t)v >= axis_len) {
            kr_raise_ValueError(KR_ERROR_TEXT("index is out of bounds"));
        }
        // There is no bounds check here; the single case appends once into one slot, and the loop
        // below tests filled first.
        index_array[filled++] = (size_t)v;
    };
    if (single) {
        append(indices);
    } else {
        kr_obj_iter_buf_t iter_buf;
        kr_obj_t iterable = kr_getiter(indices, &iter_buf);
        kr_obj_t item;
        // An iteration longer than the reported length stops at the list's end.
        while (filled < index_len && (item = kr_iternext(iterable)) != KR_OBJ_NULL) {
            append(item);
        }
    }
    // Ascending heap sort of the positions; then each position counts once.
    {
        // While r is above 0 the loop builds a max-heap from the first half downwards; after that,
        // q shrinks as the largest remaining entry moves behind the heap. [3, 1, 2] becomes [2, 1,
        // 3], then [1, 2, 3].
        size_t q = filled, r = filled / 2;
        for (;;) {
            size_t t;
            if (r > 0) {
                t = index_array[--r];
            } else {
                // Testing q == 0 first covers an empty list, where the decrement would wrap
                // around.
                if (q == 0 || --q == 0) {
                    break;
                }
                // The last heap entry is lifted out to make room for the maximum from the root,
                // then sifted down from the root as t.
                t = index_array[q];
                index_array[q] = index_array[0];
            }
            size_t p = r, c = 2 * p + 1;
            while (c < q) {
                // Picks the larger of the two children, so that the one moved up is not smaller
                // than its sibling.
                if (c + 1 < q && index_array[c] < index_array[c + 1]) {
                    c++;
                }
                if (t >= index_array[c]) {
                    break;
                }
                index_array[p] = index_array[c];
                p = c;
                c = 2 * p + 1;
            }
            index_array[p] = t;
        }
    }
    // Equal positions are neighbours after the sort, so [1, 1, 3] shrinks to [1, 3]. A duplicate
    // left in would shorten the result twice and hold the cursor on a position already passed, so
    // later ones would not be removed.
    size_t distinct = 0;
    for (size_t i = 0; i < filled; i++) {
        if (distinct == 0 || index_array[distinct - 1] != index_array[i]) {
            index_array[distinct++] = index_array[i];
        }
    }
    transform_vectors_t v = transform_vectors(nd);
    size_t *shape = v.shape, *rshape = v.rshape;
    int32_t *strides = v.strides, *rstrides = v.rstrides;
    ndarray_obj_t *results;
    if (axis == kr_const_none) {
        results = ndarray_new_linear_array(nd->len - distinct, nd->dtype);
        rstrides[1] = nd->itemsize;
    } else {
        // This cannot drop below zero, because the positions are distinct and each is less than
        // the axis length.
        rshape[shift_ax] -= distinct;
        results = ndarray_new_dense_ndarray(nd->ndim, rshape, nd->dtype);
        rstrides[0] = results->strides[0];
        rstrides[1] = results->strides[1];
        transform_swap_entries(shape, strides, shift_ax);
        transform_swap_entries(rshape, rstrides, shift_ax);
    }
    if (nd->len != 0) {
        const uint8_t *row = (const uint8_t *)nd->array;
        uint8_t *rrow = (uint8_t *)results->array;
        size_t outer = shape[0] ? shape[0] : 1;
        // count is the position of the current element, along the lane or in the flattened array,
        // and cursor is the next entry of index_array to match.
        size_t cursor = 0, count = 0;
        for (size_t i = 0; i < outer; i++, row += strides[0]) {
            if (axis != kr_const_none) {
                cursor = 0;
                count = 0;
            }
            const uint8_t *p = row;
            uint8_t *r = rrow;
            for (size_t j = 0; j < shape[1]; j++, p += strides[1], count++) {
                // One comparison is enough because positions and count both rise. Removing [0, 2]
                // from [5, 6, 7, 8] skips 5 and 7 and leaves [6, 8].
                if (cursor < distinct && index_array[cursor] == count) {
                    cursor++;
                } else {
                    memcpy(r, p, nd->itemsize);
                    r += rstrides[1];
                }
            }
            rrow = axis == kr_const_none ? r : rrow + rstrides[0];
        }
    }
    m_free(rshape);
    m_free(strides);
    m_free(rstrides);
    return KR_OBJ_FROM_PTR(results);
}
KR_DEFINE_CONST_FUN_OBJ_KW(transform_delete_obj, 2, transform_delete);

// --- dot and size ------------------------------------------------------------------------------------

static kr_obj_t transform_dot(kr_obj_t _m1, kr_obj_t _m2) {
    if (!ndarray_is_ndarray(_m1) || !ndarray_is_ndarray(_m2)) {
        kr_raise_TypeError(KR_ERROR_TEXT("arguments must be ndarrays"));
    }
    ndarray_obj_t *m1 = (ndarray_obj_t *)KR_OBJ_TO_PTR(_m1);
    ndarray_obj_t *m2 = (ndarray_obj_t *)KR_OBJ_TO_PTR(_m2);
    ndarray_float_reader_t func1 = ndarray_get_float_function(m1->dtype);
    ndarray_float_reader_t func2 = ndarray_get_float_function(m2->dtype);
    size_t n = m1->shape[1];
    // The axis of m2 that is summed over: the rows of a matrix, or the only axis of a vector,
    // which lies in entry 1.
    uint8_t first2 = m2->ndim == 2 ? 0 : 1;
    if (n != m2->shape[first2]) {
        kr_raise_ValueError(KR_ERROR_TEXT("dimensions do not match"));
    }
    // Matrix times matrix gives two dimensions; a vector on either side gives one.
    uint8_t ndim = m1->ndim < m2->ndim ? m1->ndim : m2->ndim;
    // A vector on the left acts as a single row, one on the right as a single column. In a
    // one-dimensional result at least one of the two counts is 1, so their product is its length:
    // 2 by 3 times a vector of 3 gives 2.
    size_t shape1 = m1->ndim == 2 ? m1->shape[0] : 1;
    size_t shape2 = m2->ndim == 2 ? m2->shape[1] : 1;
    size_t *shape = ndarray_shape_vector(0, 0, ndim == 2 ? shape1 : 0, ndim == 2 ? shape2 : shape1 * shape2);
    ndarray_obj_t *results = ndarray_new_dense_ndarray(ndim, shape, NDARRAY_FLOAT);
    if (ndim == 0) {
        return KR_OBJ_FROM_PTR(results);
    }
    // m2 as dense floats, read once, so that each result row is built k by
    // k across all its columns at once. Every element still sums its products
    // in ascending k, each rounded to single precision, as a plain loop would.
    size_t cells = n * shape2;
    kr_float_t *dense2 = m_new(kr_float_t, cells ? cells : 1);
    for (size_t k = 0; k < n; k++) {
        const uint8_t *p2 = (const uint8_t *)m2->array + (ptrdiff_t)k * m2->strides[first2];
        for (size_t j = 0; j < shape2; j++, p2 += m2->strides[1]) {
            // Stored row by row: with 4 columns, row 2 column 1 lands at index 9.
            dense2[k * shape2 + j] = func2(p2);
        }
    }
    kr_float_t *rarray = (kr_float_t *)results->array;
    for (size_t i = 0; i < shape1; i++) {
        kr_float_t *acc = rarray + i * shape2;
        // The row must start at zero since the products are added into it; with n = 0 these zeros
        // are the result.
        for (size_t j = 0; j < shape2; j++) {
            acc[j] = 0.0f;
        }
        const uint8_t *p1 = (const uint8_t *)m1->array + (ptrdiff_t)i * m1->strides[0];
        for (size_t k = 0; k < n; k++, p1 += m1->strides[1]) {
            kr_float_t x = func1(p1);
            const kr_float_t *row2 = dense2 + k * shape2;
            // For the row [1, 2] and m2 = [[5, 6], [7, 8]], acc goes from [0, 0] to [5, 6] and
            // then to [19, 22].
            for (size_t j = 0; j < shape2; j++) {
                acc[j] = acc[j] + x * row2[j];
            }
        }
    }
    m_free(dense2);
    // Two vectors give a plain float, taken from the one-element array: [1, 2, 3] with [4, 5, 6]
    // gives 32.
    if (m1->ndim == 1 && m2->ndim == 1) {
        return kr_obj_new_float(rarray[0]);
    }
    return KR_OBJ_FROM_PTR(results);
}
KR_DEFINE_CONST_FUN_OBJ_2(transform_dot_obj, transform_dot);

static kr_obj_t transform_size(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_axis, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_obj_t o = args[0].u_obj;
    if (zivo_tools_kr_obj_is_scalar(o)) {
        return KR_OBJ_NEW_SMALL_INT(1);
    }
    if (!ndarray_object_is_array_like(o)) {
        kr_raise_TypeError(KR_ERROR_TEXT("first argument must be an ndarray"));
    }
    if (ndarray_is_ndarray(o)) {
        ndarray_obj_t *nd = (ndarray_obj_t *)KR_OBJ_TO_PTR(o);
        if (args[1].u_obj == kr_const_none) {
            return kr_obj_new_int_from_uint((kr_uint_t)nd->len);
        }
        int8_t ax = tools_get_axis(args[1].u_obj, nd->ndim);
        // The axis is shifted for the right-aligned shape, so axis 0 of a vector reads entry 1.
        return kr_obj_new_int_from_uint((kr_uint_t)nd->shape[ZIVO_MAX_DIMS - nd->ndim + ax]);
    }
    // Other array-likes report their length; the axis argument plays no part for them.
    return kr_obj_len_maybe(o);
}
KR_DEFINE_CONST_FUN_OBJ_KW(transform_size_obj, 1, transform_size);
