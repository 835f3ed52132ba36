// The int type over small integers: constructors and getters, the integer
// text formatter, and the int type's slots. Values outside the small-int
// range raise OverflowError "small int overflow" until big integers exist.
#include "py/objint.h"

#include <cmath>
#include <cstring>

#include "py/krprint.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

[[noreturn]] static void small_int_overflow(void) {
    kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("small int overflow"));
}

// --- constructors and getters ---------------------------------------------------------------
kr_obj_t kr_obj_new_int(kr_int_t v) {
    if (KR_SMALL_INT_FITS(v)) {
        return KR_OBJ_NEW_SMALL_INT(v);
    }
    small_int_overflow();
}

kr_obj_t kr_obj_new_int_from_uint(kr_uint_t v) {
    if (KR_SMALL_UINT_FITS(v)) {
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)v);
    }
    small_int_overflow();
}

kr_obj_t kr_obj_new_int_from_ll(long long v) {
    if (v >= KR_SMALL_INT_MIN && v <= KR_SMALL_INT_MAX) {
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)v);
    }
    small_int_overflow();
}

kr_obj_t kr_obj_new_int_from_ull(unsigned long long v) {
    if (v <= (unsigned long long)KR_SMALL_INT_MAX) {
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)v);
    }
    small_int_overflow();
}

kr_obj_t kr_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    const char *p = *str;
    const char *top = p + len;
    long long value = 0;
    for (; p < top; p++) {
        unsigned c = (unsigned char)*p;
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
            d = (c | 0x20) - 'a' + 10;
        } else {
            break;
        }
        if (d >= base) {
            break;
        }
        value = value * base + d;
        if (value > (long long)KR_SMALL_INT_MAX + 1) {
            small_int_overflow();
        }
    }
    *str = p;
    return kr_obj_new_int_from_ll(neg ? -value : value);
}

// Every int is a small int here; an int object never exists.
kr_int_t kr_obj_int_get_checked(kr_const_obj_t self_in) { return KR_OBJ_SMALL_INT_VALUE(self_in); }

kr_int_t kr_obj_int_get_truncated(kr_const_obj_t self_in) { return KR_OBJ_SMALL_INT_VALUE(self_in); }

kr_float_t kr_obj_int_as_float_impl(kr_obj_t self_in) { return (kr_float_t)KR_OBJ_SMALL_INT_VALUE(self_in); }

int kr_obj_int_sign(kr_obj_t self_in) {
    kr_int_t v = KR_OBJ_SMALL_INT_VALUE(self_in);
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

// --- text ----------------------------------------------------------------------------------------
// floor(log2(base)) for bases 1..16, indexed by base - 1.
static const uint8_t log_base2_floor[16] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

static size_t kr_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    size_t digits = num_bits / log_base2_floor[base - 1] + 1;
    size_t separators = comma == 0 ? 0 : digits / (base == 10 ? 3 : 4);
    size_t prefix_len = prefix == nullptr ? 0 : std::strlen(prefix);
    return digits + separators + prefix_len + 2;
}

char *kr_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, kr_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    kr_int_t v = KR_OBJ_SMALL_INT_VALUE(self_in);
    kr_uint_t num = v < 0 ? (kr_uint_t)0 - (kr_uint_t)v : (kr_uint_t)v;
    size_t group = base == 10 ? 3 : 4;
    size_t needed = kr_int_format_size(32, base, prefix, comma);
    if (*buf_size < needed) {
        *buf = (char *)m_malloc(needed);
        *buf_size = needed;
    }
    char *end = *buf + needed - 1;
    *end = '\0';
    char *p = end;
    char *last_sep = end;
    if (num == 0) {
        *--p = '0';
    } else {
        while (num != 0) {
            kr_uint_t d = num % (kr_uint_t)base;
            num /= (kr_uint_t)base;
            *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
            if (comma != 0 && num != 0 && (size_t)(last_sep - p) == group) {
                *--p = comma;
                last_sep = p;
            }
        }
    }
    if (prefix != nullptr) {
        size_t n = std::strlen(prefix);
        p -= n;
        std::memcpy(p, prefix, n);
    }
    if (v < 0) {
        *--p = '-';
    }
    *fmt_size = (size_t)(end - p);
    return p;
}

