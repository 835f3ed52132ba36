// The complex type: a pair of single-precision floats on the heap, its
// construction, text, unary operators, attributes, and the arithmetic engine
// every number path uses when a complex meets another number.
#include <cmath>

#include "py/krprint.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// Complex numbers are heap pairs that nothing here writes to after kr_obj_new_complex fills them,
// so an existing object can be handed back instead of a copy. The constructor turns zero, one or
// two arguments into such a pair. A binary operator on a complex left operand unpacks it and goes
// on to kr_obj_complex_binary_op, which converts the right operand and computes the result. There,
// as in the unary slot, KR_OBJ_NULL reports an unsupported operation.
struct kr_obj_complex_t {
    kr_obj_base_t base;
    kr_float_t real;
    kr_float_t imag;
};

kr_obj_t complex_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type;
    kr_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return kr_obj_new_complex(0, 0);
    }
    if (n_args == 1) {
        kr_obj_t arg = args[0];
        // Strings are parsed only in this one-argument form; with two arguments, a value that is
        // not a complex goes through kr_obj_get_float.
        if (kr_obj_is_qstr(arg) || kr_obj_is_exact_type(arg, &kr_type_str)) {
            size_t len;
            const char *s = kr_obj_str_get_data(arg, &len);
            return kr_parse_num_complex(s, len, nullptr);
        }
        if (kr_obj_is_exact_type(arg, &kr_type_complex)) {
            return arg;
        }
        kr_float_t re, im;
        kr_obj_get_complex(arg, &re, &im);
        return kr_obj_new_complex(re, im);
    }
    // The imaginary part starts at zero because a plain number as first argument sets only re,
    // while the second argument is added to im.
    kr_float_t re, im = 0;
    if (kr_obj_is_exact_type(args[0], &kr_type_complex)) {
        kr_obj_complex_get(args[0], &re, &im);
    } else {
        re = kr_obj_get_float(args[0]);
    }
    if (kr_obj_is_exact_type(args[1], &kr_type_complex)) {
        // The second argument is multiplied by j.
        kr_float_t r2, i2;
        kr_obj_complex_get(args[1], &r2, &i2);
        // Since (r2 + i2 j) * j = -i2 + r2 j, the parts swap and one changes sign. For
        // complex(1+2j, 3+4j), re = 1 - 4 = -3 and im = 2 + 3 = 5.
        re -= i2;
        im += r2;
    } else {
        im += kr_obj_get_float(args[1]);
    }
    return kr_obj_new_complex(re, im);
}

void complex_print(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind) {
    (void)kind;
    kr_obj_complex_t *o = KR_OBJ_TO_PTR(o_in);
    // Shortest digits of the 'g' style; never a ".0".
    constexpr int prec = 99;
    // A zero real part is left out along with the parentheses: 2j prints as "2j", but 1-2j as
    // "(1-2j)". Negative zero also compares equal to 0 and takes this branch.
    if (o->real == 0) {
        kr_print_float(print, o->imag, 'g', 0, '\0', -1, prec);
        kr_print_str(print, "j");
    } else {
        kr_print_str(print, "(");
        kr_print_float(print, o->real, 'g', 0, '\0', -1, prec);
        // Nothing else separates the two parts, so the flag asks for a sign on positive values
        // too, as in "(1+2j)".
        kr_print_float(print, o->imag, 'g', KR_PF_PLUS, '\0', -1, prec);
        kr_print_str(print, "j)");
    }
}

kr_obj_t complex_unary_op(kr_unary_op_t op, kr_obj_t o_in) {
    kr_obj_complex_t *o = KR_OBJ_TO_PTR(o_in);
    switch (op) {
        case KR_UNARY_OP_POSITIVE:
            return o_in;
        case KR_UNARY_OP_NEGATIVE:
            return kr_obj_new_complex(-o->real, -o->imag);
        case KR_UNARY_OP_BOOL:
            return kr_obj_new_bool(o->real != 0 || o->imag != 0);
        case KR_UNARY_OP_HASH:
            // XOR is symmetric, so 1+2j and 2+1j share a hash; equality still tells them apart.
            return KR_OBJ_NEW_SMALL_INT(kr_float_hash(o->real) ^ kr_float_hash(o->imag));
        case KR_UNARY_OP_ABS:
            // The magnitude is a float, not a complex: 3+4j gives sqrtf(9 + 16) = 5.
            return kr_obj_new_float(sqrtf(o->real * o->real + o->imag * o->imag));
        default:
            return KR_OBJ_NULL;
    }
}

kr_obj_t complex_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    kr_obj_complex_t *lhs = KR_OBJ_TO_PTR(lhs_in);
    return kr_obj_complex_binary_op(op, lhs->real, lhs->imag, rhs_in);
}

void complex_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    // dest carries both request and reply: a null dest[0] asks for a load, and the answer replaces
    // it. For an unknown name dest stays untouched, which tells the caller nothing was found.
    if (dest[0] != KR_OBJ_NULL) {
        return;  // read-only
    }
    kr_obj_complex_t *self = KR_OBJ_TO_PTR(self_in);
    if (attr == KR_QSTR_real) {
        dest[0] = kr_obj_new_float(self->real);
    } else if (attr == KR_QSTR_imag) {
        dest[0] = kr_obj_new_float(self->imag);
    }
}

}  // namespace

