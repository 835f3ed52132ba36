// Operator dispatch: kr_unary_op and kr_binary_op, the special-method name of
// every operator code, the small-int fast paths with promotion to big integers,
// and the fallbacks (in-place to plain, plain to reflected, membership by
// iteration) before the operator TypeError.
#include "py/runtime.h"

#include "py/cstack.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "supervisor/shared/translate/translate.h"

// --- special-method names ----------------------------------------------------------------
// One byte per code: every name is in the static pool (below 256). Entries
// without a method are 0, the interned string with no text.
const uint8_t kr_unary_op_method_name[KR_UNARY_OP_NUM_RUNTIME] = {
    KR_QSTR___pos__, KR_QSTR___neg__, KR_QSTR___invert__, 0, KR_QSTR___bool__, KR_QSTR___len__,
    KR_QSTR___hash__, KR_QSTR___abs__, KR_QSTR___int__, KR_QSTR___float__, KR_QSTR___complex__, 0,
};

const uint8_t kr_binary_op_method_name[KR_BINARY_OP_NOT_IN] = {
    KR_QSTR___lt__, KR_QSTR___gt__, KR_QSTR___eq__, KR_QSTR___le__, KR_QSTR___ge__, KR_QSTR___ne__,
    0, 0, 0,  // in, is, exception match
    // In-place codes: only += and -= have special methods of their own.
    0, 0, 0, 0, 0, KR_QSTR___iadd__, KR_QSTR___isub__, 0, 0, 0, 0, 0, 0,
    KR_QSTR___or__, KR_QSTR___xor__, KR_QSTR___and__, KR_QSTR___lshift__, KR_QSTR___rshift__, KR_QSTR___add__,
    KR_QSTR___sub__, KR_QSTR___mul__, KR_QSTR___matmul__, KR_QSTR___floordiv__, KR_QSTR___truediv__,
    KR_QSTR___mod__, KR_QSTR___pow__,
    KR_QSTR___divmod__, KR_QSTR___contains__,
    KR_QSTR___ror__, KR_QSTR___rxor__, KR_QSTR___rand__, KR_QSTR___rlshift__, KR_QSTR___rrshift__,
    KR_QSTR___radd__, KR_QSTR___rsub__, KR_QSTR___rmul__, KR_QSTR___rmatmul__, KR_QSTR___rfloordiv__,
    KR_QSTR___rtruediv__, KR_QSTR___rmod__, KR_QSTR___rpow__,
};

// Distance between the three codes of one arithmetic operator.
constexpr int INPLACE_TO_PLAIN = KR_BINARY_OP_OR - KR_BINARY_OP_INPLACE_OR;
constexpr int PLAIN_TO_REVERSE = KR_BINARY_OP_REVERSE_OR - KR_BINARY_OP_OR;
static_assert(INPLACE_TO_PLAIN == 13 && PLAIN_TO_REVERSE == 15);

// --- unary operators --------------------------------------------------------------------------

[[noreturn]] static void unsupported_unary(kr_unary_op_t op, kr_obj_t arg) {
    kr_raise_TypeError_varg(KR_ERROR_TEXT("unsupported type for %q: '%s'"), (qstr)kr_unary_op_method_name[op],
                            kr_obj_get_type_str(arg));
}

// What is left when the value's own type gave no answer: truth defaults to
// true, conversions decline, everything else is an error.
static kr_obj_t unary_op_fallback(kr_unary_op_t op, kr_obj_t arg) {
    if (op == KR_UNARY_OP_BOOL) {
        return kr_const_true;
    }
    if (op == KR_UNARY_OP_INT_MAYBE || op == KR_UNARY_OP_FLOAT_MAYBE || op == KR_UNARY_OP_COMPLEX_MAYBE) {
        return KR_OBJ_NULL;
    }
    unsupported_unary(op, arg);
}

