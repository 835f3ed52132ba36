// The array constructors of zivo.numpy that make arrays from a shape or a
// range: full, ones, zeros/empty, arange, linspace and logspace, with the
// filling core the first four share and the range filler of arange and linspace.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "extmod/zivo/code/numpy/create.h"

#include "extmod/zivo/code/ndarray.h"
#include "extmod/zivo/code/ndarray_tools.h"
#include "py/argcheck.h"
#include "py/binary.h"
#include "py/objarray.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// The element code of a `dtype` argument: its low 8 bits. The array core
// refuses any code but the six element types ("bad typecode") before a
// writer below touches an element.
static uint8_t create_dtype(kr_int_t code) { return (uint8_t)code; }

// True for the six element types; other packing codes have no array loops.
static bool create_dtype_is_element(uint8_t dtype) {
    // create_frombuffer asks this before it divides by the item size; the other constructors hand
    // the code straight to the array core.
    return dtype == NDARRAY_BOOL || dtype == NDARRAY_UINT8 || dtype == NDARRAY_INT8 || dtype == NDARRAY_UINT16 ||
           dtype == NDARRAY_INT16 || dtype == NDARRAY_FLOAT;
}

// The type test is exact, so an instance of a subclass of int does not count as an integer here,
// and in create_arange it makes the result a float array.
static bool create_is_integer(kr_obj_t o) { return kr_obj_is_small_int(o) || kr_obj_is_exact_type(o, &kr_type_int); }

// --- full, ones, zeros, empty ------------------------------------------------------------------------

// A new dense array of shape [oshape] (an int, or a tuple/list of at most two
// ints) with every element [value], or left zero when [value] is None.
static kr_obj_t create_zeros_ones_full(kr_obj_t oshape, uint8_t dtype, kr_obj_t value) {
    // Exact types again: a named tuple or other subclass is refused below like any other object.
    bool is_sequence = kr_obj_is_exact_type(oshape, &kr_type_tuple) || kr_obj_is_exact_type(oshape, &kr_type_list);
    if (!create_is_integer(oshape) && !is_sequence) {
        kr_raise_TypeError(KR_ERROR_TEXT("input argument must be an integer, a tuple, or a list"));
    }
    ndarray_obj_t *ndarray;
    if (!is_sequence) {
        // The size is reduced to 32 bits without a sign check, so -1 asks the array core for
        // 4294967295 elements.
        ndarray = ndarray_new_linear_array((size_t)(uint32_t)kr_obj_get_int(oshape), dtype);
    } else {
        size_t length = (size_t)kr_obj_get_int(kr_obj_len_maybe(oshape));
        // This must come before the loop below, whose index i + ZIVO_MAX_DIMS - length stays
        // inside shape only while length is at most ZIVO_MAX_DIMS.
        if (length > ZIVO_MAX_DIMS) {
            kr_raise_TypeError(KR_ERROR_TEXT("too many dimensions"));
        }
        // Sizes are right-aligned, with the last axis in the last slot: (3,) gives {0, 3} and (2,
        // 3) gives {2, 3}. Slots that are not filled stay 0, also when the list shrinks while it
        // is read.
        size_t shape[ZIVO_MAX_DIMS] = {0, 0};
        kr_obj_iter_buf_t iter_buf;
        kr_obj_t iterable = kr_getiter(oshape, &iter_buf);
        kr_obj_t item;
        // A list that grows while its sizes are read stores no more than [length] of them.
        for (size_t i = 0; i < length && (item = kr_iternext(iterable)) != KR_OBJ_NULL; i++) {
            shape[i + ZIVO_MAX_DIMS - length] = (size_t)(uint32_t)kr_obj_get_int(item);
        }
        // The dimension count is the length of the sequence, so an empty tuple makes an array of
        // no axes.
        ndarray = ndarray_new_dense_ndarray((uint8_t)length, shape, dtype);
    }
    // This relies on the array core handing out zeroed storage. zeros and empty both come this
    // way, and so does full when its fill value is None.
    if (value == kr_const_none) {
        return KR_OBJ_FROM_PTR(ndarray);
    }
    char code = (char)dtype;
    // A Boolean array keeps one byte of 0 or 1 per element, so the value is reduced to its truth
    // first: full(3, 5, dtype=bool) stores 1, not 5. The packing code is switched to uint8,
    // through which that byte is written.
    if (dtype == NDARRAY_BOOL) {
        code = (char)NDARRAY_UINT8;
        value = KR_OBJ_NEW_SMALL_INT(kr_obj_is_true(value) ? 1 : 0);
    }
    // A flat index reaches every element because the array was just made dense. The value is
    // converted anew for each element, and one that does not convert raises at the first write.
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
    // The dtype comes third in the argument table but second in the core's parameters; the fill
    // value goes in last and unconverted.
    return create_zeros_ones_full(args[0].u_obj, create_dtype(args[2].u_int), args[1].u_obj);
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_full_obj, 0, create_full);

