// The comparing and selecting functions of zivo.numpy: equal, not_equal,
// minimum, maximum and clip over broadcast operands; isinf and isfinite;
// bincount; nonzero; where.
#include "extmod/zivo/code/numpy/compare.h"

#include <algorithm>

#include "extmod/zivo/code/ndarray.h"
#include "extmod/zivo/code/ndarray_operators.h"
#include "extmod/zivo/code/ndarray_walk.h"
#include "extmod/zivo/code/numpy/elementwise.h"
#include "py/argcheck.h"
#include "py/binary.h"
#include "py/objtuple.h"
#include "py/runtime.h"

enum : uint8_t { COMPARE_EQUAL = 0, COMPARE_NOT_EQUAL = 1, COMPARE_MINIMUM = 2, COMPARE_MAXIMUM = 3 };

// Result letter of minimum and maximum by (left, right) stored letter: the
// table of `-`. Not symmetric: 'b' with 'H' gives 'h', 'H' with 'b' gives
// 'H' (so maximum(-1, 65535) keeps the wrapped -1).
constexpr const zivo_result_table_t &compare_minmax_result = zivo_subtract_result;

constexpr uint8_t compare_minmax_letter(uint8_t l, uint8_t r) {
    return compare_minmax_result[zivo_dtype_index(l)][zivo_dtype_index(r)];
}

// One minimum or maximum loop per pair of element types: elements compared in
// their own widths (as floats when either is one), ties and NaN on the left
// taking the right element, the choice stored in the result type (integers
// keep their low bits).
template <typename L, typename R, bool MAX>
static ndarray_obj_t *compare_minmax_loop(const ndarray_obj_t *lhs, const ndarray_obj_t *rhs, uint8_t ndim,
                                          const size_t *shape, const int32_t *lstrides, const int32_t *rstrides) {
    constexpr uint8_t letter = compare_minmax_letter(zivo_letter_of<L>(), zivo_letter_of<R>());
    using O = zivo_type_of<letter>;
    using C = std::conditional_t<std::is_same_v<L, float> || std::is_same_v<R, float>, float, int32_t>;
    ndarray_obj_t *results = ndarray_new_dense_ndarray(ndim, shape, letter);
    uint8_t *out = (uint8_t *)results->array;
    zivo_walk_pair(lhs, rhs, shape, lstrides, rstrides, [&](const uint8_t *l, const uint8_t *r) {
        C a = (C)zivo_load<L>(l), b = (C)zivo_load<R>(r);
        C chosen = (MAX ? a > b : a < b) ? a : b;
        zivo_store<O>(out, (O)chosen);
        out += sizeof(O);
    });
    return results;
}

static const ndarray_obj_t *compare_array(kr_obj_t x) { return ndarray_from_kr_obj(x, 0); }

// Converts and broadcasts the two operands, then compares or picks. An
// operand without elements gives an empty result of the result type.
static kr_obj_t compare_function(kr_obj_t x1, kr_obj_t x2, uint8_t op) {
    const ndarray_obj_t *lhs = compare_array(x1);
    const ndarray_obj_t *rhs = compare_array(x2);
    uint8_t ndim = 0;
    size_t shape[ZIVO_MAX_DIMS] = {0, 0};
    int32_t lstrides[ZIVO_MAX_DIMS] = {0, 0}, rstrides[ZIVO_MAX_DIMS] = {0, 0};
    if (!ndarray_can_broadcast(lhs, rhs, &ndim, shape, lstrides, rstrides)) {
        kr_raise_ValueError(KR_ERROR_TEXT("operands could not be broadcast together"));
    }
    bool equality = op == COMPARE_EQUAL || op == COMPARE_NOT_EQUAL;
    if (lhs->len == 0 || rhs->len == 0) {
        uint8_t letter = equality ? (uint8_t)NDARRAY_BOOL : compare_minmax_letter(lhs->dtype, rhs->dtype);
        return KR_OBJ_FROM_PTR(ndarray_new_linear_array(0, letter));
    }
    if (equality) {
        return ndarray_binary_equality((ndarray_obj_t *)lhs, (ndarray_obj_t *)rhs, ndim, shape, lstrides, rstrides,
                                       op == COMPARE_EQUAL ? KR_BINARY_OP_EQUAL : KR_BINARY_OP_NOT_EQUAL);
    }
    ndarray_obj_t *results = nullptr;
    zivo_with_type(lhs->dtype, [&](auto l) {
        zivo_with_type(rhs->dtype, [&](auto r) {
            using L = decltype(l);
            using R = decltype(r);
            results = op == COMPARE_MAXIMUM
                          ? compare_minmax_loop<L, R, true>(lhs, rhs, ndim, shape, lstrides, rstrides)
                          : compare_minmax_loop<L, R, false>(lhs, rhs, ndim, shape, lstrides, rstrides);
        });
    });
    return KR_OBJ_FROM_PTR(results);
}