static kr_obj_t small_int_unary_op(kr_unary_op_t op, kr_obj_t arg) {
    kr_int_t a = KR_OBJ_SMALL_INT_VALUE(arg);
    switch (op) {
        case KR_UNARY_OP_POSITIVE:
        case KR_UNARY_OP_HASH:
        case KR_UNARY_OP_INT_MAYBE:
            return arg;
        case KR_UNARY_OP_NEGATIVE:
            // -(-2^30) is the one negation that leaves the small-int range.
            return kr_obj_new_int(-a);
        case KR_UNARY_OP_ABS:
            return a >= 0 ? arg : kr_obj_new_int(-a);
        case KR_UNARY_OP_INVERT:
            return KR_OBJ_NEW_SMALL_INT(~a);
        case KR_UNARY_OP_BOOL:
            return kr_obj_new_bool(a != 0);
        default:
            return unary_op_fallback(op, arg);
    }
}

// The stored hash of a str or bytes value, or KR_OBJ_NULL when [arg] is neither.
static kr_obj_t str_hash(kr_obj_t arg) {
    size_t hash;
    if (kr_obj_is_qstr(arg)) {
        hash = qstr_hash(KR_OBJ_QSTR_VALUE(arg));
    } else {
        if (!kr_obj_is_obj(arg)) {
            return KR_OBJ_NULL;
        }
        const kr_obj_type_t *type = kr_obj_get_type(arg);
        if (!KR_OBJ_TYPE_HAS_SLOT(type, binary_op) || KR_OBJ_TYPE_GET_SLOT(type, binary_op) != kr_obj_str_binary_op) {
            return KR_OBJ_NULL;
        }
        hash = kr_obj_str_get_hash(arg);  // kept in a heap record once computed
    }
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)hash);
}

kr_obj_t kr_unary_op(kr_unary_op_t op, kr_obj_t arg) {
    if (op == KR_UNARY_OP_NOT) {
        return kr_obj_new_bool(!kr_obj_is_true(arg));
    }
    if (kr_obj_is_small_int(arg)) {
        return small_int_unary_op(op, arg);
    }
    if (op == KR_UNARY_OP_HASH) {
        kr_obj_t h = str_hash(arg);
        if (h != KR_OBJ_NULL) {
            return h;
        }
    }
    // Hashing a tuple hashes its items through here: deep nesting ends with
    // the recursion error.
    kr_cstack_check();
    const kr_obj_type_t *type = kr_obj_get_type(arg);
    if (KR_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        kr_obj_t result = KR_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
        if (result != KR_OBJ_NULL) {
            return result;
        }
    } else if (op == KR_UNARY_OP_HASH) {
        // Objects without a unary_op slot hash by identity: the word as a small
        // int, modulo 2^32.
        return (arg << 1) | 1;
    }
    return unary_op_fallback(op, arg);
}

// --- binary operators: small-int fast path --------------------------------------------------

// Result of the small-int fast path: either a value, or a request to continue in
// the generic loop with the left operand promoted to a big integer.
struct fast_result_t {
    kr_obj_t value;
    bool promote;
    bool unsupported;
};
static inline fast_result_t fast_value(kr_obj_t v) { return {v, false, false}; }
static constexpr fast_result_t FAST_PROMOTE = {KR_OBJ_NULL, true, false};
static constexpr fast_result_t FAST_UNSUPPORTED = {KR_OBJ_NULL, false, true};

static void check_shift_count(kr_int_t b) {
    if (b < 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("negative shift count"));
    }
}

static void check_divisor(kr_int_t b) {
    if (b == 0) {
        kr_raise_ZeroDivisionError();
    }
}

// a ** b for b >= 0 by square-and-multiply; any overflow of the machine word
// asks for promotion so the big-integer path computes the exact value.
static fast_result_t small_int_power(kr_int_t a, kr_int_t b) {
    kr_int_t ans = 1;
    while (b > 0) {
        if (b & 1) {
            if (kr_mul_kr_int_t_overflow(ans, a, &ans)) {
                return FAST_PROMOTE;
            }
        }
        if (b == 1) {
            break;
        }
        b /= 2;
        if (kr_mul_kr_int_t_overflow(a, a, &a)) {
            return FAST_PROMOTE;
        }
    }
    return fast_value(kr_obj_new_int(ans));
}

