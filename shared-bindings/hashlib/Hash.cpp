// The Hash class: update, digest and the read-only digest_size. Every status
// the library returns is checked here and a failure raised, so a refused
// operation never hands back a wrong digest as success.
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/hashlib/Hash.h"

void hashlib_check_status(psa_status_t status) {
    if (status != PSA_SUCCESS) {
        kr_raise_OSError((int)status);
    }
}

kr_obj_t hashlib_hash_update(kr_obj_t self_in, kr_obj_t buf_in) {
    hashlib_hash_obj_t *self = KR_OBJ_TO_PTR(self_in);
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(buf_in, &bufinfo, KR_BUF_READ);
    hashlib_check_status(common_hal_hashlib_hash_update(self, (const uint8_t *)bufinfo.buf, bufinfo.len));
    return kr_const_none;
}

namespace {

kr_obj_t hashlib_hash_digest(kr_obj_t self_in) {
    hashlib_hash_obj_t *self = KR_OBJ_TO_PTR(self_in);
    // The digest is made first and the bytes object built from it, so that the
    // object's stored hash is that of the digest bytes.
    uint8_t data[PSA_HASH_MAX_SIZE] = {};
    size_t size = common_hal_hashlib_hash_get_digest_size(self);
    hashlib_check_status(common_hal_hashlib_hash_digest(self, data, size));
    return kr_obj_new_bytes(data, size);
}

kr_obj_t hashlib_hash_digest_size_get(kr_obj_t self_in) {
    hashlib_hash_obj_t *self = KR_OBJ_TO_PTR(self_in);
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)common_hal_hashlib_hash_get_digest_size(self));
}

KR_DEFINE_CONST_FUN_OBJ_2(hashlib_hash_update_obj, hashlib_hash_update);
KR_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_digest_obj, hashlib_hash_digest);
KR_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_digest_size_get_obj, hashlib_hash_digest_size_get);
KR_DEFINE_CONST_PROP_GET(hashlib_hash_digest_size_obj, hashlib_hash_digest_size_get_obj);

const kr_rom_map_elem_t hashlib_hash_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_digest_size), KR_ROM_PTR(&hashlib_hash_digest_size_obj)},
    {KR_ROM_QSTR(KR_QSTR_update), KR_ROM_PTR(&hashlib_hash_update_obj)},
    {KR_ROM_QSTR(KR_QSTR_digest), KR_ROM_PTR(&hashlib_hash_digest_obj)},
};
KR_DEFINE_CONST_DICT(hashlib_hash_locals_dict, hashlib_hash_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, KR_QSTR_Hash, KR_TF_ACCESSORS,
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&hashlib_hash_locals_dict));
