// Hash objects over the library's hash operations: update feeds the object's
// operation straight from the caller's buffer; digest finishes a copy of it on
// the native stack, so the object's own operation goes on.
#include "shared-bindings/hashlib/Hash.h"

psa_status_t common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t datalen) {
    return psa_hash_update(&self->hash_op, data, datalen);
}

psa_status_t common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t datalen) {
    if (datalen < common_hal_hashlib_hash_get_digest_size(self)) {
        return PSA_SUCCESS;
    }
    psa_hash_operation_t clone = psa_hash_operation_init();
    psa_status_t status = psa_hash_clone(&self->hash_op, &clone);
    if (status == PSA_SUCCESS) {
        size_t hash_len;
        status = psa_hash_finish(&clone, data, datalen, &hash_len);
    }
    // Releases (and clears) the copy after a failure; a finished copy is already released.
    psa_hash_abort(&clone);
    return status;
}

size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self) { return PSA_HASH_LENGTH(self->hash_alg); }
