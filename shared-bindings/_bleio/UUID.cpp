// The UUID class: the three written forms of a UUID, its parts, packing into
// a buffer, equality, hash and the printed form.
#include "ports/zephyr-fl/common-hal/_bleio/UUID.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/krprint.h"
#include "py/objint.h"
#include "py/objarray.h"
#include "py/objtype.h"
#include "py/unicode.h"

namespace {

// Converts between the Python forms of a Bluetooth UUID and a stored form made of a 16-bit number
// and, for long UUIDs, 16 bytes in reverse text order. Integers give a short UUID, while text and
// byte buffers both end up as 16 bytes from which the 16-bit part is taken out. Printing reverses
// the byte order again, so its output can be given back to the constructor. Equality and hash work
// on the numeric form when the UUID is short and on the 16 bytes otherwise. The print helpers are
// also used by the types that own a UUID.
constexpr size_t UUID_TEXT_LEN = 36;

// The 16 bytes of a text UUID, first digit pair last; raises for any other form.
void parse_uuid_text(kr_obj_t text, uint8_t out[16]) {
    size_t len;
    const char *s = kr_obj_str_get_data_no_check(text, &len);
    char digits[32];
    size_t n = 0;
    // The length is tested first, and && stops there if it is wrong, so the dash positions are not
    // read in a shorter string.
    bool ok = len == UUID_TEXT_LEN && s[8] == '-' && s[13] == '-' && s[18] == '-' && s[23] == '-';
    for (size_t i = 0; ok && i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        // Other characters are skipped, not rejected on the spot; the digit count exposes them.
        // With the four dashes in place, one stray letter such as 'g' leaves 31 digits and the
        // check after the loop raises. Bytes of 128 and above, as in UTF-8 text, are kept away
        // from the digit test.
        if (c < 128 && unichar_isxdigit(c)) {
            if (n == 32) {
                ok = false;
                break;
            }
            digits[n++] = (char)c;
        }
    }
    if (!ok || n != 32) {
        kr_raise_ValueError(KR_ERROR_TEXT("UUID string not 'xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx'"));
    }
    // Fills from the top: i = 15 takes digits 0 and 1, i = 0 takes digits 30 and 31. In
    // 0000180f-0000-1000-8000-00805f9b34fb the pair "18" is at digit 4 and lands in out[13], and
    // "0f" at digit 6 lands in out[12].
    for (int i = 15; i >= 0; i--) {
        size_t d = 2 * (15 - (size_t)i);
        out[i] = (uint8_t)(unichar_xdigit_value((unsigned char)digits[d]) * 16 +
                           unichar_xdigit_value((unsigned char)digits[d + 1]));
    }
}

// Accepts exactly one positional argument and picks the form by its type. The object is allocated
// after the value has passed its checks, so a bad value raises without creating a UUID.
kr_obj_t bleio_uuid_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 1, 1, false);
    kr_obj_t value = args[0];
    uint8_t bytes[16];
    // Small integers are stored in the handle itself and larger ones as heap objects, so both
    // tests are needed for an oversized integer to reach the range error and not the buffer
    // branch.
    if (kr_obj_is_small_int(value) || kr_obj_is_exact_type(value, &kr_type_int)) {
        kr_int_t v = kr_arg_validate_int_range(kr_obj_get_int(value), 0, 0xFFFF, KR_QSTR_value);
        bleio_uuid_obj_t *self = kr_obj_malloc(bleio_uuid_obj_t, type);
        // The null pointer tells the lower layer that there are no 128-bit bytes, which makes this
        // a 16-bit UUID.
        common_hal_bleio_uuid_construct(self, v, nullptr);
        return KR_OBJ_FROM_PTR(self);
    }
    // Interned strings have their own handle form, so a qstr has to be tested for beside the
    // ordinary str type.
    if (kr_obj_is_qstr(value) || kr_obj_is_exact_type(value, &kr_type_str)) {
        parse_uuid_text(value, bytes);
    } else {
        kr_buffer_info_t buf;
        // Uses the variant that reports failure, so the error can name all three accepted forms.
        if (!kr_get_buffer(value, &buf, KR_BUF_READ)) {
            kr_raise_ValueError(KR_ERROR_TEXT("UUID value is not str, int or byte buffer"));
        }
        // A buffer must hold 16 bytes, in the same reversed order that parse_uuid_text produces:
        // the last pair of the text comes first.
        kr_arg_validate_length((kr_uint_t)buf.len, 16, KR_QSTR_value);
        std::memcpy(bytes, buf.buf, 16);
    }
    // Bytes 12 and 13 hold the 16-bit part, low byte first: 0x0f and 0x18 give 0x180f. They are
    // then zeroed, so the array passed on holds just the base and the number travels separately.
    kr_int_t uuid16 = bytes[12] | bytes[13] << 8;
    bytes[12] = 0;
    bytes[13] = 0;
    bleio_uuid_obj_t *self = kr_obj_malloc(bleio_uuid_obj_t, type);
    common_hal_bleio_uuid_construct(self, uuid16, bytes);
    return KR_OBJ_FROM_PTR(self);
}