// ones and zeros/empty read the same arguments and differ in the fill value.
static kr_obj_t create_shaped(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args, kr_obj_t value) {
    // The fill value is a parameter of this function and not a script argument, so callers can set
    // only the shape and the dtype.
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_dtype, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = NDARRAY_FLOAT}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    return create_zeros_ones_full(args[0].u_obj, create_dtype(args[1].u_int), value);
}

kr_obj_t create_ones(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    // The integer 1 suits every element type, since the core converts it by the packing code.
    return create_shaped(n_args, pos_args, kw_args, KR_OBJ_NEW_SMALL_INT(1));
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_ones_obj, 0, create_ones);

kr_obj_t create_zeros(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    // None asks the core to skip the fill loop.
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
    // In this branch stop is not used, so the last element too is the truth of the running sum.
    if (ndarray->boolean) {
        uint8_t *array = (uint8_t *)ndarray->array;
        for (size_t i = 0; i < len; i++, value += step) {
            array[i] = value != 0.0f;
        }
        return ndarray;
    }
    // The writer converts a float to the element type, so one loop serves every type but Boolean.
    ndarray_float_writer_t set = ndarray_set_float_function(ndarray->dtype);
    uint8_t *array = (uint8_t *)ndarray->array;
    // The loop leaves the last slot to the caller's stop, so rounding gathered by the sums never
    // reaches the end point. For start 0, step 0.25, stop 1 and len 5 it writes 0, 0.25, 0.5 and
    // 0.75, and the 1 is stored directly. With len 0 the index len - 1 would wrap, hence the
    // minimum of one element.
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

    // These defaults serve the short forms: arange(stop) counts from 0 by 1, and arange(start,
    // stop) counts by 1.
    kr_float_t start = 0.0f, stop, step = 1.0f;
    // The first three arguments have no keyword names, so n_args alone tells which of them were
    // given.
    if (n_args == 1) {
        stop = kr_obj_get_float(args[0].u_obj);
    } else {
        start = kr_obj_get_float(args[0].u_obj);
        stop = kr_obj_get_float(args[1].u_obj);
        if (n_args == 3) {
            step = kr_obj_get_float(args[2].u_obj);
        }
    }
    // The type starts as int16 and falls back to float as soon as one given argument is not an
    // integer: arange(5) is int16, arange(5.0) is float.
    uint8_t dtype = NDARRAY_INT16;
    for (size_t i = 0; i < n_args; i++) {
        if (!create_is_integer(args[i].u_obj)) {
            dtype = NDARRAY_FLOAT;
        }
    }
    // Values beyond the int16 range also force float. A stop of exactly 32768 does not, because
    // the range ends before it: arange(32768) has 32767 as its last element.
    if (std::fabs(start) > 32768.0f || std::fabs(stop) > 32768.0f || std::fabs(step) > 32768.0f) {
        dtype = NDARRAY_FLOAT;
    }
    // An explicit dtype overrides the type deduced from the arguments.
    if (args[3].u_obj != kr_const_none) {
        dtype = create_dtype(kr_obj_get_int(args[3].u_obj));
    }
    // This has to precede the division by step below.
    if (step == 0.0f) {
        kr_raise_msg(&kr_type_ZeroDivisionError, KR_ERROR_TEXT("divide by zero"));
    }
    // An infinity or NaN among the arguments would leave no usable element count, so it is refused
    // before the quotient is formed.
    if (!std::isfinite(start) || !std::isfinite(stop) || !std::isfinite(step)) {
        kr_raise_ValueError(KR_ERROR_TEXT("arange: cannot compute length"));
    }
    // The quotient rounded up is the element count. For arange(0, 10, 3) it is 3.33, which gives 4
    // elements: 0, 3, 6 and 9.
    kr_float_t q = (stop - start) / step;
    // A step that leads away from stop, or a start equal to stop, gives an empty array and no
    // error: arange(5, 0) has the quotient -5. Returning here also keeps len at 1 or more for the
    // filler.
    if (q <= 0.0f) {
        return KR_OBJ_FROM_PTR(ndarray_new_linear_array(0, dtype));
    }
    // A quotient beyond a 32-bit count (or an infinite one, when stop - start
    // overflows) cannot be an array length here.
    kr_float_t count = std::ceil(q);
    // The comparison is negated so that a NaN would be refused along with counts that are too
    // large. Past this point the conversion to uint32_t is in range.
    if (!(count < 4294967296.0f)) {
        kr_raise_ValueError(KR_ERROR_TEXT("arange: cannot compute length"));
    }
    size_t len = (size_t)(uint32_t)count;
    // The last element comes from one multiplication instead of len - 1 additions: with start 0,
    // step 3 and len 4 it is 3 * 3 + 0 = 9.
    kr_float_t last = (kr_float_t)(len - 1) * step + start;
    return KR_OBJ_FROM_PTR(create_linspace_arange(start, step, last, len, dtype));
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_arange_obj, 1, create_arange);

