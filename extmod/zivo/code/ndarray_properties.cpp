// The attributes of arrays (T, dtype, flat, itemsize, ndim, shape, size,
// strides; shape assignable), the conversions flatten, tobytes and tolist,
// the buffer slot, and the shape transforms transpose and reshape.
#include <cstring>

#include "extmod/zivo/code/ndarray.h"
#include "extmod/zivo/code/ndarray_walk.h"
#include "py/argcheck.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// --- attributes ----------------------------------------------------------------------------------

// A tuple of the used entries of [values], first axis first; [empty_len] is
// the entry count of an array without axes (shape reads (0,), strides ()).
template <typename T>
static kr_obj_t axes_tuple(const ndarray_obj_t *nd, const T *values, size_t empty_len) {
    kr_obj_t items[ZIVO_MAX_DIMS];
    // The last axis lives in the last slot, so the used entries sit at the right end of [values].
    // A one-dimensional array with slots {0, 5} gives n = 1, reads index 2 - 1 + 0 = 1 and yields
    // (5,). Without axes, [empty_len] 1 reads the last slot, which is 0 there, and [empty_len] 0
    // gives an empty tuple.
    size_t n = nd->ndim > 0 ? nd->ndim : empty_len;
    for (size_t i = 0; i < n; i++) {
        items[i] = kr_obj_new_int((kr_int_t)values[ZIVO_MAX_DIMS - n + i]);
    }
    return kr_obj_new_tuple(n, items);
}

// One slot serves both directions: dest[0] arrives as KR_OBJ_NULL for a load, and otherwise
// dest[1] carries the value to store, or KR_OBJ_NULL for a deletion. A request that is not handled
// leaves dest[0] as it came.
void ndarray_properties_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    ndarray_obj_t *self = KR_OBJ_TO_PTR(self_in);
    if (dest[0] == KR_OBJ_NULL) {
        switch (attr) {
            case KR_QSTR_T: dest[0] = ndarray_T(self_in); break;
            case KR_QSTR_dtype: dest[0] = ndarray_dtype(self_in); break;
            case KR_QSTR_flat: dest[0] = ndarray_flatiter_make_new(self_in); break;
            case KR_QSTR_itemsize: dest[0] = KR_OBJ_NEW_SMALL_INT(self->itemsize); break;
            case KR_QSTR_ndim: dest[0] = KR_OBJ_NEW_SMALL_INT(self->ndim); break;
            case KR_QSTR_shape: dest[0] = axes_tuple(self, self->shape, 1); break;
            case KR_QSTR_size: dest[0] = kr_obj_new_int((kr_int_t)self->len); break;
            case KR_QSTR_strides: dest[0] = axes_tuple(self, self->strides, 0); break;
            default: dest[1] = KR_OBJ_MARKER; break;  // on to the method table
        }
        return;
    }
    // Deletions and stores to other attributes fall through untouched, so dest[0] stays set and
    // the caller can tell that nothing was stored.
    if (dest[1] != KR_OBJ_NULL && attr == KR_QSTR_shape) {
        // Raises for a shape that does not fit or an array that is not dense, so dest[0] is
        // cleared, the sign of success, after the record has really changed.
        ndarray_reshape_core(self_in, dest[1], true);
        dest[0] = KR_OBJ_NULL;
    }
}

// --- conversions ----------------------------------------------------------------------------------