void kr_obj_int_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *str = kr_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, '\0', '\0');
    kr_print_str(print, str);
    if (buf != stack_buf) {
        m_free(buf);
    }
}

// --- construction ------------------------------------------------------------------------------
kr_obj_t kr_obj_int_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type_in;
    kr_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return KR_OBJ_NEW_SMALL_INT(0);
    }
    if (n_args == 1) {
        kr_obj_t o = kr_unary_op(KR_UNARY_OP_INT_MAYBE, args[0]);
        if (o != KR_OBJ_NULL) {
            return o;
        }
        kr_buffer_info_t bufinfo;
        if (kr_get_buffer(args[0], &bufinfo, KR_BUF_READ)) {
            return kr_parse_num_integer((const char *)bufinfo.buf, bufinfo.len, 10, nullptr);
        }
        if (kr_obj_is_float(args[0])) {
            kr_float_t val = kr_obj_float_get(args[0]);
            if (val != val) {
                kr_raise_ValueError_varg(KR_ERROR_TEXT("can't convert %s to int"), "NaN");
            }
            if (std::isinf(val)) {
                kr_raise_msg_varg(&kr_type_OverflowError, KR_ERROR_TEXT("can't convert %s to int"), "inf");
            }
            // Written out: a float beyond the small-int range has no small int.
            if (!(val >= -1073741824.0f && val < 1073741824.0f)) {
                small_int_overflow();
            }
            return KR_OBJ_NEW_SMALL_INT((kr_int_t)val);
        }
        kr_raise_TypeError_int_conversion(args[0]);
    }
    size_t len;
    const char *text = kr_obj_str_get_data(args[0], &len);
    return kr_parse_num_integer(text, len, kr_obj_get_int(args[1]), nullptr);
}

// --- operators ---------------------------------------------------------------------------------
kr_obj_t kr_obj_int_unary_op(kr_unary_op_t op, kr_obj_t o_in) {
    kr_int_t v = KR_OBJ_SMALL_INT_VALUE(o_in);
    switch (op) {
        case KR_UNARY_OP_POSITIVE:
        case KR_UNARY_OP_INT_MAYBE:
        case KR_UNARY_OP_HASH:
            return o_in;
        case KR_UNARY_OP_NEGATIVE:
            return kr_obj_new_int_from_ll(-(long long)v);
        case KR_UNARY_OP_INVERT:
            return KR_OBJ_NEW_SMALL_INT(~v);
        case KR_UNARY_OP_ABS:
            return kr_obj_new_int_from_ll(v < 0 ? -(long long)v : v);
        case KR_UNARY_OP_BOOL:
            return kr_obj_new_bool(v != 0);
        default:
            return KR_OBJ_NULL;
    }
}