// linspace and logspace both call this before they divide: with the end point included the divisor
// is num - 1, which would be 0 for a single point.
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
    // This compares with the True object itself, so any other value, even a truthy 1, leaves the
    // end point out.
    if (args[3].u_obj == kr_const_true) {
        // linspace(0, 10, num=5) steps by 10 / 4 = 2.5 and ends on stop exactly.
        step = (stop - start) / (kr_float_t)(num - 1);
        end = stop;
    } else {
        // Without the end point the same call steps by 10 / 5 = 2 and ends at 4 * 2 + 0 = 8, one
        // step short of stop.
        step = (stop - start) / (kr_float_t)num;
        end = (kr_float_t)(num - 1) * step + start;
    }
    // The count has passed create_check_num, so it is at least 2 and meets the filler's minimum
    // length.
    ndarray_obj_t *ndarray = create_linspace_arange(start, step, end, (size_t)num, dtype);
    // Only the False object yields the bare array; any other retstep value gives the pair of array
    // and step.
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
    // As in linspace, only the True object includes the end point; otherwise the exponents stop
    // one step before stop.
    kr_float_t divisor = args[4].u_obj == kr_const_true ? (kr_float_t)(num - 1) : (kr_float_t)num;
    kr_float_t step = (stop - start) / divisor;
    // Equal steps of the exponent are equal factors of the value, so powf runs just twice.
    // logspace(0, 3, num=4) has step 1 and quotient 10 and yields 1, 10, 100 and 1000.
    kr_float_t quotient = powf(base, step);
    ndarray_obj_t *ndarray = ndarray_new_linear_array((size_t)num, dtype);
    kr_float_t value = powf(base, start);
    uint8_t *array = (uint8_t *)ndarray->array;
    // Boolean arrays take 1 in every slot without any power being evaluated.
    if (ndarray->boolean) {
        for (size_t i = 0; i < ndarray->len; i++) {
            array[i] = 1;
        }
        return KR_OBJ_FROM_PTR(ndarray);
    }
    ndarray_float_writer_t set = ndarray_set_float_function(ndarray->dtype);
    // The last element is a product like the others and is not set to base**stop, so unlike
    // linspace it carries the rounding of the multiplications before it.
    for (size_t i = 0; i < ndarray->len; i++, value *= quotient) {
        set(array + i * ndarray->itemsize, value);
    }
    return KR_OBJ_FROM_PTR(ndarray);
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_logspace_obj, 2, create_logspace);

// --- asarray -----------------------------------------------------------------------------------------

// Numbers come back as they are, arrays as they are when no other element
// type is asked for, sequences are built into new arrays.
kr_obj_t create_asarray(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_dtype, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Zero stands for no dtype given; both branches below test for it.
    uint8_t dtype = args[1].u_obj == kr_const_none ? (uint8_t)0 : create_dtype(kr_obj_get_int(args[1].u_obj));
    kr_obj_t x = args[0].u_obj;
    // A number is returned even when a dtype was given; the dtype has no effect on it.
    if (zivo_tools_kr_obj_is_scalar(x)) {
        return x;
    }
    if (ndarray_is_ndarray(x)) {
        ndarray_obj_t *ndarray = (ndarray_obj_t *)KR_OBJ_TO_PTR(x);
        // The caller gets the same object and not a copy, so a write through the result changes
        // the argument too.
        if (dtype == 0 || dtype == ndarray->dtype) {
            return x;
        }
        return KR_OBJ_FROM_PTR(ndarray_copy_view_convert_type(ndarray, dtype));
    }
    // Without a dtype the elements of a sequence become floats, even when all of them are
    // integers.
    if (ndarray_object_is_array_like(x)) {
        return KR_OBJ_FROM_PTR(ndarray_from_iterable(x, dtype == 0 ? (uint8_t)NDARRAY_FLOAT : dtype));
    }
    kr_raise_TypeError(KR_ERROR_TEXT("wrong input type"));
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_asarray_obj, 1, create_asarray);

// --- meshgrid -------------------------------------------------------------------------------------------

static bool create_is_str(kr_obj_t o) { return kr_obj_is_qstr(o) || kr_obj_is_exact_type(o, &kr_type_str); }