static kr_obj_t compare_equal_helper(kr_obj_t x1, kr_obj_t x2, uint8_t comptype) {
    kr_obj_t result = compare_function(x1, x2, comptype);
    if (zivo_tools_kr_obj_is_scalar(x1) && zivo_tools_kr_obj_is_scalar(x2)) {
        return kr_obj_new_bool(((const uint8_t *)((ndarray_obj_t *)KR_OBJ_TO_PTR(result))->array)[0] != 0);
    }
    return result;
}

static kr_obj_t compare_minmax(kr_obj_t x1, kr_obj_t x2, uint8_t op) {
    kr_obj_t result = compare_function(x1, x2, op);
    if (zivo_tools_kr_obj_is_scalar(x1) && zivo_tools_kr_obj_is_scalar(x2)) {
        const ndarray_obj_t *nd = (const ndarray_obj_t *)KR_OBJ_TO_PTR(result);
        return kr_binary_get_val_array((char)nd->dtype, nd->array, 0);
    }
    return result;
}

static kr_obj_t compare_equal(kr_obj_t x1, kr_obj_t x2) { return compare_equal_helper(x1, x2, COMPARE_EQUAL); }
KR_DEFINE_CONST_FUN_OBJ_2(compare_equal_obj, compare_equal);

static kr_obj_t compare_not_equal(kr_obj_t x1, kr_obj_t x2) {
    return compare_equal_helper(x1, x2, COMPARE_NOT_EQUAL);
}
KR_DEFINE_CONST_FUN_OBJ_2(compare_not_equal_obj, compare_not_equal);

static kr_obj_t compare_minimum(kr_obj_t x1, kr_obj_t x2) { return compare_minmax(x1, x2, COMPARE_MINIMUM); }
KR_DEFINE_CONST_FUN_OBJ_2(compare_minimum_obj, compare_minimum);

static kr_obj_t compare_maximum(kr_obj_t x1, kr_obj_t x2) { return compare_minmax(x1, x2, COMPARE_MAXIMUM); }
KR_DEFINE_CONST_FUN_OBJ_2(compare_maximum_obj, compare_maximum);

// clip: the upper bound by a minimum, then the lower one by a maximum; a
// number is compared with its bounds directly and one of the three argument
// objects comes back.
static kr_obj_t compare_clip(kr_obj_t x1, kr_obj_t x2, kr_obj_t x3) {
    if (!zivo_tools_kr_obj_is_scalar(x1)) {
        return compare_function(x2, compare_function(x1, x3, COMPARE_MINIMUM), COMPARE_MAXIMUM);
    }
    kr_float_t value = kr_obj_get_float(x1);
    kr_float_t low = kr_obj_get_float(x2);
    kr_float_t high = kr_obj_get_float(x3);
    if (low > value) {
        return x2;
    }
    if (value > high) {
        return x3;
    }
    return x1;
}
KR_DEFINE_CONST_FUN_OBJ_3(compare_clip_obj, compare_clip);

// --- isinf, isfinite ----------------------------------------------------------------------------------

// The largest finite single; a greater magnitude is an infinity.
constexpr kr_float_t COMPARE_FLOAT_MAX = 3.4028235e38f;

// 0 for NaN, [mask] for an infinity, 1 - mask for a finite value.
static uint8_t compare_classify(kr_float_t v, uint8_t mask) {
    if (v != v) {
        return 0;
    }
    return __builtin_fabsf(v) > COMPARE_FLOAT_MAX ? mask : (uint8_t)(1 - mask);
}

static kr_obj_t compare_isinf_isfinite(kr_obj_t x, uint8_t mask) {
    if (kr_obj_is_small_int(x) || kr_obj_is_exact_type(x, &kr_type_int)) {
        return kr_obj_new_bool(mask == 0);
    }
    if (kr_obj_is_float(x)) {
        return kr_obj_new_bool(compare_classify(kr_obj_get_float(x), mask) != 0);
    }
    if (!ndarray_is_ndarray(x)) {
        kr_raise_TypeError(KR_ERROR_TEXT("wrong input type"));
    }
    const ndarray_obj_t *nd = (const ndarray_obj_t *)KR_OBJ_TO_PTR(x);
    ndarray_obj_t *results = ndarray_new_dense_ndarray(nd->ndim, nd->shape, NDARRAY_BOOL);
    uint8_t *out = (uint8_t *)results->array;
    if (nd->dtype == NDARRAY_FLOAT) {
        ndarray_walk(nd, [&](const uint8_t *p) { *out++ = compare_classify(zivo_load<float>(p), mask); });
    } else if (mask == 0) {
        memset(out, 1, results->len);
    }
    return KR_OBJ_FROM_PTR(results);
}

