// The C interface of hash objects: feeding bytes, reading the digest and its
// size. Library statuses come back to the binding, which raises.
#pragma once

#include "shared-module/hashlib/Hash.h"

extern const kr_obj_type_t hashlib_hash_type;
// Hash.update: feeds the read buffer of [buf_in] (TypeError without one); None.
kr_obj_t hashlib_hash_update(kr_obj_t self_in, kr_obj_t buf_in);

// Feeds [datalen] bytes at [data] to the operation; the library's status.
psa_status_t common_hal_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t datalen);
// Writes the digest of everything fed so far into [data] (room for [datalen]
// bytes, at least the digest size) from a finished copy of the operation, which
// stays usable; the library's status. Too small a room writes nothing.
psa_status_t common_hal_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *data, size_t datalen);
// 20 for SHA-1, 32 for SHA-256.
size_t common_hal_hashlib_hash_get_digest_size(hashlib_hash_obj_t *self);
// Raises OSError carrying [status] unless it is success; the one place the
// library's failures become Python errors.
void hashlib_check_status(psa_status_t status);