// The operators and operands that the allocation-free path leaves over:
// results beyond the small-int range, errors, true division, powers, divmod.
static fast_result_t small_int_binary_op(kr_binary_op_t op, kr_int_t a, kr_obj_t rhs) {
    kr_obj_t plain = kr_small_int_binary_op_no_alloc(op, KR_OBJ_NEW_SMALL_INT(a), rhs);
    if (plain != KR_OBJ_NULL) {
        return fast_value(plain);
    }
    kr_int_t b = KR_OBJ_SMALL_INT_VALUE(rhs);
    switch (op) {
        case KR_BINARY_OP_LSHIFT:
        case KR_BINARY_OP_INPLACE_LSHIFT:
            check_shift_count(b);
            if (b > 31 || a > (KR_SMALL_INT_MAX >> b) || a < (KR_SMALL_INT_MIN >> b)) {
                return FAST_PROMOTE;
            }
            // Shifted as unsigned: the bounds above keep the value exact, and the
            // range rule below turns -1 << 31 into a big integer.
            return fast_value(kr_obj_new_int((kr_int_t)((kr_uint_t)a << b)));
        case KR_BINARY_OP_RSHIFT:
        case KR_BINARY_OP_INPLACE_RSHIFT:
            check_shift_count(b);
            return fast_value(KR_OBJ_NEW_SMALL_INT(a >> (b > 31 ? 31 : b)));
        case KR_BINARY_OP_ADD:
        case KR_BINARY_OP_INPLACE_ADD: return fast_value(kr_obj_new_int(a + b));
        case KR_BINARY_OP_SUBTRACT:
        case KR_BINARY_OP_INPLACE_SUBTRACT: return fast_value(kr_obj_new_int(a - b));
        case KR_BINARY_OP_MULTIPLY:
        case KR_BINARY_OP_INPLACE_MULTIPLY: {
            // Two small ints' product always fits a 64-bit word.
            kr_int_t product;
            if (kr_mul_kr_int_t_overflow(a, b, &product)) {
                return fast_value(kr_obj_new_int_from_ll((long long)a * (long long)b));
            }
            return fast_value(kr_obj_new_int(product));
        }
        case KR_BINARY_OP_FLOOR_DIVIDE:
        case KR_BINARY_OP_INPLACE_FLOOR_DIVIDE:
            check_divisor(b);
            return fast_value(kr_obj_new_int(kr_small_int_floor_divide(a, b)));
        case KR_BINARY_OP_TRUE_DIVIDE:
        case KR_BINARY_OP_INPLACE_TRUE_DIVIDE:
            check_divisor(b);
            return fast_value(kr_obj_new_float((kr_float_t)a / (kr_float_t)b));
        case KR_BINARY_OP_MODULO:
        case KR_BINARY_OP_INPLACE_MODULO:
            check_divisor(b);
            return fast_value(kr_obj_new_int(kr_small_int_modulo(a, b)));
        case KR_BINARY_OP_POWER:
        case KR_BINARY_OP_INPLACE_POWER:
            if (b < 0) {
                kr_obj_t r = kr_obj_float_binary_op(op, (kr_float_t)a, rhs);
                return r != KR_OBJ_NULL ? fast_value(r) : FAST_UNSUPPORTED;
            }
            return small_int_power(a, b);
        case KR_BINARY_OP_DIVMOD: {
            check_divisor(b);
            kr_obj_t items[2] = {kr_obj_new_int(kr_small_int_floor_divide(a, b)),
                                 kr_obj_new_int(kr_small_int_modulo(a, b))};
            return fast_value(kr_obj_new_tuple(2, items));
        }
        default:
            return FAST_UNSUPPORTED;
    }
}

// --- binary operators: dispatch ------------------------------------------------------------

[[noreturn]] static void unsupported_binary(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    kr_raise_TypeError_varg(KR_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
                            (qstr)kr_binary_op_method_name[op], kr_obj_get_type(lhs)->name,
                            kr_obj_get_type(rhs)->name);
}

