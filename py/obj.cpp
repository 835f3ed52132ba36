// Generic operations on any value: type names, buffers, printing, truth,
// equality, numeric conversions, item arrays, index normalisation, identity,
// length, subscript and the generic subscript iterator. Each tries the cheap
// word cases first and only then the type record's slots.
#include "py/obj.h"

#include "py/argcheck.h"
#include "py/cstack.h"
#include "py/krprint.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/translate/translate.h"

// --- type names and records -------------------------------------------------------------

const char *kr_obj_get_type_str(kr_const_obj_t o_in) { return qstr_str(kr_obj_get_type(o_in)->name); }

qstr kr_obj_get_type_qstr(kr_const_obj_t o_in) { return kr_obj_get_type(o_in)->name; }

bool kr_obj_is_tuple_compatible(kr_const_obj_t o) {
    const kr_obj_type_t *type = kr_obj_get_type(o);
    return KR_OBJ_TYPE_HAS_SLOT(type, iter) && (type->flags & KR_TF_ITER_MASK) == 0 &&
           KR_OBJ_TYPE_GET_SLOT(type, iter) == kr_obj_tuple_getiter;
}

kr_map_t *kr_obj_dict_get_map(kr_obj_t dict) { return &((kr_obj_dict_t *)KR_OBJ_TO_PTR(dict))->map; }

// --- buffer protocol ------------------------------------------------------------------------

