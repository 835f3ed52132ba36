// The slice type: construction, printing, the start/stop/step attributes, the
// indices() method and the resolution of bounds that every sequence uses.
#include "py/objslice.h"

#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// The three values are stored as given, without conversion or checks; a bound that is not an
// integer shows up when kr_obj_slice_indices reads it.
kr_obj_t kr_obj_new_slice(kr_obj_t ostart, kr_obj_t ostop, kr_obj_t ostep) {
    kr_obj_slice_t *o = kr_obj_malloc(kr_obj_slice_t, &kr_type_slice);
    o->start = ostart;
    o->stop = ostop;
    o->step = ostep;
    return KR_OBJ_FROM_PTR(o);
}

// A start or stop bound: None gives [dflt]; a negative value counts from the
// end once, then the result is clamped to lo..hi.
static kr_int_t slice_bound(kr_obj_t o, kr_int_t length, kr_int_t dflt, kr_int_t lo, kr_int_t hi) {
    if (o == kr_const_none) {
        return dflt;
    }
    // 64-bit arithmetic: length plus a negative bound cannot wrap.
    int64_t v = kr_obj_get_int(o);
    if (v < 0) {
        // Added once, not repeatedly: with length 5, a bound of -2 becomes 3, while -7 becomes -2
        // and is then clamped to the low limit.
        v += length;
    }
    if (v < lo) {
        return lo;
    }
    if (v > hi) {
        return hi;
    }
    return (kr_int_t)v;
}

void kr_obj_slice_indices(kr_obj_t self_in, kr_int_t length, kr_bound_slice_t *result) {
    kr_obj_slice_t *self = KR_OBJ_TO_PTR(self_in);
    kr_int_t step = 1;
    if (self->step != kr_const_none) {
        step = kr_obj_get_int(self->step);
        // Checked before the result is written, so on this error the caller's record is left
        // untouched.
        if (step == 0) {
            kr_raise_ValueError_varg(KR_ERROR_TEXT("%q step cannot be zero"), KR_QSTR_slice);
        }
    }
    kr_int_t start, stop;
    if (step > 0) {
        // Going forward, both bounds lie in 0..length, and a stop equal to length includes the
        // last item.
        start = slice_bound(self->start, length, 0, 0, length);
        stop = slice_bound(self->stop, length, length, 0, length);
    } else {
        // Going backward, -1 means "before the first item". For length 5 with all three parts but
        // a step of -1 left out, this gives 4, -1, -1, which visits 4 down to 0. An explicit stop
        // of -1 becomes 4 instead.
        start = slice_bound(self->start, length, length - 1, -1, length - 1);
        stop = slice_bound(self->stop, length, -1, -1, length - 1);
    }
    result->start = start;
    result->stop = stop;
    result->step = step;
}

static kr_obj_t slice_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type;
    kr_arg_check_num(n_args, n_kw, 1, 3, false);
    // A single argument is the stop, not the start; start and step are then None.
    if (n_args == 1) {
        return kr_obj_new_slice(kr_const_none, args[0], kr_const_none);
    }
    return kr_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : kr_const_none);
}

static void slice_print(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind) {
    (void)kind;
    kr_obj_slice_t *o = KR_OBJ_TO_PTR(o_in);
    kr_print_str(print, "slice(");
    kr_obj_print_helper(print, o->start, PRINT_REPR);
    kr_print_str(print, ", ");
    kr_obj_print_helper(print, o->stop, PRINT_REPR);
    kr_print_str(print, ", ");
    kr_obj_print_helper(print, o->step, PRINT_REPR);
    kr_print_str(print, ")");
}

// Every operator is left to the runtime: slices are true and unhashable.
static kr_obj_t slice_unary_op(kr_unary_op_t op, kr_obj_t o_in) {
    (void)op;
    (void)o_in;
    return KR_OBJ_NULL;
}

static kr_obj_t slice_indices(kr_obj_t self_in, kr_obj_t length_obj) {
    kr_int_t length = kr_obj_get_int(length_obj);
    kr_bound_slice_t b;
    kr_obj_slice_indices(self_in, length, &b);
    // The resolved numbers are returned as they are, so a backward slice can show a stop of -1,
    // which must not be read again as counting from the end.
    kr_obj_t items[3] = {kr_obj_new_int(b.start), kr_obj_new_int(b.stop), kr_obj_new_int(b.step)};
    return kr_obj_new_tuple(3, items);
}
static KR_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static void slice_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    // A load arrives with dest[0] empty; a value already there marks a request to change the
    // attribute.
    if (dest[0] != KR_OBJ_NULL) {
        return;  // immutable: the runtime refuses the store
    }
    kr_obj_slice_t *self = KR_OBJ_TO_PTR(self_in);
    if (attr == KR_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == KR_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == KR_QSTR_step) {
        dest[0] = self->step;
    } else if (attr == KR_QSTR_indices) {
        // Function and self together form a method ready to be called. An unknown name leaves dest
        // empty, which reports the attribute as not found.
        dest[0] = KR_OBJ_FROM_PTR(&slice_indices_obj);
        dest[1] = self_in;
    }
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_slice, KR_QSTR_slice, 0, KR_SLOT(make_new, slice_make_new),
                         KR_SLOT(print, slice_print), KR_SLOT(unary_op, slice_unary_op),
                         KR_SLOT(attr, slice_attr));
