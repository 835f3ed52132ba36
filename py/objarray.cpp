// array, bytearray and memoryview. Element conversion by typecode, storage
// growth, construction, printing, operators, subscripts with slices and slice
// assignment, the buffer slot, iteration, and the view branches.
//
// Views keep the object they show (source) and ask its buffer again at every
// access: when that object has been resized, the view's window is clipped to
// the storage that exists now, so it never reads or writes released memory.
#include "py/objarray.h"

#include <cstring>

#include "py/binary.h"
#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Largest storage block: requests of 4 GiB or more are refused, never truncated.
constexpr uint64_t ARRAY_MAX_BYTES = 0xffffffffu;

// --- element values by typecode ---------------------------------------------------------------
// Sizes and conversions are the binary packing's (native layout); a code
// outside its table raises ValueError "bad typecode".
static size_t item_size(char typecode) { return kr_binary_get_size('@', typecode, nullptr); }

// --- records and storage ---------------------------------------------------------------------------
static bool is_view(const kr_obj_array_t *o) { return o->base.type == &kr_type_memoryview; }
static char elem_code(const kr_obj_array_t *o) { return (char)(o->typecode & 0x7f); }

// n elements of sz bytes, checked: MemoryError when the block would reach 4 GiB.
static size_t array_bytes(size_t n, size_t sz) {
    size_t bytes;
    if (__builtin_mul_overflow(n, sz, &bytes) || bytes > ARRAY_MAX_BYTES) {
        m_malloc_fail(ARRAY_MAX_BYTES);
    }
    return bytes;
}

// memcpy of [n] bytes that may be none: an empty array has no storage, and
// memcpy must not be given a null pointer even for no bytes.
static inline void copy_items(void *dst, const void *src, size_t n) {
    if (n != 0) {
        std::memcpy(dst, src, n);
    }
}

// Resizes the storage to n elements (contents kept up to the smaller size).
// The storage is never given back by hand: other objects may still hold it
// (an array of zivo.numpy.frombuffer shares it), so it grows in place when
// it can and otherwise into a new block, leaving the old one to the
// collector; a smaller size keeps the block as it is.
static void array_resize(kr_obj_array_t *o, size_t n) {
    size_t sz = item_size(elem_code(o));
    size_t bytes = array_bytes(n, sz);
    size_t held = (o->len + o->free) * sz;
    if (bytes <= held || (o->items != nullptr && m_realloc_maybe(o->items, bytes, false) != nullptr)) {
        return;
    }
    void *items = m_malloc(bytes);
    if (held != 0) {
        std::memcpy(items, o->items, held);
    }
    o->items = items;
}

kr_obj_array_t *array_new(char typecode, size_t n) {
    if (typecode == 'x') {
        kr_raise_ValueError(KR_ERROR_TEXT("bad typecode"));
    }
    size_t bytes = array_bytes(n, item_size(typecode));
    const kr_obj_type_t *type = typecode == KR_TYPECODE_BYTEARRAY ? &kr_type_bytearray : &kr_type_array;
    kr_obj_array_t *o = kr_obj_malloc(kr_obj_array_t, type);
    o->typecode = (uint8_t)typecode;
    o->free = 0;
    o->len = n;
    o->items = m_malloc_without_collect(bytes);
    return o;
}

kr_obj_t kr_obj_new_bytearray(size_t n, const void *items) {
    kr_obj_array_t *o = array_new(KR_TYPECODE_BYTEARRAY, n);
    if (n > 0) {
        std::memcpy(o->items, items, n);
    }
    return KR_OBJ_FROM_PTR(o);
}

kr_obj_t kr_obj_new_bytearray_of_zeros(size_t n) { return KR_OBJ_FROM_PTR(array_new(KR_TYPECODE_BYTEARRAY, n)); }

kr_obj_t kr_obj_new_bytearray_by_ref(size_t n, void *items) {
    kr_obj_array_t *o = kr_obj_malloc(kr_obj_array_t, &kr_type_bytearray);
    o->typecode = KR_TYPECODE_BYTEARRAY;
    o->free = 0;
    o->len = n;
    o->items = items;
    return KR_OBJ_FROM_PTR(o);
}

