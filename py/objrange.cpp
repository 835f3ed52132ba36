// The range type and its iterator. Bounds are machine words; every derived
// value (length, indexed value, sliced bounds) is computed in 64 bits and
// refused with OverflowError when it leaves the word, instead of wrapping.
#include "py/objrange.h"

#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/runtime.h"

// --- iterator ----------------------------------------------------------------------------
static_assert(sizeof(kr_obj_range_it_t) <= sizeof(kr_obj_iter_buf_t), "built in a kr_obj_iter_buf_t");

static kr_obj_t range_it_iternext(kr_obj_t o_in) {
    return kr_obj_range_it_next((kr_obj_range_it_t *)KR_OBJ_TO_PTR(o_in));
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_range_it, KR_QSTR_iterator, KR_TF_ITER_NEXT, KR_SLOT_ITERNEXT(range_it_iternext));

// Nothing is allocated: the iterator is built in the caller's buffer and is valid only as long as
// that buffer. It copies the three numbers, so it does not refer back to the range object.
kr_obj_t kr_obj_new_range_iterator(kr_int_t cur, kr_int_t stop, kr_int_t step, kr_obj_iter_buf_t *iter_buf) {
    kr_obj_range_it_t *o = (kr_obj_range_it_t *)iter_buf;
    o->base.type = &kr_type_range_it;
    o->cur = cur;
    o->stop = stop;
    o->step = step;
    return KR_OBJ_FROM_PTR(o);
}

// --- range ----------------------------------------------------------------------------------
// A derived value as a machine word; OverflowError when it does not fit.
static kr_int_t range_word(int64_t v) {
    if (v > INT32_MAX || v < INT32_MIN) {
        kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("small int overflow"));
    }
    return (kr_int_t)v;
}

// The length without the word check (never negative).
static int64_t range_len64(const kr_obj_range_t *self) {
    // Adding the step less one unit makes the division round up. range(0, 10, 3) gives 10 + 3 - 1
    // = 12, and 12 / 3 = 4 items; range(10, 0, -3) gives -10 - 3 + 1 = -12, and -12 / -3 = 4. The
    // cast on the first operand makes the whole sum 64-bit.
    int64_t len = (int64_t)self->stop - self->start + self->step;
    if (self->step > 0) {
        len -= 1;
    } else {
        len += 1;
    }
    // The division needs a nonzero step, which range_make_new enforces. Bounds that run against
    // the step give a negative result, such as -5 for range(5, 0), and count as empty.
    len /= self->step;
    return len < 0 ? 0 : len;
}

// Valid bounds can still have a length too large for a word: range(-2147483648, 2147483647) has
// 4294967295 items and raises here.
kr_int_t range_len(const kr_obj_range_t *self) { return range_word(range_len64(self)); }

static kr_obj_t range_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 1, 3, false);
    kr_obj_range_t *o = (kr_obj_range_t *)kr_obj_malloc_helper(sizeof(kr_obj_range_t), type);
    o->start = 0;
    o->step = 1;
    // A single argument is the stop, not the start, so range(5) keeps the defaults of start 0 and
    // step 1.
    if (n_args == 1) {
        o->stop = kr_obj_get_int(args[0]);
    } else {
        o->start = kr_obj_get_int(args[0]);
        o->stop = kr_obj_get_int(args[1]);
        if (n_args == 3) {
            o->step = kr_obj_get_int(args[2]);
            if (o->step == 0) {
                kr_raise_ValueError_varg(KR_ERROR_TEXT("%q step cannot be zero"), KR_QSTR_range);
            }
        }
    }
    return KR_OBJ_FROM_PTR(o);
}

static void range_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    kr_obj_range_t *self = KR_OBJ_TO_PTR(self_in);
    kr_printf(print, "range(%d, %d", self->start, self->stop);
    // The start is printed even when it was not given, but a step of 1 is left out: range(5)
    // prints as range(0, 5).
    if (self->step == 1) {
        kr_print_str(print, ")");
    } else {
        kr_printf(print, ", %d)", self->step);
    }
}

static kr_obj_t range_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    kr_obj_range_t *self = KR_OBJ_TO_PTR(self_in);
    switch (op) {
        case KR_UNARY_OP_BOOL:
            // Truth uses the unchecked length, so a range too long for len() is still true instead
            // of raising.
            return kr_obj_new_bool(range_len64(self) > 0);
        case KR_UNARY_OP_LEN:
            return kr_obj_new_int(range_len(self));
        default:
            return KR_OBJ_NULL;
    }
}

static kr_obj_t range_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    // KR_OBJ_MARKER as the value means a read; stores and deletes get KR_OBJ_NULL because a range
    // cannot be changed.
    if (value != KR_OBJ_MARKER) {
        return KR_OBJ_NULL;
    }
    kr_obj_range_t *self = KR_OBJ_TO_PTR(self_in);
    // The checked length comes first, so a range whose length exceeds the word raises for any
    // index or slice.
    kr_int_t len = range_len(self);
    if (kr_obj_is_exact_type(index, &kr_type_slice)) {
        kr_bound_slice_t s;
        kr_obj_slice_indices(index, len, &s);
        kr_obj_range_t *o = kr_obj_malloc(kr_obj_range_t, &kr_type_range);
        // Slice positions are mapped back to range values, giving a new range without visiting
        // items. range(0, 10, 2)[1:4] gets start 2, stop 8 and step 2, that is 2, 4, 6. The stop
        // may overflow although every item fits: range(0, 2147483647, 2) has 1073741824 items, so
        // a full slice computes stop 2147483648 and raises.
        o->start = range_word((int64_t)self->start + (int64_t)s.start * self->step);
        o->stop = range_word((int64_t)self->start + (int64_t)s.stop * self->step);
        o->step = range_word((int64_t)s.step * self->step);
        return KR_OBJ_FROM_PTR(o);
    }
    // The index is resolved against the length before it is used. For range(10, 0, -3), index 2
    // then gives 10 + 2 * -3 = 4.
    size_t i = kr_get_index(self->base.type, (size_t)len, index, false);
    // Lies between start and stop, so it fits the word.
    return kr_obj_new_int((kr_int_t)((int64_t)self->start + (int64_t)i * self->step));
}

static void range_attr(kr_obj_t o_in, qstr attr, kr_obj_t *dest) {
    // Returning with dest[0] still non-null leaves a store or delete marked as not done, so the
    // bounds are read-only.
    if (dest[0] != KR_OBJ_NULL) {
        return;
    }
    kr_obj_range_t *o = KR_OBJ_TO_PTR(o_in);
    if (attr == KR_QSTR_start) {
        dest[0] = kr_obj_new_int(o->start);
    } else if (attr == KR_QSTR_stop) {
        dest[0] = kr_obj_new_int(o->stop);
    } else if (attr == KR_QSTR_step) {
        dest[0] = kr_obj_new_int(o->step);
    }
}

static kr_obj_t range_getiter(kr_obj_t o_in, kr_obj_iter_buf_t *iter_buf) {
    kr_obj_range_t *o = KR_OBJ_TO_PTR(o_in);
    return kr_obj_new_range_iterator(o->start, o->stop, o->step, iter_buf);
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_range, KR_QSTR_range, 0, KR_SLOT(make_new, range_make_new),
                         KR_SLOT(print, range_print), KR_SLOT(unary_op, range_unary_op),
                         KR_SLOT(attr, range_attr), KR_SLOT(subscr, range_subscr), KR_SLOT(iter, range_getiter));
