// The float type: single-precision values boxed in the object word; float(),
// printing, hashing, unary operators and the arithmetic and comparison engine
// that operator dispatch and the int type hand floats to.
#include <cmath>
#include <cstring>

#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

kr_int_t kr_float_hash(kr_float_t val) {
    // Integral floats hash like the equal int. Below 2^31 in magnitude that is
    // the truncated value; beyond it, the low 32 bits of the two's-complement
    // integer, as a big int hashes, so 3221225472.0 and 3221225472 agree.
    // NaN and the infinities hash as -2^31 (a hash object of 0). The range
    // tests are written out, since C++ leaves such conversions undefined.
    if (val >= -2147483648.0f && val < 2147483648.0f) {
        return (kr_int_t)val;
    }
    uint32_t bits;
    std::memcpy(&bits, &val, sizeof(bits));
    unsigned exp = (bits >> 23) & 0xff;
    if (exp == 0xff) {
        return INT32_MIN;
    }
    // |val| = significand * 2^shift with shift >= 8 here.
    uint32_t significand = (bits & 0x7fffff) | 0x800000;
    unsigned shift = exp - 127 - 23;
    uint32_t low = shift < 32 ? significand << shift : 0;
    if (bits >> 31) {
        low = 0u - low;
    }
    return (kr_int_t)low;
}

static kr_obj_t float_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type_in;
    kr_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return kr_obj_new_float(0.0f);
    }
    kr_buffer_info_t bufinfo;
    if (kr_get_buffer(args[0], &bufinfo, KR_BUF_READ)) {
        return kr_parse_num_float((const char *)bufinfo.buf, bufinfo.len, false, nullptr);
    }
    if (kr_obj_is_float(args[0])) {
        return args[0];
    }
    return kr_obj_new_float(kr_obj_get_float(args[0]));
}

static void float_print(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind) {
    (void)kind;
    kr_print_float(print, kr_obj_float_get(o_in), 'g', KR_PF_POINT, '\0', -1, 99);
}

static kr_obj_t float_unary_op(kr_unary_op_t op, kr_obj_t o_in) {
    kr_float_t val = kr_obj_float_get(o_in);
    switch (op) {
        case KR_UNARY_OP_POSITIVE:
            return o_in;
        case KR_UNARY_OP_NEGATIVE:
            return kr_obj_new_float(-val);
        case KR_UNARY_OP_BOOL:
            return kr_obj_new_bool(val != 0.0f);
        case KR_UNARY_OP_HASH:
            return KR_OBJ_NEW_SMALL_INT(kr_float_hash(val));
        case KR_UNARY_OP_ABS:
            return std::signbit(val) ? kr_obj_new_float(-val) : o_in;
        default:
            return KR_OBJ_NULL;
    }
}

// Floor quotient into *x and remainder into *y of *x / *y (*y non-zero).
static void kr_obj_float_divmod(kr_float_t *x, kr_float_t *y) {
    kr_float_t mod = fmodf(*x, *y);
    kr_float_t div = (*x - mod) / *y;
    if (mod == 0.0f) {
        mod = copysignf(0.0f, *y);
    } else if ((mod < 0.0f) != (*y < 0.0f)) {
        mod += *y;
        div -= 1.0f;
    }
    kr_float_t floordiv;
    if (div == 0.0f) {
        floordiv = copysignf(0.0f, *x / *y);
    } else {
        floordiv = floorf(div);
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f;
        }
    }
    *x = floordiv;
    *y = mod;
}

kr_obj_t kr_obj_float_binary_op(kr_binary_op_t op, kr_float_t lhs_val, kr_obj_t rhs_in) {
    kr_float_t rhs_val;
    if (!kr_obj_get_float_maybe(rhs_in, &rhs_val)) {
        return KR_OBJ_NULL;
    }
    kr_obj_t simple = kr_obj_float_simple_op(op, lhs_val, rhs_val);
    if (simple != KR_OBJ_NULL) {
        return simple;
    }
    switch (op) {
        case KR_BINARY_OP_EQUAL:
            return kr_obj_new_bool(lhs_val == rhs_val);
        case KR_BINARY_OP_FLOOR_DIVIDE:
        case KR_BINARY_OP_INPLACE_FLOOR_DIVIDE:
            if (rhs_val == 0.0f) {
                kr_raise_ZeroDivisionError();
            }
            kr_obj_float_divmod(&lhs_val, &rhs_val);
            return kr_obj_new_float(lhs_val);
        case KR_BINARY_OP_TRUE_DIVIDE:
        case KR_BINARY_OP_INPLACE_TRUE_DIVIDE:
            if (rhs_val == 0.0f) {
                kr_raise_ZeroDivisionError();
            }
            return kr_obj_new_float(lhs_val / rhs_val);
        case KR_BINARY_OP_MODULO:
        case KR_BINARY_OP_INPLACE_MODULO: {
            if (rhs_val == 0.0f) {
                kr_raise_ZeroDivisionError();
            }
            kr_float_t mod = fmodf(lhs_val, rhs_val);
            if (mod == 0.0f) {
                mod = copysignf(0.0f, rhs_val);
            } else if ((mod < 0.0f) != (rhs_val < 0.0f)) {
                mod += rhs_val;
            }
            return kr_obj_new_float(mod);
        }
        case KR_BINARY_OP_POWER:
        case KR_BINARY_OP_INPLACE_POWER:
            if (lhs_val == 0.0f && rhs_val < 0.0f && fabsf(rhs_val) <= 3.4028235e38f) {
                kr_raise_ZeroDivisionError();
            }
            if (lhs_val < 0.0f && floorf(rhs_val) != rhs_val && rhs_val == rhs_val) {
                // A negative base to a fractional power is complex.
                return kr_obj_complex_binary_op(KR_BINARY_OP_POWER, lhs_val, 0.0f, rhs_in);
            }
            return kr_obj_new_float(powf(lhs_val, rhs_val));
        case KR_BINARY_OP_DIVMOD: {
            if (rhs_val == 0.0f) {
                kr_raise_ZeroDivisionError();
            }
            kr_obj_float_divmod(&lhs_val, &rhs_val);
            kr_obj_t tuple[2] = {kr_obj_new_float(lhs_val), kr_obj_new_float(rhs_val)};
            return kr_obj_new_tuple(2, tuple);
        }
        default:
            return KR_OBJ_NULL;
    }
}

static kr_obj_t float_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    kr_float_t lhs_val = kr_obj_float_get(lhs_in);
    if (kr_obj_is_exact_type(rhs_in, &kr_type_complex)) {
        return kr_obj_complex_binary_op(op, lhs_val, 0.0f, rhs_in);
    }
    return kr_obj_float_binary_op(op, lhs_val, rhs_in);
}

kr_float_t uint64_to_float(uint64_t ui64) {
    // Two 32-bit conversions: the scaling by 2^32 is exact, the sum rounds once.
    return (kr_float_t)(uint32_t)(ui64 >> 32) * 4294967296.0f + (kr_float_t)(uint32_t)ui64;
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_float, KR_QSTR_float, KR_TF_EQ_IRREFLEXIVE | KR_TF_EQ_FOREIGN | KR_TF_JSON_PRINT,
                         KR_SLOT(make_new, float_make_new), KR_SLOT(print, float_print),
                         KR_SLOT(unary_op, float_unary_op), KR_SLOT(binary_op, float_binary_op));