// --- views -----------------------------------------------------------------------------------------
void kr_obj_memoryview_init(kr_obj_array_t *self, size_t typecode, size_t offset, size_t len, void *items) {
    self->base.type = &kr_type_memoryview;
    self->typecode = typecode;
    self->free = offset;
    self->len = len;
    self->items = items;
    self->source = KR_OBJ_NULL;
}

kr_obj_t kr_obj_new_memoryview(uint8_t typecode, size_t nitems, void *items) {
    kr_obj_array_t *self = kr_obj_malloc(kr_obj_array_t, &kr_type_memoryview);
    kr_obj_memoryview_init(self, typecode, 0, nitems, items);
    return KR_OBJ_FROM_PTR(self);
}

// The first byte a view shows and the number of its elements that exist now:
// the source's buffer is asked afresh and the window clipped to it.
static uint8_t *view_window(kr_obj_array_t *self, size_t *len) {
    size_t sz = item_size(elem_code(self));
    if (self->source != KR_OBJ_NULL) {
        kr_buffer_info_t bi;
        if (!kr_get_buffer(self->source, &bi, KR_BUF_READ)) {
            bi.buf = nullptr;
            bi.len = 0;
        }
        self->items = bi.buf;
        size_t start = self->free * sz;
        size_t avail = bi.len > start ? (bi.len - start) / sz : 0;
        *len = self->len < avail ? self->len : avail;
    } else {
        *len = self->len;
    }
    return (uint8_t *)self->items + self->free * sz;
}

// The elements of an array or bytearray, or the current window of a view.
static uint8_t *array_data(kr_obj_array_t *o, size_t *len) {
    if (is_view(o)) {
        return view_window(o, len);
    }
    *len = o->len;
    return (uint8_t *)o->items;
}

// --- appending and extending ---------------------------------------------------------------------
kr_obj_t array_append(kr_obj_t self_in, kr_obj_t arg) {
    kr_obj_array_t *self = KR_OBJ_TO_PTR(self_in);
    size_t sz = item_size(elem_code(self));
    if (self->free == 0) {
        // A fixed 8 spare slots, zeroed past the new element.
        array_resize(self, self->len + 8);
        self->free = 8;
        std::memset((uint8_t *)self->items + (self->len + 1) * sz, 0, 7 * sz);
    }
    kr_binary_set_val_array(elem_code(self), self->items, self->len, arg);
    self->len++;
    self->free--;
    return kr_const_none;
}

static void array_extend_impl(kr_obj_array_t *array, kr_obj_t arg, char typecode, size_t len) {
    kr_obj_t iter = kr_getiter(arg, nullptr);
    kr_obj_t item;
    size_t i = 0;
    while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
        // The length hint is used only while it holds; further items are appended.
        if (i < len) {
            kr_binary_set_val_array(typecode, array->items, i++, item);
        } else {
            array_append(KR_OBJ_FROM_PTR(array), item);
        }
    }
}