// Coordinate grids of at most two one-dimensional arrays, in 'xy' (x along
// the columns) or 'ij' (x along the rows) order; elements copied as raw bytes.
kr_obj_t create_meshgrid(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_indexing, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_QSTR(KR_QSTR_xy)}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    // Only the keywords are parsed here, with a positional count of 0. The arrays stay in pos_args
    // and are counted and checked by hand below.
    kr_arg_parse_all(0, pos_args + n_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_obj_t indexing = args[0].u_obj;
    if (!create_is_str(indexing)) {
        kr_raise_TypeError(KR_ERROR_TEXT("indexing should be 'xy' or 'ij'"));
    }
    size_t len;
    const char *text = kr_obj_str_get_data(indexing, &len);
    bool cartesian = true;
    if (len == 2 && text[0] == 'i' && text[1] == 'j') {
        cartesian = false;
    } else if (!(len == 2 && text[0] == 'x' && text[1] == 'y')) {
        kr_raise_ValueError(KR_ERROR_TEXT("indexing must be 'xy' or 'ij'"));
    }
    // The indexing keyword has already been checked, so a bad value raises even when no arrays are
    // given.
    if (n_args == 0) {
        return kr_const_empty_tuple;
    }
    if (n_args > 2) {
        kr_raise_ValueError(KR_ERROR_TEXT("too many input arrays"));
    }
    size_t shape[ZIVO_MAX_DIMS] = {0, 0};
    // Sizes are right-aligned as in the array core: one input uses slot 1 only, two inputs use
    // slots 0 and 1.
    size_t shape_offset = ZIVO_MAX_DIMS - n_args;
    for (size_t i = 0; i < n_args; i++) {
        if (!ndarray_is_ndarray(pos_args[i])) {
            kr_raise_TypeError(KR_ERROR_TEXT("arguments must be ndarrays"));
        }
        const ndarray_obj_t *in = (const ndarray_obj_t *)KR_OBJ_TO_PTR(pos_args[i]);
        if (in->ndim != 1) {
            kr_raise_ValueError(KR_ERROR_TEXT("arguments must be 1D arrays"));
        }
        // The length of a one-dimensional array sits in the last slot, shape[1].
        shape[shape_offset + i] = in->shape[1];
    }
    // In 'xy' order the second input sets the number of rows. With x of 3 and y of 2 elements, {3,
    // 2} becomes {2, 3}; 'ij' keeps {3, 2}. A single input has nothing to swap.
    bool swap = cartesian && n_args == 2;
    if (swap) {
        size_t t = shape[0];
        shape[0] = shape[1];
        shape[1] = t;
    }
    kr_obj_tuple_t *tuple = (kr_obj_tuple_t *)KR_OBJ_TO_PTR(kr_obj_new_tuple(n_args, nullptr));
    for (size_t p = 0; p < n_args; p++) {
        const ndarray_obj_t *in = (const ndarray_obj_t *)KR_OBJ_TO_PTR(pos_args[p]);
        // Each grid keeps the element type of its own input, so the two results may differ in type
        // though not in shape.
        ndarray_obj_t *out = ndarray_new_dense_ndarray((uint8_t)n_args, shape, in->dtype);
        // This is the axis along which input p varies, following the swap of the shape: in 'xy'
        // order x runs along axis 1 and y along axis 0.
        size_t axis = swap ? 1 - p : p;
        bool along_rows = shape_offset + axis == 0;
        uint8_t *target = (uint8_t *)out->array;
        // With one input shape[0] is 0 and not a row count, so the single row has to be named
        // here.
        size_t rows = n_args == 2 ? shape[0] : 1;
        for (size_t k = 0; k < rows && out->len != 0; k++) {
            for (size_t l = 0; l < shape[1]; l++) {
                // The index along the other axis is ignored, which repeats the input. In 'xy'
                // order x = [1, 2, 3] and y = [7, 8] give the rows 1 2 3, 1 2 3 and the rows 7 7
                // 7, 8 8 8.
                size_t source = along_rows ? k : l;
                // The source is read through its stride, so an input whose elements are not side
                // by side works too, while the dense target simply advances by one item.
                memcpy(target, (const uint8_t *)in->array + (ptrdiff_t)source * in->strides[1], in->itemsize);
                target += in->itemsize;
            }
        }
        tuple->items[p] = KR_OBJ_FROM_PTR(out);
    }
    return KR_OBJ_FROM_PTR(tuple);
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_meshgrid_obj, 0, create_meshgrid);

// --- concatenate ------------------------------------------------------------------------------------------

