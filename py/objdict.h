// dict and OrderedDict: a map wrapped in an object. Constructors, in-place
// initialisation, store/delete and the dict type's slots.
#pragma once

#include "py/obj.h"

extern const kr_obj_type_t kr_type_ordereddict;

// The shared empty read-only dict: no entries, no table. Its map serves native
// callers as an empty keyword-argument map.
extern const kr_obj_dict_t kr_const_empty_dict_obj;

// A new empty dict with room for n entries; raises MemoryError.
kr_obj_t kr_obj_new_dict(size_t n);
// Initialises a dict in place: type dict, an empty map with room for n entries.
void kr_obj_dict_init(kr_obj_dict_t *dict, size_t n);
// make_new of dict and OrderedDict (the latter's map is ordered before filling).
kr_obj_t kr_obj_dict_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args);
size_t kr_obj_dict_len(kr_obj_t self_in);
// The value stored under index; KeyError(index) when absent.
kr_obj_t kr_obj_dict_get(kr_obj_t self_in, kr_obj_t index);
// True for dict and OrderedDict objects themselves (not subclass instances).
bool kr_obj_is_dict_or_ordereddict(kr_obj_t o);
// The table walk: the first filled slot at or after *cur, which moves past it;
// null (cur unchanged) at the end. Plain dicts in slot order, ordered ones in
// insertion order. Allocates nothing.
kr_map_elem_t *dict_iter_next(kr_obj_dict_t *dict, size_t *cur);
// Adds or replaces; TypeError (no message) on a fixed map. Returns the dict.
kr_obj_t kr_obj_dict_store(kr_obj_t self_in, kr_obj_t key, kr_obj_t value);
// Removes; KeyError(key) when absent, TypeError (no message) on a fixed map.
kr_obj_t kr_obj_dict_delete(kr_obj_t self_in, kr_obj_t key);

// A new dict (OrderedDict for an ordered source) with the same slot layout,
// entries shared; writable even when the source is read-only.
kr_obj_t kr_obj_dict_copy(kr_obj_t self_in);

// Slots of the dict types.
void kr_obj_dict_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind);
kr_obj_t kr_obj_dict_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value);