kr_obj_t array_extend(kr_obj_t self_in, kr_obj_t arg_in) {
    kr_obj_array_t *self = KR_OBJ_TO_PTR(self_in);
    kr_buffer_info_t arg_bufinfo;
    if (!kr_get_buffer(arg_in, &arg_bufinfo, KR_BUF_READ)) {
        array_extend_impl(self, arg_in, elem_code(self), 0);
        return kr_const_none;
    }
    size_t sz = item_size(elem_code(self));
    size_t n = arg_bufinfo.len / sz;
    if (self->free < n) {
        array_resize(self, self->len + n);
        self->free = 0;
        // The storage may have moved, and with it the bytes of the argument when
        // it is self or a view of self: ask again, never read the old block.
        kr_get_buffer_raise(arg_in, &arg_bufinfo, KR_BUF_READ);
        if (arg_bufinfo.len / sz < n) {
            n = arg_bufinfo.len / sz;
        }
    } else {
        self->free -= n;
    }
    copy_items((uint8_t *)self->items + self->len * sz, arg_bufinfo.buf, n * sz);
    self->len += n;
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(kr_obj_array_append_obj, array_append);
KR_DEFINE_CONST_FUN_OBJ_2(kr_obj_array_extend_obj, array_extend);

// --- construction ----------------------------------------------------------------------------------
static kr_obj_t array_construct(char typecode, kr_obj_t initializer) {
    kr_buffer_info_t bufinfo;
    if ((typecode == KR_TYPECODE_BYTEARRAY || kr_obj_is_exact_type(initializer, &kr_type_bytes) ||
         kr_obj_is_exact_type(initializer, &kr_type_bytearray)) &&
        kr_get_buffer(initializer, &bufinfo, KR_BUF_READ)) {
        size_t sz = item_size(typecode);
        if (bufinfo.len % sz != 0) {
            kr_raise_ValueError(KR_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        kr_obj_array_t *o = array_new(typecode, bufinfo.len / sz);
        if (bufinfo.len > 0) {
            std::memcpy(o->items, bufinfo.buf, bufinfo.len);
        }
        return KR_OBJ_FROM_PTR(o);
    }
    kr_obj_t len_in = kr_obj_len_maybe(initializer);
    size_t len = 0;
    // Only a non-negative small-int hint is trusted.
    if (len_in != KR_OBJ_NULL && kr_obj_is_small_int(len_in) && KR_OBJ_SMALL_INT_VALUE(len_in) > 0) {
        len = (size_t)KR_OBJ_SMALL_INT_VALUE(len_in);
    }
    kr_obj_array_t *array = array_new(typecode, len);
    array_extend_impl(array, initializer, typecode, len);
    return KR_OBJ_FROM_PTR(array);
}

static kr_obj_t array_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type_in;
    kr_arg_check_num(n_args, n_kw, 1, 2, false);
    const char *typecode = kr_obj_str_get_str(args[0]);
    if (n_args == 1) {
        return KR_OBJ_FROM_PTR(array_new(*typecode, 0));
    }
    return array_construct(*typecode, args[1]);
}

static bool is_int_obj(kr_obj_t o) { return kr_obj_is_small_int(o) || kr_obj_is_exact_type(o, &kr_type_int); }

static kr_obj_t bytearray_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type_in;
    kr_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return KR_OBJ_FROM_PTR(array_new(KR_TYPECODE_BYTEARRAY, 0));
    }
    if (is_int_obj(args[0])) {
        if (n_args > 1) {
            kr_raise_TypeError(KR_ERROR_TEXT("wrong number of arguments"));
        }
        // A negative size is taken as a huge byte count and refused by the heap.
        return KR_OBJ_FROM_PTR(array_new(KR_TYPECODE_BYTEARRAY, (size_t)(kr_uint_t)kr_obj_get_int(args[0])));
    }
    if (n_args == 1 && (kr_obj_is_qstr(args[0]) || kr_obj_is_exact_type(args[0], &kr_type_str))) {
        kr_raise_TypeError(KR_ERROR_TEXT("string argument without an encoding"));
    }
    return array_construct(KR_TYPECODE_BYTEARRAY, args[0]);
}

static kr_obj_t memoryview_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type_in;
    kr_arg_check_num(n_args, n_kw, 1, 1, false);
    kr_obj_t obj = args[0];
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(obj, &bufinfo, KR_BUF_READ);
    size_t sz = item_size((char)bufinfo.typecode);
    kr_obj_array_t *self = KR_OBJ_TO_PTR(kr_obj_new_memoryview((uint8_t)bufinfo.typecode, bufinfo.len / sz, bufinfo.buf));
    self->source = obj;
    if (kr_obj_is_exact_type(obj, &kr_type_memoryview)) {
        // The same window, anchored on the start of the same storage.
        kr_obj_array_t *other = KR_OBJ_TO_PTR(obj);
        self->free = other->free;
        self->items = other->items;
        self->source = other->source;
    }
    kr_buffer_info_t rw;
    if (kr_get_buffer(obj, &rw, KR_BUF_RW)) {
        self->typecode |= KR_MEMVIEW_WRITABLE;
    }
    return KR_OBJ_FROM_PTR(self);
}

// --- printing and unary operators ------------------------------------------------------------------
static void array_print(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind) {
    (void)kind;
    kr_obj_array_t *o = KR_OBJ_TO_PTR(o_in);
    if (elem_code(o) == KR_TYPECODE_BYTEARRAY) {
        kr_print_str(print, "bytearray(b");
        kr_str_print_quoted(print, (const uint8_t *)o->items, o->len, true);
    } else {
        kr_printf(print, "array('%c'", elem_code(o));
        if (o->len > 0) {
            kr_print_str(print, ", [");
            // The length is read again per element: printing may run code.
            for (size_t i = 0; i < o->len; i++) {
                if (i > 0) {
                    kr_print_str(print, ", ");
                }
                kr_obj_print_helper(print, kr_binary_get_val_array(elem_code(o), o->items, i), PRINT_REPR);
            }
            kr_print_str(print, "]");
        }
    }
    kr_print_str(print, ")");
}