static kr_obj_t exception_match(kr_obj_t lhs, kr_obj_t rhs) {
    if (kr_obj_is_exception_type(rhs)) {
        return kr_obj_new_bool(kr_obj_exception_match(lhs, rhs));
    }
    if (!kr_obj_is_exact_type(rhs, &kr_type_tuple)) {
        unsupported_binary(KR_BINARY_OP_EXCEPTION_MATCH, lhs, rhs);
    }
    size_t len;
    kr_obj_t *items;
    kr_obj_tuple_get(rhs, &len, &items);
    for (size_t i = 0; i < len; i++) {
        if (!kr_obj_is_exception_type(items[i])) {
            unsupported_binary(KR_BINARY_OP_EXCEPTION_MATCH, lhs, items[i]);
        }
        if (kr_obj_exception_match(lhs, items[i])) {
            return kr_const_true;
        }
    }
    return kr_const_false;
}

// Membership when the container's type gave no answer: compare every item.
static kr_obj_t contains_by_iteration(kr_obj_t container, kr_obj_t value) {
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iter = kr_getiter(container, &iter_buf);
    kr_obj_t item;
    while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
        if (kr_obj_equal(item, value)) {
            return kr_const_true;
        }
    }
    return kr_const_false;
}

// The slots of the operands' types, with the in-place and reflected retries;
// KR_OBJ_NULL when none of them answers.
static kr_obj_t generic_binary_op(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    for (;;) {
        const kr_obj_type_t *type = kr_obj_get_type(lhs);
        if (KR_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            kr_obj_t result = KR_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (result != KR_OBJ_NULL) {
                return result;
            }
        }
        if (op >= KR_BINARY_OP_INPLACE_OR && op <= KR_BINARY_OP_INPLACE_POWER) {
            op = (kr_binary_op_t)(op + INPLACE_TO_PLAIN);
        } else if (op >= KR_BINARY_OP_OR && op <= KR_BINARY_OP_POWER) {
            op = (kr_binary_op_t)(op + PLAIN_TO_REVERSE);
            kr_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
        } else {
            return KR_OBJ_NULL;
        }
    }
}

kr_obj_t kr_binary_op_maybe(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    switch (op) {
        case KR_BINARY_OP_IS:
            return kr_obj_new_bool(lhs == rhs);
        case KR_BINARY_OP_EQUAL:
        case KR_BINARY_OP_NOT_EQUAL:
            return kr_obj_equal_not_equal(op, lhs, rhs);
        case KR_BINARY_OP_EXCEPTION_MATCH:
            return exception_match(lhs, rhs);
        default:
            break;
    }
    if (kr_obj_is_small_int(lhs)) {
        kr_int_t a = KR_OBJ_SMALL_INT_VALUE(lhs);
        if (kr_obj_is_small_int(rhs)) {
            fast_result_t r = small_int_binary_op(op, a, rhs);
            if (r.unsupported) {
                return KR_OBJ_NULL;
            }
            if (!r.promote) {
                return r.value;
            }
            // The int type's slot computes the exact result from a big integer.
            return generic_binary_op(op, kr_obj_new_int_from_ll(a), rhs);
        }
        if (kr_obj_is_float(rhs)) {
            return kr_obj_float_binary_op(op, (kr_float_t)a, rhs);
        }
        if (kr_obj_is_exact_type(rhs, &kr_type_complex)) {
            return kr_obj_complex_binary_op(op, (kr_float_t)a, 0.0f, rhs);
        }
    }
    // Ordering and containment of containers recurse through here.
    kr_cstack_check();
    if (op == KR_BINARY_OP_IN) {
        return generic_binary_op(KR_BINARY_OP_CONTAINS, rhs, lhs);
    }
    return generic_binary_op(op, lhs, rhs);
}

// Membership in an exact tuple or list: what contains_by_iteration answers,
// the items read by index (a list's length and array again at every step, as
// its iterator reads them, since an item's __eq__ may change the list).
static kr_obj_t contains_in_array(kr_obj_t seq, kr_obj_t value) {
    kr_cstack_check();
    if (kr_obj_is_exact_type(seq, &kr_type_tuple)) {
        const kr_obj_tuple_t *t = KR_OBJ_TO_PTR(seq);
        for (size_t i = 0; i < t->len; i++) {
            if (kr_obj_equal(t->items[i], value)) {
                return kr_const_true;
            }
        }
        return kr_const_false;
    }
    const kr_obj_list_t *l = KR_OBJ_TO_PTR(seq);
    for (size_t i = 0; i < l->len; i++) {
        if (kr_obj_equal(l->items[i], value)) {
            return kr_const_true;
        }
    }
    return kr_const_false;
}

