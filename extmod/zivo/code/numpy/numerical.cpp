// The reductions of zivo.numpy (all, any, argmax, argmin, max, min, mean, sum,
// std) behind one dispatcher, the heap sorts (sort, ndarray.sort, argsort,
// median), and diff, roll, flip and cross.
#include "extmod/zivo/code/numpy/numerical.h"

#include <cmath>
#include <initializer_list>
#include <type_traits>

#include "extmod/zivo/code/ndarray_tools.h"
#include "extmod/zivo/code/ndarray_walk.h"
#include "py/argcheck.h"
#include "py/binary.h"
#include "py/objint.h"
#include "py/objrange.h"
#include "py/runtime.h"

// The Python-level entries here parse their arguments and then work lane by lane, a lane being the
// run of elements along the chosen axis. numerical_reduce_axes gives the number of lanes and the
// byte step between them, while zivo_dispatch turns the run-time dtype into an element type for
// the inner loops. The reductions share a few functions that branch on these codes. Sorting in
// place, sorting a copy and the median go through one helper, whereas argsort, diff, roll, flip
// and cross build their own results.
enum : uint8_t {
    NUMERICAL_ALL = 0,
    NUMERICAL_ANY = 1,
    NUMERICAL_ARGMAX = 2,
    NUMERICAL_ARGMIN = 3,
    NUMERICAL_MAX = 4,
    NUMERICAL_MEAN = 5,
    NUMERICAL_MIN = 6,
    NUMERICAL_STD = 7,
    NUMERICAL_SUM = 8,
};

// Positions along an axis are returned as int16 (argmax, argmin) or uint16
// (argsort): longer axes are refused rather than given wrapped positions.
constexpr size_t NUMERICAL_MAX_ARG_AXIS = 32768;
// Positions start at 0, so an axis of 65535 elements has 65534 as its highest position, which a
// uint16 holds. For the int16 results above, 32768 elements end at position 32767.
constexpr size_t NUMERICAL_MAX_ARGSORT_AXIS = 65535;

// Returns the caller's own record, not a copy, so writes through the pointer change the array the
// Python code holds. On a wrong type it raises with the caller's message and does not return.
ndarray_obj_t *zivo_ndarray_or_raise(kr_obj_t o, kr_rom_error_text_t msg) {
    if (!ndarray_is_ndarray(o)) {
        kr_raise_TypeError(msg);
    }
    return (ndarray_obj_t *)KR_OBJ_TO_PTR(o);
}

// Describes the axis that is left once [axis] is taken out, writing slot 1 of [shape] and
// [strides] and leaving slot 0 alone. Callers pass zeroed arrays and a non-negative axis. For a 2
// x 3 array, axis 0 gives shape[1] = 3 (one lane per column) and axis 1 gives shape[1] = 2 (one
// lane per row).
void numerical_reduce_axes(const ndarray_obj_t *ndarray, int8_t axis, size_t *shape, int32_t *strides) {
    // Shapes are right-aligned in two slots: axis 0 of a one-dimensional array is slot 1, while
    // the axes of a two-dimensional one are slots 0 and 1.
    uint8_t index = (uint8_t)(axis + ZIVO_MAX_DIMS - ndarray->ndim);
    // A one-dimensional array is a single lane. strides[1] is not written here and keeps the
    // caller's zero, which does no harm because there is no second lane to step to.
    if (ndarray->ndim == 1 && axis == 0) {
        shape[1] = 1;
        return;
    }
    uint8_t other = index == 0 ? 1 : 0;
    shape[1] = ndarray->shape[other];
    strides[1] = ndarray->strides[other];
}

// Tests the type without converting, so a float such as 1.0 is refused as an axis.
static bool numerical_is_integer(kr_obj_t o) { return kr_obj_is_small_int(o) || kr_obj_is_exact_type(o, &kr_type_int); }

// Exact type tests: an instance of a subclass of tuple, list or range does not count as a sequence
// here.
bool zivo_is_sequence(kr_obj_t o) {
    return kr_obj_is_exact_type(o, &kr_type_tuple) || kr_obj_is_exact_type(o, &kr_type_list) ||
           kr_obj_is_exact_type(o, &kr_type_range);
}

// --- all and any ---------------------------------------------------------------------------------

static kr_obj_t numerical_all_any(kr_obj_t oin, kr_obj_t axis, uint8_t optype) {
    // One loop serves both operations by looking for the element that settles the answer: a false
    // one for all, a true one for any. When none turns up, the answer is is_all itself.
    bool is_all = optype == NUMERICAL_ALL;
    if (ndarray_is_ndarray(oin)) {
        ndarray_obj_t *nd = (ndarray_obj_t *)KR_OBJ_TO_PTR(oin);
        // Without elements nothing can settle the answer, so all gives True and any gives False,
        // as a plain bool even when an axis was passed.
        if (nd->len == 0) {
            return kr_obj_new_bool(is_all);
        }
        ndarray_float_reader_t get = ndarray_get_float_function(nd->dtype);
        shape_strides ss = tools_reduce_axes(nd, axis);
        ndarray_obj_t *results = nullptr;
        uint8_t *rarray = nullptr;
        if (axis != kr_const_none) {
            // With an axis there is one bool per lane. For all, the results are preset to 1 so
            // that the loop has to write only the lanes where a false element turns up.
            results = ndarray_new_dense_ndarray(ss.ndim, ss.shape, NDARRAY_BOOL);
            rarray = (uint8_t *)results->array;
            if (is_all) {
                memset(rarray, 1, results->len);
            }
        }
        // A zero extent is read as 1 so that the loops still run. The array has elements at this
        // point, so a zero can stand only for an axis that is not in use.
        size_t lanes = ss.shape[1] ? ss.shape[1] : 1;
        size_t steps = ss.shape[0] ? ss.shape[0] : 1;
        const uint8_t *lane = (const uint8_t *)nd->array;
        for (size_t k = 0; k < lanes; k++) {
            const uint8_t *p = lane;
            for (size_t l = 0; l < steps; l++) {
                // The test is done on the float value, so NaN counts as true (it differs from
                // zero) and -0.0 counts as false.
                bool truth = get(p) != 0.0f;
                if (truth != is_all) {
                    // Without an axis there is no result array, and the first deciding element
                    // ends the whole scan. With an axis it ends just the current lane.
                    if (results == nullptr) {
                        return kr_obj_new_bool(!is_all);
                    }
                    *rarray = !is_all;
                    break;
                }
                p += ss.strides[0];
            }
            lane += ss.strides[1];
            rarray += ss.increment;
        }
        return results ? KR_OBJ_FROM_PTR(results) : kr_obj_new_bool(is_all);
    }
    // A scalar is not iterable, so it has to be handled before kr_getiter.
    if (zivo_tools_kr_obj_is_scalar(oin)) {
        return kr_obj_new_bool(kr_obj_is_true(oin));
    }
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iterable = kr_getiter(oin, &iter_buf);
    kr_obj_t item;
    // Stops at the first deciding item, so an iterator passed in is consumed only up to and
    // including that item.
    while ((item = kr_iternext(iterable)) != KR_OBJ_NULL) {
        if (kr_obj_is_true(item) != is_all) {
            return kr_obj_new_bool(!is_all);
        }
    }
    return kr_obj_new_bool(is_all);
}

