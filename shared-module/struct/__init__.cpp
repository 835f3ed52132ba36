// struct: format grammar (prefix, repeat counts, typecodes), record sizes and
// the pack/unpack walks. Sizes, alignment and value conversion are the binary
// value packer's; this file adds counts, "s" byte strings and "x" pad bytes.
#include "shared-module/struct/__init__.h"

#include <cstring>

#include "py/binary.h"
#include "py/argcheck.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"

namespace {

// Sizes and item counts are reported as small ints; records this large cannot
// be addressed by the board anyway.
constexpr size_t STRUCT_SIZE_MAX = 0x3fffffff;

// Byte order of the format and moves [*fmt] past a prefix: "@", "<", ">" and
// "=" are consumed ("!" reads as ">"); anything else is "@" and left in place.
char get_fmt_type(const char **fmt) {
    char t = **fmt;
    switch (t) {
        case '!':
            t = '>';
            break;
        case '@':
        case '=':
        case '<':
        case '>':
            break;
        default:
            return '@';
    }
    (*fmt)++;
    return t;
}

// Counts are ASCII digits.
inline bool fmt_digit(char c) { return c >= '0' && c <= '9'; }

// The repeat count at [*p] (digits only), moving [*p] past them.
kr_uint_t get_fmt_num(const char **p) {
    const char *num = *p;
    size_t len = 0;
    while (fmt_digit(num[len])) {
        len++;
    }
    *p = num + len;
    if (len <= 9) {
        // Nine digits always fit the machine word: no object needed.
        kr_uint_t v = 0;
        for (size_t i = 0; i < len; i++) {
            v = v * 10 + (kr_uint_t)(num[i] - '0');
        }
        return v;
    }
    return (kr_uint_t)kr_obj_get_int(kr_parse_num_integer(num, len, 10, nullptr));
}

// Count of the item at [*fmt] (1 when it has none); moves past the digits.
kr_uint_t read_count(const char **fmt) {
    return fmt_digit(**fmt) ? get_fmt_num(fmt) : 1;
}

[[noreturn]] void raise_too_large() {
    kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("overflow converting long int to machine word"));
}

// Size of the items after the prefix; raises for every format error. With
// [items], also the number of values the format takes: counts of every
// typecode but "x" and "s", one per "s".
size_t calcsize_body(char fmt_type, const char *fmt, size_t *items = nullptr) {
    size_t size = 0;
    size_t n_items = 0;
    while (*fmt) {
        kr_uint_t cnt = read_count(&fmt);
        char c = *fmt;
        if (c == '\0') {
            kr_raise_ValueError(KR_ERROR_TEXT("bad typecode"));
        }
        fmt++;
        if (c == 's') {
            size += cnt;
            n_items++;
        } else {
            n_items += c == 'x' ? 0 : cnt;
            size_t align = 1;
            size_t sz = kr_binary_get_size(fmt_type, c, &align);
            if (cnt > 0) {
                // Every size is a multiple of its alignment: only the first of
                // the repeated items can need padding.
                size = ((size + align - 1) & ~(align - 1)) + (size_t)cnt * sz;
            }
        }
        if (size > STRUCT_SIZE_MAX) {
            raise_too_large();
        }
    }
    if (items != nullptr) {
        *items = n_items;
    }
    return size;
}

// True when [size] bytes from [p] lie within [end_p] (no pointer wrap).
bool fits(const byte *p, const byte *end_p, size_t size) { return p <= end_p && (size_t)(end_p - p) >= size; }

}  // namespace

kr_uint_t shared_modules_struct_calcsize(kr_obj_t fmt_in) {
    const char *fmt = kr_obj_str_get_str(fmt_in);
    char fmt_type = get_fmt_type(&fmt);
    return (kr_uint_t)calcsize_body(fmt_type, fmt);
}

namespace {

// Packs the values of a checked format (after its prefix) from [p], which has room.
void pack_walk(char fmt_type, const char *fmt, byte *p, size_t n_args, const kr_obj_t *args) {
    byte *p_base = p;
    size_t i = 0;
    while (*fmt) {
        kr_uint_t cnt = read_count(&fmt);
        char c = *fmt++;
        if (c == 's') {
            if (i < n_args) {
                kr_buffer_info_t bufinfo;
                kr_get_buffer_raise(args[i], &bufinfo, KR_BUF_READ);
                size_t n = bufinfo.len < cnt ? bufinfo.len : cnt;
                if (n != 0) {
                    memcpy(p, bufinfo.buf, n);  // an empty bytearray's storage is null
                }
                memset(p + n, 0, cnt - n);
            }
            i++;
            p += cnt;
        } else if (c == 'x') {
            for (; cnt > 0; cnt--) {
                kr_binary_set_val(fmt_type, c, KR_OBJ_NEW_SMALL_INT(0), p_base, &p);
            }
        } else {
            for (; cnt > 0; cnt--) {
                if (i < n_args) {
                    kr_binary_set_val(fmt_type, c, args[i], p_base, &p);
                }
                i++;
            }
        }
    }
    kr_arg_validate_length(n_args, i, KR_QSTR_values);
}

}  // namespace

void shared_modules_struct_pack_into(kr_obj_t fmt_in, byte *p, byte *end_p, size_t n_args, const kr_obj_t *args) {
    const char *fmt = kr_obj_str_get_str(fmt_in);
    char fmt_type = get_fmt_type(&fmt);
    size_t size = calcsize_body(fmt_type, fmt);
    if (!fits(p, end_p, size)) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("Buffer too small"));
    }
    pack_walk(fmt_type, fmt, p, n_args, args);
}

kr_obj_t shared_modules_struct_pack(kr_obj_t fmt_in, size_t n_args, const kr_obj_t *args) {
    const char *fmt = kr_obj_str_get_str(fmt_in);
    char fmt_type = get_fmt_type(&fmt);
    size_t size = calcsize_body(fmt_type, fmt);
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    std::memset(vstr.buf, 0, size);
    pack_walk(fmt_type, fmt, (byte *)vstr.buf, n_args, args);
    return kr_obj_new_bytes_from_vstr(&vstr);
}

kr_obj_t shared_modules_struct_unpack_from(kr_obj_t fmt_in, byte *p, byte *end_p, bool exact_size) {
    const char *fmt = kr_obj_str_get_str(fmt_in);
    char fmt_type = get_fmt_type(&fmt);
    size_t num_items;
    size_t size = calcsize_body(fmt_type, fmt, &num_items);
    kr_obj_tuple_t *res = KR_OBJ_TO_PTR(kr_obj_new_tuple(num_items, nullptr));
    if (exact_size) {
        if (!(p <= end_p && (size_t)(end_p - p) == size)) {
            kr_raise_RuntimeError(KR_ERROR_TEXT("buffer size must match format"));
        }
    } else if (!fits(p, end_p, size)) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("buffer too small"));
    }
    byte *p_base = p;
    size_t i = 0;
    while (i < num_items) {
        kr_uint_t cnt = read_count(&fmt);
        char c = *fmt++;
        if (c == 's') {
            res->items[i++] = kr_obj_new_bytes(p, cnt);
            p += cnt;
        } else {
            for (; cnt > 0; cnt--) {
                kr_obj_t item = kr_binary_get_val(fmt_type, c, p_base, &p);
                if (c != 'x') {
                    res->items[i++] = item;
                }
            }
        }
    }
    return KR_OBJ_FROM_PTR(res);
}