// Joins the arrays of a tuple along one axis; all share the first one's
// element letter and dimension count, and nothing is converted.
kr_obj_t create_concatenate(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_axis, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    if (!kr_obj_is_exact_type(args[0].u_obj, &kr_type_tuple)) {
        kr_raise_TypeError(KR_ERROR_TEXT("first argument must be a tuple of ndarrays"));
    }
    const kr_obj_tuple_t *tuple = (const kr_obj_tuple_t *)KR_OBJ_TO_PTR(args[0].u_obj);
    // All items are checked before any is read as an array, since the cast below does no checking
    // of its own.
    for (size_t i = 0; i < tuple->len; i++) {
        if (!ndarray_is_ndarray(tuple->items[i])) {
            kr_raise_ValueError(KR_ERROR_TEXT("only ndarrays can be concatenated"));
        }
    }
    // An empty tuple has no array to take the element type from.
    if (tuple->len == 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("need at least one array to concatenate"));
    }
    const ndarray_obj_t *first = (const ndarray_obj_t *)KR_OBJ_TO_PTR(tuple->items[0]);
    uint8_t dtype = first->dtype, ndim = first->ndim;
    kr_int_t axis = args[1].u_int;
    // A negative axis counts from the end: -1 on two-dimensional arrays is axis 1.
    if (axis < 0) {
        axis += ndim;
    }
    // This also refuses a first array of no axes, because no axis is below an ndim of 0.
    if (axis < 0 || axis >= ndim) {
        kr_raise_ValueError(KR_ERROR_TEXT("wrong axis specified"));
    }
    // Turns the axis into a slot of the right-aligned shape: axis 0 is slot 1 for one-dimensional
    // arrays and slot 0 for two-dimensional ones.
    size_t slot = (size_t)(ZIVO_MAX_DIMS - ndim + axis);
    // The sums start from the first array, so the loop below begins with the second.
    size_t shape[ZIVO_MAX_DIMS] = {first->shape[0], first->shape[1]};
    for (size_t i = 1; i < tuple->len; i++) {
        const ndarray_obj_t *nd = (const ndarray_obj_t *)KR_OBJ_TO_PTR(tuple->items[i]);
        if (nd->dtype != dtype || nd->ndim != ndim) {
            kr_raise_ValueError(KR_ERROR_TEXT("input arrays are not compatible"));
        }
        // Sizes add up along the joined axis and must agree elsewhere: shapes (2, 3) and (2, 4)
        // join along axis 1 to (2, 7), but along axis 0 they are refused.
        for (size_t s = 0; s < ZIVO_MAX_DIMS; s++) {
            if (s == slot) {
                shape[s] += nd->shape[s];
            } else if (shape[s] != nd->shape[s]) {
                kr_raise_ValueError(KR_ERROR_TEXT("input arrays are not compatible"));
            }
        }
    }
    ndarray_obj_t *result = ndarray_new_dense_ndarray(ndim, shape, dtype);
    uint8_t *block = (uint8_t *)result->array;
    for (size_t i = 0; i < tuple->len; i++) {
        const ndarray_obj_t *nd = (const ndarray_obj_t *)KR_OBJ_TO_PTR(tuple->items[i]);
        // A one-dimensional array counts as one row; its shape[0] does not hold a row count.
        size_t rows = ndim == 2 ? nd->shape[0] : 1;
        for (size_t r = 0; r < rows && nd->len != 0; r++) {
            for (size_t c = 0; c < nd->shape[1]; c++) {
                // Source offsets are signed, so the strides of a view may also be negative.
                const uint8_t *src = (const uint8_t *)nd->array + (ptrdiff_t)r * nd->strides[0] +
                                     (ptrdiff_t)c * nd->strides[1];
                // The target uses the strides of the result, whose rows can be longer than those
                // of the piece being copied.
                memcpy(block + r * (size_t)result->strides[0] + c * (size_t)result->strides[1], src, nd->itemsize);
            }
        }
        // Moves to where the next array begins in the result. Joining uint8 arrays of shapes (2,
        // 3) and (2, 4) along axis 1 gives strides of 7 and 1, so the second piece starts 3 bytes
        // in; along axis 0 the move is a number of whole rows.
        block += (size_t)result->strides[slot] * nd->shape[slot];
    }
    return KR_OBJ_FROM_PTR(result);
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_concatenate_obj, 1, create_concatenate);

// --- diag, eye -----------------------------------------------------------------------------------------

// Diagonal k of a two-dimensional array, or a square array with a
// one-dimensional one (an empty array of no axes counts as one) on diagonal k.
kr_obj_t create_diag(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_k, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    const ndarray_obj_t *in = ndarray_from_iterable(args[0].u_obj, NDARRAY_FLOAT);
    kr_int_t k = args[1].u_int;
    // The value is widened before it is negated, because the most negative 32-bit integer has no
    // positive counterpart in 32 bits.
    size_t kabs = k < 0 ? (size_t)(-(int64_t)k) : (size_t)k;
    if (in->ndim == 2) {
        size_t rows = in->shape[0], cols = in->shape[1], len;
        // The length is limited by both sides of the matrix. A 3 x 4 input has min(3, 4 - 1) = 3
        // elements on diagonal 1 and min(3 - 1, 4) = 2 on diagonal -1. The comparison comes first
        // because the unsigned subtraction would wrap for a diagonal outside the matrix, which
        // gives an empty array.
        if (k >= 0) {
            len = kabs >= cols ? 0 : std::min(rows, cols - kabs);
        } else {
            len = kabs >= rows ? 0 : std::min(rows - kabs, cols);
        }
        ndarray_obj_t *out = ndarray_new_linear_array(len, in->dtype);
        // A positive k starts that many columns into the first row, a negative one that many rows
        // down the first column.
        const uint8_t *src = (const uint8_t *)in->array +
                             (k >= 0 ? (ptrdiff_t)kabs * in->strides[1] : (ptrdiff_t)kabs * in->strides[0]);
        uint8_t *dst = (uint8_t *)out->array;
        for (size_t i = 0; i < len; i++) {
            memcpy(dst, src, in->itemsize);
            dst += in->itemsize;
            // One row down and one column right is the next element of the diagonal, whatever the
            // layout of the input.
            src += (ptrdiff_t)in->strides[0] + in->strides[1];
        }
        return KR_OBJ_FROM_PTR(out);
    }
    size_t n = in->len;
    // The square must hold n elements shifted by |k|: three elements on diagonal 1 need a 4 x 4
    // array.
    size_t side = n + kabs;
    if (side > UINT32_MAX) {
        kr_raise_ValueError(KR_ERROR_TEXT("array is too big"));
    }
    size_t shape[ZIVO_MAX_DIMS] = {side, side};
    ndarray_obj_t *out = ndarray_new_dense_ndarray(2, shape, in->dtype);
    // In elements, diagonal k >= 0 starts at index k of row 0, and a negative one at the head of
    // row |k|. For side 4 and k = -1 that is index 4.
    uint8_t *dst = (uint8_t *)out->array + (k >= 0 ? kabs : side * kabs) * in->itemsize;
    for (size_t i = 0; i < n; i++) {
        memcpy(dst, (const uint8_t *)in->array + (ptrdiff_t)i * in->strides[1], in->itemsize);
        // A row plus one item leads to the next diagonal slot. The slots in between are not
        // written and keep the zeros of the new array.
        dst += (side + 1) * in->itemsize;
    }
    return KR_OBJ_FROM_PTR(out);
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_diag_obj, 1, create_diag);