static kr_obj_t array_unary_op(kr_unary_op_t op, kr_obj_t o_in) {
    kr_obj_array_t *o = KR_OBJ_TO_PTR(o_in);
    size_t len;
    array_data(o, &len);
    switch (op) {
        case KR_UNARY_OP_BOOL:
            return kr_obj_new_bool(len != 0);
        case KR_UNARY_OP_LEN:
            return KR_OBJ_NEW_SMALL_INT((kr_int_t)len);
        default:
            return KR_OBJ_NULL;
    }
}

// --- buffer ------------------------------------------------------------------------------------------
static int array_get_buffer(kr_obj_t o_in, kr_buffer_info_t *bufinfo, kr_uint_t flags) {
    kr_obj_array_t *o = KR_OBJ_TO_PTR(o_in);
    if (is_view(o) && (flags & KR_BUF_WRITE) && !(o->typecode & KR_MEMVIEW_WRITABLE)) {
        return 1;
    }
    size_t len;
    bufinfo->buf = array_data(o, &len);
    bufinfo->len = len * item_size(elem_code(o));
    bufinfo->typecode = elem_code(o);
    return 0;
}

// --- binary operators ----------------------------------------------------------------------------------
// The comparison class of a typecode; upper-case codes set [is_unsigned].
static int typecode_for_comparison(int typecode, bool *is_unsigned) {
    if (typecode == KR_TYPECODE_BYTEARRAY) {
        typecode = 'B';
    }
    if (typecode <= 'Z') {
        typecode += 32;
        *is_unsigned = true;
    }
    return typecode;
}

static kr_obj_t array_compare(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    kr_buffer_info_t lhs_bufinfo, rhs_bufinfo;
    array_get_buffer(lhs_in, &lhs_bufinfo, KR_BUF_READ);
    if (!kr_get_buffer(rhs_in, &rhs_bufinfo, KR_BUF_READ)) {
        return kr_const_false;
    }
    bool is_unsigned = false;
    int lhs_code = typecode_for_comparison(lhs_bufinfo.typecode, &is_unsigned);
    int rhs_code = typecode_for_comparison(rhs_bufinfo.typecode, &is_unsigned);
    if (lhs_code == rhs_code && lhs_code != 'f' && lhs_code != 'd' && (op == KR_BINARY_OP_EQUAL || is_unsigned)) {
        return kr_obj_new_bool(kr_seq_cmp_bytes(op, (const uint8_t *)lhs_bufinfo.buf, lhs_bufinfo.len,
                                                (const uint8_t *)rhs_bufinfo.buf, rhs_bufinfo.len));
    }
    kr_raise_NotImplementedError(nullptr);
}

static kr_obj_t array_repeat(kr_binary_op_t op, kr_obj_array_t *lhs, kr_obj_t rhs_in) {
    if (!is_int_obj(rhs_in)) {
        return KR_OBJ_NULL;
    }
    kr_int_t count = kr_obj_get_int(rhs_in);
    if (count < 0) {
        count = 0;  // negative repetition: an empty result
    }
    size_t len;
    uint8_t *data = array_data(lhs, &len);
    size_t sz = item_size(elem_code(lhs));
    size_t new_len = kr_seq_multiply_len(len, (size_t)count);
    size_t bytes = len * sz;
    array_bytes(new_len, sz);  // refused before anything changes
    if (op == KR_BINARY_OP_INPLACE_MULTIPLY) {
        array_resize(lhs, new_len);
        lhs->len = new_len;
        lhs->free = 0;
        uint8_t *p = (uint8_t *)lhs->items;
        for (kr_int_t i = 1; i < count && bytes > 0; i++) {
            std::memcpy(p + i * bytes, p, bytes);
        }
        return KR_OBJ_FROM_PTR(lhs);
    }
    kr_obj_array_t *res = array_new(elem_code(lhs), new_len);
    if (bytes > 0) {
        kr_seq_multiply(data, 1, bytes, (size_t)count, res->items);
    }
    return KR_OBJ_FROM_PTR(res);
}

