// The int type: its type record and methods (bit_length, from_bytes,
// to_bytes), int(), float-to-int conversion, the text of any int, and the
// byte conversion and size estimate shared with the big-int objects.
#include "py/objint.h"

#include <cassert>
#include <cstring>

#include "py/argcheck.h"
#include "py/krprint.h"
#include "py/mpz.h"
#include "py/objexcept.h"
#include "py/objint_impl.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/parsenum.h"
#include "py/runtime.h"

// --- text ----------------------------------------------------------------------------------------
// floor(log2(i + 1)), for bases 2 to 16.
static const uint8_t log_base2_floor[16] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

// The per-digit bit count is rounded down, so the digit count can only come out too high. For 32
// bits in base 10 that is 32 / 3 + 1 = 11 digits, and with no prefix or comma 13 bytes in all; the
// last 2 are the sign and the NUL.
size_t kr_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    assert(base >= 2 && base <= 16);
    size_t digits = num_bits / log_base2_floor[base - 1] + 1;
    size_t separators = comma == '\0' ? 0 : digits / (base == 10 ? 3 : 4);
    size_t prefix_len = prefix != nullptr ? std::strlen(prefix) : 0;
    return digits + separators + prefix_len + 2;
}

// Small ints are written here and big ones are handed on. Digits go in from the right, so the text
// normally starts somewhere inside *buf, and callers must use the returned pointer rather than
// *buf.
char *kr_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, kr_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    if (!kr_obj_is_small_int(self_in)) {
        return kr_obj_int_formatted_impl(buf, buf_size, fmt_size, self_in, base, prefix, base_char, comma);
    }
    kr_int_t v = KR_OBJ_SMALL_INT_VALUE(self_in);
    // Negating in unsigned arithmetic cannot overflow, whatever the value.
    kr_uint_t num = v < 0 ? (kr_uint_t)0 - (kr_uint_t)v : (kr_uint_t)v;
    size_t group = base == 10 ? 3 : 4;
    // 32 bits bounds every small int, so the region's size depends on the base, prefix and comma
    // but not on the value.
    size_t needed = kr_int_format_size(32, base, prefix, comma);
    if (*buf_size < needed) {
        *buf = (char *)m_malloc(needed);
        *buf_size = needed;
    }
    // Built backwards from the end of the region: no reversal needed.
    char *end = *buf + needed - 1;
    *end = '\0';
    char *p = end;
    char *last_sep = end;
    // Each loop below stops at num == 0, so zero would otherwise come out with no digit at all.
    if (num == 0) {
        *--p = '0';
    }
    if (base == 10 && comma == '\0') {
        // The common case: a division by a constant, which is a multiplication.
        while (num != 0) {
            *--p = (char)('0' + num % 10);
            num /= 10;
        }
    } else if (base == 16 && comma == '\0') {
        while (num != 0) {
            kr_uint_t d = num & 15;
            num >>= 4;
            *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
        }
    }
    // The two fast loops leave num at 0, which makes this one a no-op after them. It does the work
    // for the other bases and for any grouped text.
    while (num != 0) {
        kr_uint_t d = num % (kr_uint_t)base;
        num /= (kr_uint_t)base;
        *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
        // A separator goes in once a full group stands to the right and digits remain. For 1234567
        // it follows 567 and then 234, giving 1,234,567; the num != 0 test keeps 123 from becoming
        // ",123".
        if (comma != '\0' && num != 0 && (size_t)(last_sep - p) == group) {
            *--p = comma;
            last_sep = p;
        }
    }
    // The prefix is placed before the sign because the text grows leftwards: -255 in base 16 with
    // prefix 0x and base_char 'a' reads -0xff.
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
    // Holds every small int and every big int of up to two digits.
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *str = kr_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, '\0', '\0');
    print->print_strn(print->data, str, fmt_size);
    // A changed buf means the formatter took a heap block. The block is freed through buf, since
    // str may point into its middle.
    if (buf != stack_buf) {
        m_free(buf);
    }
}

// --- float to int --------------------------------------------------------------------------------
typedef enum {
    KR_FP_CLASS_FIT_SMALLINT = 0,
    KR_FP_CLASS_FIT_LONGINT = 1,
} kr_fp_as_int_class_t;

// Whether the truncation of val is a small int, decided on its bits.
static kr_fp_as_int_class_t kr_classify_fp_as_int(kr_float_t val) {
    uint32_t bits;
    std::memcpy(&bits, &val, sizeof(bits));
    const uint32_t limit = 0x4e000000u;  // the exponent of 2^29 with no fraction
    if ((bits & 0x80000000u) == 0) {
        // With the fraction masked off only the exponent is compared: any value with exponent 29
        // or less is below 2^30 and so fits. 2^30 itself has the bits 0x4e800000 and does not.
        return (bits & ~0x7fffffu) <= limit ? KR_FP_CLASS_FIT_SMALLINT : KR_FP_CLASS_FIT_LONGINT;
    }
    // The addition wraps, dropping the sign bit and lowering the exponent by one, so the same
    // limit also admits -2^30: 0xce800000 becomes exactly 0x4e000000. Negative zero would wrap to
    // 0xff800000, hence its own test.
    if ((bits & 0x7fffffffu) == 0 || (uint32_t)(bits + 0x7f800000u) <= limit) {
        return KR_FP_CLASS_FIT_SMALLINT;
    }
    return KR_FP_CLASS_FIT_LONGINT;
}

