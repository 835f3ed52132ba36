// range: the immutable progression of machine integers and its iterator,
// which lives in the caller's iterator buffer.
#pragma once

#include "py/obj.h"

struct kr_obj_range_t {
    kr_obj_base_t base;
    kr_int_t start;
    kr_int_t stop;
    kr_int_t step;  // never 0
};

extern const kr_obj_type_t kr_type_range;

// Number of values. OverflowError "small int overflow" when it does not fit a
// signed machine word (e.g. range(-2**31, 2**31 - 1)).
kr_int_t range_len(const kr_obj_range_t *self);
// Writes an iterator over cur, cur + step, ... short of stop into [iter_buf];
// allocates nothing. The iteration ends after the last value even when the next
// one would leave the machine word.
kr_obj_t kr_obj_new_range_iterator(kr_int_t cur, kr_int_t stop, kr_int_t step, kr_obj_iter_buf_t *iter_buf);
