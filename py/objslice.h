// Slice objects: the record the bytecode machine builds for start:stop:step,
// and the resolution of its bounds against a length by Python's rules.
#pragma once

#include "py/obj.h"

// Bounds exactly as written (None where left out); nothing converted or checked.
// A subscr slot recognises a slice by its exact type and never keeps the record
// (types with KR_TF_STACK_SLICE may be given one that lives on a native stack).
struct kr_obj_slice_t {
    kr_obj_base_t base;
    kr_obj_t start;
    kr_obj_t stop;
    kr_obj_t step;
};

// A slice resolved against a length. Resolved form (kr_obj_slice_indices):
// step > 0: 0 <= start, stop <= len; step < 0: -1 <= start, stop <= len - 1;
// the selection is start, start + step, ... while short of stop. step != 0.
struct kr_bound_slice_t {
    kr_int_t start;
    kr_int_t stop;
    kr_int_t step;
};

extern const kr_obj_type_t kr_type_slice;

// A new slice of the three words as given (None for an absent bound); MemoryError only.
kr_obj_t kr_obj_new_slice(kr_obj_t ostart, kr_obj_t ostop, kr_obj_t ostep);
// Resolves [self_in] against [length] into [result]. Bounds are converted with
// kr_obj_get_int (its TypeError/OverflowError); a zero step raises ValueError
// "%q step cannot be zero" (slice) before start and stop are read. Nothing is
// written into [result] when it raises.
void kr_obj_slice_indices(kr_obj_t self_in, kr_int_t length, kr_bound_slice_t *result);