// --- sum, mean, standard deviation --------------------------------------------------------------

// The one-pass running mean and sum of squared deviations, in single precision.
struct numerical_running_t {
    kr_float_t mean = 0.0f;
    // Sum of squared deviations from the mean so far. It is updated only when add is called with
    // with_deviation, and dividing it by count - ddof gives the variance.
    kr_float_t sq = 0.0f;
    size_t count = 0;
    // Updates the mean without keeping a large total, and must use the old and the new mean
    // together for sq, so mean is overwritten last. For 1, 2, 6 the mean goes 1, 1.5, 3 and sq
    // goes 0, 0.5, 14, which equals 4 + 1 + 9, the squared distances from 3.
    void add(kr_float_t x, bool with_deviation) {
        count++;
        kr_float_t k = (kr_float_t)(uint32_t)count;
        kr_float_t next = mean + (x - mean) / k;
        if (with_deviation) {
            sq = sq + (x - mean) * (x - next);
        }
        mean = next;
    }
};

// Reduces a tuple, list or range in one pass. The result is a float even when the items are ints,
// and an item that does not convert to float raises in the middle of the scan.
static kr_obj_t numerical_sum_mean_std_iterable(kr_obj_t oin, uint8_t optype, size_t ddof) {
    numerical_running_t run;
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iterable = kr_getiter(oin, &iter_buf);
    kr_obj_t item;
    while ((item = kr_iternext(iterable)) != KR_OBJ_NULL) {
        run.add(kr_obj_get_float(item), optype == NUMERICAL_STD);
    }
    // The sum is recovered as mean times count, so it carries the rounding of the running mean. An
    // empty sequence gives 0 * 0 = 0.0.
    if (optype == NUMERICAL_SUM) {
        return kr_obj_new_float(run.mean * (kr_float_t)(uint32_t)run.count);
    }
    if (optype == NUMERICAL_MEAN) {
        return kr_obj_new_float(run.count ? run.mean : 0.0f);
    }
    // Keeps the unsigned difference run.count - ddof from wrapping or being zero. With ddof 0 this
    // catches the empty sequence, with ddof 1 also a single item.
    if (ddof >= run.count) {
        return kr_obj_new_float(0.0f);
    }
    return kr_obj_new_float(sqrtf(run.sq / (kr_float_t)(uint32_t)(run.count - ddof)));
}

// Without an axis this returns one Python number, and with an axis an array with one value per
// lane. Mean and std are floats for every dtype, while a sum along an axis keeps the dtype of the
// input.
static kr_obj_t numerical_sum_mean_std_ndarray(ndarray_obj_t *nd, kr_obj_t axis, kr_obj_t keepdims, uint8_t optype,
                                               size_t ddof) {
    shape_strides ss = tools_reduce_axes(nd, axis);
    bool is_std = optype == NUMERICAL_STD;
    if (axis == kr_const_none) {
        if (is_std && ddof > nd->len) {
            return kr_obj_new_float(0.0f);
        }
        numerical_running_t run;
        zivo_dispatch(nd->dtype, [&](auto t) {
            using T = decltype(t);
            ndarray_walk(nd, [&](const uint8_t *p) { run.add((kr_float_t)zivo_load<T>(p), is_std); });
        });
        if (optype == NUMERICAL_SUM) {
            // Sum as length times mean. For an integer dtype the float is rounded back to an
            // integer, since the running mean may not be exact: 1, 2, 2 has mean 1.6666..., and
            // three times that is rounded to 5. The total is not bound to the dtype, so uint8
            // values 200 and 100 give 300 here.
            kr_float_t sum = (kr_float_t)(uint32_t)nd->len * run.mean;
            if (nd->dtype == NDARRAY_FLOAT) {
                return kr_obj_new_float(sum);
            }
            return kr_obj_new_int_from_float(roundf(sum));
        }
        if (optype == NUMERICAL_MEAN) {
            return kr_obj_new_float(run.mean);
        }
        return kr_obj_new_float(sqrtf(run.sq / (kr_float_t)(uint32_t)(nd->len - ddof)));
    }
    size_t n = ss.shape[0];
    size_t lanes = ss.shape[1];
    uint8_t rtype = optype == NUMERICAL_SUM ? nd->dtype : (uint8_t)NDARRAY_FLOAT;
    ndarray_obj_t *results = ndarray_new_dense_ndarray(ss.ndim, ss.shape, rtype);
    // Must come before the subtraction below, because n - ddof is unsigned and would wrap for a
    // larger ddof.
    if (is_std && ddof >= n) {
        return KR_OBJ_FROM_PTR(results);
    }
    kr_float_t div = (kr_float_t)(uint32_t)(n - ddof);
    zivo_dispatch(nd->dtype, [&](auto t) {
        using T = decltype(t);
        const uint8_t *lane = (const uint8_t *)nd->array;
        uint8_t *r = (uint8_t *)results->array;
        for (size_t j = 0; j < lanes; j++, lane += ss.strides[1]) {
            const uint8_t *p = lane;
            // This branch bypasses the running mean, so the sum is exact modulo the width of the
            // type: uint8 values 200 and 100 give 44 along an axis.
            if (optype == NUMERICAL_SUM && nd->dtype != NDARRAY_FLOAT) {
                // Integer lanes add in their own width and wrap.
                T sum = 0;
                for (size_t i = 0; i < n; i++, p += ss.strides[0]) {
                    sum = (T)(sum + zivo_load<T>(p));
                }
                zivo_store<T>(r + j * sizeof(T), sum);
                continue;
            }
            numerical_running_t run;
            for (size_t i = 0; i < n; i++, p += ss.strides[0]) {
                run.add((kr_float_t)zivo_load<T>(p), is_std);
            }
            // For a float sum this stores the mean of the lane for now. The loop after the
            // dispatch turns it into the sum.
            kr_float_t value = is_std ? sqrtf(run.sq / div) : run.mean;
            zivo_store<kr_float_t>(r + j * sizeof(kr_float_t), value);
        }
    });
    // Turns the stored lane means into sums by multiplying with the lane length. Integer sums were
    // finished inside their own branch and must not be scaled.
    if (optype == NUMERICAL_SUM && nd->dtype == NDARRAY_FLOAT) {
        kr_float_t norm = (kr_float_t)(uint32_t)n;
        kr_float_t *r = (kr_float_t *)results->array;
        for (size_t j = 0; j < results->len; j++) {
            r[j] *= norm;
        }
    }
    // Runs last because the loops above address the results as a dense array with one value per
    // lane.
    return zivo_tools_restore_dims(nd, results, keepdims, ss);
}

