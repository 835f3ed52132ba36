// binascii: hexadecimal text (the bytes hex services), Base64 text (this
// module's own codec) and CRC-32 (the DEFLATE decompressor's CRC update).
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "shared-module/zlib/__init__.h"

namespace {

// TypeError "a bytes-like object is required" for a str (interned or heap).
void check_not_unicode(kr_obj_t arg) {
    if (kr_obj_is_qstr(arg) || (kr_obj_is_obj(arg) && kr_obj_get_type(arg) == &kr_type_str)) {
        kr_raise_TypeError(KR_ERROR_TEXT("a bytes-like object is required"));
    }
}

// Passing the bytes type makes the hex digits come back as bytes rather than str.
kr_obj_t bytes_hex_as_bytes(size_t n_args, const kr_obj_t *args) { return kr_obj_bytes_hex(n_args, args, &kr_type_bytes); }
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_hex_as_bytes_obj, 1, 2, bytes_hex_as_bytes);

kr_obj_t bytes_fromhex_bytes(kr_obj_t data) { return kr_obj_bytes_fromhex(KR_OBJ_FROM_PTR(&kr_type_bytes), data); }
KR_DEFINE_CONST_FUN_OBJ_1(bytes_fromhex_obj, bytes_fromhex_bytes);

// The 6-bit value of a Base64 alphabet byte, -1 for any other byte.
int mod_binascii_sextet(byte ch) {
    if (ch >= 'A' && ch <= 'Z') {
        return ch - 'A';
    }
    if (ch >= 'a' && ch <= 'z') {
        return ch - 'a' + 26;
    }
    if (ch >= '0' && ch <= '9') {
        return ch - '0' + 52;
    }
    if (ch == '+') {
        return 62;
    }
    if (ch == '/') {
        return 63;
    }
    return -1;
}

kr_obj_t mod_binascii_a2b_base64(kr_obj_t data) {
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(data, &bufinfo, KR_BUF_READ);
    const byte *in = (const byte *)bufinfo.buf;
    vstr_t vstr;
    // Each input byte adds at most 6 bits, so three quarters of the length is an upper bound; the
    // extra byte keeps the size above zero for empty input.
    vstr_init(&vstr, (bufinfo.len * 3) / 4 + 1);
    // acc collects sextets and nbits counts the bits not yet written out. After each group's first
    // to fourth character nbits is 6, 4, 2 and 0. For "TQ==" the values 19 and 16 make acc 1232
    // with 12 bits; shifting right by 4 gives 77, the byte 'M', and leaves 4 bits.
    kr_uint_t acc = 0;
    int nbits = 0;
    bool hasprevpad = false;
    for (size_t i = 0; i < bufinfo.len; i++) {
        if (in[i] == '=') {
            // Two leftover bits mean three characters were read, so one pad completes the group;
            // four mean two characters, so a second pad is needed. The leftover bits are dropped
            // and whatever follows the last pad is ignored.
            if (nbits == 2 || (nbits == 4 && hasprevpad)) {
                nbits = 0;
                break;
            }
            hasprevpad = true;
        }
        int v = mod_binascii_sextet(in[i]);
        if (v < 0) {
            // Bytes outside the alphabet, such as line ends, are skipped. A pad also passes here,
            // and skipping leaves hasprevpad set, so a line end between two pads does no harm.
            continue;
        }
        hasprevpad = false;
        acc = (acc << 6) | (kr_uint_t)v;
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            vstr_add_byte(&vstr, (byte)(acc >> nbits));
        }
    }
    // Input that stops inside a group without its pads ends here: "TQ" leaves 4 bits and a single
    // character leaves 6.
    if (nbits != 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("incorrect padding"));
    }
    return kr_obj_new_bytes_from_vstr(&vstr);
}
KR_DEFINE_CONST_FUN_OBJ_1(mod_binascii_a2b_base64_obj, mod_binascii_a2b_base64);