// An N x M array of zeros with ones on diagonal k.
kr_obj_t create_eye(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_M, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_k, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_dtype, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = NDARRAY_FLOAT}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    size_t n = (size_t)(uint32_t)args[0].u_int;
    // Without M the array is square.
    size_t m = args[1].u_obj == kr_const_none ? n : (size_t)(uint32_t)kr_obj_get_int(args[1].u_obj);
    kr_int_t k = args[2].u_int;
    size_t kabs = k < 0 ? (size_t)(-(int64_t)k) : (size_t)k;
    uint8_t dtype = create_dtype(args[3].u_int);
    size_t shape[ZIVO_MAX_DIMS] = {n, m};
    ndarray_obj_t *ndarray = ndarray_new_dense_ndarray(2, shape, dtype);
    // Boolean elements are written as uint8 bytes, as in create_zeros_ones_full.
    char code = dtype == NDARRAY_BOOL ? (char)NDARRAY_UINT8 : (char)dtype;
    kr_obj_t one = kr_obj_new_int(1);
    // Both bounds are needed, since the diagonal can run out of rows or of columns first. For a 3
    // x 4 array and k = 1 the flat indices are 1, 6 and 11. A k outside the array leaves it all
    // zero.
    if (k >= 0) {
        for (size_t r = 0; r < n && r + kabs < m; r++) {
            kr_binary_set_val_array(code, ndarray->array, r * m + r + kabs, one);
        }
    } else {
        // Below the main diagonal the column drives the loop: a 3 x 4 array with k = -1 gets ones
        // at the flat indices 4 and 9.
        for (size_t c = 0; c < m && c + kabs < n; c++) {
            kr_binary_set_val_array(code, ndarray->array, (c + kabs) * m + c, one);
        }
    }
    return KR_OBJ_FROM_PTR(ndarray);
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_eye_obj, 1, create_eye);

// --- take ------------------------------------------------------------------------------------------------

enum : uint8_t { CREATE_TAKE_RAISE = 0, CREATE_TAKE_WRAP = 1, CREATE_TAKE_CLIP = 2 };

static uint8_t create_take_mode(kr_obj_t mode) {
    // Anything but a string, including the default None, selects raise.
    if (!create_is_str(mode)) {
        return CREATE_TAKE_RAISE;
    }
    size_t len;
    const char *text = kr_obj_str_get_data(mode, &len);
    // The length is tested first so that memcmp stays within the text. Only the leading letters
    // count, so a longer word such as "wrapped" still selects wrap.
    if (len >= 5 && memcmp(text, "raise", 5) == 0) {
        return CREATE_TAKE_RAISE;
    }
    if (len >= 4 && memcmp(text, "wrap", 4) == 0) {
        return CREATE_TAKE_WRAP;
    }
    if (len >= 4 && memcmp(text, "clip", 4) == 0) {
        return CREATE_TAKE_CLIP;
    }
    kr_raise_ValueError(KR_ERROR_TEXT("mode should be raise, wrap or clip"));
}

