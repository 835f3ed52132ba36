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
    // The items appended one by one from an empty list, counted first so that
    // the list is made once with the capacity the appends would leave.
    // 64-bit positions: adding the step never wraps.
    int64_t start = indexes->start;
    int64_t stop = indexes->stop;
    int64_t step = indexes->step;
    size_t n = 0;
    if (step < 0 ? start >= stop : start < stop) {
        n = (size_t)(step < 0 ? (start - stop) / -step : (stop - start - 1) / step) + 1;
    }
    kr_obj_t res = kr_obj_new_list_as_appended(n);
    kr_obj_t *items;
    size_t len;
    kr_obj_get_array(res, &len, &items);
    for (size_t i = 0; i < n; i++, start += step) {
        items[i] = seq[start];
    }
    return res;
}