static kr_obj_t array_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    kr_obj_array_t *lhs = KR_OBJ_TO_PTR(lhs_in);
    switch (op) {
        case KR_BINARY_OP_LESS:
        case KR_BINARY_OP_MORE:
        case KR_BINARY_OP_EQUAL:
        case KR_BINARY_OP_LESS_EQUAL:
        case KR_BINARY_OP_MORE_EQUAL:
            return array_compare(op, lhs_in, rhs_in);
        case KR_BINARY_OP_INPLACE_ADD:
            if (is_view(lhs)) {
                return KR_OBJ_NULL;
            }
            array_extend(lhs_in, rhs_in);
            return lhs_in;
        case KR_BINARY_OP_INPLACE_MULTIPLY:
            if (is_view(lhs)) {
                return KR_OBJ_NULL;  // the runtime falls back to *, leaving the view alone
            }
            return array_repeat(op, lhs, rhs_in);
        case KR_BINARY_OP_MULTIPLY:
            return array_repeat(op, lhs, rhs_in);
        case KR_BINARY_OP_ADD: {
            if (is_view(lhs)) {
                return KR_OBJ_NULL;
            }
            kr_buffer_info_t rhs_bufinfo;
            kr_get_buffer_raise(rhs_in, &rhs_bufinfo, KR_BUF_READ);
            size_t sz = item_size(elem_code(lhs));
            size_t n = rhs_bufinfo.len / sz;
            kr_obj_array_t *res = array_new(elem_code(lhs), lhs->len + n);
            copy_items(res->items, lhs->items, lhs->len * sz);
            copy_items((uint8_t *)res->items + lhs->len * sz, rhs_bufinfo.buf, n * sz);
            return KR_OBJ_FROM_PTR(res);
        }
        case KR_BINARY_OP_CONTAINS: {
            kr_buffer_info_t rhs_bufinfo;
            if (kr_get_buffer(rhs_in, &rhs_bufinfo, KR_BUF_READ)) {
                if (lhs->base.type != &kr_type_bytearray) {
                    return kr_const_false;
                }
                if (rhs_bufinfo.len == 0) {
                    return kr_const_true;  // an empty needle is always found, even in empty storage
                }
                return kr_obj_new_bool(find_subbytes((const uint8_t *)lhs->items, lhs->len,
                                                     (const uint8_t *)rhs_bufinfo.buf, rhs_bufinfo.len, 1) != nullptr);
            }
            if (is_int_obj(rhs_in) || kr_obj_is_float(rhs_in)) {
                kr_raise_NotImplementedError(nullptr);
            }
            return kr_const_false;
        }
        default:
            return KR_OBJ_NULL;
    }
}