// The elements of [a] at the listed positions: along an axis (whole rows or
// columns), or over all elements in row-major order. Every position is
// checked before the result (or `out`) is touched.
kr_obj_t create_take(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_axis, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_out, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_mode, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    if (!ndarray_is_ndarray(args[0].u_obj)) {
        kr_raise_TypeError(KR_ERROR_TEXT("input is not an array"));
    }
    const ndarray_obj_t *a = (const ndarray_obj_t *)KR_OBJ_TO_PTR(args[0].u_obj);
    int32_t axis_len;
    uint8_t ndim, axis_index = 0;
    bool has_axis = args[2].u_obj != kr_const_none;
    // Without an axis the array is treated as one flat list, and the result is one-dimensional.
    if (!has_axis) {
        axis_len = (int32_t)a->len;
        ndim = 1;
    } else {
        int32_t axis = (int8_t)kr_obj_get_int(args[2].u_obj);
        if (axis < 0) {
            axis += a->ndim;
        }
        if (axis < 0 || axis >= a->ndim) {
            kr_raise_ValueError(KR_ERROR_TEXT("index out of range"));
        }
        // From here on the axis is a slot of the right-aligned shape and strides: axis 0 of a
        // one-dimensional array is slot 1.
        axis_index = (uint8_t)(axis + ZIVO_MAX_DIMS - a->ndim);
        axis_len = (int32_t)a->shape[axis_index];
        ndim = a->ndim;
    }
    uint8_t mode = create_take_mode(args[4].u_obj);

    kr_obj_t indices = args[1].u_obj;
    size_t indices_len = (size_t)kr_obj_get_int(kr_obj_len(indices));
    // The positions are resolved into a list of their own, so the copy loops below work with plain
    // offsets in the range 0 to axis_len - 1.
    uint32_t *positions = m_new(uint32_t, indices_len);
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iterable = kr_getiter(indices, &iter_buf);
    kr_obj_t item;
    size_t count = 0;
    // An iterable that yields fewer items than its length gives that many
    // positions; items beyond its length are not read.
    while (count < indices_len && (item = kr_iternext(iterable)) != KR_OBJ_NULL) {
        int32_t i = kr_obj_get_int(item);
        // A negative index counts from the end once. On 5 elements -2 becomes 3, while -6 becomes
        // -1 and is refused.
        if (mode == CREATE_TAKE_RAISE) {
            if (i < 0) {
                i += axis_len;
            }
            if (i < 0 || i >= axis_len) {
                // The list has to be released first, because the raise does not return.
                m_free(positions);
                kr_raise_ValueError(KR_ERROR_TEXT("index out of range"));
            }
        } else if (axis_len == 0) {
            // Neither wrapping nor clipping finds an element on an empty axis.
            m_free(positions);
            kr_raise_ValueError(KR_ERROR_TEXT("cannot take from an empty axis"));
        } else if (mode == CREATE_TAKE_WRAP) {
            // The remainder in C++ takes the sign of the index, so a negative one needs a
            // correction: on 5 elements -7 leaves -2, which becomes 3.
            i %= axis_len;
            if (i < 0) {
                i += axis_len;
            }
        } else {
            // Clipping works at the upper end only: on 5 elements 9 becomes 4, while a negative
            // index is an error.
            if (i < 0) {
                m_free(positions);
                kr_raise_ValueError(KR_ERROR_TEXT("index must not be negative"));
            }
            if (i > axis_len - 1) {
                i = axis_len - 1;
            }
        }
        positions[count++] = (uint32_t)i;
    }
    // From here the length is the number of positions really stored, so the result has no slots
    // without a source.
    indices_len = count;

    size_t shape[ZIVO_MAX_DIMS] = {0, 0};
    if (!has_axis) {
        shape[1] = indices_len;
    } else {
        // The result keeps the shape of the input except along the chosen axis: two positions on
        // axis 1 of a (3, 4) array give (3, 2).
        shape[0] = a->shape[0];
        shape[1] = a->shape[1];
        shape[axis_index] = indices_len;
    }
    ndarray_obj_t *result;
    if (args[3].u_obj == kr_const_none) {
        result = ndarray_new_dense_ndarray(ndim, shape, a->dtype);
    } else {
        // The caller's array is checked against the element type and shape the result needs before
        // anything is written to it.
        result = zivo_tools_inspect_out(args[3].u_obj, a->dtype, ndim, shape, true);
    }
    uint8_t *dst = (uint8_t *)result->array;
    uint8_t itemsize = a->itemsize;
    // On a one-dimensional array the axis makes no difference, so both cases share this loop. It
    // advances dst by one item at a time without strides and so needs a result whose elements lie
    // side by side.
    if (!has_axis || a->ndim == 1) {
        for (size_t x = 0; x < indices_len; x++) {
            size_t p = positions[x];
            const uint8_t *src;
            // A flat position is split in row-major order: position 5 of a 3 x 4 array is row 1,
            // column 1.
            if (a->ndim == 2) {
                src = (const uint8_t *)a->array + (ptrdiff_t)(p / a->shape[1]) * a->strides[0] +
                      (ptrdiff_t)(p % a->shape[1]) * a->strides[1];
            } else {
                src = (const uint8_t *)a->array + (ptrdiff_t)p * a->strides[1];
            }
            // The out array may share storage with the input, and memmove, unlike memcpy, permits
            // source and target to overlap.
            memmove(dst, src, itemsize);
            dst += itemsize;
        }
    } else {
        // Every position selects a whole line, and the inner loop walks it along the other axis:
        // picking rows runs over the columns, and the reverse.
        uint8_t other = 1 - axis_index;
        for (size_t x = 0; x < indices_len; x++) {
            // Source and target have strides of their own, because the result can be longer or
            // shorter than the input along the chosen axis.
            const uint8_t *src = (const uint8_t *)a->array + (ptrdiff_t)positions[x] * a->strides[axis_index];
            uint8_t *line = (uint8_t *)result->array + (ptrdiff_t)x * result->strides[axis_index];
            for (size_t e = 0; e < a->shape[other]; e++) {
                memmove(line, src, itemsize);
                src += a->strides[other];
                line += result->strides[other];
            }
        }
    }
    m_free(positions);
    return KR_OBJ_FROM_PTR(result);
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_take_obj, 2, create_take);