const bleio_uuid_obj_t *as_uuid(kr_obj_t o) { return (const bleio_uuid_obj_t *)KR_OBJ_TO_PTR(o); }

kr_obj_t bleio_uuid_get_uuid16(kr_obj_t self_in) {
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)common_hal_bleio_uuid_get_uuid16(as_uuid(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_uuid_get_uuid16_obj, bleio_uuid_get_uuid16);
KR_DEFINE_CONST_PROP_GET(bleio_uuid_uuid16_obj, bleio_uuid_get_uuid16_obj);

kr_obj_t bleio_uuid_get_uuid128(kr_obj_t self_in) {
    const bleio_uuid_obj_t *self = as_uuid(self_in);
    // A short UUID has no 128-bit value to show, so the property raises AttributeError, as a
    // missing attribute would.
    if (common_hal_bleio_uuid_get_size(self) != 128) {
        kr_raise_AttributeError(KR_ERROR_TEXT("not a 128-bit UUID"));
    }
    uint8_t bytes[16];
    common_hal_bleio_uuid_get_uuid128(self, bytes);
    return kr_obj_new_bytes(bytes, 16);
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_uuid_get_uuid128_obj, bleio_uuid_get_uuid128);
KR_DEFINE_CONST_PROP_GET(bleio_uuid_uuid128_obj, bleio_uuid_get_uuid128_obj);

kr_obj_t bleio_uuid_get_size(kr_obj_t self_in) {
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)common_hal_bleio_uuid_get_size(as_uuid(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_uuid_get_size_obj, bleio_uuid_get_size);
KR_DEFINE_CONST_PROP_GET(bleio_uuid_size_obj, bleio_uuid_get_size_obj);

// Writes the UUID into a caller's buffer at an offset. All checks come before the write, so a
// failing call leaves the buffer untouched.
kr_obj_t bleio_uuid_pack_into(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_buffer, ARG_offset };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_buffer, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_offset, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 0}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    const bleio_uuid_obj_t *self = as_uuid(pos_args[0]);
    kr_buffer_info_t buf;
    kr_get_buffer_raise(vals[ARG_buffer].u_obj, &buf, KR_BUF_WRITE);
    // Bounding the offset by the buffer length comes first, because the unsigned subtraction below
    // would wrap to a huge number if the offset were larger.
    kr_int_t offset = kr_arg_validate_int_range(vals[ARG_offset].u_int, 0, (kr_int_t)buf.len, KR_QSTR_offset);
    // The size is in bits, so 128 needs 16 bytes and 16 needs 2. A 20-byte buffer takes a long
    // UUID at offset 4, but at offset 5 just 15 bytes remain and the call raises.
    kr_arg_validate_length_min((kr_uint_t)(buf.len - (size_t)offset), common_hal_bleio_uuid_get_size(self) / 8,
                               KR_QSTR_buffer);
    common_hal_bleio_uuid_pack_into(self, (uint8_t *)buf.buf + offset);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(bleio_uuid_pack_into_obj, 1, bleio_uuid_pack_into);

// Handles equality alone; null tells the runtime that another operator is not supported. Comparing
// with an object of a different type gives False, not an error.
kr_obj_t bleio_uuid_binary_op(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    if (op != KR_BINARY_OP_EQUAL) {
        return KR_OBJ_NULL;
    }
    if (!kr_obj_is_exact_type(rhs, &bleio_uuid_type)) {
        return kr_const_false;
    }
    const bleio_uuid_obj_t *a = as_uuid(lhs);
    const bleio_uuid_obj_t *b = as_uuid(rhs);
    // Two short UUIDs are compared by number. If either one is long, both are expanded to 16 bytes
    // and compared in that form.
    if (common_hal_bleio_uuid_get_size(a) == 16 && common_hal_bleio_uuid_get_size(b) == 16) {
        return kr_obj_new_bool(common_hal_bleio_uuid_get_uuid16(a) == common_hal_bleio_uuid_get_uuid16(b));
    }
    uint8_t x[16], y[16];
    common_hal_bleio_uuid_get_uuid128(a, x);
    common_hal_bleio_uuid_get_uuid128(b, y);
    return kr_obj_new_bool(std::memcmp(x, y, 16) == 0);
}

// The hash follows the same split by size as equality: a short UUID hashes to its number, a long
// one to a sum over its bytes.
kr_obj_t bleio_uuid_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    if (op != KR_UNARY_OP_HASH) {
        return KR_OBJ_NULL;
    }
    const bleio_uuid_obj_t *self = as_uuid(self_in);
    if (common_hal_bleio_uuid_get_size(self) == 16) {
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)common_hal_bleio_uuid_get_uuid16(self));
    }
    uint8_t b[16];
    common_hal_bleio_uuid_get_uuid128(self, b);
    kr_uint_t sum = 0;
    // Adds the 16 bytes as eight little-endian words. The sum is at most 8 * 65535 = 524280, so it
    // cannot overflow. UUIDs with the same words in another order share a hash, which equality
    // then sorts out.
    for (int k = 0; k < 8; k++) {
        sum += (kr_uint_t)(b[2 * k] | b[2 * k + 1] << 8);
    }
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)sum);
}