bool kr_get_buffer(kr_obj_t obj, kr_buffer_info_t *bufinfo, kr_uint_t flags) {
    const kr_obj_type_t *type = kr_obj_get_type(obj);
    // Slots see only the read and write bits; raising is decided here.
    if (KR_OBJ_TYPE_HAS_SLOT(type, buffer) &&
        KR_OBJ_TYPE_GET_SLOT(type, buffer)(obj, bufinfo, flags & KR_BUF_RW) == 0) {
        return true;
    }
    if (flags & KR_BUF_RAISE) {
        kr_raise_TypeError(KR_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

void kr_get_buffer_raise(kr_obj_t obj, kr_buffer_info_t *bufinfo, kr_uint_t flags) {
    kr_get_buffer(obj, bufinfo, flags | KR_BUF_RAISE);
}

// --- printing ------------------------------------------------------------------------------

void kr_obj_print_helper(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind) {
    // Printing recurses through containers; it is also where long output can be
    // interrupted, so a pending exception stops it before anything is written.
    kr_cstack_check();
    background_callback_run_all();
    if (kr_hal_is_interrupted()) {
        return;
    }
    if (o_in == KR_OBJ_NULL) {
        kr_print_str(print, "(nil)");
        return;
    }
    const kr_obj_type_t *type = kr_obj_get_type(o_in);
    if (kind == PRINT_JSON && !(type->flags & KR_TF_JSON_PRINT)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("can't convert %q to %q"), type->name, KR_QSTR_json);
    }
    if (KR_OBJ_TYPE_HAS_SLOT(type, print)) {
        KR_OBJ_TYPE_GET_SLOT(type, print)(print, o_in, kind);
    } else {
        kr_printf(print, "<%q>", type->name);
    }
}

void kr_obj_print(kr_obj_t o_in, kr_print_kind_t kind) { kr_obj_print_helper(&kr_sys_stdout_print, o_in, kind); }

// --- truth and callability ------------------------------------------------------------------

// The truth value of anything but None, the bools and small ints.
bool kr_obj_is_true_of_object(kr_obj_t arg) {
    const kr_obj_type_t *type = kr_obj_get_type(arg);
    if (KR_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        kr_obj_t result = KR_OBJ_TYPE_GET_SLOT(type, unary_op)(KR_UNARY_OP_BOOL, arg);
        if (result != KR_OBJ_NULL) {
            return result == kr_const_true;
        }
    }
    kr_obj_t len = kr_obj_len_maybe(arg);
    if (len != KR_OBJ_NULL) {
        return len != KR_OBJ_NEW_SMALL_INT(0);
    }
    return true;
}

// Instances of classes made by a class statement all share one call slot, so
// for them the slot alone does not answer; their check joins here with the
// user-class support.
bool kr_obj_is_callable(kr_obj_t o_in) {
    const kr_obj_type_t *type = kr_obj_get_type(o_in);
    if (!KR_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    return KR_OBJ_TYPE_GET_SLOT(type, call) != kr_obj_instance_call || kr_obj_instance_is_callable(o_in);
}

// --- equality -----------------------------------------------------------------------------------

// One pass of equality: asks the type of [a] (with [a] first) when it may answer.
// Returns KR_OBJ_NULL when it did not answer.
static kr_obj_t equal_pass(kr_binary_op_t op, kr_obj_t a, kr_obj_t b) {
    const kr_obj_type_t *type = kr_obj_get_type(a);
    if (!KR_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        return KR_OBJ_NULL;
    }
    if (!(type->flags & KR_TF_EQ_FOREIGN) && kr_obj_get_type(b) != type) {
        return KR_OBJ_NULL;
    }
    kr_binary_op_fun_t binary_op = KR_OBJ_TYPE_GET_SLOT(type, binary_op);
    if (op == KR_BINARY_OP_NOT_EQUAL) {
        if (type->flags & KR_TF_OWN_NE) {
            kr_obj_t r = binary_op(KR_BINARY_OP_NOT_EQUAL, a, b);
            if (r != KR_OBJ_NULL) {
                return r;
            }
        }
        // Without an own answer, != is the negation of ==.
        kr_obj_t r = binary_op(KR_BINARY_OP_EQUAL, a, b);
        if (r == KR_OBJ_NULL) {
            return KR_OBJ_NULL;
        }
        return kr_obj_is_true(r) ? kr_const_false : kr_const_true;
    }
    return binary_op(KR_BINARY_OP_EQUAL, a, b);
}

kr_obj_t kr_obj_equal_not_equal(kr_binary_op_t op, kr_obj_t o1, kr_obj_t o2) {
    const kr_obj_t equal_answer = op == KR_BINARY_OP_EQUAL ? kr_const_true : kr_const_false;
    const kr_obj_t unequal_answer = op == KR_BINARY_OP_EQUAL ? kr_const_false : kr_const_true;
    if (o1 == o2 && (kr_obj_is_small_int(o1) || !(kr_obj_get_type(o1)->flags & KR_TF_EQ_IRREFLEXIVE))) {
        return equal_answer;
    }
    // For a str or a small int on the left only the other operand's type can add
    // anything, so the first pass is skipped.
    bool skip_first = false;
    if (kr_obj_is_exact_str(o1)) {
        if (kr_obj_is_exact_str(o2)) {
            return kr_obj_str_equal(o1, o2) ? equal_answer : unequal_answer;
        }
        skip_first = true;
    } else if (kr_obj_is_small_int(o1)) {
        if (kr_obj_is_small_int(o2)) {
            return unequal_answer;
        }
        skip_first = true;
    }
    // Containers compare their items through here: deep or self-containing
    // ones end with the recursion error, not by running out of native stack.
    kr_cstack_check();
    // Two exact tuples or two exact lists: their items compared as the
    // types' own equality compares them, without the dispatch.
    const kr_obj_type_t *seq_type = kr_obj_get_type(o1);
    if ((seq_type == &kr_type_tuple || seq_type == &kr_type_list) && kr_obj_is_exact_type(o2, seq_type)) {
        bool same;
        if (seq_type == &kr_type_tuple) {
            const kr_obj_tuple_t *a = KR_OBJ_TO_PTR(o1), *b = KR_OBJ_TO_PTR(o2);
            same = kr_seq_cmp_objs(KR_BINARY_OP_EQUAL, a->items, a->len, b->items, b->len);
        } else {
            const kr_obj_list_t *a = KR_OBJ_TO_PTR(o1), *b = KR_OBJ_TO_PTR(o2);
            same = kr_seq_cmp_objs(KR_BINARY_OP_EQUAL, a->items, a->len, b->items, b->len);
        }
        return same ? equal_answer : unequal_answer;
    }
    kr_obj_t r = skip_first ? KR_OBJ_NULL : equal_pass(op, o1, o2);
    if (r == KR_OBJ_NULL) {
        r = equal_pass(op, o2, o1);
    }
    if (r != KR_OBJ_NULL) {
        return r;
    }
    return o1 == o2 ? equal_answer : unequal_answer;
}

bool kr_obj_equal_slow(kr_obj_t o1, kr_obj_t o2) {
    if (kr_obj_is_exact_type(o1, &kr_type_tuple) && kr_obj_is_exact_type(o2, &kr_type_tuple)) {
        // Two exact tuples, as kr_obj_equal_not_equal compares them.
        if (o1 == o2) {
            return true;
        }
        kr_cstack_check();
        const kr_obj_tuple_t *a = KR_OBJ_TO_PTR(o1), *b = KR_OBJ_TO_PTR(o2);
        return kr_seq_cmp_objs(KR_BINARY_OP_EQUAL, a->items, a->len, b->items, b->len);
    }
    return kr_obj_is_true(kr_obj_equal_not_equal(KR_BINARY_OP_EQUAL, o1, o2));
}

// --- integer, float and complex conversions -----------------------------------------------

bool kr_obj_get_int_maybe(kr_const_obj_t arg, kr_int_t *value) {
    if (arg == kr_const_false) {
        *value = 0;
    } else if (arg == kr_const_true) {
        *value = 1;
    } else if (kr_obj_is_small_int(arg)) {
        *value = KR_OBJ_SMALL_INT_VALUE(arg);
    } else if (kr_obj_is_exact_type(arg, &kr_type_int)) {
        *value = kr_obj_int_get_checked(arg);
    } else {
        kr_obj_t answer = kr_unary_op(KR_UNARY_OP_INT_MAYBE, arg);
        if (answer == KR_OBJ_NULL) {
            return false;
        }
        *value = kr_obj_int_get_checked(answer);
    }
    return true;
}

kr_int_t kr_obj_get_int(kr_const_obj_t arg) {
    kr_int_t value;
    if (!kr_obj_get_int_maybe(arg, &value)) {
        kr_raise_TypeError_int_conversion(arg);
    }
    return value;
}

kr_int_t kr_obj_get_int_truncated(kr_const_obj_t arg) {
    if (kr_obj_is_small_int(arg) || kr_obj_is_exact_type(arg, &kr_type_int)) {
        return kr_obj_int_get_truncated(arg);
    }
    return kr_obj_get_int(arg);
}

bool kr_obj_get_float_maybe(kr_obj_t arg, kr_float_t *value) {
    if (arg == kr_const_false) {
        *value = 0.0f;
    } else if (arg == kr_const_true) {
        *value = 1.0f;
    } else if (kr_obj_is_small_int(arg)) {
        *value = (kr_float_t)KR_OBJ_SMALL_INT_VALUE(arg);
    } else if (kr_obj_is_exact_type(arg, &kr_type_int)) {
        *value = kr_obj_int_as_float_impl(arg);
    } else if (kr_obj_is_float(arg)) {
        *value = kr_obj_float_get(arg);
    } else {
        kr_obj_t answer = kr_unary_op(KR_UNARY_OP_FLOAT_MAYBE, arg);
        if (answer == KR_OBJ_NULL || !kr_obj_is_float(answer)) {
            return false;
        }
        *value = kr_obj_float_get(answer);
    }
    return true;
}

kr_float_t kr_obj_get_float(kr_obj_t arg) {
    kr_float_t value;
    if (!kr_obj_get_float_maybe(arg, &value)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("can't convert %s to float"), kr_obj_get_type_str(arg));
    }
    return value;
}

bool kr_obj_get_complex_maybe(kr_obj_t arg, kr_float_t *real, kr_float_t *imag) {
    if (kr_obj_get_float_maybe(arg, real)) {
        *imag = 0.0f;
        return true;
    }
    if (!kr_obj_is_exact_type(arg, &kr_type_complex)) {
        arg = kr_unary_op(KR_UNARY_OP_COMPLEX_MAYBE, arg);
        if (arg == KR_OBJ_NULL || !kr_obj_is_exact_type(arg, &kr_type_complex)) {
            return false;
        }
    }
    kr_obj_complex_get(arg, real, imag);
    return true;
}

void kr_obj_get_complex(kr_obj_t arg, kr_float_t *real, kr_float_t *imag) {
    if (!kr_obj_get_complex_maybe(arg, real, imag)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("can't convert %s to complex"), kr_obj_get_type_str(arg));
    }
}

// --- item arrays and indexes -----------------------------------------------------------------

void kr_obj_get_array(kr_obj_t o, size_t *len, kr_obj_t **items) {
    if (kr_obj_is_tuple_compatible(o)) {
        kr_obj_tuple_get(o, len, items);
    } else if (kr_obj_is_exact_type(o, &kr_type_list)) {
        kr_obj_list_get(o, len, items);
    } else {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("object '%s' isn't a tuple or list"), kr_obj_get_type_str(o));
    }
}