static kr_obj_t compare_isinf(kr_obj_t x) { return compare_isinf_isfinite(x, 1); }
KR_DEFINE_CONST_FUN_OBJ_1(compare_isinf_obj, compare_isinf);

static kr_obj_t compare_isfinite(kr_obj_t x) { return compare_isinf_isfinite(x, 0); }
KR_DEFINE_CONST_FUN_OBJ_1(compare_isfinite_obj, compare_isfinite);

// --- bincount ------------------------------------------------------------------------------------------

// Occurrences of each value of a one-dimensional unsigned array (16-bit
// counts), or the single-precision sums of the weights of its occurrences.
static kr_obj_t compare_bincount(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_weights, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_minlength, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    if (!ndarray_is_ndarray(args[0].u_obj)) {
        kr_raise_TypeError(KR_ERROR_TEXT("input must be an ndarray"));
    }
    const ndarray_obj_t *input = (const ndarray_obj_t *)KR_OBJ_TO_PTR(args[0].u_obj);
    if (input->ndim != 1) {
        kr_raise_ValueError(KR_ERROR_TEXT("object too deep for desired array"));
    }
    if (input->dtype != NDARRAY_UINT8 && input->dtype != NDARRAY_UINT16) {
        kr_raise_TypeError(KR_ERROR_TEXT("cannot cast array data from dtype"));
    }
    auto value_at = [input](size_t i) -> size_t {
        const uint8_t *p = (const uint8_t *)input->array + (ptrdiff_t)i * input->strides[1];
        return input->dtype == NDARRAY_UINT8 ? *p : zivo_load<uint16_t>(p);
    };
    size_t length = 0;
    for (size_t i = 0; i < input->len; i++) {
        length = std::max(length, value_at(i) + 1);
    }
    if (args[2].u_obj != kr_const_none) {
        kr_int_t minlength = kr_obj_get_int(args[2].u_obj);
        if (minlength < 0) {
            kr_raise_ValueError(KR_ERROR_TEXT("minlength must not be negative"));
        }
        length = std::max(length, (size_t)minlength);
    }
    const ndarray_obj_t *weights = nullptr;
    if (args[1].u_obj != kr_const_none) {
        if (!ndarray_is_ndarray(args[1].u_obj)) {
            kr_raise_TypeError(KR_ERROR_TEXT("input must be an ndarray"));
        }
        weights = (const ndarray_obj_t *)KR_OBJ_TO_PTR(args[1].u_obj);
        if (weights->len != input->len) {
            kr_raise_ValueError(KR_ERROR_TEXT("the weights and list don't have the same length"));
        }
    }
    ndarray_obj_t *results = ndarray_new_linear_array(length, weights ? NDARRAY_FLOAT : NDARRAY_UINT16);
    if (weights == nullptr) {
        uint16_t *bins = (uint16_t *)results->array;
        for (size_t i = 0; i < input->len; i++) {
            bins[value_at(i)]++;
        }
    } else {
        // Weights of either shape are read in their own row-major order.
        float *bins = (float *)results->array;
        ndarray_float_reader_t get = ndarray_get_float_function(weights->dtype);
        size_t i = 0;
        ndarray_walk(weights, [&](const uint8_t *p) {
            bins[value_at(i)] += get(p);
            i++;
        });
    }
    return KR_OBJ_FROM_PTR(results);
}
KR_DEFINE_CONST_FUN_OBJ_KW(compare_bincount_obj, 1, compare_bincount);

// --- nonzero ----------------------------------------------------------------------------------------------