// --- minimum, maximum and their positions -------------------------------------------------------

static bool numerical_is_max(uint8_t optype) { return optype == NUMERICAL_ARGMAX || optype == NUMERICAL_MAX; }
// Tells whether the position or the value is wanted. The scan is the same for both.
static bool numerical_is_arg(uint8_t optype) { return optype == NUMERICAL_ARGMAX || optype == NUMERICAL_ARGMIN; }

// Keeps the best item as an object beside its float value, so max and min return the item itself:
// the maximum of the ints 1 and 3 is the int 3, not 3.0.
static kr_obj_t numerical_argmin_argmax_iterable(kr_obj_t oin, uint8_t optype) {
    // The first item is fetched below without a check for the end, so an empty sequence has to be
    // refused first.
    if (KR_OBJ_SMALL_INT_VALUE(kr_obj_len_maybe(oin)) == 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("attempt to get argmin/argmax of an empty sequence"));
    }
    bool is_max = numerical_is_max(optype);
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iterable = kr_getiter(oin, &iter_buf);
    kr_obj_t best_obj = kr_iternext(iterable);
    kr_float_t best_value = kr_obj_get_float(best_obj);
    size_t idx = 0, best_idx = 0;
    kr_obj_t item;
    while ((item = kr_iternext(iterable)) != KR_OBJ_NULL) {
        idx++;
        kr_float_t value = kr_obj_get_float(item);
        // Strict comparison, so the earliest of equal items wins: argmax of 4, 7, 7 is 1. The
        // values are compared in single precision, so two large ints that round to the same float
        // count as equal.
        if (is_max ? value > best_value : value < best_value) {
            best_obj = item;
            best_idx = idx;
            best_value = value;
        }
    }
    return numerical_is_arg(optype) ? kr_obj_new_int_from_uint((kr_uint_t)best_idx) : best_obj;
}

// Position of the element a strict scan from the first one keeps (a later
// element replaces the best only when strictly greater, or less, so NaN never
// does): NaN at position 0 stays, else the first element equal to the
// extreme of the others. Found in two passes over dense data: the extreme in
// independent lanes, then its first position.
template <typename T, bool MAX>
static size_t numerical_first_extreme(const uint8_t *data, size_t n) {
    auto at = [&](size_t k) { return zivo_load<T>(data + k * sizeof(T)); };
    auto better = [](T v, T best) { return MAX ? v > best : v < best; };
    T first = at(0);
    // Only a NaN differs from itself. No later element compares greater or less than a NaN, so it
    // would keep position 0. Returning here also ensures that the extreme searched for below is
    // not a NaN.
    if (first != first) {
        return 0;
    }
    // Eight independent running extremes, so that the comparisons overlap.
    T l0 = first, l1 = first, l2 = first, l3 = first, l4 = first, l5 = first, l6 = first, l7 = first;
    size_t k = 0;
    auto keep = [&](T &l, size_t i) {
        T v = at(i);
        l = better(v, l) ? v : l;
    };
    // Each running extreme sees every eighth element, and elements left over go to the scalar loop
    // below. With n = 20, two rounds cover positions 0 to 15 and the scalar loop covers 16 to 19.
    for (; k + 8 <= n; k += 8) {
        keep(l0, k);
        keep(l1, k + 1);
        keep(l2, k + 2);
        keep(l3, k + 3);
        keep(l4, k + 4);
        keep(l5, k + 5);
        keep(l6, k + 6);
        keep(l7, k + 7);
    }
    T extreme = first;
    for (; k < n; k++) {
        T v = at(k);
        extreme = better(v, extreme) ? v : extreme;
    }
    // Merges the eight extremes with that of the tail. Which of several equal values survives does
    // not matter, because the position is searched for separately.
    for (T v : {l0, l1, l2, l3, l4, l5, l6, l7}) {
        extreme = better(v, extreme) ? v : extreme;
    }
    // Its first position, by the bits of the elements: equal to the
    // extreme's, or any zero when the extreme is a zero of either sign (the
    // two compare equal). Blocks are tested with one branch each.
    typedef std::conditional_t<sizeof(T) == 1, uint8_t, std::conditional_t<sizeof(T) == 2, uint16_t, uint32_t>> K;
    // The bits are compared as an unsigned integer of the same width. For a zero float extreme,
    // shifting the mask right by one drops the sign bit, so 0.0 and -0.0 both match a target of 0.
    K mask = (K)~(K)0, target = zivo_load<K>(&extreme);
    if (std::is_floating_point_v<T> && extreme == 0) {
        mask = (K)(mask >> 1);
        target = 0;
    }
    auto hit = [&](size_t i) { return (K)(zivo_load<K>(data + i * sizeof(K)) & mask) == target; };
    constexpr size_t BLOCK = 16;
    // Skips whole blocks without a match and stops at the start of the first block that has one,
    // leaving k there for the exact search.
    for (k = 0; k + BLOCK <= n; k += BLOCK) {
        unsigned any = 0;
        for (size_t j = 0; j < BLOCK; j++) {
            any |= hit(k + j);
        }
        if (any) {
            break;
        }
    }
    // Needs no bound: the extreme was read from this data, so a match lies at or after k.
    for (; !hit(k); k++) {
    }
    return k;
}