// a.flatten(*, order='C'): a dense one-dimensional copy without the Boolean flag.
static kr_obj_t ndarray_flatten(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_order, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_QSTR(KR_QSTR_C)}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    const ndarray_obj_t *self = KR_OBJ_TO_PTR(args[0].u_obj);
    kr_obj_t order = args[1].u_obj;
    // Only a str or bytes is read as text; anything else is refused like a bad letter.
    size_t len = 0;
    const char *text = kr_obj_is_str_or_bytes(order) ? kr_obj_str_get_data_no_check(order, &len) : nullptr;
    // For an object that is not text, len is still 0, so the length test fails first and the null
    // [text] is not dereferenced.
    if (len != 1 || (text[0] != 'C' && text[0] != 'F')) {
        kr_raise_ValueError(KR_ERROR_TEXT("flattening order must be either 'C', or 'F'"));
    }
    ndarray_obj_t *result = ndarray_new_linear_array(self->len, self->dtype);
    // An empty array has nothing to walk, so the copy and the transposed view are skipped; the
    // order argument has been checked by then all the same.
    if (self->len == 0) {
        return KR_OBJ_FROM_PTR(result);
    }
    // With fewer than two axes both orders visit the elements alike, so 'F' takes the plain copy
    // too.
    if (text[0] == 'C' || self->ndim < 2) {
        ndarray_copy_array(self, result, 0);
    } else {
        // Column-major: the transposed walk of the same elements.
        ndarray_obj_t *transposed = KR_OBJ_TO_PTR(ndarray_T(args[0].u_obj));
        // For rows [1, 2, 3] and [4, 5, 6] the transposed view has the rows [1, 4], [2, 5], [3,
        // 6], and copying it row by row gives 1, 4, 2, 5, 3, 6. The view costs a record but no
        // second copy of the elements.
        ndarray_copy_array(transposed, result, 0);
    }
    return KR_OBJ_FROM_PTR(result);
}
KR_DEFINE_CONST_FUN_OBJ_KW(ndarray_flatten_obj, 1, ndarray_flatten);

// A bytearray over the array's own memory (writes go through).
static kr_obj_t ndarray_tobytes(kr_obj_t self_in) {
    ndarray_obj_t *self = KR_OBJ_TO_PTR(self_in);
    // The bytearray is described by one address and one length, which cannot express gaps or
    // reordered strides; such an array would expose bytes in the wrong order or bytes of other
    // elements.
    if (!ndarray_is_dense(self)) {
        kr_raise_ValueError(KR_ERROR_TEXT("tobytes can be invoked for dense arrays only"));
    }
    return kr_obj_new_bytearray_by_ref(self->len * self->itemsize, self->array);
}
KR_DEFINE_CONST_FUN_OBJ_1(ndarray_tobytes_obj, ndarray_tobytes);

// The list of the [dim]-axis sub-array starting at [array].
static kr_obj_t ndarray_recursive_list(const ndarray_obj_t *self, const uint8_t *array, uint8_t dim) {
    // [dim] counts the axes still to unfold: 2 walks the rows, 1 walks the elements of one row,
    // and 0 gives an empty list. The recursion is therefore at most two calls deep.
    size_t n = dim == 2 ? self->shape[0] : dim == 1 ? self->shape[1] : 0;
    int32_t step = dim == 2 ? self->strides[0] : self->strides[1];
    kr_obj_t list = kr_obj_new_list(n, nullptr);
    kr_obj_list_t *l = KR_OBJ_TO_PTR(list);
    for (size_t i = 0; i < n; i++) {
        // In the two-axis case [array] points at the start of row i, and the inner call steps
        // through it with strides[1]. Going through the strides makes this work for views and
        // transposed arrays as well as dense ones.
        l->items[i] = dim == 1 ? ndarray_get_item(self, array) : ndarray_recursive_list(self, array, 1);
        array += step;
    }
    return list;
}

static kr_obj_t ndarray_tolist(kr_obj_t self_in) {
    const ndarray_obj_t *self = KR_OBJ_TO_PTR(self_in);
    return ndarray_recursive_list(self, (const uint8_t *)self->array, self->ndim);
}
KR_DEFINE_CONST_FUN_OBJ_1(ndarray_tolist_obj, ndarray_tolist);

// Returns 0 on success and 1 to refuse. The buffer aliases the array's memory whatever [flags]
// asks for, so writes by the consumer change the array.
int ndarray_get_buffer(kr_obj_t self_in, kr_buffer_info_t *bufinfo, kr_uint_t flags) {
    (void)flags;
    ndarray_obj_t *self = KR_OBJ_TO_PTR(self_in);
    if (!ndarray_is_dense(self)) {
        return 1;
    }
    bufinfo->buf = self->array;
    bufinfo->len = self->len * self->itemsize;
    // This is the stored letter; the Boolean flag is kept separately and is not visible to the
    // consumer.
    bufinfo->typecode = self->dtype;
    return 0;
}

// --- transpose and reshape -------------------------------------------------------------------------

