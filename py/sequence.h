// Sequence helpers beyond those declared with the tuple (repetition, ordering,
// index and count live in py/objtuple.h): resolving a slice for a contiguous
// copy and extracting a stepped slice into a new list.
#pragma once

#include "py/objslice.h"
#include "py/objtuple.h"

// Resolves [slice] against [len] and turns the result into the walking form:
// step > 0: start..stop (exclusive), stop >= start, empty when equal;
// step < 0: start down to stop (inclusive), 0 <= stop <= start + 1, empty when
// stop == start + 1. True when the step is 1 (copy start..stop as one block).
// Raises what kr_obj_slice_indices raises; OverflowError "small int overflow"
// for a length beyond a signed machine word.
bool kr_seq_get_fast_slice_indexes(size_t len, kr_obj_t slice, kr_bound_slice_t *indexes);
// A new list of seq[start], seq[start + step], ... over a walking-form bound;
// the items are shared, not copied. Raises MemoryError only.
kr_obj_t kr_seq_extract_slice(const kr_obj_t *seq, const kr_bound_slice_t *indexes);
