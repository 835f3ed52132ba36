// Printing of arrays in their repr form (long rows elided around "..."), the
// two print options that control elision, and ndinfo, the record printout.
#include "extmod/zivo/code/ndarray.h"
#include "py/argcheck.h"
#include "py/krprint.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/runtime.h"

// The print options: process-wide, set only by set_printoptions, kept across
// runs of the interpreter until the system restarts.
static kr_uint_t ndarray_print_threshold = 10;
static kr_uint_t ndarray_print_edgeitems = 3;

// --- printing --------------------------------------------------------------------------------------

static void ndarray_print_element(const kr_print_t *print, const ndarray_obj_t *nd, const uint8_t *array) {
    kr_obj_print_helper(print, ndarray_get_item(nd, array), PRINT_REPR);
}

static void print_elements(const kr_print_t *print, const ndarray_obj_t *nd, const uint8_t *array, int32_t stride,
                           size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (i > 0) {
            kr_print_str(print, ", ");
            // Stepped only between elements: a one-element axis may have a
            // stride far outside the array.
            array += stride;
        }
        ndarray_print_element(print, nd, array);
    }
}

// One row of [n] elements [stride] bytes apart. A row longer than the
// threshold and than twice edgeitems shows edgeitems at each end; the double
// is taken in 64 bits, so every negative setting (a huge unsigned number)
// turns elision off, and with edgeitems 0 only the ellipsis is shown: nothing
// outside the row is ever read.
static void ndarray_print_row(const kr_print_t *print, const ndarray_obj_t *nd, const uint8_t *array, int32_t stride,
                              size_t n) {
    if (n == 0) {
        return;
    }
    kr_print_str(print, "[");
    size_t edge = ndarray_print_edgeitems;
    if (n <= ndarray_print_threshold || n <= 2 * (uint64_t)edge) {
        print_elements(print, nd, array, stride, n);
    } else if (edge == 0) {
        kr_print_str(print, "...");
    } else {
        print_elements(print, nd, array, stride, edge);
        kr_print_str(print, ", ..., ");
        print_elements(print, nd, array + (int64_t)(n - edge) * stride, stride, edge);
    }
    kr_print_str(print, "]");
}

static const char *type_name(const ndarray_obj_t *nd) {
    if (nd->boolean) {
        return "bool";
    }
    switch (nd->dtype) {
        case NDARRAY_UINT8: return "uint8";
        case NDARRAY_INT8: return "int8";
        case NDARRAY_UINT16: return "uint16";
        case NDARRAY_INT16: return "int16";
        default: return "float32";
    }
}

void ndarray_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    const ndarray_obj_t *nd = KR_OBJ_TO_PTR(self_in);
    kr_print_str(print, "array(");
    if (nd->len == 0) {
        kr_print_str(print, "[]");
        if (nd->ndim >= 2) {
            kr_printf(print, ", shape=(%d,%d)", (int)nd->shape[0], (int)nd->shape[1]);
        }
    } else {
        // Rows are never elided; a one-dimensional array is one row.
        size_t rows = nd->shape[0];
        if (rows > 0) {
            kr_print_str(print, "[");
        }
        size_t k = 0;
        do {
            ndarray_print_row(print, nd, (const uint8_t *)nd->array + (int64_t)k * nd->strides[0], nd->strides[1],
                              nd->shape[1]);
            k++;
            if (k < rows) {
                kr_print_str(print, ",\n       ");
            }
        } while (k < rows);
        if (rows > 0) {
            kr_print_str(print, "]");
        }
    }
    kr_printf(print, ", dtype=%s)", type_name(nd));
}

// --- print options ----------------------------------------------------------------------------------

// set_printoptions(*, threshold=None, edgeitems=None)
static kr_obj_t ndarray_set_printoptions(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_threshold, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
        {KR_QSTR_edgeitems, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_NONE}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The threshold is stored before edgeitems is converted.
    if (args[0].u_obj != kr_const_none) {
        ndarray_print_threshold = (kr_uint_t)kr_obj_get_int(args[0].u_obj);
    }
    if (args[1].u_obj != kr_const_none) {
        ndarray_print_edgeitems = (kr_uint_t)kr_obj_get_int(args[1].u_obj);
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(ndarray_set_printoptions_obj, 0, ndarray_set_printoptions);

static kr_obj_t ndarray_get_printoptions(void) {
    kr_obj_t dict = kr_obj_new_dict(2);
    kr_obj_dict_store(dict, KR_OBJ_NEW_QSTR(KR_QSTR_threshold), kr_obj_new_int((kr_int_t)ndarray_print_threshold));
    kr_obj_dict_store(dict, KR_OBJ_NEW_QSTR(KR_QSTR_edgeitems), kr_obj_new_int((kr_int_t)ndarray_print_edgeitems));
    return dict;
}
KR_DEFINE_CONST_FUN_OBJ_0(ndarray_get_printoptions_obj, ndarray_get_printoptions);

// --- ndinfo --------------------------------------------------------------------------------------------

// The extents or strides of the used axes: "(5,)", "(2, 3)", or the last slot alone without axes.
template <typename T>
static void print_axes(const kr_print_t *print, const ndarray_obj_t *nd, const T *values) {
    if (nd->ndim == 1) {
        kr_printf(print, "(%d,)", (int)values[1]);
    } else if (nd->ndim == 2) {
        kr_printf(print, "(%d, %d)", (int)values[0], (int)values[1]);
    } else {
        kr_printf(print, "(%d)", (int)values[1]);
    }
}

static kr_obj_t ndarray_info(kr_obj_t obj_in) {
    if (!ndarray_is_ndarray(obj_in)) {
        kr_raise_TypeError(KR_ERROR_TEXT("function is defined for ndarrays only"));
    }
    const ndarray_obj_t *nd = KR_OBJ_TO_PTR(obj_in);
    const kr_print_t *print = &kr_sys_stdout_print;
    kr_print_str(print, "class: ndarray\nshape: ");
    print_axes(print, nd, nd->shape);
    kr_print_str(print, "\nstrides: ");
    print_axes(print, nd, nd->strides);
    kr_printf(print, "\nitemsize: %d\ndata pointer: 0x%x\ntype: ", (int)nd->itemsize,
              (unsigned)(uintptr_t)nd->array);
    // ndinfo names the float type "float", the printer "float32".
    kr_printf(print, "%s\n", nd->boolean || nd->dtype != NDARRAY_FLOAT ? type_name(nd) : "float");
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(ndarray_info_obj, ndarray_info);
