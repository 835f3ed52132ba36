// The AES class of aesio: argument parsing and every check and message of the
// constructor, rekey, the two transforms and the mode property. Checks all run
// before anything is allocated, stored or written.
#include <cstring>

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/aesio/__init__.h"

namespace {

// The key bytes of [key_obj]: a buffer of 16, 24 or 32 bytes.
kr_buffer_info_t get_key(kr_obj_t key_obj) {
    // The length test makes the later cast of the length to uint32_t lossless, and 16, 24 and 32
    // bytes are the key sizes of AES-128, AES-192 and AES-256. The returned view still points into
    // the caller's object; nothing is copied here.
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(key_obj, &bufinfo, KR_BUF_READ);
    if (bufinfo.len != 16 && bufinfo.len != 24 && bufinfo.len != 32) {
        kr_raise_ValueError(KR_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
    return bufinfo;
}

// The 16 IV bytes of [iv_obj], or null when it is absent or offers no buffer
// (None and ints among them), which means the zero IV.
const uint8_t *get_iv(kr_obj_t iv_obj) {
    kr_buffer_info_t bufinfo;
    // The null test comes first, so kr_get_buffer runs only on an argument that was really passed.
    if (iv_obj == KR_OBJ_NULL || !kr_get_buffer(iv_obj, &bufinfo, KR_BUF_READ)) {
        return nullptr;
    }
    // Once the argument offers a buffer, its length must be exactly 16. An empty buffer is
    // therefore refused and not taken for the zero IV.
    kr_arg_validate_length((kr_uint_t)bufinfo.len, AES_BLOCKLEN, KR_QSTR_IV);
    // The pointer borrows the caller's memory, so it is meant for immediate use: both callers hand
    // it straight to a function that copies the bytes.
    return (const uint8_t *)bufinfo.buf;
}

// Shared by the constructor and the mode setter, so a stored mode is one of the three that
// validate_length handles. The comparison is made on the full kr_int_t before the cast, so a large
// number cannot narrow into a valid mode.
AES_MODE validate_mode(kr_int_t mode) {
    if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CTR) {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return (AES_MODE)mode;
}

kr_obj_t aesio_aes_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type;
    // These names index vals, so their order must match the rows of allowed_args.
    enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_key, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_mode, KR_ARG_INT, {.u_int = AES_MODE_ECB}},
        {KR_QSTR_IV, KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_counter, KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_segment_size, KR_ARG_INT, {.u_int = 8}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);

    // Errors surface in the order key, mode, IV, counter. A call with both a bad key and a bad
    // mode reports the key.
    kr_buffer_info_t key = get_key(vals[ARG_key].u_obj);
    AES_MODE mode = validate_mode(vals[ARG_mode].u_int);
    const uint8_t *iv = get_iv(vals[ARG_IV].u_obj);
    // The counter is converted for its type check only; its value has no effect.
    if (vals[ARG_counter].u_obj != KR_OBJ_NULL) {
        (void)kr_obj_get_int_truncated(vals[ARG_counter].u_obj);
    }

    // Allocation waits until the arguments have passed, so a refused call leaves no half-built
    // object behind.
    aesio_aes_obj_t *self = kr_obj_malloc(aesio_aes_obj_t, &aesio_aes_type);
    common_hal_aesio_aes_construct(self, (const uint8_t *)key.buf, (uint32_t)key.len, iv, mode);
    return KR_OBJ_FROM_PTR(self);
}

// Replaces key and IV but not the mode. Leaving out the IV does not keep the old one: get_iv
// returns null, which selects the zero IV.
kr_obj_t aesio_aes_rekey(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_key, ARG_IV };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_key, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_IV, KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is the object itself, so parsing starts one further on. The subtraction cannot
    // wrap, because the method is registered with a minimum of one positional argument.
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    aesio_aes_obj_t *self = KR_OBJ_TO_PTR(pos_args[0]);

    kr_buffer_info_t key = get_key(vals[ARG_key].u_obj);
    // Key and IV are both checked before the context is touched, so a bad IV leaves the previous
    // key in force.
    const uint8_t *iv = get_iv(vals[ARG_IV].u_obj);
    common_hal_aesio_aes_rekey(self, (const uint8_t *)key.buf, (uint32_t)key.len, iv);
    return kr_const_none;
}

