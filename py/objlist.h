// The list: a growable array of object words. Constructors, in-place
// initialisation of embedded lists, the accessors and the list type's slots.
#pragma once

#include "py/obj.h"

// A new list of length n, items copied from [items] when given, else left for
// the caller to fill; (0, null) is an empty list. Raises MemoryError.
kr_obj_t kr_obj_new_list(size_t n, const kr_obj_t *items);
// A new list of [n] null items (for the caller to fill) with the capacity
// that appending [n] items one by one to an empty list leaves.
kr_obj_t kr_obj_new_list_as_appended(size_t n);
// Initialises an embedded list in place: type list, length n, capacity
// max(n, 4) from the heap, slots past the length cleared.
void kr_obj_list_init(kr_obj_list_t *o, size_t n);
// Length and item array of a list; no copy.
void kr_obj_list_get(kr_obj_t self_in, size_t *len, kr_obj_t **items);
// Appends at the end, doubling the capacity when full; returns None.
kr_obj_t kr_obj_list_append(kr_obj_t self_in, kr_obj_t arg);
// Shortens the list to len (not above the current length); storage kept.
void kr_obj_list_set_len(kr_obj_t self_in, size_t len);

// Stores at a normalised index (IndexError "%q out of range", TypeError for a non-integer).
void kr_obj_list_store(kr_obj_t self_in, kr_obj_t index, kr_obj_t value);
// Removes and returns the item at [position] (below the length), halving the
// capacity once when the list has become less than half full. IndexError
// "pop from empty %q" on an empty list.
kr_obj_t kr_obj_list_pop(kr_obj_t self_in, size_t position);
// Places [item] at [position] (0 to the length), moving later items up.
void kr_obj_list_insert(kr_obj_t self_in, size_t position, kr_obj_t item);
// The remove and clear methods; return None. remove: ValueError "object not in sequence".
kr_obj_t kr_obj_list_remove(kr_obj_t self_in, kr_obj_t value);
kr_obj_t kr_obj_list_clear(kr_obj_t self_in);
// The sort method: args = {list}, keywords key= and reverse= in [kwargs] (an
// empty map for none). Not stable; a key function or comparison that shortens
// the list stops the sort with IndexError rather than reading a stale array.
kr_obj_t kr_obj_list_sort(size_t n_args, const kr_obj_t *args, kr_map_t *kwargs);
// The order of two values when it needs no call and no error can come of it
// (small ints, exact ints, floats other than NaN, strs, exact tuples of
// them): -1, 0 or 1 as a is below, equal to or above b, as the < and >
// operators would tell; KR_ORDER_UNKNOWN for any other pair.
constexpr int KR_ORDER_UNKNOWN = 2;
int kr_obj_order_without_call(kr_obj_t a, kr_obj_t b);
// The list iterator over [list] from position [cur], built in iter_buf.
kr_obj_t kr_obj_new_list_iterator(kr_obj_t list, size_t cur, kr_obj_iter_buf_t *iter_buf);

// iter slot of list: the list iterator built in iter_buf.
kr_obj_t kr_obj_list_getiter(kr_obj_t o_in, kr_obj_iter_buf_t *iter_buf);