static kr_obj_t numerical_argmin_argmax_ndarray(ndarray_obj_t *nd, kr_obj_t keepdims, kr_obj_t axis,
                                                uint8_t optype) {
    // Both paths below read an element before any comparison, so an array without elements must be
    // refused.
    if (nd->len == 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("attempt to get (arg)min/(arg)max of empty sequence"));
    }
    bool is_max = numerical_is_max(optype);
    bool is_arg = numerical_is_arg(optype);
    if (axis == kr_const_none) {
        kr_float_t best_value = 0.0f;
        size_t index = 0, best_index = 0;
        zivo_dispatch(nd->dtype, [&](auto t) {
            using T = decltype(t);
            // Back-to-back elements can use the two-pass search, which compares in the element's
            // own type. Both branches keep the first of equal extremes, so the layout does not
            // change the position returned.
            if (ndarray_is_dense(nd)) {
                best_index = is_max ? numerical_first_extreme<T, true>((const uint8_t *)nd->array, nd->len)
                                    : numerical_first_extreme<T, false>((const uint8_t *)nd->array, nd->len);
                best_value = (kr_float_t)zivo_load<T>((const uint8_t *)nd->array + best_index * sizeof(T));
                return;
            }
            best_value = (kr_float_t)zivo_load<T>(nd->array);
            // The elements are not adjacent, so position and value are tracked together. index
            // counts the visited elements and is therefore a position in the flattened array, not
            // a byte offset.
            ndarray_walk(nd, [&](const uint8_t *p) {
                kr_float_t value = (kr_float_t)zivo_load<T>(p);
                if (is_max ? value > best_value : value < best_value) {
                    best_value = value;
                    best_index = index;
                }
                index++;
            });
        });
        if (is_arg) {
            return kr_obj_new_int_from_uint((kr_uint_t)best_index);
        }
        if (nd->dtype == NDARRAY_FLOAT) {
            return kr_obj_new_float(best_value);
        }
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)best_value);
    }
    int8_t ax = tools_get_axis(axis, nd->ndim);
    size_t *shape = m_new0(size_t, ZIVO_MAX_DIMS);
    int32_t *strides = m_new0(int32_t, ZIVO_MAX_DIMS);
    // The scratch shape and strides describe the lanes, whereas ss supplies the axis slot used for
    // the length and step, and is needed again at the end for keepdims.
    numerical_reduce_axes(nd, ax, shape, strides);
    shape_strides ss = tools_reduce_axes(nd, axis);
    size_t n = nd->shape[ss.axis];
    int32_t s = nd->strides[ss.axis];
    // The limit applies to positions only; max and min along a longer axis are allowed since they
    // store values.
    if (is_arg && n > NUMERICAL_MAX_ARG_AXIS) {
        kr_raise_ValueError(KR_ERROR_TEXT("axis too long"));
    }
    uint8_t ndim = nd->ndim > 1 ? nd->ndim - 1 : 1;
    ndarray_obj_t *results = ndarray_new_dense_ndarray(ndim, shape, is_arg ? (uint8_t)NDARRAY_INT16 : nd->dtype);
    zivo_dispatch(nd->dtype, [&](auto t) {
        using T = decltype(t);
        const uint8_t *lane = (const uint8_t *)nd->array;
        uint8_t *rarray = (uint8_t *)results->array;
        for (size_t l = 0; l < shape[1]; l++, lane += strides[1]) {
            const uint8_t *p = lane;
            // The lane's first element seeds the scan. It exists because empty arrays were refused
            // above. The loop compares it with itself once, which changes nothing, and a NaN in
            // this place stays the result of the lane.
            T best_value = zivo_load<T>(p);
            size_t best_index = 0;
            for (size_t i = 0; i < n; i++, p += s) {
                T value = zivo_load<T>(p);
                if (is_max ? value > best_value : value < best_value) {
                    best_index = i;
                    best_value = value;
                }
            }
            if (is_arg) {
                zivo_store<int16_t>(rarray, (int16_t)best_index);
            } else {
                zivo_store<T>(rarray, best_value);
            }
            rarray += results->itemsize;
        }
    });
    m_free(strides);
    return zivo_tools_restore_dims(nd, results, keepdims, ss);
}

// --- the dispatcher and its entries ---------------------------------------------------------------

static kr_obj_t numerical_function(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args, uint8_t optype) {
    // Shared body of the reductions except std: checks the axis type and then chooses the function
    // by the type of the input and by optype.
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_axis, KR_ARG_OBJ, {.u_obj = kr_const_none}},
        {KR_QSTR_keepdims, KR_ARG_OBJ, {.u_obj = kr_const_false}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_obj_t oin = args[0].u_obj, axis = args[1].u_obj, keepdims = args[2].u_obj;
    if (axis != kr_const_none && !numerical_is_integer(axis)) {
        kr_raise_TypeError(KR_ERROR_TEXT("axis must be None, or an integer"));
    }
    // Handled before the type tests below because these two also take scalars and general
    // iterables. They are not passed keepdims.
    if (optype == NUMERICAL_ALL || optype == NUMERICAL_ANY) {
        return numerical_all_any(oin, axis, optype);
    }
    // all and any have returned by now and std has its own entry, so what is left besides mean and
    // sum is argmax, argmin, max and min.
    bool extreme = optype != NUMERICAL_MEAN && optype != NUMERICAL_SUM;
    // A Python sequence is treated as flat: axis has been type-checked but is not passed on, and
    // neither is keepdims.
    if (zivo_is_sequence(oin)) {
        return extreme ? numerical_argmin_argmax_iterable(oin, optype)
                       : numerical_sum_mean_std_iterable(oin, optype, 0);
    }
    if (ndarray_is_ndarray(oin)) {
        ndarray_obj_t *nd = (ndarray_obj_t *)KR_OBJ_TO_PTR(oin);
        return extreme ? numerical_argmin_argmax_ndarray(nd, keepdims, axis, optype)
                       : numerical_sum_mean_std_ndarray(nd, axis, keepdims, optype, 0);
    }
    kr_raise_TypeError(KR_ERROR_TEXT("input must be tuple, list, range, or ndarray"));
}

