// Setting up hash objects: the algorithm chosen by name, the library
// initialised, and a fresh operation set up.
#include <cstring>

#include "shared-bindings/hashlib/__init__.h"

bool common_hal_hashlib_new(hashlib_hash_obj_t *self, const char *algorithm) {
    if (std::strcmp(algorithm, "sha1") == 0) {
        self->hash_alg = PSA_ALG_SHA_1;
    } else if (std::strcmp(algorithm, "sha256") == 0) {
        self->hash_alg = PSA_ALG_SHA_256;
    } else {
        return false;
    }
    // Initialising again is cheap once done; it is asked at every new.
    if (psa_crypto_init() != PSA_SUCCESS) {
        return false;
    }
    self->hash_op = psa_hash_operation_init();
    return psa_hash_setup(&self->hash_op, self->hash_alg) == PSA_SUCCESS;
}
