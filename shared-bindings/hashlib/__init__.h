// The C interface of hashlib: setting up a hash object for a named algorithm.
#pragma once

#include "shared-module/hashlib/Hash.h"

// Chooses the algorithm of [algorithm] ("sha1" or "sha256", exact bytes) and
// sets up [self]'s operation; false for any other name or a library failure.
bool common_hal_hashlib_new(hashlib_hash_obj_t *self, const char *algorithm);