// Defines a function that fixes the operation code, together with the function object that exposes
// it. The last line has no semicolon, so each use supplies it.
#define NUMERICAL_ENTRY(name, code)                                                           \
    static kr_obj_t numerical_##name(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) { \
        return numerical_function(n_args, pos_args, kw_args, code);                            \
    }                                                                                          \
    KR_DEFINE_CONST_FUN_OBJ_KW(numerical_##name##_obj, 1, numerical_##name)

NUMERICAL_ENTRY(all, NUMERICAL_ALL);
NUMERICAL_ENTRY(any, NUMERICAL_ANY);
NUMERICAL_ENTRY(argmax, NUMERICAL_ARGMAX);
NUMERICAL_ENTRY(argmin, NUMERICAL_ARGMIN);
NUMERICAL_ENTRY(max, NUMERICAL_MAX);
NUMERICAL_ENTRY(mean, NUMERICAL_MEAN);
NUMERICAL_ENTRY(min, NUMERICAL_MIN);
NUMERICAL_ENTRY(sum, NUMERICAL_SUM);

// Separate from the dispatcher because of ddof, which can be passed by keyword only.
static kr_obj_t numerical_std(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_axis, KR_ARG_OBJ, {.u_obj = kr_const_none}},
        {KR_QSTR_ddof, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_keepdims, KR_ARG_OBJ, {.u_obj = kr_const_false}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_obj_t oin = args[0].u_obj, axis = args[1].u_obj;
    // A negative ddof arrives as a count above any element count.
    size_t ddof = (size_t)(uint32_t)args[2].u_int;
    // Accepts just 0 and 1 besides None, so axis=-1 is refused here. The check runs before the
    // input type is looked at and so applies to sequences too.
    if (axis != kr_const_none && kr_obj_get_int(axis) != 0 && kr_obj_get_int(axis) != 1) {
        kr_raise_ValueError(KR_ERROR_TEXT("axis must be None, or an integer"));
    }
    if (zivo_is_sequence(oin)) {
        return numerical_sum_mean_std_iterable(oin, NUMERICAL_STD, ddof);
    }
    if (ndarray_is_ndarray(oin)) {
        return numerical_sum_mean_std_ndarray((ndarray_obj_t *)KR_OBJ_TO_PTR(oin), axis, args[3].u_obj,
                                              NUMERICAL_STD, ddof);
    }
    kr_raise_TypeError(KR_ERROR_TEXT("input must be tuple, list, range, or ndarray"));
}
KR_DEFINE_CONST_FUN_OBJ_KW(numerical_std_obj, 1, numerical_std);

// --- heap sort ---------------------------------------------------------------------------------------

// Sorts the N elements of one lane (element k at base + k * step bytes) in
// ascending order. Comparisons are "greater than" in the element's own type,
// so a NaN never wins one: the order around NaNs is the one these steps give.
template <typename T>
static void numerical_heap_sort(uint8_t *base, int32_t step, size_t N) {
    // step counts bytes and may be negative, as in a flipped view, so k is made signed before the
    // multiplication.
    auto at = [&](size_t k) { return base + (ptrdiff_t)k * step; };
    // r counts down while the heap is built, and q is the end of the heap while it is taken apart.
    // N must be at least 1, because q would wrap below zero for an empty lane;
    // numerical_sort_lanes returns early for arrays without elements.
    size_t q = N, r = N / 2;
    for (;;) {
        T tmp;
        if (r > 0) {
            r--;
            tmp = zivo_load<T>(at(r));
        } else {
            // The heap is complete, so its largest element is at 0. It moves to slot q, the last
            // element is taken out as tmp, and the heap shrinks by one. For 3, 1, 2 the lane
            // becomes 2, 1, 3 and then 1, 2, 3.
            q--;
            if (q == 0) {
                return;
            }
            tmp = zivo_load<T>(at(q));
            zivo_store<T>(at(q), zivo_load<T>(at(0)));
        }
        size_t p = r, c = 2 * r + 1;
        while (c < q) {
            // The elements two levels down are fetched ahead (they lie side by
            // side), so that the sift does not wait on memory at every level.
            if (4 * c + 3 < q) {
                // The left child of c is 2c + 1, and the left child of that is 4c + 3. For c = 1
                // these are 3 and 7.
                __builtin_prefetch(at(4 * c + 3));
            }
            // The choice of child is a comparison result added, not a branch:
            // it is unpredictable, and a mispredicted branch per level costs
            // more than the comparison.
            if (c + 1 < q) {
                c += zivo_load<T>(at(c + 1)) > zivo_load<T>(at(c));
            }
            T child = zivo_load<T>(at(c));
            // Written as a negated "greater than", so equal elements and NaNs stop the sift.
            // Larger children move up into the gap, and tmp is stored once at the end instead of
            // being swapped at each level.
            if (!(child > tmp)) {
                break;
            }
            zivo_store<T>(at(p), child);
            p = c;
            c = 2 * p + 1;
        }
        zivo_store<T>(at(p), tmp);
    }
}

// The same steps on a lane of uint16 positions (element k at index + k *
// istep), comparing the input elements they point at (element v at array + v * step).
template <typename T>
static void numerical_heap_argsort(const uint8_t *array, int32_t step, uint16_t *index, ptrdiff_t istep, size_t N) {
    // The input is only read and the positions are what moves. Here step is in bytes, while istep
    // counts uint16 elements.
    auto value = [&](uint16_t v) { return zivo_load<T>(array + (ptrdiff_t)v * step); };
    size_t q = N, r = N / 2;
    for (;;) {
        uint16_t itmp;
        if (r > 0) {
            r--;
            itmp = index[r * istep];
        } else {
            q--;
            if (q == 0) {
                return;
            }
            itmp = index[q * istep];
            index[q * istep] = index[0];
        }
        // The value of the position being sifted is loaded once and stays valid during the sift,
        // since the input does not change.
        T tmp = value(itmp);
        size_t p = r, c = 2 * r + 1;
        while (c < q) {
            if (c + 1 < q) {
                c += value(index[(c + 1) * istep]) > value(index[c * istep]);
            }
            // Equal values are not kept in input order: for the two elements 5, 5 the resulting
            // positions are 1, 0.
            if (!(value(index[c * istep]) > tmp)) {
                break;
            }
            index[p * istep] = index[c * istep];
            p = c;
            c = 2 * p + 1;
        }
        index[p * istep] = itmp;
    }
}

// Makes a dense record one-dimensional over all its elements.
static void numerical_flatten_record(ndarray_obj_t *nd) {
    // Rewrites the record it is given and moves no elements, so the elements must lie back to
    // back. Sorting a dense 2 x 3 array in place with axis None therefore leaves that array
    // one-dimensional with 6 elements.
    nd->shape[0] = 0;
    nd->strides[0] = 0;
    nd->shape[1] = nd->len;
    nd->strides[1] = nd->itemsize;
    nd->ndim = 1;
}

// Sorts the lanes along [ax] independently and in place. [ax] must already be non-negative.
static void numerical_sort_lanes(ndarray_obj_t *nd, int8_t ax) {
    // The heap sort must not be called with an empty lane.
    if (nd->len == 0) {
        return;
    }
    size_t *shape = m_new0(size_t, ZIVO_MAX_DIMS);
    int32_t *strides = m_new0(int32_t, ZIVO_MAX_DIMS);
    numerical_reduce_axes(nd, ax, shape, strides);
    uint8_t index = (uint8_t)(ax + ZIVO_MAX_DIMS - nd->ndim);
    size_t N = nd->shape[index];
    int32_t step = nd->strides[index];
    zivo_dispatch(nd->dtype, [&](auto t) {
        uint8_t *lane = (uint8_t *)nd->array;
        for (size_t k = 0; k < shape[1]; k++, lane += strides[1]) {
            numerical_heap_sort<decltype(t)>(lane, step, N);
        }
    });
}

// Sorts [oin] in place ([inplace] 1) or a dense copy of it, along [axis] or,
// for None, over all elements; returns None or the sorted copy.
static kr_obj_t numerical_sort_helper(kr_obj_t oin, kr_obj_t axis, uint8_t inplace) {
    ndarray_obj_t *nd = zivo_ndarray_or_raise(oin, KR_ERROR_TEXT("sort argument must be an ndarray"));
    // The copy protects the caller's array. All changes below, including the change of shape when
    // flattening, are made to work.
    ndarray_obj_t *work = inplace == 1 ? nd : ndarray_copy_view(nd);
    if (axis != kr_const_none) {
        // Sorting by lanes follows the strides, so a view can be sorted in place here without a
        // copy.
        numerical_sort_lanes(work, tools_get_axis(axis, work->ndim));
    } else if (nd->len == 0 || ndarray_is_dense(work)) {
        numerical_flatten_record(work);
        numerical_sort_lanes(work, 0);
    } else {
        // A view whose elements are not back to back keeps its shape: its own
        // elements are sorted through a dense copy and written back in place.
        ndarray_obj_t *sorted = ndarray_copy_view(work);
        numerical_flatten_record(sorted);
        numerical_sort_lanes(sorted, 0);
        const uint8_t *src = (const uint8_t *)sorted->array;
        // The walk visits the view's elements in the order in which the copy was laid out, so the
        // sorted values are written back to the view in that order. The pointer is handed out as
        // const and has to be cast for the write.
        ndarray_walk(work, [&](const uint8_t *p) {
            memcpy((uint8_t *)p, src, work->itemsize);
            src += work->itemsize;
        });
    }
    return inplace == 1 ? kr_const_none : KR_OBJ_FROM_PTR(work);
}

static kr_obj_t numerical_sort_entry(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args, uint8_t inplace) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_axis, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    // The two forms differ in the default axis: the in-place method sorts along the last axis,
    // while the copying function sorts over all elements. Parsing with the wrong table would
    // change the result for two-dimensional arrays.
    static const kr_arg_t inplace_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_axis, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NEW_SMALL_INT(-1)}},
    };
    kr_arg_val_t args[2];
    kr_arg_parse_all(n_args, pos_args, kw_args, 2, inplace ? inplace_args : allowed_args, args);
    return numerical_sort_helper(args[0].u_obj, args[1].u_obj, inplace);
}

