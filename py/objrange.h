// range: the immutable progression of machine integers and its iterator,
// which lives in the caller's iterator buffer.
#pragma once

#include "py/obj.h"
#include "py/objint.h"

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

// The iterator's record, which the bytecode machine's loop steps inline.
struct kr_obj_range_it_t {
    kr_obj_base_t base;
    kr_int_t cur;
    kr_int_t stop;
    kr_int_t step;
};
extern const kr_obj_type_t kr_type_range_it;

// The iterator's next value, KR_OBJ_NULL past the last.
static inline kr_obj_t kr_obj_range_it_next(kr_obj_range_it_t *o) {
    if ((o->step > 0 && o->cur < o->stop) || (o->step < 0 && o->cur > o->stop)) {
        kr_int_t value = o->cur;
        int64_t next = (int64_t)o->cur + o->step;
        // Past the word the next value is past stop too: end there, never wrap.
        o->cur = (next > INT32_MAX || next < INT32_MIN) ? o->stop : (kr_int_t)next;
        return KR_SMALL_INT_FITS(value) ? KR_OBJ_NEW_SMALL_INT(value) : kr_obj_new_int(value);
    }
    return KR_OBJ_NULL;
}
