// The list: a growable array of object words. Constructors, in-place
// initialisation of embedded lists, the accessors and the list type's slots.
#pragma once

#include "py/obj.h"

// A new list of length n, items copied from [items] when given, else left for
// the caller to fill; (0, null) is an empty list. Raises MemoryError.
kr_obj_t kr_obj_new_list(size_t n, const kr_obj_t *items);
// Initialises an embedded list in place: type list, length n, capacity
// max(n, 4) from the heap, slots past the length cleared.
void kr_obj_list_init(kr_obj_list_t *o, size_t n);
// Length and item array of a list; no copy.
void kr_obj_list_get(kr_obj_t self_in, size_t *len, kr_obj_t **items);
// Appends at the end, doubling the capacity when full; returns None.
kr_obj_t kr_obj_list_append(kr_obj_t self_in, kr_obj_t arg);
// Shortens the list to len (not above the current length); storage kept.
void kr_obj_list_set_len(kr_obj_t self_in, size_t len);

// iter slot of list: the list iterator built in iter_buf.
kr_obj_t kr_obj_list_getiter(kr_obj_t o_in, kr_obj_iter_buf_t *iter_buf);
