// The array constructors of zivo.numpy that make arrays from a shape or a
// range: full, ones, zeros/empty, arange, linspace and logspace, with the
// filling core the first four share and the range filler of arange and linspace.
#include <cmath>

#include "extmod/zivo/code/numpy/create.h"

#include "extmod/zivo/code/ndarray.h"
#include "py/argcheck.h"
#include "py/binary.h"
#include "py/objexcept.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// The element code of a `dtype` argument: its low 8 bits. The array core
// refuses any code but the six element types ("bad typecode") before a
// writer below touches an element.
static uint8_t create_dtype(kr_int_t code) { return (uint8_t)code; }

static bool create_is_integer(kr_obj_t o) { return kr_obj_is_small_int(o) || kr_obj_is_exact_type(o, &kr_type_int); }

// --- full, ones, zeros, empty ------------------------------------------------------------------------

// A new dense array of shape [oshape] (an int, or a tuple/list of at most two
// ints) with every element [value], or left zero when [value] is None.
static kr_obj_t create_zeros_ones_full(kr_obj_t oshape, uint8_t dtype, kr_obj_t value) {
    bool is_sequence = kr_obj_is_exact_type(oshape, &kr_type_tuple) || kr_obj_is_exact_type(oshape, &kr_type_list);
    if (!create_is_integer(oshape) && !is_sequence) {
        kr_raise_TypeError(KR_ERROR_TEXT("input argument must be an integer, a tuple, or a list"));
    }
    ndarray_obj_t *ndarray;
    if (!is_sequence) {
        ndarray = ndarray_new_linear_array((size_t)(uint32_t)kr_obj_get_int(oshape), dtype);
    } else {
        size_t length = (size_t)kr_obj_get_int(kr_obj_len_maybe(oshape));
        if (length > ZIVO_MAX_DIMS) {
            kr_raise_TypeError(KR_ERROR_TEXT("too many dimensions"));
        }
        size_t shape[ZIVO_MAX_DIMS] = {0, 0};
        kr_obj_iter_buf_t iter_buf;
        kr_obj_t iterable = kr_getiter(oshape, &iter_buf);
        kr_obj_t item;
        // A list that grows while its sizes are read stores no more than [length] of them.
        for (size_t i = 0; i < length && (item = kr_iternext(iterable)) != KR_OBJ_NULL; i++) {
            shape[i + ZIVO_MAX_DIMS - length] = (size_t)(uint32_t)kr_obj_get_int(item);
        }
        ndarray = ndarray_new_dense_ndarray((uint8_t)length, shape, dtype);
    }
    if (value == kr_const_none) {
        return KR_OBJ_FROM_PTR(ndarray);
    }
    char code = (char)dtype;
    if (dtype == NDARRAY_BOOL) {
        code = (char)NDARRAY_UINT8;
        value = KR_OBJ_NEW_SMALL_INT(kr_obj_is_true(value) ? 1 : 0);
    }
    for (size_t i = 0; i < ndarray->len; i++) {
        kr_binary_set_val_array(code, ndarray->array, i, value);
    }
    return KR_OBJ_FROM_PTR(ndarray);
}

kr_obj_t create_full(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_dtype, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = NDARRAY_FLOAT}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    return create_zeros_ones_full(args[0].u_obj, create_dtype(args[2].u_int), args[1].u_obj);
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_full_obj, 0, create_full);

// ones and zeros/empty read the same arguments and differ in the fill value.
static kr_obj_t create_shaped(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args, kr_obj_t value) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_dtype, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = NDARRAY_FLOAT}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    return create_zeros_ones_full(args[0].u_obj, create_dtype(args[1].u_int), value);
}

kr_obj_t create_ones(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return create_shaped(n_args, pos_args, kw_args, KR_OBJ_NEW_SMALL_INT(1));
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_ones_obj, 0, create_ones);

kr_obj_t create_zeros(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return create_shaped(n_args, pos_args, kw_args, kr_const_none);
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_zeros_obj, 0, create_zeros);

// --- arange, linspace ---------------------------------------------------------------------------------

// A one-dimensional array of [len] >= 1 elements: the running sums start,
// start + step, ... (each addition in single precision) and [stop] as the
// last element; a Boolean array takes the truth of all [len] running sums.
static ndarray_obj_t *create_linspace_arange(kr_float_t start, kr_float_t step, kr_float_t stop, size_t len,
                                             uint8_t dtype) {
    ndarray_obj_t *ndarray = ndarray_new_linear_array(len, dtype);
    kr_float_t value = start;
    if (ndarray->boolean) {
        uint8_t *array = (uint8_t *)ndarray->array;
        for (size_t i = 0; i < len; i++, value += step) {
            array[i] = value != 0.0f;
        }
        return ndarray;
    }
    ndarray_float_writer_t set = ndarray_set_float_function(ndarray->dtype);
    uint8_t *array = (uint8_t *)ndarray->array;
    for (size_t i = 0; i + 1 < len; i++, value += step) {
        set(array + i * ndarray->itemsize, value);
    }
    set(array + (len - 1) * ndarray->itemsize, stop);
    return ndarray;
}