// --- frombuffer -------------------------------------------------------------------------------------------

// The block that holds [buf] when the lender's storage may be shared: a
// bytearray or array (whose storage starts a block and, when it grows, moves
// to a new block while the old one stays for the collector) or a dense
// array. Null for any other lender (bytes and str are immutable and may lie
// in read-only storage; a memoryview's window need not start a block): the
// result then gets a copy of the bytes.
static void *create_shared_block(kr_obj_t buffer) {
    if (kr_obj_is_exact_type(buffer, &kr_type_bytearray) || kr_obj_is_exact_type(buffer, &kr_type_array)) {
        return ((kr_obj_array_t *)KR_OBJ_TO_PTR(buffer))->items;
    }
    if (ndarray_is_ndarray(buffer)) {
        // The array's own origin is passed on and not its data pointer, which can lie inside the
        // block.
        return ((ndarray_obj_t *)KR_OBJ_TO_PTR(buffer))->origin;
    }
    return nullptr;
}

// A one-dimensional array over the bytes a buffer lends.
kr_obj_t create_frombuffer(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_dtype, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_INT(NDARRAY_FLOAT)}},
        {KR_QSTR_count, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_INT(-1)}},
        {KR_QSTR_offset, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_INT(0)}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    uint8_t dtype = create_dtype(kr_obj_get_int(args[1].u_obj));
    // A negative offset turns into a large unsigned one, -1 into 4294967295, and is then caught by
    // the comparison with the buffer length.
    size_t offset = (size_t)(uint32_t)kr_obj_get_int(args[3].u_obj);
    kr_buffer_info_t bufinfo;
    // An object that lends no buffer gives None and no exception.
    if (!kr_get_buffer(args[0].u_obj, &bufinfo, KR_BUF_READ)) {
        return kr_const_none;
    }
    size_t itemsize = zivo_binary_get_size(dtype);
    // Must precede the division by itemsize, which is meaningful only for the six element types.
    if (!create_dtype_is_element(dtype)) {
        kr_raise_ValueError(KR_ERROR_TEXT("bad typecode"));
    }
    // Checked before the subtraction, which would wrap for an offset past the end.
    if (bufinfo.len < offset) {
        kr_raise_ValueError(KR_ERROR_TEXT("offset must be non-negative and no greater than buffer length"));
    }
    size_t rest = bufinfo.len - offset;
    size_t n = rest / itemsize;
    // The whole rest must divide evenly, even if count asks for less. Ten bytes read as uint16
    // from offset 2 give 4 elements; from offset 1 the 9 remaining bytes are refused.
    if (rest % itemsize != 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("buffer size must be a multiple of element size"));
    }
    kr_int_t count = kr_obj_get_int(args[2].u_obj);
    // Zero and negative counts, the default -1 among them, take all the elements that are left.
    if (count > 0) {
        if ((size_t)count > n) {
            kr_raise_ValueError(KR_ERROR_TEXT("buffer is smaller than requested size"));
        }
        n = (size_t)count;
    }
    size_t shape[ZIVO_MAX_DIMS] = {0, n};
    uint8_t *start = (uint8_t *)bufinfo.buf + offset;
    void *block = create_shared_block(args[0].u_obj);
    // An empty bytearray or array without storage also ends up here and gets an empty array of its
    // own.
    if (block == nullptr) {
        ndarray_obj_t *copy = ndarray_new_ndarray(1, shape, nullptr, dtype, nullptr);
        if (n != 0) {
            memcpy(copy->array, start, n * itemsize);  // an empty bytearray's storage is null
        }
        return KR_OBJ_FROM_PTR(copy);
    }
    // The elements are not copied: writes through the array show up in the lender's storage, and
    // the other way round.
    ndarray_obj_t *ndarray = ndarray_new_ndarray(1, shape, nullptr, dtype, start);
    // The data pointer may lie offset bytes into the block, so the start of the block is recorded
    // separately; that is the reference that keeps the lender's storage alive for the collector.
    ndarray->origin = block;
    return KR_OBJ_FROM_PTR(ndarray);
}
KR_DEFINE_CONST_FUN_OBJ_KW(create_frombuffer_obj, 1, create_frombuffer);