// A NaN part makes a complex unequal even to itself, and the engine also compares with other
// number types, so equality must not be cut short by identity or by a type mismatch.
KR_DEFINE_CONST_OBJ_TYPE(kr_type_complex, KR_QSTR_complex, KR_TF_EQ_IRREFLEXIVE | KR_TF_EQ_FOREIGN,
                         KR_SLOT(make_new, complex_make_new), KR_SLOT(print, complex_print),
                         KR_SLOT(unary_op, complex_unary_op), KR_SLOT(binary_op, complex_binary_op),
                         KR_SLOT(attr, complex_attr));

kr_obj_t kr_obj_new_complex(kr_float_t real, kr_float_t imag) {
    kr_obj_complex_t *o = kr_obj_malloc(kr_obj_complex_t, &kr_type_complex);
    o->real = real;
    o->imag = imag;
    return KR_OBJ_FROM_PTR(o);
}

// Does no type check, so self_in must already be known to be a complex, as complex_make_new makes
// sure before calling.
void kr_obj_complex_get(kr_obj_t self_in, kr_float_t *real, kr_float_t *imag) {
    kr_obj_complex_t *self = KR_OBJ_TO_PTR(self_in);
    *real = self->real;
    *imag = self->imag;
}

// The left operand arrives as two floats, so a caller holding a real number can pass 0 as lhs_imag
// without allocating a complex first.
kr_obj_t kr_obj_complex_binary_op(kr_binary_op_t op, kr_float_t lhs_real, kr_float_t lhs_imag, kr_obj_t rhs_in) {
    kr_float_t rhs_real, rhs_imag;
    if (!kr_obj_get_complex_maybe(rhs_in, &rhs_real, &rhs_imag)) {
        return KR_OBJ_NULL;
    }
    switch (op) {
        case KR_BINARY_OP_EQUAL:
            return kr_obj_new_bool(lhs_real == rhs_real && lhs_imag == rhs_imag);
        case KR_BINARY_OP_ADD:
        case KR_BINARY_OP_INPLACE_ADD:
            return kr_obj_new_complex(lhs_real + rhs_real, lhs_imag + rhs_imag);
        case KR_BINARY_OP_SUBTRACT:
        case KR_BINARY_OP_INPLACE_SUBTRACT:
            return kr_obj_new_complex(lhs_real - rhs_real, lhs_imag - rhs_imag);
        case KR_BINARY_OP_MULTIPLY:
        case KR_BINARY_OP_INPLACE_MULTIPLY:
            // Leaves for the product at the end of the function, which the general case of
            // division also uses.
            break;
        case KR_BINARY_OP_FLOOR_DIVIDE:
        case KR_BINARY_OP_INPLACE_FLOOR_DIVIDE:
            kr_raise_TypeError(KR_ERROR_TEXT("can't truncate-divide a complex number"));
        case KR_BINARY_OP_TRUE_DIVIDE:
        case KR_BINARY_OP_INPLACE_TRUE_DIVIDE:
            if (rhs_imag == 0) {
                if (rhs_real == 0) {
                    kr_raise_msg(&kr_type_ZeroDivisionError, KR_ERROR_TEXT("complex divide by zero"));
                }
                // A real divisor scales both parts: (3+4j) / 2 = 1.5+2j.
                return kr_obj_new_complex(lhs_real / rhs_real, lhs_imag / rhs_real);
            }
            if (rhs_real == 0) {
                // For a purely imaginary divisor, 1/j = -j swaps the parts: (4+2j) / 2j has real
                // part 2/2 = 1 and imaginary part -4/2 = -2.
                return kr_obj_new_complex(lhs_imag / rhs_imag, -lhs_real / rhs_imag);
            } else {
                // Multiply by the reciprocal of the divisor.
                kr_float_t d = rhs_real * rhs_real + rhs_imag * rhs_imag;
                // For (1+2j) / (3+4j), d = 25 and the reciprocal is 0.12-0.16j; the product below
                // then gives 0.44+0.08j.
                rhs_real = rhs_real / d;
                rhs_imag = -rhs_imag / d;
            }
            break;
        case KR_BINARY_OP_POWER:
        case KR_BINARY_OP_INPLACE_POWER: {
            // z1 ** z2 = exp(z2 * ln z1)
            kr_float_t abs1 = sqrtf(lhs_real * lhs_real + lhs_imag * lhs_imag);
            // Zero has no logarithm, so a zero base is settled before logf. 0 ** 0 gives 1 and a
            // positive real exponent gives 0, while a negative or complex exponent raises.
            if (abs1 == 0) {
                if (rhs_imag == 0 && rhs_real >= 0) {
                    return kr_obj_new_complex(rhs_real == 0 ? 1.0f : 0.0f, lhs_imag);
                }
                kr_raise_msg(&kr_type_ZeroDivisionError, KR_ERROR_TEXT("0.0 to a complex power"));
            }
            kr_float_t ln1 = logf(abs1);
            kr_float_t arg1 = atan2f(lhs_imag, lhs_real);
            // x3 and y3 are the real and imaginary parts of z2 * ln z1. For 1j ** 2, ln1 = 0 and
            // arg1 = pi/2, so x3 = 0, y3 = pi and the result is about -1.
            kr_float_t x3 = rhs_real * ln1 - rhs_imag * arg1;
            kr_float_t y3 = rhs_real * arg1 + rhs_imag * ln1;
            kr_float_t exp_x3 = expf(x3);
            return kr_obj_new_complex(exp_x3 * cosf(y3), exp_x3 * sinf(y3));
        }
        default:
            return KR_OBJ_NULL;
    }
    return kr_obj_new_complex(lhs_real * rhs_real - lhs_imag * rhs_imag, lhs_imag * rhs_real + lhs_real * rhs_imag);
}