kr_obj_t ndarray_T(kr_obj_t self_in) {
    const ndarray_obj_t *self = KR_OBJ_TO_PTR(self_in);
    // A one-dimensional array is its own transpose, so the same object comes back, not a new view;
    // callers must not expect a distinct record.
    if (self->ndim == 1) {
        return self_in;
    }
    // Swapping extents and strides together transposes without moving data. A dense 2 by 3 array
    // of two-byte elements has strides {6, 2}; its transpose has shape {3, 2} and strides {2, 6}.
    // The first element stays first, hence the offset 0.
    size_t shape[ZIVO_MAX_DIMS] = {self->shape[1], self->shape[0]};
    int32_t strides[ZIVO_MAX_DIMS] = {self->strides[1], self->strides[0]};
    return KR_OBJ_FROM_PTR(ndarray_new_view(self, self->ndim, shape, strides, 0));
}

// a.transpose(axes=None)
static kr_obj_t ndarray_transpose(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_axes, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_NONE}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    const ndarray_obj_t *self = KR_OBJ_TO_PTR(args[0].u_obj);
    uint8_t ndim = self->ndim;
    if (ndim == 1) {
        return args[0].u_obj;
    }
    kr_obj_t axes = args[1].u_obj;
    uint8_t order[ZIVO_MAX_DIMS];
    for (uint8_t i = 0; i < ndim; i++) {
        // Without [axes] the order is reversed. With a tuple it starts as the identity, so axes
        // the tuple leaves out keep their own position: (0,) on two axes gives {0, 1}.
        order[i] = axes == kr_const_none ? ndim - 1 - i : i;
    }
    if (axes != kr_const_none) {
        if (!kr_obj_is_exact_type(axes, &kr_type_tuple)) {
            kr_raise_TypeError(KR_ERROR_TEXT("keyword argument must be tuple of integers"));
        }
        const kr_obj_tuple_t *t = KR_OBJ_TO_PTR(axes);
        // Must come before the loop, which writes order[i] for each tuple entry and would
        // otherwise run past the end of [order].
        if (t->len > ndim) {
            kr_raise_ValueError(KR_ERROR_TEXT("too many axes specified"));
        }
        for (size_t i = 0; i < t->len; i++) {
            kr_int_t ax = kr_obj_get_int(t->items[i]);
            // Negative indices are refused, not counted from the end.
            if (ax < 0 || ax >= ndim) {
                kr_raise_ValueError(KR_ERROR_TEXT("axis index out of bounds"));
            }
            for (size_t j = 0; j < i; j++) {
                if (order[j] == ax) {
                    kr_raise_ValueError(KR_ERROR_TEXT("repeated indices"));
                }
            }
            order[i] = (uint8_t)ax;
        }
        // Catches a clash between a short tuple and the identity default, which the loop above
        // cannot see: (1,) on two axes leaves order {1, 1}.
        if (ndim == 2 && order[0] == order[1]) {
            kr_raise_ValueError(KR_ERROR_TEXT("repeated indices"));
        }
    }
    size_t shape[ZIVO_MAX_DIMS] = {0, 0};
    int32_t strides[ZIVO_MAX_DIMS] = {0, 0};
    // Axis numbers count from the first used slot, so both source and target indices are shifted
    // by this amount to reach the right-aligned slots.
    int first = ZIVO_MAX_DIMS - ndim;
    for (int i = 0; i < ndim; i++) {
        shape[first + i] = self->shape[first + order[i]];
        strides[first + i] = self->strides[first + order[i]];
    }
    return KR_OBJ_FROM_PTR(ndarray_new_view(self, ndim, shape, strides, 0));
}
KR_DEFINE_CONST_FUN_OBJ_KW(ndarray_transpose_obj, 1, ndarray_transpose);