static kr_obj_t numerical_sort(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return numerical_sort_entry(n_args, pos_args, kw_args, 0);
}
KR_DEFINE_CONST_FUN_OBJ_KW(numerical_sort_obj, 1, numerical_sort);

static kr_obj_t numerical_sort_inplace(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return numerical_sort_entry(n_args, pos_args, kw_args, 1);
}
KR_DEFINE_CONST_FUN_OBJ_KW(numerical_sort_inplace_obj, 1, numerical_sort_inplace);

// Returns a new uint16 array of the input's shape in which each lane lists the positions that
// would sort the matching input lane: 30, 10, 20 gives 1, 2, 0. The input is not changed.
static kr_obj_t numerical_argsort(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_axis, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    ndarray_obj_t *nd = zivo_ndarray_or_raise(args[0].u_obj, KR_ERROR_TEXT("argsort argument must be an ndarray"));
    // None is also the default, so callers have to name an axis.
    if (args[1].u_obj == kr_const_none) {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("argsort is not implemented for flattened arrays"));
    }
    // Both extents are tested, whichever axis is sorted, so an array of 70000 x 2 is refused along
    // axis 1 as well.
    if (nd->shape[0] > NUMERICAL_MAX_ARGSORT_AXIS || nd->shape[1] > NUMERICAL_MAX_ARGSORT_AXIS) {
        kr_raise_ValueError(KR_ERROR_TEXT("axis too long"));
    }
    int8_t ax = tools_get_axis(args[1].u_obj, nd->ndim);
    size_t *shape = m_new0(size_t, ZIVO_MAX_DIMS);
    int32_t *strides = m_new0(int32_t, ZIVO_MAX_DIMS);
    numerical_reduce_axes(nd, ax, shape, strides);
    ndarray_obj_t *indices = ndarray_new_ndarray(nd->ndim, nd->shape, nullptr, NDARRAY_UINT16, nullptr);
    int32_t *istrides = m_new0(int32_t, ZIVO_MAX_DIMS);
    // The second call writes the same lane count into shape and the lane step of the index array
    // into istrides. The input may be a view with strides of its own, so the two arrays need
    // separate steps.
    numerical_reduce_axes(indices, ax, shape, istrides);
    uint8_t index = (uint8_t)(ax + ZIVO_MAX_DIMS - nd->ndim);
    size_t N = nd->shape[index];
    // Strides are in bytes, while the positions are addressed through a uint16 pointer, hence the
    // division by 2.
    ptrdiff_t iincrement = indices->strides[index] / 2;
    ptrdiff_t ilane_step = istrides[1] / 2;
    // Must come before the argsort, whose counter would wrap for a lane without elements.
    if (nd->len == 0) {
        return KR_OBJ_FROM_PTR(indices);
    }
    uint16_t *ilane = (uint16_t *)indices->array;
    for (size_t k = 0; k < shape[1]; k++, ilane += ilane_step) {
        // The sort rearranges positions that are already present, so each lane has to start as 0,
        // 1, 2 and so on.
        for (size_t m = 0; m < N; m++) {
            ilane[m * iincrement] = (uint16_t)m;
        }
    }
    zivo_dispatch(nd->dtype, [&](auto t) {
        const uint8_t *lane = (const uint8_t *)nd->array;
        uint16_t *il = (uint16_t *)indices->array;
        for (size_t k = 0; k < shape[1]; k++, lane += strides[1], il += ilane_step) {
            numerical_heap_argsort<decltype(t)>(lane, nd->strides[index], il, iincrement, N);
        }
    });
    return KR_OBJ_FROM_PTR(indices);
}
KR_DEFINE_CONST_FUN_OBJ_KW(numerical_argsort_obj, 1, numerical_argsort);

// --- median -------------------------------------------------------------------------------------------

static kr_obj_t numerical_median(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_axis, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    ndarray_obj_t *input = zivo_ndarray_or_raise(args[0].u_obj, KR_ERROR_TEXT("median argument must be an ndarray"));
    kr_obj_t axis = args[1].u_obj;
    // There is no middle element to read, so the result is NaN whatever the axis.
    if (input->len == 0) {
        return kr_obj_new_float(__builtin_nanf(""));
    }
    // Asks for a copy, so the caller's array keeps its order. For axis None the copy comes back
    // one-dimensional.
    ndarray_obj_t *nd = (ndarray_obj_t *)KR_OBJ_TO_PTR(numerical_sort_helper(args[0].u_obj, axis, 0));
    // The middle of one sorted lane: one element, or the mean of the two middle ones.
    auto middle = [&](const uint8_t *lane, size_t len, int32_t step) {
        // len / 2 is the middle of an odd length and the upper of the two middle elements of an
        // even one. For the sorted values 1, 2, 5, 9 it is position 2, and the mean with the
        // element one step before is 0.5 * (5 + 2) = 3.5.
        const uint8_t *p = lane + (ptrdiff_t)(len / 2) * step;
        kr_float_t median = ndarray_get_float_value(p, nd->dtype);
        if (len % 2 == 0) {
            median = 0.5f * (median + ndarray_get_float_value(p - step, nd->dtype));
        }
        return median;
    };
    // A single lane gives a plain float rather than an array. The sorted copy is dense, so its
    // elements are itemsize bytes apart.
    if (axis == kr_const_none || nd->ndim == 1) {
        return kr_obj_new_float(middle((const uint8_t *)nd->array, nd->len, nd->itemsize));
    }
    int8_t ax = tools_get_axis(axis, nd->ndim);
    size_t *shape = m_new0(size_t, ZIVO_MAX_DIMS);
    int32_t *strides = m_new0(int32_t, ZIVO_MAX_DIMS);
    numerical_reduce_axes(nd, ax, shape, strides);
    uint8_t index = (uint8_t)(ax + ZIVO_MAX_DIMS - nd->ndim);
    ndarray_obj_t *results = ndarray_new_dense_ndarray(nd->ndim - 1, shape, NDARRAY_FLOAT);
    // Read before shape is freed on the next line.
    size_t lanes = shape[1];
    m_free(shape);
    kr_float_t *rarray = (kr_float_t *)results->array;
    const uint8_t *lane = (const uint8_t *)nd->array;
    for (size_t k = 0; k < lanes; k++, lane += strides[1]) {
        rarray[k] = middle(lane, nd->shape[index], nd->strides[index]);
    }
    return KR_OBJ_FROM_PTR(results);
}
KR_DEFINE_CONST_FUN_OBJ_KW(numerical_median_obj, 1, numerical_median);

