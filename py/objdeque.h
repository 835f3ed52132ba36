// deque: the fixed-capacity double-ended queue of the collections module, a
// ring buffer of maxlen + 1 slots allocated once and never grown.
#pragma once

#include "py/obj.h"

struct kr_obj_deque_t {
    kr_obj_base_t base;
    kr_uint_t alloc;  // maxlen + 1; one slot always stays free
    kr_uint_t i_get;  // slot of the leftmost item
    kr_uint_t i_put;  // slot the next right append goes into
    kr_obj_t *items;
    kr_uint_t flags;  // bit 0: adding to a full deque raises IndexError "full"
};

extern const kr_obj_type_t kr_type_deque;

// Each returns None; a full deque drops the item at the other end, or raises
// IndexError "full" (unchanged) with flags bit 0.
kr_obj_t kr_obj_deque_append(kr_obj_t self_in, kr_obj_t arg);
kr_obj_t kr_obj_deque_appendleft(kr_obj_t self_in, kr_obj_t arg);
// Appends every item of [iterable]. Extending a deque from itself (or from an
// iterator over it) appends the items present when the call began.
kr_obj_t kr_obj_deque_extend(kr_obj_t self_in, kr_obj_t iterable);