// All argument checks come before the first write to the record, so a failing call leaves [oin] as
// it was. A dense array is reinterpreted without moving elements, either as a view or, with
// [inplace], in its own record; any other array is copied.
kr_obj_t ndarray_reshape_core(kr_obj_t oin, kr_obj_t _shape, bool inplace) {
    ndarray_obj_t *self = KR_OBJ_TO_PTR(oin);
    size_t n_entries;
    const kr_obj_t *entries;
    if (kr_obj_is_exact_type(_shape, &kr_type_tuple)) {
        const kr_obj_tuple_t *t = KR_OBJ_TO_PTR(_shape);
        n_entries = t->len;
        entries = t->items;
    } else if (kr_obj_is_small_int(_shape) || kr_obj_is_exact_type(_shape, &kr_type_int)) {
        n_entries = 1;
        entries = &_shape;
    } else {
        kr_raise_TypeError(KR_ERROR_TEXT("shape must be integer or tuple of integers"));
    }
    // Also keeps [pos] below from going negative and [new_shape] from being overrun.
    if (n_entries > ZIVO_MAX_DIMS) {
        kr_raise_ValueError(KR_ERROR_TEXT("maximum number of dimensions is 2"));
    }
    size_t new_shape[ZIVO_MAX_DIMS] = {0, 0};
    // Starting at 1 gives the empty tuple a length of 1, so () is accepted just for a one-element
    // array.
    uint64_t new_length = 1;
    int unknown_dim = 0;
    int unknown_index = 0;
    for (size_t k = 0; k < n_entries; k++) {
        // Entries are taken from the last to the first to fill the slots from the right: (2, 3)
        // puts 3 in slot 1, then 2 in slot 0, while a lone 6 lands in slot 1.
        int pos = ZIVO_MAX_DIMS - 1 - (int)k;
        kr_int_t v = kr_obj_get_int(entries[n_entries - 1 - k]);
        // Any negative number, not just -1, stands for the extent to be worked out.
        if (v < 0) {
            unknown_dim++;
            unknown_index = pos;
        } else {
            new_shape[pos] = (size_t)v;
            new_length *= (uint64_t)v;  // two 31-bit factors: never wraps in 64 bits
        }
    }
    if (unknown_dim > 1) {
        kr_raise_ValueError(KR_ERROR_TEXT("can only specify one unknown dimension"));
    }
    if (unknown_dim == 1) {
        // A zero extent beside the unknown one cannot fix it.
        if (new_length == 0 || self->len % new_length != 0) {
            kr_raise_ValueError(KR_ERROR_TEXT("cannot reshape array"));
        }
        new_shape[unknown_index] = self->len / new_length;
    } else if (new_length != self->len) {
        kr_raise_ValueError(KR_ERROR_TEXT("cannot reshape array"));
    }
    uint8_t ndim = (uint8_t)n_entries;
    if (ndarray_is_dense(self)) {
        int32_t strides[ZIVO_MAX_DIMS];
        strides[1] = self->itemsize;
        // The byte length of one new row: two-byte elements reshaped to (2, 3) get strides {6, 2}.
        // Multiplying as unsigned keeps the arithmetic defined if it wraps.
        strides[0] = (int32_t)((uint32_t)self->itemsize * (uint32_t)new_shape[1]);
        if (!inplace) {
            return KR_OBJ_FROM_PTR(ndarray_new_view(self, ndim, new_shape, strides, 0));
        }
        self->ndim = ndim;
        for (int i = 0; i < ZIVO_MAX_DIMS; i++) {
            // Unused slots must read 0, because broadcasting and the shape of an array without
            // axes rely on it.
            bool used = i >= ZIVO_MAX_DIMS - ndim;
            self->shape[i] = used ? new_shape[i] : 0;
            self->strides[i] = used ? strides[i] : 0;
        }
        // Without axes the record holds no elements (a one-element array reshaped to ()).
        self->len = ndim == 0 ? 0 : self->len;
        return oin;
    }
    // Elements with gaps or in another order would need new memory, which an assignment to the
    // existing record does not provide.
    if (inplace) {
        kr_raise_ValueError(KR_ERROR_TEXT("cannot assign new shape"));
    }
    ndarray_obj_t *copy = ndarray_new_dense_ndarray(ndim, new_shape, self->dtype);
    // The copy lays the elements out in row order, so here, unlike in the dense case, the result
    // is a separate array and not a view.
    ndarray_copy_array(self, copy, 0);
    return KR_OBJ_FROM_PTR(copy);
}

static kr_obj_t ndarray_reshape(kr_obj_t oin, kr_obj_t _shape) { return ndarray_reshape_core(oin, _shape, false); }
KR_DEFINE_CONST_FUN_OBJ_2(ndarray_reshape_obj, ndarray_reshape);