kr_obj_t kr_obj_new_int_from_float(kr_float_t val) {
    uint32_t bits;
    std::memcpy(&bits, &val, sizeof(bits));
    // An exponent of all ones marks NaN or an infinity, told apart by the fraction. Both must be
    // turned away before the classification, which has no answer for them. Either infinity is
    // reported as "inf".
    if ((bits & 0x7f800000u) == 0x7f800000u) {
        if ((bits & 0x7fffffu) != 0) {
            kr_raise_ValueError_varg(KR_ERROR_TEXT("can't convert %s to int"), "NaN");
        }
        kr_raise_msg_varg(&kr_type_OverflowError, KR_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    if (kr_classify_fp_as_int(val) == KR_FP_CLASS_FIT_SMALLINT) {
        // The cast truncates toward zero, so -2.7 gives -2; the classification has already made
        // sure that the result is in range.
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)val);
    }
    kr_obj_int_t *o = kr_obj_int_new_mpz();
    mpz_set_from_float(&o->mpz, val);
    return KR_OBJ_FROM_PTR(o);
}

// --- construction --------------------------------------------------------------------------------
kr_obj_t kr_obj_int_make_new(const kr_obj_type_t *type_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type_in;
    kr_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return KR_OBJ_NEW_SMALL_INT(0);
    }
    // A str holding a short plain number (str <-> int of small values is
    // common in text work) is read at once.
    if (kr_obj_is_qstr(args[0]) || kr_obj_is_exact_type(args[0], &kr_type_str)) {
        // A base that is not a small int becomes 0 here, which merely skips the quick path; the
        // general path at the end reads the real argument.
        int base = n_args == 1 ? 10 : kr_obj_is_small_int(args[1]) ? (int)KR_OBJ_SMALL_INT_VALUE(args[1]) : 0;
        size_t len;
        const char *text = kr_obj_str_get_data_no_check(args[0], &len);
        kr_int_t value;
        // The value is boxed without a range check, so the helper may answer true only for values
        // in the small range. When it answers false, the general parsing below decides.
        if ((base == 10 || base == 16) && kr_parse_small_int_text(text, len, base, &value)) {
            return KR_OBJ_NEW_SMALL_INT(value);
        }
    }
    if (n_args == 1) {
        // Asked first, so that an object with an integer answer of its own never reaches the text
        // or float readings. A big int comes back as the same object.
        kr_obj_t o = kr_unary_op(KR_UNARY_OP_INT_MAYBE, args[0]);
        if (o != KR_OBJ_NULL) {
            return o;
        }
        kr_buffer_info_t bufinfo;
        if (kr_get_buffer(args[0], &bufinfo, KR_BUF_READ)) {
            return kr_parse_num_integer((const char *)bufinfo.buf, bufinfo.len, 10, nullptr);
        }
        // A float, or an instance of a class derived from float.
        kr_obj_t native = kr_obj_instance_native_part(args[0]);
        kr_obj_t number = native != KR_OBJ_NULL ? native : args[0];
        if (kr_obj_is_float(number)) {
            return kr_obj_new_int_from_float(kr_obj_float_get(number));
        }
        kr_raise_TypeError_int_conversion(args[0]);
    }
    // Only the two-argument form gets here: the one-argument cases have all returned or raised.
    size_t len;
    const char *text = kr_obj_str_get_data(args[0], &len);
    return kr_parse_num_integer(text, len, kr_obj_get_int(args[1]), nullptr);
}

// --- byte conversion ------------------------------------------------------------------------------
void kr_small_int_buffer_overflow_check(kr_int_t val, size_t nbytes, bool is_signed) {
    kr_obj_small_int_buffer_overflow_check(val, nbytes, is_signed);
}

void kr_obj_int_to_bytes(kr_obj_t self, size_t buf_len, byte *buf, bool big_endian, bool is_signed,
                         bool overflow_check) {
    if (kr_obj_is_exact_type(self, &kr_type_int)) {
        const kr_obj_int_t *o = KR_OBJ_TO_PTR(self);
        if (overflow_check && !is_signed && mpz_is_neg(&o->mpz)) {
            kr_obj_int_raise_unsigned_negative_overflow_error();
        }
        // The conversion stands first in the condition because it must run even when no overflow
        // check is wanted; only its verdict is then ignored.
        if (!mpz_as_bytes(&o->mpz, big_endian, is_signed, buf_len, buf) && overflow_check) {
            kr_obj_int_raise_to_bytes_overflow_error(buf_len);
        }
        return;
    }
    kr_obj_small_int_to_bytes(kr_obj_get_int(self), buf_len, buf, big_endian, is_signed, overflow_check);
}