void kr_obj_get_array_fixed_n(kr_obj_t o, size_t len, kr_obj_t **items) {
    size_t actual;
    kr_obj_get_array(o, &actual, items);
    if (actual != len) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("requested length %d but object has length %d"), (int)len,
                                 (int)actual);
    }
}

size_t kr_get_index(const kr_obj_type_t *type, size_t len, kr_obj_t index, bool is_slice) {
    kr_int_t i;
    if (kr_obj_is_small_int(index)) {
        i = KR_OBJ_SMALL_INT_VALUE(index);
    } else if (!kr_obj_get_int_maybe(index, &i)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("%q indices must be integers, not %s"), type->name,
                                kr_obj_get_type_str(index));
    }
    // Container lengths stay far below 2^31 on this board, so signed arithmetic
    // on the length is exact.
    kr_int_t n = (kr_int_t)len;
    if (i < 0) {
        i += n;
    }
    if (is_slice) {
        if (i < 0) {
            i = 0;
        } else if (i > n) {
            i = n;
        }
    } else {
        i = kr_arg_validate_index_range(i, 0, n - 1, KR_QSTR_index);
    }
    return (size_t)i;
}

// --- identity, length, subscript, attributes ------------------------------------------------

kr_obj_t kr_obj_id(kr_obj_t o_in) {
    if (!kr_obj_is_obj(o_in)) {
        return kr_obj_new_int((kr_int_t)o_in);
    }
    if (o_in < 0x80000000u) {
        // Address << 1 | 1: the small int whose word is the address, doubled.
        return (o_in << 1) | 1;
    }
    return kr_obj_new_int_from_uint(o_in);
}