// --- subscripts -----------------------------------------------------------------------------------------
// self[slice] = value; [slice] already resolved to a step-1 run start..stop
// of the [len] elements at [dest] (the storage, or a view's window).
static kr_obj_t array_slice_assign(kr_obj_array_t *self, size_t len, const kr_bound_slice_t *slice, kr_obj_t value) {
    size_t item_sz = item_size(elem_code(self));
    size_t src_len;
    // Examine the source first; its bytes are fetched after any resize.
    if (kr_obj_is_exact_type(value, &kr_type_array) || kr_obj_is_exact_type(value, &kr_type_bytearray) ||
        kr_obj_is_exact_type(value, &kr_type_memoryview)) {
        kr_obj_array_t *src = KR_OBJ_TO_PTR(value);
        if (item_size(elem_code(src)) != item_sz) {
            kr_raise_ValueError(KR_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        array_data(src, &src_len);
    } else if (kr_obj_is_exact_type(value, &kr_type_bytes)) {
        if (item_sz != 1) {
            kr_raise_ValueError(KR_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        kr_obj_str_get_data(value, &src_len);
    } else {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("array/bytes required on right side"));
    }
    size_t start = (size_t)slice->start;
    size_t stop = (size_t)slice->stop;
    int64_t len_adj = (int64_t)src_len - (int64_t)(stop - start);
    if (is_view(self)) {
        if (!(self->typecode & KR_MEMVIEW_WRITABLE)) {
            return KR_OBJ_NULL;
        }
        if (len_adj != 0) {
            kr_raise_ValueError(KR_ERROR_TEXT("lhs and rhs should be compatible"));
        }
    } else if (len_adj > 0 && (size_t)len_adj > self->free) {
        array_resize(self, len + (size_t)len_adj);
        self->free = (size_t)len_adj;
    }
    // The source's bytes as they are now (after a move of self's storage).
    const uint8_t *src_items;
    if (kr_obj_is_exact_type(value, &kr_type_bytes)) {
        src_items = (const uint8_t *)kr_obj_str_get_data(value, &src_len);
    } else {
        size_t now_len;
        src_items = array_data((kr_obj_array_t *)KR_OBJ_TO_PTR(value), &now_len);
    }
    size_t view_len;
    uint8_t *dest = array_data(self, &view_len);
    // An empty source or target may have no storage at all (a null pointer,
    // which the block moves must not be given).
    if (len_adj > 0) {
        if (len != stop) {
            std::memmove(dest + (start + src_len) * item_sz, dest + stop * item_sz, (len - stop) * item_sz);
        }
        if (src_len != 0) {
            std::memmove(dest + start * item_sz, src_items, src_len * item_sz);
        }
    } else {
        if (src_len != 0) {
            std::memmove(dest + start * item_sz, src_items, src_len * item_sz);
        }
        if (len != stop) {
            std::memmove(dest + (start + src_len) * item_sz, dest + stop * item_sz, (len - stop) * item_sz);
        }
    }
    if (!is_view(self)) {
        self->len = (size_t)((int64_t)len + len_adj);
        int64_t new_free = (int64_t)self->free - len_adj;
        if (new_free > (int64_t)KR_ARRAY_FREE_MAX) {
            array_resize(self, self->len);  // spare slots beyond the field's range are given back
            new_free = 0;
        }
        self->free = (size_t)new_free;
    }
    return kr_const_none;
}

static kr_obj_t array_subscr(kr_obj_t self_in, kr_obj_t index_in, kr_obj_t value) {
    if (value == KR_OBJ_NULL) {
        return KR_OBJ_NULL;  // deletion is not supported
    }
    kr_obj_array_t *o = KR_OBJ_TO_PTR(self_in);
    size_t len;
    uint8_t *data = array_data(o, &len);
    if (kr_obj_is_exact_type(index_in, &kr_type_slice)) {
        kr_bound_slice_t slice;
        if (!kr_seq_get_fast_slice_indexes(len, index_in, &slice)) {
            kr_raise_NotImplementedError(KR_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        if (value != KR_OBJ_MARKER) {
            return array_slice_assign(o, len, &slice, value);
        }
        size_t n = (size_t)(slice.stop - slice.start);
        if (is_view(o)) {
            size_t offset = o->free + (size_t)slice.start;
            if (offset > KR_ARRAY_FREE_MAX) {
                kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("memoryview offset too large"));
            }
            kr_obj_array_t *res = kr_obj_malloc(kr_obj_array_t, &kr_type_memoryview);
            *res = *o;
            res->free = offset;
            res->len = n;
            return KR_OBJ_FROM_PTR(res);
        }
        size_t sz = item_size(elem_code(o));
        kr_obj_array_t *res = array_new(elem_code(o), n);
        copy_items(res->items, data + (size_t)slice.start * sz, n * sz);
        return KR_OBJ_FROM_PTR(res);
    }
    size_t index = kr_get_index(o->base.type, len, index_in, false);
    if (value == KR_OBJ_MARKER) {
        return kr_binary_get_val_array(elem_code(o), data, index);
    }
    if (is_view(o) && !(o->typecode & KR_MEMVIEW_WRITABLE)) {
        return KR_OBJ_NULL;
    }
    kr_binary_set_val_array(elem_code(o), data, index, value);
    return kr_const_none;
}

// --- iteration -------------------------------------------------------------------------------------------
namespace {

struct kr_obj_array_it_t {
    kr_obj_base_t base;
    kr_obj_t array;  // a word, so that the record fits the iterator buffer
    kr_uint_t cur;
};
static_assert(sizeof(kr_obj_array_it_t) <= sizeof(kr_obj_iter_buf_t), "built in a kr_obj_iter_buf_t");

kr_obj_t array_it_iternext(kr_obj_t self_in) {
    kr_obj_array_it_t *self = KR_OBJ_TO_PTR(self_in);
    kr_obj_array_t *array = KR_OBJ_TO_PTR(self->array);
    // The length (and a view's window) is read at every step.
    size_t len;
    uint8_t *data = array_data(array, &len);
    if (self->cur >= len) {
        return KR_OBJ_NULL;
    }
    return kr_binary_get_val_array(elem_code(array), data, self->cur++);
}

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(kr_type_array_it, KR_QSTR_iterator, KR_TF_ITER_NEXT, KR_SLOT_ITERNEXT(array_it_iternext));

static kr_obj_t array_iterator_new(kr_obj_t array_in, kr_obj_iter_buf_t *iter_buf) {
    kr_obj_array_it_t *o = (kr_obj_array_it_t *)iter_buf;
    o->base.type = &kr_type_array_it;
    o->array = array_in;
    o->cur = 0;
    return KR_OBJ_FROM_PTR(o);
}

// --- memoryview.cast ------------------------------------------------------------------------------------
static kr_obj_t memoryview_cast(kr_obj_t self_in, kr_obj_t typecode_in) {
    kr_obj_array_t *self = KR_OBJ_TO_PTR(self_in);
    char typecode = *kr_obj_str_get_str(typecode_in);
    size_t new_sz = item_size(typecode);
    size_t old_sz = item_size(elem_code(self));
    size_t bytelen = self->len * old_sz;
    size_t byte_offset = self->free * old_sz;
    // A window that does not start on an element of the new size cannot be
    // kept exactly: refused rather than moved to an earlier byte.
    if (bytelen % new_sz != 0 || byte_offset % new_sz != 0) {
        kr_raise_TypeError(KR_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    if (byte_offset / new_sz > KR_ARRAY_FREE_MAX) {
        kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("memoryview offset too large"));
    }
    kr_obj_array_t *res = KR_OBJ_TO_PTR(kr_obj_new_memoryview(
        (uint8_t)(typecode | (self->typecode & KR_MEMVIEW_WRITABLE)), bytelen / new_sz, self->items));
    res->free = byte_offset / new_sz;
    res->source = self->source;
    return KR_OBJ_FROM_PTR(res);
}
static KR_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

// --- type records -----------------------------------------------------------------------------------------
static const kr_rom_map_elem_t array_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_append), KR_ROM_PTR(&kr_obj_array_append_obj)},
    {KR_ROM_QSTR(KR_QSTR_extend), KR_ROM_PTR(&kr_obj_array_extend_obj)},
};
static KR_DEFINE_CONST_DICT(kr_obj_array_locals_dict, array_locals_table);

static const kr_rom_map_elem_t memoryview_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_cast), KR_ROM_PTR(&memoryview_cast_obj)},
    {KR_ROM_QSTR(KR_QSTR_hex), KR_ROM_PTR(&kr_obj_bytes_hex_as_str_obj)},
};
static KR_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_table);

