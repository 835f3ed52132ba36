// Batches of set changes over plain keys (see kr_set_key_is_plain in
// py/objset.h), worked out at once by py/map.cpp instead of key by key.
#pragma once

#include "py/obj.h"

// What each item of a batch does to the set.
enum kr_set_batch_t : uint8_t {
    KR_SET_BATCH_ADD,     // added when absent (set.update)
    KR_SET_BATCH_TOGGLE,  // removed when present, else added (symmetric_difference_update)
};

// Applies [kind] to the items of [source] in order: the items of an exact
// list or tuple, or the filled slots of a set or frozenset in slot order.
// [set] gets exactly the table that kr_set_lookup of each item in turn gives
// it, up to the first item that is not a plain key. Returns the position
// reached (in a set, a slot number): the items before it are applied and the
// caller goes on item by item from there. Nothing is applied (0) when the set
// holds a key that is not plain, when [source] is the set itself, when a
// batch would not pay off or scratch memory cannot be had. Never raises.
size_t kr_set_apply_plain(kr_set_t *set, kr_obj_t source, kr_set_batch_t kind);
// The same over [n] items the caller holds (not in the set's own table).
size_t kr_set_apply_plain_items(kr_set_t *set, const kr_obj_t *items, size_t n, kr_set_batch_t kind);
// kr_set_apply_plain on a copy of [src] made into [dst], which has no table:
// the batch starts from the table of [src] and writes the result into [dst]
// at once. When nothing is applied (0), [dst] still has no table.
size_t kr_set_copy_apply_plain(kr_set_t *dst, const kr_set_t *src, kr_obj_t source, kr_set_batch_t kind);
// Forgets the scratch block that batches keep between them (it is garbage
// once forgotten), and the hint of map lookups that refers to a table's slot
// (a table may be swept). Called as a collection starts and when the heap is
// set up.
void kr_set_batch_scratch_forget();