// Positions of the non-zero elements (NaN included, -0.0 not) in row-major
// order: one index array per dimension, 16-bit positions. Axes beyond 65536
// elements cannot be indexed by them and are refused.
static kr_obj_t compare_nonzero(kr_obj_t x) {
    const ndarray_obj_t *nd = ndarray_from_kr_obj(x, 0);
    uint8_t ndim = nd->ndim == 2 ? 2 : 1;
    if (nd->shape[1] > 65536 || nd->shape[0] > 65536) {
        kr_raise_ValueError(KR_ERROR_TEXT("array is too big"));
    }
    ndarray_float_reader_t get = ndarray_get_float_function(nd->dtype);
    size_t count = 0;
    ndarray_walk(nd, [&](const uint8_t *p) { count += get(p) != 0.0f; });
    kr_obj_t items[ZIVO_MAX_DIMS];
    uint16_t *positions[ZIVO_MAX_DIMS];
    for (uint8_t d = 0; d < ndim; d++) {
        ndarray_obj_t *index = ndarray_new_linear_array(count, NDARRAY_UINT16);
        items[d] = KR_OBJ_FROM_PTR(index);
        positions[d] = (uint16_t *)index->array;
    }
    size_t k = 0, cols = nd->shape[1];
    count = 0;
    ndarray_walk(nd, [&](const uint8_t *p) {
        if (get(p) != 0.0f) {
            if (ndim == 2) {
                positions[0][count] = (uint16_t)(k / cols);
            }
            positions[ndim - 1][count] = (uint16_t)(k % cols);
            count++;
        }
        k++;
    });
    return kr_obj_new_tuple(ndim, items);
}
KR_DEFINE_CONST_FUN_OBJ_1(compare_nonzero_obj, compare_nonzero);

// --- where ----------------------------------------------------------------------------------------------

// Element by element x where the condition is non-zero (NaN included), else
// y; all three broadcast, and the result type depends on x and y only.
static kr_obj_t compare_where(kr_obj_t _condition, kr_obj_t _x, kr_obj_t _y) {
    const ndarray_obj_t *ops[3] = {ndarray_from_kr_obj(_condition, 0), ndarray_from_kr_obj(_x, 0),
                                   ndarray_from_kr_obj(_y, 0)};
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto &pair : pairs) {
        uint8_t ndim = 0;
        size_t shape[ZIVO_MAX_DIMS];
        int32_t ls[ZIVO_MAX_DIMS], rs[ZIVO_MAX_DIMS];
        if (!ndarray_can_broadcast(ops[pair[0]], ops[pair[1]], &ndim, shape, ls, rs)) {
            kr_raise_ValueError(KR_ERROR_TEXT("operands could not be broadcast together"));
        }
    }
    uint8_t ndim = std::max({ops[0]->ndim, ops[1]->ndim, ops[2]->ndim});
    size_t oshape[ZIVO_MAX_DIMS] = {0, 0};
    int32_t steps[3][ZIVO_MAX_DIMS] = {};
    bool empty_operand = false;
    for (const ndarray_obj_t *op : ops) {
        empty_operand |= op->len == 0;
    }
    for (int axis = ZIVO_MAX_DIMS - ndim; axis < ZIVO_MAX_DIMS; axis++) {
        for (int i = 0; i < 3; i++) {
            oshape[axis] = std::max(oshape[axis], ops[i]->shape[axis]);
            steps[i][axis] = ops[i]->shape[axis] > 1 ? ops[i]->strides[axis] : 0;
        }
    }
    uint8_t out_dtype = ndarray_upcast_dtype(ops[1]->dtype, ops[2]->dtype);
    ndarray_obj_t *out = ndarray_new_dense_ndarray(ndim, oshape, out_dtype);
    if (empty_operand) {
        // An operand without elements has nothing to select: the result has
        // none either.
        return KR_OBJ_FROM_PTR(out->len == 0 ? out : ndarray_new_linear_array(0, out_dtype));
    }
    ndarray_float_reader_t cfunc = ndarray_get_float_function(ops[0]->dtype);
    ndarray_float_reader_t xfunc = ndarray_get_float_function(ops[1]->dtype);
    ndarray_float_reader_t yfunc = ndarray_get_float_function(ops[2]->dtype);
    ndarray_float_writer_t ofunc = ndarray_set_float_function(out_dtype);
    uint8_t *dst = (uint8_t *)out->array;
    const uint8_t *rows[3] = {(const uint8_t *)ops[0]->array, (const uint8_t *)ops[1]->array,
                              (const uint8_t *)ops[2]->array};
    size_t nrows = oshape[0] == 0 ? 1 : oshape[0];
    for (size_t i = 0; i < nrows; i++) {
        const uint8_t *c = rows[0], *px = rows[1], *py = rows[2];
        for (size_t j = 0; j < oshape[1]; j++) {
            ofunc(dst, cfunc(c) != 0.0f ? xfunc(px) : yfunc(py));
            dst += out->itemsize;
            c += steps[0][1];
            px += steps[1][1];
            py += steps[2][1];
        }
        for (int k = 0; k < 3; k++) {
            rows[k] += steps[k][0];
        }
    }
    return KR_OBJ_FROM_PTR(out);
}
KR_DEFINE_CONST_FUN_OBJ_3(compare_where_obj, compare_where);