kr_obj_t create_arange(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTRnull, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTRnull, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_dtype, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);

    kr_float_t start = 0.0f, stop, step = 1.0f;
    if (n_args == 1) {
        stop = kr_obj_get_float(args[0].u_obj);
    } else {
        start = kr_obj_get_float(args[0].u_obj);
        stop = kr_obj_get_float(args[1].u_obj);
        if (n_args == 3) {
            step = kr_obj_get_float(args[2].u_obj);
        }
    }
    uint8_t dtype = NDARRAY_INT16;
    for (size_t i = 0; i < n_args; i++) {
        if (!create_is_integer(args[i].u_obj)) {
            dtype = NDARRAY_FLOAT;
        }
    }
    if (std::fabs(start) > 32768.0f || std::fabs(stop) > 32768.0f || std::fabs(step) > 32768.0f) {
        dtype = NDARRAY_FLOAT;
    }
    if (args[3].u_obj != kr_const_none) {
        dtype = create_dtype(kr_obj_get_int(args[3].u_obj));
    }
    if (step == 0.0f) {
        kr_raise_msg(&kr_type_ZeroDivisionError, KR_ERROR_TEXT("divide by zero"));
    }
    if (!std::isfinite(start) || !std::isfinite(stop) || !std::isfinite(step)) {
        kr_raise_ValueError(KR_ERROR_TEXT("arange: cannot compute length"));
    }
    kr_float_t q = (stop - start) / step;
    if (q <= 0.0f) {
        return KR_OBJ_FROM_PTR(ndarray_new_linear_array(0, dtype));
    }
    // A quotient beyond a 32-bit count (or an infinite one, when stop - start
    // overflows) cannot be an array length here.
    kr_float_t count = std::ceil(q);
    if (!(count < 4294967296.0f)) {
        kr_raise_ValueError(KR_ERROR_TEXT("arange: cannot compute length"));
    }
    size_t len = (size_t)(uint32_t)count;
    kr_float_t last = (kr_float_t)(len - 1) * step + start;
    return KR_OBJ_FROM_PTR(create_linspace_arange(start, step, last, len, dtype));
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_arange_obj, 1, create_arange);

static void create_check_num(kr_int_t num) {
    if (num <= 1) {
        kr_raise_ValueError(KR_ERROR_TEXT("number of points must be at least 2"));
    }
}

kr_obj_t create_linspace(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_num, KR_ARG_INT, {.u_int = 50}},
        {KR_QSTR_endpoint, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_TRUE}},
        {KR_QSTR_retstep, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_FALSE}},
        {KR_QSTR_dtype, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = NDARRAY_FLOAT}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_int_t num = args[2].u_int;
    create_check_num(num);
    kr_float_t start = kr_obj_get_float(args[0].u_obj);
    kr_float_t stop = kr_obj_get_float(args[1].u_obj);
    uint8_t dtype = create_dtype(args[5].u_int);
    kr_float_t step, end;
    if (args[3].u_obj == kr_const_true) {
        step = (stop - start) / (kr_float_t)(num - 1);
        end = stop;
    } else {
        step = (stop - start) / (kr_float_t)num;
        end = (kr_float_t)(num - 1) * step + start;
    }
    ndarray_obj_t *ndarray = create_linspace_arange(start, step, end, (size_t)num, dtype);
    if (args[4].u_obj == kr_const_false) {
        return KR_OBJ_FROM_PTR(ndarray);
    }
    kr_obj_t items[2] = {KR_OBJ_FROM_PTR(ndarray), kr_obj_new_float(step)};
    return kr_obj_new_tuple(2, items);
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_linspace_obj, 2, create_linspace);

// --- logspace ---------------------------------------------------------------------------------------

// The powers of [base] as a running product from base**start in num steps.
kr_obj_t create_logspace(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_num, KR_ARG_INT, {.u_int = 50}},
        {KR_QSTR_base, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_endpoint, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_TRUE}},
        {KR_QSTR_dtype, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = NDARRAY_FLOAT}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_int_t num = args[2].u_int;
    create_check_num(num);
    kr_float_t start = kr_obj_get_float(args[0].u_obj);
    uint8_t dtype = create_dtype(args[5].u_int);
    // An absent base is 10.
    kr_float_t base = args[3].u_obj == KR_OBJ_NULL ? 10.0f : kr_obj_get_float(args[3].u_obj);
    kr_float_t stop = kr_obj_get_float(args[1].u_obj);
    kr_float_t divisor = args[4].u_obj == kr_const_true ? (kr_float_t)(num - 1) : (kr_float_t)num;
    kr_float_t step = (stop - start) / divisor;
    kr_float_t quotient = powf(base, step);
    ndarray_obj_t *ndarray = ndarray_new_linear_array((size_t)num, dtype);
    kr_float_t value = powf(base, start);
    uint8_t *array = (uint8_t *)ndarray->array;
    if (ndarray->boolean) {
        for (size_t i = 0; i < ndarray->len; i++) {
            array[i] = 1;
        }
        return KR_OBJ_FROM_PTR(ndarray);
    }
    ndarray_float_writer_t set = ndarray_set_float_function(ndarray->dtype);
    for (size_t i = 0; i < ndarray->len; i++, value *= quotient) {
        set(array + i * ndarray->itemsize, value);
    }
    return KR_OBJ_FROM_PTR(ndarray);
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_logspace_obj, 2, create_logspace);
