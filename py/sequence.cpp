// Slice resolution for contiguous copies and stepped slice extraction, shared
// by the list, tuple, bytes and array types.
#include "py/sequence.h"

#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/runtime.h"

bool kr_seq_get_fast_slice_indexes(size_t len, kr_obj_t slice, kr_bound_slice_t *indexes) {
    if (len > (size_t)INT32_MAX) {
        kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("small int overflow"));
    }
    kr_obj_slice_indices(slice, (kr_int_t)len, indexes);
    if (indexes->step < 0) {
        indexes->stop += 1;
    }
    if (indexes->step > 0 && indexes->start > indexes->stop) {
        indexes->stop = indexes->start;
    } else if (indexes->step < 0 && indexes->start < indexes->stop) {
        indexes->stop = indexes->start + 1;
    }
    return indexes->step == 1;
}

kr_obj_t kr_seq_extract_slice(const kr_obj_t *seq, const kr_bound_slice_t *indexes) {
    kr_obj_t res = kr_obj_new_list(0, nullptr);
    // 64-bit positions: adding the step never wraps.
    int64_t start = indexes->start;
    int64_t stop = indexes->stop;
    int64_t step = indexes->step;
    if (step < 0) {
        for (; start >= stop; start += step) {
            kr_obj_list_append(res, seq[start]);
        }
    } else {
        for (; start < stop; start += step) {
            kr_obj_list_append(res, seq[start]);
        }
    }
    return res;
}