// Equal lengths are required first, then the rule of the current mode. With 24 bytes ECB raises,
// CBC raises because 24 % 16 is 8, and CTR accepts. With 0 bytes ECB still raises, while CBC and
// CTR pass.
void validate_length(const aesio_aes_obj_t *self, size_t src_length, size_t dest_length) {
    if (src_length != dest_length) {
        kr_raise_ValueError(KR_ERROR_TEXT("Source and destination buffers must be the same length"));
    }
    switch (self->mode) {
        case AES_MODE_ECB:
            if (src_length != AES_BLOCKLEN) {
                kr_raise_ValueError(KR_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
            }
            break;
        case AES_MODE_CBC:
            if (src_length % AES_BLOCKLEN != 0) {
                kr_raise_ValueError(KR_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
            }
            break;
        case AES_MODE_CTR: break;
    }
}

// Checks both buffers, moves src into dest (they may overlap) and returns dest,
// ready to be transformed in place.
kr_buffer_info_t prepare_into(kr_obj_t self_in, kr_obj_t src, kr_obj_t dest) {
    // The length check sits before the copy, so a refused call leaves dest as it was.
    kr_buffer_info_t src_buf;
    kr_get_buffer_raise(src, &src_buf, KR_BUF_READ);
    kr_buffer_info_t dest_buf;
    kr_get_buffer_raise(dest, &dest_buf, KR_BUF_WRITE);
    validate_length((const aesio_aes_obj_t *)KR_OBJ_TO_PTR(self_in), src_buf.len, dest_buf.len);
    // An empty buffer may carry a null pointer, which memmove must not be given even for a length
    // of zero.
    if (src_buf.len != 0) {
        std::memmove(dest_buf.buf, src_buf.buf, src_buf.len);
    }
    return dest_buf;
}

// The plaintext is first copied into dest and then encrypted there, so src keeps its contents
// unless it shares memory with dest.
kr_obj_t aesio_aes_encrypt_into(kr_obj_t self_in, kr_obj_t src, kr_obj_t dest) {
    kr_buffer_info_t buf = prepare_into(self_in, src, dest);
    common_hal_aesio_aes_encrypt((aesio_aes_obj_t *)KR_OBJ_TO_PTR(self_in), (uint8_t *)buf.buf, buf.len);
    return kr_const_none;
}

// Mirrors aesio_aes_encrypt_into, with the ciphertext copied into dest and decrypted in place.
kr_obj_t aesio_aes_decrypt_into(kr_obj_t self_in, kr_obj_t src, kr_obj_t dest) {
    kr_buffer_info_t buf = prepare_into(self_in, src, dest);
    common_hal_aesio_aes_decrypt((aesio_aes_obj_t *)KR_OBJ_TO_PTR(self_in), (uint8_t *)buf.buf, buf.len);
    return kr_const_none;
}

kr_obj_t aesio_aes_get_mode(kr_obj_t self_in) {
    const aesio_aes_obj_t *self = KR_OBJ_TO_PTR(self_in);
    return KR_OBJ_NEW_SMALL_INT(self->mode);
}

// The value is converted and validated before it is stored, so a refused assignment leaves the old
// mode. The next transform checks its lengths against the new one.
kr_obj_t aesio_aes_set_mode(kr_obj_t self_in, kr_obj_t mode) {
    AES_MODE m = validate_mode(kr_obj_get_int(mode));
    common_hal_aesio_aes_set_mode((aesio_aes_obj_t *)KR_OBJ_TO_PTR(self_in), m);
    return kr_const_none;
}

KR_DEFINE_CONST_FUN_OBJ_3(aesio_aes_encrypt_into_obj, aesio_aes_encrypt_into);
KR_DEFINE_CONST_FUN_OBJ_3(aesio_aes_decrypt_into_obj, aesio_aes_decrypt_into);
// The 1 is the minimum count of positional arguments, namely self; aesio_aes_rekey relies on it
// when it reads pos_args[0].
KR_DEFINE_CONST_FUN_OBJ_KW(aesio_aes_rekey_obj, 1, aesio_aes_rekey);
KR_DEFINE_CONST_FUN_OBJ_1(aesio_aes_get_mode_obj, aesio_aes_get_mode);
KR_DEFINE_CONST_FUN_OBJ_2(aesio_aes_set_mode_obj, aesio_aes_set_mode);
KR_DEFINE_CONST_PROP_GETSET(aesio_aes_mode_obj, aesio_aes_get_mode_obj, aesio_aes_set_mode_obj);

const kr_rom_map_elem_t aesio_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_AES)},
    {KR_ROM_QSTR(KR_QSTR_encrypt_into), KR_ROM_PTR(&aesio_aes_encrypt_into_obj)},
    {KR_ROM_QSTR(KR_QSTR_decrypt_into), KR_ROM_PTR(&aesio_aes_decrypt_into_obj)},
    {KR_ROM_QSTR(KR_QSTR_rekey), KR_ROM_PTR(&aesio_aes_rekey_obj)},
    {KR_ROM_QSTR(KR_QSTR_mode), KR_ROM_PTR(&aesio_aes_mode_obj)},
};
KR_DEFINE_CONST_DICT(aesio_locals_dict, aesio_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, KR_QSTR_AES, KR_TF_ACCESSORS, KR_SLOT(make_new, aesio_aes_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&aesio_locals_dict));