// An int of either form.
static inline bool is_int(kr_obj_t o) { return kr_obj_is_small_int(o) || kr_obj_is_exact_type(o, &kr_type_int); }

// The operators the int type's slot answers for every pair of ints: the
// comparisons and the arithmetic and bitwise ones but the matrix product.
static inline bool is_int_operator(kr_binary_op_t op) {
    return op <= KR_BINARY_OP_NOT_EQUAL || (op >= KR_BINARY_OP_INPLACE_OR && op <= KR_BINARY_OP_DIVMOD &&
                                            op != KR_BINARY_OP_INPLACE_MAT_MULTIPLY && op != KR_BINARY_OP_MAT_MULTIPLY);
}

// kr_binary_op for operands other than two ints.
static KR_NOINLINE kr_obj_t binary_op_dispatch(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    if (op == KR_BINARY_OP_IN && (kr_obj_is_exact_type(rhs, &kr_type_tuple) || kr_obj_is_exact_type(rhs, &kr_type_list))) {
        return contains_in_array(rhs, lhs);
    }
    kr_obj_t r = kr_binary_op_maybe(op, lhs, rhs);
    if (r != KR_OBJ_NULL) {
        return r;
    }
    // Two small ints, or a small int and a float or complex, have no other path.
    bool numbers = kr_obj_is_small_int(lhs) && (kr_obj_is_small_int(rhs) || kr_obj_is_float(rhs) ||
                                                kr_obj_is_exact_type(rhs, &kr_type_complex));
    if (!numbers && (op == KR_BINARY_OP_IN || op == KR_BINARY_OP_CONTAINS)) {
        return op == KR_BINARY_OP_IN ? contains_by_iteration(rhs, lhs) : contains_by_iteration(lhs, rhs);
    }
    // A right operand deriving from a native type that no operator took
    // stands for its native part, as it does on the left ({1} | S([2])).
    kr_obj_t native_rhs = numbers ? KR_OBJ_NULL : kr_obj_instance_native_part(rhs);
    if (native_rhs != KR_OBJ_NULL) {
        r = kr_binary_op_maybe(op, lhs, native_rhs);
        if (r != KR_OBJ_NULL) {
            return r;
        }
    }
    // Report the plain operator with the operands in the user's order.
    if (op >= KR_BINARY_OP_INPLACE_OR && op <= KR_BINARY_OP_INPLACE_POWER) {
        op = (kr_binary_op_t)(op + INPLACE_TO_PLAIN);
    } else if (op >= KR_BINARY_OP_REVERSE_OR) {
        op = (kr_binary_op_t)(op - PLAIN_TO_REVERSE);
        kr_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    unsupported_binary(op, lhs, rhs);
}

kr_obj_t kr_binary_op_general(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    // Two ints, not both small: the int type's slot, straight, before the
    // dispatch. Both calls are tail calls, so this test is all the ints pay.
    if (is_int(lhs) && is_int(rhs) && !kr_obj_is_small_int(lhs & rhs) && is_int_operator(op)) {
        return kr_obj_int_binary_op(op, lhs, rhs);
    }
    // Two strs joined, or one sought in the other: the str type's slot, which
    // the dispatch would come to first and which answers every such pair.
    if ((op == KR_BINARY_OP_ADD || op == KR_BINARY_OP_INPLACE_ADD || op == KR_BINARY_OP_IN) && kr_obj_is_exact_str(lhs) &&
        kr_obj_is_exact_str(rhs)) {
        return op == KR_BINARY_OP_IN ? kr_obj_str_binary_op(KR_BINARY_OP_CONTAINS, rhs, lhs)
                                     : kr_obj_str_binary_op(op, lhs, rhs);
    }
    return binary_op_dispatch(op, lhs, rhs);
}