kr_obj_t mod_binascii_b2a_base64(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_newline };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_newline, KR_ARG_BOOL, {.u_bool = true}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    // The data argument is kept from the parser, which sees only what comes after it.
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    bool newline = args[ARG_newline].u_bool;
    check_not_unicode(pos_args[0]);
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(pos_args[0], &bufinfo, KR_BUF_READ);
    const byte *in = (const byte *)bufinfo.buf;
    size_t n = bufinfo.len;
    // Every started group of three bytes yields four characters: 1 to 3 bytes give 4, and 4 bytes
    // give 8. Empty input gives 0, so with newline set the result is a lone line end.
    size_t out_len = (n + 2) / 3 * 4;
    vstr_t vstr;
    vstr_init_len(&vstr, out_len + (newline ? 1 : 0));
    byte *out = (byte *)vstr.buf;
    // First pass: the 6-bit values (64 marks a pad); second: their characters.
    byte *o = out;
    for (size_t i = 0; i < n; i += 3) {
        // Bytes past the end count as zero. A single 'M' (77) gives 77 >> 2 = 19 and (77 & 3) << 4
        // = 16, then two pad marks, which the second pass turns into "TQ==".
        kr_uint_t b0 = in[i];
        kr_uint_t b1 = i + 1 < n ? in[i + 1] : 0;
        kr_uint_t b2 = i + 2 < n ? in[i + 2] : 0;
        *o++ = (byte)(b0 >> 2);
        *o++ = (byte)(((b0 & 3) << 4) | (b1 >> 4));
        *o++ = i + 1 < n ? (byte)(((b1 & 15) << 2) | (b2 >> 6)) : 64;
        *o++ = i + 2 < n ? (byte)(b2 & 63) : 64;
    }
    // The pad character sits at index 64, so pad marks need no special case in the loop below.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    for (size_t i = 0; i < out_len; i++) {
        out[i] = (byte)alphabet[out[i]];
    }
    if (newline) {
        out[out_len] = '\n';
    }
    return kr_obj_new_bytes_from_vstr(&vstr);
}
KR_DEFINE_CONST_FUN_OBJ_KW(mod_binascii_b2a_base64_obj, 1, mod_binascii_b2a_base64);

kr_obj_t mod_binascii_crc32(size_t n_args, const kr_obj_t *args) {
    check_not_unicode(args[0]);
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(args[0], &bufinfo, KR_BUF_READ);
    kr_uint_t crc = n_args > 1 ? (kr_uint_t)kr_obj_get_int_truncated(args[1]) : 0;
    // The CRC is inverted on the way in and on the way out. The two inversions cancel between
    // calls, so passing an earlier result as the second argument continues it: crc32(b, crc32(a))
    // equals the CRC of a followed by b.
    crc = ~common_hal_zlib_crc32_update((const byte *)bufinfo.buf, bufinfo.len, ~crc);
    return kr_obj_new_int_from_uint(crc);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(mod_binascii_crc32_obj, 1, 2, mod_binascii_crc32);

const kr_rom_map_elem_t kr_module_binascii_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_binascii)},
    {KR_ROM_QSTR(KR_QSTR_hexlify), KR_ROM_PTR(&bytes_hex_as_bytes_obj)},
    {KR_ROM_QSTR(KR_QSTR_unhexlify), KR_ROM_PTR(&bytes_fromhex_obj)},
    {KR_ROM_QSTR(KR_QSTR_a2b_base64), KR_ROM_PTR(&mod_binascii_a2b_base64_obj)},
    {KR_ROM_QSTR(KR_QSTR_b2a_base64), KR_ROM_PTR(&mod_binascii_b2a_base64_obj)},
    {KR_ROM_QSTR(KR_QSTR_crc32), KR_ROM_PTR(&mod_binascii_crc32_obj)},
};
KR_DEFINE_CONST_DICT(kr_module_binascii_globals, kr_module_binascii_globals_table);

}  // namespace

// The extern declaration gives the const module object external linkage, which it would not have
// by default.
extern const kr_obj_module_t kr_module_binascii;
constinit const kr_obj_module_t kr_module_binascii = {{&kr_type_module}, (kr_obj_dict_t *)&kr_module_binascii_globals};
KR_REGISTER_EXTENSIBLE_MODULE(KR_QSTR_binascii, kr_module_binascii);