const kr_rom_map_elem_t bleio_uuid_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_uuid16), KR_ROM_PTR(&bleio_uuid_uuid16_obj)},
    {KR_ROM_QSTR(KR_QSTR_uuid128), KR_ROM_PTR(&bleio_uuid_uuid128_obj)},
    {KR_ROM_QSTR(KR_QSTR_size), KR_ROM_PTR(&bleio_uuid_size_obj)},
    {KR_ROM_QSTR(KR_QSTR_pack_into), KR_ROM_PTR(&bleio_uuid_pack_into_obj)},
};
KR_DEFINE_CONST_DICT(bleio_uuid_locals_dict, bleio_uuid_locals_dict_table);

}  // namespace

// Prints a form the constructor accepts, whatever the print kind: UUID(0x180f) for a short one,
// quoted text for a long one. The bytes go out from b[15] down to b[0], undoing the order set by
// parse_uuid_text.
void bleio_uuid_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    const bleio_uuid_obj_t *self = as_uuid(self_in);
    if (common_hal_bleio_uuid_get_size(self) == 16) {
        kr_printf(print, "UUID(0x%04x)", (unsigned)common_hal_bleio_uuid_get_uuid16(self));
        return;
    }
    uint8_t b[16];
    common_hal_bleio_uuid_get_uuid128(self, b);
    kr_printf(print,
              "UUID('%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x')", b[15], b[14], b[13],
              b[12], b[11], b[10], b[9], b[8], b[7], b[6], b[5], b[4], b[3], b[2], b[1], b[0]);
}

// Prints an owner as its name around its UUID, such as Service(UUID(0x180f)). With no UUID,
// no_uuid replaces the whole text, name included; it goes through "%s" so that a percent sign in
// it would not be read as a format.
void bleio_uuid_print_owner(const kr_print_t *print, const char *name, const bleio_uuid_obj_t *uuid,
                            const char *no_uuid, kr_print_kind_t kind) {
    if (uuid == nullptr) {
        kr_printf(print, "%s", no_uuid);
        return;
    }
    kr_printf(print, "%s(", name);
    bleio_uuid_print(print, KR_OBJ_FROM_PTR(uuid), kind);
    kr_printf(print, ")");
}

KR_DEFINE_CONST_OBJ_TYPE(bleio_uuid_type, KR_QSTR_UUID, KR_TF_ACCESSORS, KR_SLOT(make_new, bleio_uuid_make_new),
                         KR_SLOT(print, bleio_uuid_print), KR_SLOT(unary_op, bleio_uuid_unary_op),
                         KR_SLOT(binary_op, bleio_uuid_binary_op),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bleio_uuid_locals_dict));