static kr_obj_t int_binary_op_extra_cases(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    if (rhs_in == kr_const_false) {
        return kr_binary_op(op, lhs_in, KR_OBJ_NEW_SMALL_INT(0));
    }
    if (rhs_in == kr_const_true) {
        return kr_binary_op(op, lhs_in, KR_OBJ_NEW_SMALL_INT(1));
    }
    if (op == KR_BINARY_OP_MULTIPLY &&
        (kr_obj_is_str_or_bytes(rhs_in) || kr_obj_is_exact_type(rhs_in, &kr_type_tuple) ||
         kr_obj_is_exact_type(rhs_in, &kr_type_list))) {
        // n * seq: the sequence repeats itself.
        return kr_binary_op(KR_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
    }
    return KR_OBJ_NULL;
}

// Two small ints whose result the dispatcher's fast path could not hold in a
// machine word: computed exactly in 64 bits, and given back when it is a small
// int (OverflowError "small int overflow" otherwise, until big integers exist).
static kr_obj_t small_int_exact_op(kr_binary_op_t op, kr_int_t a, kr_int_t b) {
    long long r;
    switch (op) {
        case KR_BINARY_OP_ADD:
        case KR_BINARY_OP_INPLACE_ADD:
            r = (long long)a + b;
            break;
        case KR_BINARY_OP_SUBTRACT:
        case KR_BINARY_OP_INPLACE_SUBTRACT:
            r = (long long)a - b;
            break;
        case KR_BINARY_OP_MULTIPLY:
        case KR_BINARY_OP_INPLACE_MULTIPLY:
            r = (long long)a * b;
            break;
        case KR_BINARY_OP_LSHIFT:
        case KR_BINARY_OP_INPLACE_LSHIFT:
            if (b < 0) {
                kr_raise_ValueError(KR_ERROR_TEXT("negative shift count"));
            }
            if (a == 0) {
                return KR_OBJ_NEW_SMALL_INT(0);
            }
            if (b > 31) {
                small_int_overflow();
            }
            r = (long long)a * (1LL << b);
            break;
        case KR_BINARY_OP_POWER:
        case KR_BINARY_OP_INPLACE_POWER: {
            if (b < 0) {
                return kr_obj_float_binary_op(op, (kr_float_t)a, KR_OBJ_NEW_SMALL_INT(b));
            }
            if (a == 0 || a == 1) {
                r = b == 0 ? 1 : a;
            } else if (a == -1) {
                r = (b & 1) ? -1 : 1;
            } else {
                // |a| >= 2: the magnitude only grows, and leaves the small range
                // within 31 steps; each product fits 64 bits.
                r = 1;
                for (kr_int_t i = 0; i < b; i++) {
                    r *= a;
                    if (r > KR_SMALL_INT_MAX || r < KR_SMALL_INT_MIN) {
                        small_int_overflow();
                    }
                }
            }
            break;
        }
        case KR_BINARY_OP_FLOOR_DIVIDE:
        case KR_BINARY_OP_INPLACE_FLOOR_DIVIDE:
        case KR_BINARY_OP_MODULO:
        case KR_BINARY_OP_INPLACE_MODULO:
        case KR_BINARY_OP_DIVMOD: {
            if (b == 0) {
                kr_raise_ZeroDivisionError();
            }
            kr_obj_t q = kr_obj_new_int(kr_small_int_floor_divide(a, b));
            kr_obj_t m = KR_OBJ_NEW_SMALL_INT(kr_small_int_modulo(a, b));
            if (op == KR_BINARY_OP_DIVMOD) {
                kr_obj_t items[2] = {q, m};
                return kr_obj_new_tuple(2, items);
            }
            return op == KR_BINARY_OP_MODULO || op == KR_BINARY_OP_INPLACE_MODULO ? m : q;
        }
        default:
            return KR_OBJ_NULL;
    }
    return kr_obj_new_int_from_ll(r);
}

kr_obj_t kr_obj_int_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    if (kr_obj_is_small_int(rhs_in)) {
        return small_int_exact_op(op, KR_OBJ_SMALL_INT_VALUE(lhs_in), KR_OBJ_SMALL_INT_VALUE(rhs_in));
    }
    // Otherwise the right operand is something else: a float, a bool or a
    // sequence to repeat.
    if (kr_obj_is_float(rhs_in)) {
        return kr_obj_float_binary_op(op, (kr_float_t)KR_OBJ_SMALL_INT_VALUE(lhs_in), rhs_in);
    }
    return int_binary_op_extra_cases(op, lhs_in, rhs_in);
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_int, KR_QSTR_int, KR_TF_JSON_PRINT, KR_SLOT(make_new, kr_obj_int_make_new),
                         KR_SLOT(print, kr_obj_int_print), KR_SLOT(unary_op, kr_obj_int_unary_op),
                         KR_SLOT(binary_op, kr_obj_int_binary_op));
