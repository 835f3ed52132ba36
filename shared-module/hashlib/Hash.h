// The hash object record: the library's whole hash operation held inside the
// object, and the algorithm it runs (SHA-1 or SHA-256).
#pragma once

#include <psa/crypto.h>

#include "py/obj.h"

struct hashlib_hash_obj_t {
    kr_obj_base_t base;
    psa_hash_operation_t hash_op;  // set up by new, advanced by update, never finished
    psa_algorithm_t hash_alg;
};