KR_DEFINE_CONST_OBJ_TYPE(kr_type_array, KR_QSTR_array, 0, KR_SLOT(make_new, array_make_new),
                         KR_SLOT(print, array_print), KR_SLOT(unary_op, array_unary_op),
                         KR_SLOT(binary_op, array_binary_op), KR_SLOT(subscr, array_subscr),
                         KR_SLOT(iter, array_iterator_new), KR_SLOT(buffer, array_get_buffer),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&kr_obj_array_locals_dict));

// bytearray's methods are the first 31 rows of the table shared with str and bytes.
KR_DEFINE_CONST_OBJ_TYPE(kr_type_bytearray, KR_QSTR_bytearray, KR_TF_EQ_FOREIGN | KR_TF_STACK_SLICE,
                         KR_SLOT(make_new, bytearray_make_new), KR_SLOT(print, array_print),
                         KR_SLOT(unary_op, array_unary_op), KR_SLOT(binary_op, array_binary_op),
                         KR_SLOT(subscr, array_subscr), KR_SLOT(iter, array_iterator_new),
                         KR_SLOT(buffer, array_get_buffer),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&kr_obj_bytearray_locals_dict));

KR_DEFINE_CONST_OBJ_TYPE(kr_type_memoryview, KR_QSTR_memoryview, KR_TF_EQ_FOREIGN | KR_TF_STACK_SLICE,
                         KR_SLOT(make_new, memoryview_make_new), KR_SLOT(unary_op, array_unary_op),
                         KR_SLOT(binary_op, array_binary_op), KR_SLOT(subscr, array_subscr),
                         KR_SLOT(iter, array_iterator_new), KR_SLOT(buffer, array_get_buffer),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&memoryview_locals_dict));
