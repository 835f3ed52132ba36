// set and frozenset: one record over the hash-set table of py/obj.h, shared
// slots and methods; the two types differ in name, flags, method table,
// printing, hashing and what the in-place operators do to a frozenset.
#pragma once

#include "py/obj.h"

struct kr_obj_set_t {
    kr_obj_base_t base;
    kr_set_t set;
};

extern const kr_obj_type_t kr_type_set;
extern const kr_obj_type_t kr_type_frozenset;

// A set whose table has exactly n_args slots (none for 0), holding the items in
// order; of equal items the first stays. Raises MemoryError and hashing errors.
kr_obj_t kr_obj_new_set(size_t n_args, const kr_obj_t *items);
// Adds [item] to the set [self_in] unless an equal element is present.
void kr_obj_set_store(kr_obj_t self_in, kr_obj_t item);

// Keys whose equality and hash run no code of the program's: small ints and
// strs (interned, or exact str objects whose hash is kept).
bool kr_set_key_is_plain(kr_obj_t key);
// The keys an intersection keeps on the stack before it takes room for them
// from the heap (they go into the result as one batch, see py/map.h).
constexpr size_t KR_SET_PLAIN_BUILD_MAX = 223;