// --- diff ----------------------------------------------------------------------------------------------

constexpr kr_int_t NUMERICAL_MAX_DIFF_ORDER = 9;

// Computes the order-n difference in one pass with a row of signed binomial coefficients, instead
// of taking first differences n times. The result keeps the dtype and is n elements shorter along
// the axis.
static kr_obj_t numerical_diff(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_n, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 1}},
        {KR_QSTR_axis, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = -1}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    ndarray_obj_t *nd = zivo_ndarray_or_raise(args[0].u_obj, KR_ERROR_TEXT("diff argument must be an ndarray"));
    int8_t ax = (int8_t)args[2].u_int;
    // Counts a negative axis from the end: -1 becomes 1 for a two-dimensional array and 0 for a
    // one-dimensional one.
    if (ax < 0) {
        ax = (int8_t)(ax + nd->ndim);
    }
    if (ax < 0 || ax >= nd->ndim) {
        kr_raise_ValueError(KR_ERROR_TEXT("index out of range"));
    }
    kr_int_t order = args[1].u_int;
    uint8_t index = (uint8_t)(ax + ZIVO_MAX_DIMS - nd->ndim);
    // The coefficients are stored as int8. Order 9 has 126 as its largest, which fits, while order
    // 10 would need 252. An order equal to the axis length is allowed and leaves an empty axis,
    // and order 0 gives a copy.
    if (order < 0 || order > NUMERICAL_MAX_DIFF_ORDER || nd->shape[index] < (size_t)order) {
        kr_raise_ValueError(KR_ERROR_TEXT("differentiation order out of range"));
    }
    uint8_t N = (uint8_t)order;
    int8_t *stencil = m_new0(int8_t, N + 1);
    stencil[0] = 1;
    for (int i = 1; i <= N; i++) {
        // Each coefficient follows from the one before, and the division leaves no remainder
        // because the results are binomial coefficients. Order 2 gives 1, -2, 1 and order 3 gives
        // 1, -3, 3, -1.
        stencil[i] = (int8_t)(-stencil[i - 1] * (N - i + 1) / i);
    }
    size_t *shape = m_new0(size_t, ZIVO_MAX_DIMS);
    shape[0] = nd->shape[0];
    shape[1] = nd->shape[1];
    // Each result element reads N + 1 inputs along the axis, so the last N positions cannot start
    // one. This also keeps the reads below inside the axis.
    shape[index] -= N;
    ndarray_obj_t *results = ndarray_new_dense_ndarray(nd->ndim, shape, nd->dtype);
    size_t rows = results->ndim == 2 ? results->shape[0] : 1;
    int32_t step = nd->strides[index];
    zivo_dispatch(nd->dtype, [&](auto t) {
        using T = decltype(t);
        uint8_t *r = (uint8_t *)results->array;
        // i is used with strides[0] only for a two-dimensional array, since a one-dimensional one
        // has a single row. The length test skips results without elements.
        for (size_t i = 0; i < rows && results->len; i++) {
            const uint8_t *start = (const uint8_t *)nd->array + (ptrdiff_t)i * nd->strides[0];
            for (size_t c = 0; c < results->shape[1]; c++, start += nd->strides[1], r += sizeof(T)) {
                T acc = 0;
                for (int d = 0; d <= N; d++) {
                    // start follows the result position, and d moves along the differentiated
                    // axis, which may be the row or the column direction.
                    T v = zivo_load<T>(start + (ptrdiff_t)d * step);
                    if constexpr (std::is_floating_point_v<T>) {
                        kr_float_t term = (kr_float_t)stencil[d] * v;
                        // For an odd order the coefficients have the wrong sign for "later minus
                        // earlier", so the terms are subtracted. Order 1 with coefficients 1, -1
                        // gives 0 - v0 + v1 = v1 - v0.
                        acc = N % 2 == 0 ? acc + term : acc - term;
                    } else {
                        int32_t term = (int32_t)stencil[d] * (int32_t)v;
                        // The sum is cut back to the element type after each term, so unsigned
                        // results wrap: the difference of the uint8 values 3, 1 is 254.
                        acc = (T)(N % 2 == 0 ? acc + term : acc - term);
                    }
                }
                zivo_store<T>(r, acc);
            }
        }
    });
    m_free(stencil);
    m_free(shape);
    return KR_OBJ_FROM_PTR(results);
}
KR_DEFINE_CONST_FUN_OBJ_KW(numerical_diff_obj, 1, numerical_diff);

// --- roll and flip --------------------------------------------------------------------------------------