// --- methods ---------------------------------------------------------------------------------------
static kr_obj_t int_bit_length(kr_obj_t self) {
    if (!kr_obj_is_small_int(self)) {
        return kr_obj_int_bit_length_impl(self);
    }
    kr_int_t v = KR_OBJ_SMALL_INT_VALUE(self);
    kr_uint_t m = v < 0 ? (kr_uint_t)0 - (kr_uint_t)v : (kr_uint_t)v;
    // __builtin_clz is undefined for 0, hence the separate case. The sign does not count: -5 has
    // magnitude 101 in binary, 29 leading zeros, and so length 3.
    return kr_obj_new_int_from_uint(m == 0 ? 0 : 32 - (kr_uint_t)__builtin_clz(m));
}
static KR_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

static kr_obj_t int_from_bytes(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_bytes, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_byteorder, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_QSTR(KR_QSTR_big)}},
        {KR_QSTR_signed, KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = false}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    // The first positional argument is the class, passed in by the classmethod wrapper, and is
    // skipped.
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    if (args[ARG_signed].u_bool) {
        kr_raise_NotImplementedError_varg(KR_ERROR_TEXT("%q=%q"), KR_QSTR_signed, KR_QSTR_True);
    }
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(args[ARG_bytes].u_obj, &bufinfo, KR_BUF_READ);
    kr_obj_t byteorder = args[ARG_byteorder].u_obj;
    bool little;
    if (byteorder == KR_OBJ_NEW_QSTR(KR_QSTR_little)) {
        little = true;
    } else if (byteorder == KR_OBJ_NEW_QSTR(KR_QSTR_big)) {
        little = false;
    } else {
        kr_arg_error_invalid(KR_QSTR_byteorder);
    }
    const byte *buf = (const byte *)bufinfo.buf;
    // Short inputs accumulate in a machine word; longer ones build a big int.
    kr_uint_t value = 0;
    for (size_t i = 0; i < bufinfo.len; i++) {
        // Tested before each shift: 0x3fffff followed by a byte 0xff still gives 0x3fffffff, the
        // largest small int, while anything higher would leave the range. The big path rereads the
        // whole buffer, so the partial value is dropped. Leading zero bytes never trigger it, and
        // empty input gives 0.
        if (value > 0x3fffff) {
            return kr_obj_int_from_bytes_impl(!little, bufinfo.len, buf);
        }
        // Bytes are taken most significant first in either order: 01 02 gives 258 as big-endian
        // and 513 as little-endian.
        value = (value << 8) | buf[little ? bufinfo.len - 1 - i : i];
    }
    return kr_obj_new_int_from_uint(value);
}
static KR_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);
static const kr_obj_static_class_method_t int_from_bytes_obj = {{&kr_type_classmethod},
                                                                 KR_ROM_PTR(&int_from_bytes_fun_obj)};

static kr_obj_t int_to_bytes(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_length, KR_ARG_INT, {.u_int = 1}},
        {KR_QSTR_byteorder, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_QSTR(KR_QSTR_big)}},
        {KR_QSTR_signed, KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = false}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_int_t len = args[ARG_length].u_int;
    // Must come before the casts to size_t, which would turn -1 into a huge length.
    if (len < 0) {
        kr_raise_ValueError(nullptr);
    }
    bool big_endian = args[ARG_byteorder].u_obj != KR_OBJ_NEW_QSTR(KR_QSTR_little);
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)len);
    // The overflow check is always on here, so with the default length of 1, 255 converts and 256
    // raises OverflowError.
    kr_obj_int_to_bytes(pos_args[0], (size_t)len, (byte *)vstr.buf, big_endian, args[ARG_signed].u_bool, true);
    return kr_obj_new_bytes_from_vstr(&vstr);
}
static KR_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

static const kr_rom_map_elem_t int_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_bit_length), KR_ROM_PTR(&int_bit_length_obj)},
    {KR_ROM_QSTR(KR_QSTR_from_bytes), KR_ROM_PTR(&int_from_bytes_obj)},
    {KR_ROM_QSTR(KR_QSTR_to_bytes), KR_ROM_PTR(&int_to_bytes_obj)},
};
static KR_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

KR_DEFINE_CONST_OBJ_TYPE(kr_type_int, KR_QSTR_int, KR_TF_JSON_PRINT, KR_SLOT(make_new, kr_obj_int_make_new),
                         KR_SLOT(print, kr_obj_int_print), KR_SLOT(unary_op, kr_obj_int_unary_op),
                         KR_SLOT(binary_op, kr_obj_int_binary_op),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&int_locals_dict));
