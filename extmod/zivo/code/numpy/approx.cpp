// interp and trapz of zivo.numpy: piecewise-linear interpolation over sample
// nodes and the trapezoidal integral of samples, in single precision.
#include <bit>

#include "extmod/zivo/code/ndarray_walk.h"
#include "extmod/zivo/code/numpy/numerical.h"
#include "py/argcheck.h"
#include "py/runtime.h"

// Element k of a one-dimensional array, through its stride.
static kr_float_t approx_element(const ndarray_obj_t *nd, ndarray_float_reader_t get, size_t k) {
    // The signed cast lets a negative stride step backwards: element 2 at stride -4 lies 8 bytes
    // before the start. The stride is entry 1 because shapes are right-aligned.
    return get((const uint8_t *)nd->array + (ptrdiff_t)k * nd->strides[1]);
}

// Finds the segment of xp around each x by bisection and interpolates fp linearly across it. The
// nodes in xp must ascend, since the search relies on it and does not check it.
static kr_obj_t approx_interp(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_left, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
        {KR_QSTR_right, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    ndarray_obj_t *x = ndarray_from_kr_obj(args[0].u_obj, 0);
    ndarray_obj_t *xp = ndarray_from_kr_obj(args[1].u_obj, 0);
    ndarray_obj_t *fp = ndarray_from_kr_obj(args[2].u_obj, 0);
    // Two nodes are the minimum because a segment needs both ends. x is not restricted here and
    // may have two dimensions.
    if (xp->ndim != 1 || fp->ndim != 1 || xp->len < 2 || fp->len < 2 || xp->len != fp->len) {
        kr_raise_ValueError(KR_ERROR_TEXT("interp is defined for 1D iterables of equal length"));
    }
    // The result is one-dimensional whatever the shape of x, with one float per element.
    ndarray_obj_t *y = ndarray_new_linear_array(x->len, NDARRAY_FLOAT);
    ndarray_float_reader_t get_xp = ndarray_get_float_function(xp->dtype);
    ndarray_float_reader_t get_fp = ndarray_get_float_function(fp->dtype);
    ndarray_float_reader_t get_x = ndarray_get_float_function(x->dtype);
    size_t n = xp->len;
    kr_float_t xp_left = approx_element(xp, get_xp, 0);
    kr_float_t xp_right = approx_element(xp, get_xp, n - 1);
    // The values used outside the nodes are settled once, before the walk; without left, the first
    // sample is held.
    kr_float_t left_value =
        args[3].u_obj == kr_const_none ? approx_element(fp, get_fp, 0) : kr_obj_get_float(args[3].u_obj);
    kr_float_t right_value =
        args[4].u_obj == kr_const_none ? approx_element(fp, get_fp, n - 1) : kr_obj_get_float(args[4].u_obj);
    kr_float_t *out = (kr_float_t *)y->array;
    // Elements of x in row-major order, for views as well as dense arrays.
    ndarray_walk(x, [&](const uint8_t *p) {
        kr_float_t x_value = get_x(p);
        kr_float_t value;
        // Both range tests are strict, so an x equal to an end node is interpolated and does not
        // take left or right. A NaN fails both tests, reaches the search and comes out as NaN.
        if (xp_left > x_value) {
            value = left_value;
        } else if (x_value > xp_right) {
            value = right_value;
        } else {
            // The bracket shrinks until its ends are neighbours. With xp 0, 10, 20, 30 and x = 12
            // it goes from 0..3 to 1..3 to 1..2; fp values 100 and 200 there give 100 * 2 / 10 +
            // 100 = 120.
            size_t left_index = 0, right_index = n - 1;
            while (right_index - left_index > 1) {
                size_t middle_index = left_index + (right_index - left_index) / 2;
                // Equality moves the right end, so x on an inner node uses the segment below it.
                // For nodes 0, 5, 5, 10 and x = 5 that is 0 to 5, not the zero-width segment that
                // would divide by zero.
                if (approx_element(xp, get_xp, middle_index) >= x_value) {
                    right_index = middle_index;
                } else {
                    left_index = middle_index;
                }
            }
            kr_float_t xl = approx_element(xp, get_xp, left_index), xr = approx_element(xp, get_xp, right_index);
            kr_float_t fl = approx_element(fp, get_fp, left_index), fr = approx_element(fp, get_fp, right_index);
            value = ((fr - fl) * (x_value - xl)) / (xr - xl) + fl;
        }
        *out++ = value;
    });
    return KR_OBJ_FROM_PTR(y);
}
KR_DEFINE_CONST_FUN_OBJ_KW(approx_interp_obj, 2, approx_interp);

// The object word of the float 1.0, the default step of trapz.
static constexpr kr_obj_t approx_one = ((std::bit_cast<uint32_t>(1.0f) & ~3u) | 2u) - 0x7f800000u;

// Keeps a running mean of the doubled trapezoid areas instead of a growing sum, then scales it by
// half the number of intervals at the end.
static kr_obj_t approx_trapz(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_x, KR_ARG_OBJ, {.u_obj = kr_const_none}},
        {KR_QSTR_dx, KR_ARG_OBJ, {.u_obj = approx_one}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    ndarray_obj_t *y = ndarray_from_kr_obj(args[0].u_obj, 0);
    kr_float_t mean = 0.0f;
    // This comes before the dimension check, so an input with no interval gives 0.0 whatever its
    // shape, and x and dx are not looked at.
    if (y->len <= 1) {
        return kr_obj_new_float(0.0f);
    }
    if (y->ndim != 1) {
        kr_raise_ValueError(KR_ERROR_TEXT("trapz is defined for 1D iterables"));
    }
    size_t n = y->len;
    ndarray_float_reader_t get_y = ndarray_get_float_function(y->dtype);
    // Counts the intervals including the current one. Starting at 1 makes the first mean equal the
    // first value and avoids a division by zero.
    uint32_t count = 1;
    // When x is given, dx is ignored.
    if (args[1].u_obj != kr_const_none) {
        ndarray_obj_t *x = ndarray_from_kr_obj(args[1].u_obj, 0);
        if (x->ndim != 1 || x->len != n) {
            kr_raise_ValueError(KR_ERROR_TEXT("trapz is defined for 1D arrays of equal length"));
        }
        ndarray_float_reader_t get_x = ndarray_get_float_function(x->dtype);
        kr_float_t y1 = approx_element(y, get_y, 0), x1 = approx_element(x, get_x, 0);
        for (size_t k = 1; k < n; k++, count++) {
            kr_float_t y2 = approx_element(y, get_y, k), x2 = approx_element(x, get_x, k);
            // The halving is left to the return. A descending x makes the difference, and so the
            // contribution, negative.
            kr_float_t value = (y2 + y1) * (x2 - x1);
            // For y = 1, 2, 4 and x = 0, 1, 3 the values are 3 and 12, so the mean goes from 3 to
            // 7.5 and the result is 2 * 3.75 = 7.5.
            mean = (value - mean) / (kr_float_t)count + mean;
            x1 = x2;
            y1 = y2;
        }
    } else {
        kr_float_t dx = kr_obj_get_float(args[2].u_obj);
        kr_float_t y1 = approx_element(y, get_y, 0);
        for (size_t k = 1; k < n; k++, count++) {
            kr_float_t y2 = approx_element(y, get_y, k);
            kr_float_t value = y2 + y1;
            mean = (value - mean) / (kr_float_t)count + mean;
            y1 = y2;
        }
        // The step is common to all intervals, so it is applied once to the mean.
        mean = mean * dx;
    }
    // Multiplying by the n - 1 intervals turns the mean back into a sum, and 0.5 completes the
    // trapezoid formula.
    return kr_obj_new_float((kr_float_t)(uint32_t)(n - 1) * (mean * 0.5f));
}
KR_DEFINE_CONST_FUN_OBJ_KW(approx_trapz_obj, 1, approx_trapz);