static kr_obj_t numerical_roll(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_axis, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    ndarray_obj_t *nd = zivo_ndarray_or_raise(args[0].u_obj, KR_ERROR_TEXT("roll argument must be an ndarray"));
    kr_obj_t axis = args[2].u_obj;
    ndarray_obj_t *results = ndarray_new_dense_ndarray(nd->ndim, nd->shape, nd->dtype);
    int32_t shift = kr_obj_get_int(args[1].u_obj);
    uint8_t item = nd->itemsize;
    // A zero shift, and any shift of an array without elements (no length to
    // reduce the shift by), give a plain copy.
    if (shift == 0 || (nd->len == 0 && axis == kr_const_none)) {
        ndarray_copy_array(nd, results, 0);
        return KR_OBJ_FROM_PTR(results);
    }
    // Negating in unsigned arithmetic also works for the lowest int32, whose positive counterpart
    // does not exist as an int32. It gives 2147483648.
    uint32_t magnitude = shift < 0 ? 0u - (uint32_t)shift : (uint32_t)shift;
    // Result position that receives input element 0; n must not be zero. With n = 5, a shift of 2
    // or 7 gives 2 and a shift of -2 gives 3. The last modulo maps n back to 0 when a negative
    // shift is a multiple of n.
    auto start = [&](size_t n) {
        size_t s = magnitude % n;
        return shift > 0 ? s : (n - s) % n;
    };
    // Rolls over the flattened elements and keeps the shape: the result is dense, so its buffer
    // can be filled as one run however many axes it has.
    if (axis == kr_const_none) {
        size_t n = results->len;
        size_t d = start(n);
        uint8_t *base = (uint8_t *)results->array;
        uint8_t *dest = base + d * item;
        // Number of elements that fit before the end of the buffer. With n = 5 and d = 2, elements
        // 0, 1, 2 go to positions 2, 3, 4, and elements 3, 4 go to 0, 1.
        size_t counter = n - d;
        ndarray_walk(nd, [&](const uint8_t *p) {
            memcpy(dest, p, item);
            dest += item;
            // Reaches zero once in the walk. After that the counter wraps to a huge value, so dest
            // is not reset a second time.
            if (--counter == 0) {
                dest = base;
            }
        });
        return KR_OBJ_FROM_PTR(results);
    }
    if (!numerical_is_integer(axis)) {
        kr_raise_TypeError(KR_ERROR_TEXT("wrong axis index"));
    }
    int8_t ax = tools_get_axis(axis, nd->ndim);
    size_t *shape = m_new0(size_t, ZIVO_MAX_DIMS);
    int32_t *strides = m_new0(int32_t, ZIVO_MAX_DIMS);
    numerical_reduce_axes(nd, ax, shape, strides);
    size_t *rshape = m_new0(size_t, ZIVO_MAX_DIMS);
    int32_t *rstrides = m_new0(int32_t, ZIVO_MAX_DIMS);
    // The input may be a view, while the result is dense, so each side needs its own lane step.
    // rshape is filled along the way and is not used.
    numerical_reduce_axes(results, ax, rshape, rstrides);
    uint8_t index = (uint8_t)(ax + ZIVO_MAX_DIMS - nd->ndim);
    size_t n = results->shape[index];
    // A lane of no elements has nothing to move (and no length to take the shift modulo).
    if (n != 0 && results->len != 0) {
        size_t d = start(n);
        const uint8_t *lane = (const uint8_t *)nd->array;
        uint8_t *rlane = (uint8_t *)results->array;
        int32_t rstep = results->strides[index];
        for (size_t k = 0; k < shape[1]; k++, lane += strides[1], rlane += rstrides[1]) {
            const uint8_t *src = lane;
            uint8_t *dest = rlane + (ptrdiff_t)d * rstep;
            size_t counter = n - d;
            // The same wrap-around as in the flat case, but within one lane: dest returns to the
            // start of its own lane, and both pointers move by the stride of the axis.
            for (size_t l = 0; l < n; l++, src += nd->strides[index]) {
                memcpy(dest, src, item);
                dest += rstep;
                if (--counter == 0) {
                    dest = rlane;
                }
            }
        }
    }
    m_free(shape);
    m_free(strides);
    m_free(rshape);
    m_free(rstrides);
    return KR_OBJ_FROM_PTR(results);
}
KR_DEFINE_CONST_FUN_OBJ_KW(numerical_roll_obj, 2, numerical_roll);

static kr_obj_t numerical_flip(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_axis, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    ndarray_obj_t *nd = zivo_ndarray_or_raise(args[0].u_obj, KR_ERROR_TEXT("flip argument must be an ndarray"));
    kr_obj_t axis = args[1].u_obj;
    if (axis == kr_const_none) {
        ndarray_obj_t *results = ndarray_new_linear_array(nd->len, nd->dtype);
        // An empty result keeps its data pointer at its own (only) slot.
        if (nd->len != 0) {
            ndarray_copy_array(nd, results, 0);
            // The elements are stored in their original order and the record is made to read them
            // backwards. With 4 elements of 2 bytes, the data pointer moves 6 bytes on and the
            // stride becomes -2.
            results->array = (uint8_t *)results->array + (nd->len - 1) * results->itemsize;
            results->strides[1] = -results->strides[1];
        }
        return KR_OBJ_FROM_PTR(results);
    }
    if (!numerical_is_integer(axis)) {
        kr_raise_TypeError(KR_ERROR_TEXT("wrong axis index"));
    }
    int8_t ax = tools_get_axis(axis, nd->ndim);
    uint8_t index = (uint8_t)(ax + ZIVO_MAX_DIMS - nd->ndim);
    // Byte distance to the last element of the axis: 5 elements with a stride of 4 give 16. An
    // empty axis keeps 0, because its length minus one would wrap.
    int32_t offset = nd->shape[index] ? (int32_t)(nd->shape[index] - 1) * nd->strides[index] : 0;
    ndarray_obj_t *view = ndarray_new_view(nd, nd->ndim, nd->shape, nd->strides, offset);
    // Together with the offset this reverses the axis without moving elements. An axis that
    // already ran backwards gets a positive stride again.
    view->strides[index] = -view->strides[index];
    return KR_OBJ_FROM_PTR(view);
}
KR_DEFINE_CONST_FUN_OBJ_KW(numerical_flip_obj, 1, numerical_flip);

// --- cross ---------------------------------------------------------------------------------------------

static kr_obj_t numerical_cross(kr_obj_t _a, kr_obj_t _b) {
    if (!ndarray_is_ndarray(_a) || !ndarray_is_ndarray(_b)) {
        kr_raise_TypeError(KR_ERROR_TEXT("arguments must be ndarrays"));
    }
    ndarray_obj_t *a = (ndarray_obj_t *)KR_OBJ_TO_PTR(_a);
    ndarray_obj_t *b = (ndarray_obj_t *)KR_OBJ_TO_PTR(_b);
    if (a->ndim != 1 || b->ndim != 1 || a->len != b->len || a->len != 3) {
        kr_raise_ValueError(KR_ERROR_TEXT("cross is defined for 1D arrays of length 3"));
    }
    // Goes through the stride, so views work as inputs, and converts to float whatever the dtype.
    auto elem = [](const ndarray_obj_t *nd, int k) {
        return ndarray_get_float_value((const uint8_t *)nd->array + k * nd->strides[1], nd->dtype);
    };
    kr_float_t a0 = elem(a, 0), a1 = elem(a, 1), a2 = elem(a, 2);
    kr_float_t b0 = elem(b, 0), b1 = elem(b, 1), b2 = elem(b, 2);
    kr_float_t c[3];
    c[0] = a1 * b2;
    c[0] = c[0] - a2 * b1;
    // The middle component is a2 * b0 - a0 * b2, computed with the negated product first. For (1,
    // 2, 3) and (4, 5, 6) the three components are -3, 6 and -3.
    c[1] = (-a0) * b2;
    c[1] = c[1] + a2 * b0;
    c[2] = a0 * b1;
    c[2] = c[2] - a1 * b0;
    // The components are computed as floats and stored in the common dtype of the two inputs, so
    // two integer arrays do not simply yield the float values above.
    uint8_t dtype = ndarray_upcast_dtype(a->dtype, b->dtype);
    ndarray_obj_t *results = ndarray_new_linear_array(3, dtype);
    ndarray_float_writer_t set = ndarray_set_float_function(dtype);
    for (int k = 0; k < 3; k++) {
        set((uint8_t *)results->array + k * results->itemsize, c[k]);
    }
    return KR_OBJ_FROM_PTR(results);
}
KR_DEFINE_CONST_FUN_OBJ_2(numerical_cross_obj, numerical_cross);