kr_obj_t kr_obj_len_maybe(kr_obj_t o_in) {
    if (kr_obj_is_exact_type(o_in, &kr_type_bytes)) {
        const kr_obj_str_t *s = KR_OBJ_TO_PTR(o_in);
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)s->len);
    }
    const kr_obj_type_t *type = kr_obj_get_type(o_in);
    if (KR_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return KR_OBJ_TYPE_GET_SLOT(type, unary_op)(KR_UNARY_OP_LEN, o_in);
    }
    return KR_OBJ_NULL;
}

kr_obj_t kr_obj_len(kr_obj_t o_in) {
    kr_obj_t len = kr_obj_len_maybe(o_in);
    if (len == KR_OBJ_NULL) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("object of type '%s' has no len()"), kr_obj_get_type_str(o_in));
    }
    return len;
}

kr_obj_t kr_obj_subscr(kr_obj_t base, kr_obj_t index, kr_obj_t value) {
    const kr_obj_type_t *type = kr_obj_get_type(base);
    if (KR_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        kr_obj_t ret = KR_OBJ_TYPE_GET_SLOT(type, subscr)(base, index, value);
        if (ret != KR_OBJ_NULL) {
            return ret;
        }
    }
    const char *name = kr_obj_get_type_str(base);
    if (value == KR_OBJ_NULL) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("'%s' object doesn't support item deletion"), name);
    } else if (value == KR_OBJ_MARKER) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("'%s' object isn't subscriptable"), name);
    }
    kr_raise_TypeError_varg(KR_ERROR_TEXT("'%s' object doesn't support item assignment"), name);
}

kr_obj_t kr_load_attr_or_none(kr_obj_t base, qstr attr) {
    kr_obj_t dest[2];
    kr_load_method_protected(base, attr, dest, true);
    return dest[0] != KR_OBJ_NULL ? dest[0] : kr_const_none;
}

kr_obj_t kr_identity(kr_obj_t self) { return self; }
KR_DEFINE_CONST_FUN_OBJ_1(kr_identity_obj, kr_identity);

// --- generic subscript iterator ------------------------------------------------------------

static kr_obj_t generic_subscript_it_iternext(kr_obj_t self_in) {
    kr_obj_generic_subscript_it_t *self = KR_OBJ_TO_PTR(self_in);
    // The length is read anew each step, so a container that shrinks while it is
    // iterated ends the iteration at its new end.
    const kr_obj_type_t *type = kr_obj_get_type(self->seq);
    kr_int_t len = 0;
    if (KR_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        kr_obj_t l = KR_OBJ_TYPE_GET_SLOT(type, unary_op)(KR_UNARY_OP_LEN, self->seq);
        if (l != KR_OBJ_NULL) {
            len = KR_OBJ_SMALL_INT_VALUE(l);
        }
    }
    if ((kr_int_t)self->cur >= len) {
        return KR_OBJ_NULL;
    }
    kr_obj_t item = KR_OBJ_TYPE_GET_SLOT(type, subscr)(self->seq, KR_OBJ_NEW_SMALL_INT((kr_int_t)self->cur), KR_OBJ_MARKER);
    self->cur++;
    return item;
}

kr_obj_t kr_obj_generic_subscript_getiter(kr_obj_t obj, kr_obj_iter_buf_t *iter_buf) {
    return kr_obj_seq_it_init(iter_buf, generic_subscript_it_iternext, obj);
}

// --- float conversions for binary packing ----------------------------------------------

kr_float_t kr_obj_get_float_to_f(kr_obj_t o) { return kr_obj_get_float(o); }

double kr_obj_get_float_to_d(kr_obj_t o) { return (double)kr_obj_get_float(o); }
