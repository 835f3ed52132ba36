// The array record's constructors, views and copies, arrays from Python
// objects, element readers and writers, and the shared shape utilities.
// Operators, indexing, attributes and printing live in the other ndarray_* units.
#include "extmod/zivo/code/ndarray.h"

#include <cmath>
#include <cstring>

#include "extmod/zivo/code/ndarray_walk.h"
#include "py/argcheck.h"
#include "py/binary.h"
#include "py/objint.h"
#include "py/objrange.h"
#include "py/runtime.h"

// Largest element count or byte size a record may describe: sizes are 32-bit on the board.
constexpr uint64_t ZIVO_SIZE_LIMIT = 0xffffffffu;

// --- construction ---------------------------------------------------------------------------------

static size_t multiply_size(size_t a, size_t b) {
    size_t p;
    // The builtin catches a product that wraps size_t, and the second test catches one that fits a
    // 64-bit size_t but not the 32-bit limit. For example, 65536 * 65536 is 4294967296, one above
    // the limit, and raises either way.
    if (__builtin_mul_overflow(a, b, &p) || p > ZIVO_SIZE_LIMIT) {
        kr_raise_ValueError(KR_ERROR_TEXT("array is too big"));
    }
    return p;
}

// The six element codes; any other code is refused when an array is made, so
// that every routine of the library meets only these.
static bool dtype_is_known(uint8_t dtype) {
    switch (dtype) {
        case NDARRAY_BOOL:
        case NDARRAY_UINT8:
        case NDARRAY_INT8:
        case NDARRAY_UINT16:
        case NDARRAY_INT16:
        case NDARRAY_FLOAT: return true;
        default: return false;
    }
}

// Shapes and strides are aligned to the right: a one-dimensional array uses slot 1 and a
// two-dimensional one slots 0 and 1. With no strides given, the row stride is derived from
// shape[1] whatever ndim is, so shape needs both slots filled in. A null buffer asks for a new
// block, and any other buffer is adopted without a copy.
ndarray_obj_t *ndarray_new_ndarray(uint8_t ndim, const size_t *shape, const int32_t *strides, uint8_t dtype,
                                   uint8_t *buffer) {
    ndarray_obj_t *nd = kr_obj_malloc(ndarray_obj_t, &zivo_ndarray_type);
    // A bool array is recorded as NDARRAY_UINT8 plus this flag, so nd->dtype never holds
    // NDARRAY_BOOL. Code that must tell the two apart has to test the flag.
    nd->boolean = dtype == NDARRAY_BOOL;
    nd->dtype = dtype == NDARRAY_BOOL ? (uint8_t)NDARRAY_UINT8 : dtype;
    nd->ndim = ndim;
    // The length is a running product, so it starts at 1. With no dimensions the loop below does
    // not run and the length stays 0.
    nd->len = ndim > 0 ? 1 : 0;
    nd->itemsize = zivo_binary_get_size(dtype);
    // The code has to be refused before the length test below, which divides by the item size.
    if (!dtype_is_known(dtype)) {
        kr_raise_ValueError(KR_ERROR_TEXT("bad typecode"));
    }
    int32_t dense[ZIVO_MAX_DIMS];
    if (strides == nullptr) {
        // Row-major layout: a float array of shape (2, 3) gets strides of 4 bytes along a row and
        // 12 between rows. The product is taken unsigned so that a huge shape wraps here instead
        // of overflowing a signed integer; the length checks below then judge the shape.
        dense[1] = nd->itemsize;
        dense[0] = (int32_t)((uint32_t)nd->itemsize * (uint32_t)shape[1]);
        strides = dense;
    }
    for (int i = ZIVO_MAX_DIMS - 1; i >= ZIVO_MAX_DIMS - ndim; i--) {
        nd->shape[i] = shape[i];
        nd->strides[i] = strides[i];
        nd->len = multiply_size(nd->len, shape[i]);
    }
    // Bounds the byte size as well as the count. With 4-byte floats the quotient is 1073741823, so
    // a length of 1073741822 is the largest accepted.
    if (nd->len >= ZIVO_SIZE_LIMIT / nd->itemsize) {
        kr_raise_ValueError(KR_ERROR_TEXT("ndarray length overflows"));
    }
    // An empty array still gets room for one element, so the requested size is never zero.
    if (buffer == nullptr) {
        // Elements hold no object words: the block is not scanned by the collector.
        buffer = (uint8_t *)m_malloc_without_collect(multiply_size(nd->itemsize, nd->len > 0 ? nd->len : 1));
    }
    // For a new record both pointers agree. A view moves array to its own first element but
    // carries origin over unchanged, which keeps the start of the shared block on record.
    nd->array = buffer;
    nd->origin = buffer;
    return nd;
}

ndarray_obj_t *ndarray_new_dense_ndarray(uint8_t ndim, const size_t *shape, uint8_t dtype) {
    return ndarray_new_ndarray(ndim, shape, nullptr, dtype, nullptr);
}

ndarray_obj_t *ndarray_new_linear_array(size_t len, uint8_t dtype) {
    // The length goes in the right-hand slot. A length of 0 gives an array with no dimensions,
    // unlike an empty list passed to ndarray_from_iterable, which gives one dimension of size 0.
    size_t shape[ZIVO_MAX_DIMS] = {0, len};
    return ndarray_new_dense_ndarray(len > 0 ? 1 : 0, shape, dtype);
}

// Tells whether the elements lie back to back in row order, which lets ndarray_copy_array move
// them as one block. A float array of shape (2, 3) with strides (12, 4) passes; its transpose,
// shape (3, 2) with strides (4, 12), fails because its rows would have to be 8 bytes apart. A
// record without dimensions reports false.
bool ndarray_is_dense(const ndarray_obj_t *nd) {
    switch (nd->ndim) {
        case 1: return nd->strides[1] == nd->itemsize;
        case 2:
            // With at most one column the inner stride is never stepped along, so its value does
            // not matter.
            return nd->strides[0] == (int32_t)((uint32_t)nd->itemsize * (uint32_t)nd->shape[1]) &&
                   (nd->shape[1] <= 1 || nd->strides[1] == nd->itemsize);
        default: return false;
    }
}

// Writes from the start of nd->array by flat index, without looking at strides, so nd has to be
// dense. The caller owns idx and it is not reset here, which lets successive calls append row
// after row. It also counts dropped items and may end up beyond nd->len.
void ndarray_assign_elements(ndarray_obj_t *nd, kr_obj_t iterable, uint8_t dtype, size_t *idx) {
    kr_obj_t item;
    uint8_t *data = (uint8_t *)nd->array;
    while ((item = kr_iternext(iterable)) != KR_OBJ_NULL) {
        // Items beyond the array's end are drained and dropped.
        if (*idx < nd->len) {
            if (nd->boolean) {
                if (kr_obj_is_true(item)) {
                    data[*idx] = 1;
                }
            } else {
                kr_binary_set_val_array((char)dtype, data, *idx, item);
            }
        }
        (*idx)++;
    }
}

// --- views and copies -----------------------------------------------------------------------------

ndarray_obj_t *ndarray_new_view(const ndarray_obj_t *source, uint8_t ndim, const size_t *shape,
                                const int32_t *strides, int32_t offset) {
    // No element is copied: the new record shares the source's memory, and writes through one show
    // in the other. The offset is in bytes from the source's first element, so reversing five
    // floats takes offset 16 and stride -4. Nothing here checks that shape and strides stay inside
    // the block; the caller must ensure it.
    ndarray_obj_t *nd = kr_obj_malloc(ndarray_obj_t, &zivo_ndarray_type);
    nd->boolean = source->boolean;
    nd->dtype = source->dtype;
    nd->itemsize = source->itemsize;
    nd->ndim = ndim;
    nd->len = ndim > 0 ? 1 : 0;
    for (int i = ZIVO_MAX_DIMS - 1; i >= ZIVO_MAX_DIMS - ndim; i--) {
        nd->shape[i] = shape[i];
        nd->strides[i] = strides[i];
        nd->len = (uint32_t)nd->len * (uint32_t)shape[i];
    }
    nd->array = (uint8_t *)source->array + offset;
    nd->origin = source->origin;
    return nd;
}

// T stands for the element's width, not its type: bytes are moved unconverted, so floats keep
// their exact bit pattern. The output is packed, in the order in which the walk visits the source.
template <typename T>
static void copy_elements(const ndarray_obj_t *source, T *out) {
    ndarray_walk(source, [&](const uint8_t *p) {
        std::memcpy(out, p, sizeof(T));
        out++;
    });
}

// The target must be dense, with the source's item size and room for source->len elements; none of
// this is checked. A dense source is moved in one block, any other is walked element by element.
void ndarray_copy_array(const ndarray_obj_t *source, ndarray_obj_t *target, uint8_t shift) {
    (void)shift;
    if (source->len == 0) {
        return;
    }
    if (ndarray_is_dense(source)) {
        std::memcpy(target->array, source->array, source->len * source->itemsize);
        return;
    }
    switch (source->itemsize) {
        case 1: copy_elements(source, (uint8_t *)target->array); break;
        case 2: copy_elements(source, (uint16_t *)target->array); break;
        default: copy_elements(source, (uint32_t *)target->array); break;
    }
}

// The result is always dense and owns its memory, even when the source is a strided view. The bool
// code is passed back in because source->dtype alone would make a plain uint8 array.
ndarray_obj_t *ndarray_copy_view(const ndarray_obj_t *source) {
    ndarray_obj_t *nd = ndarray_new_dense_ndarray(source->ndim, source->shape,
                                                  source->boolean ? (uint8_t)NDARRAY_BOOL : source->dtype);
    ndarray_copy_array(source, nd, 0);
    return nd;
}

// A float rounded half away from zero to a 32-bit integer; NaN, the
// infinities and values outside the 32-bit range give INT32_MIN.
static kr_int_t round_to_int32(kr_float_t f) {
    kr_float_t r = roundf(f);
    // Written as a negated range test because NaN fails both comparisons and so lands here too.
    // The upper bound is excluded since 2147483648 does not fit in 32 bits. Within range, 2.5
    // gives 3 and -2.5 gives -3.
    if (!(r >= -2147483648.0f && r < 2147483648.0f)) {
        return INT32_MIN;
    }
    return (kr_int_t)r;
}

ndarray_obj_t *ndarray_copy_view_convert_type(const ndarray_obj_t *source, uint8_t dtype) {
    if (dtype == source->dtype) {
        return ndarray_copy_view(source);
    }
    ndarray_obj_t *nd = ndarray_new_dense_ndarray(source->ndim, source->shape, dtype);
    uint8_t *out = (uint8_t *)nd->array;
    size_t index = 0;
    ndarray_walk(source, [&](const uint8_t *p) {
        kr_obj_t value;
        // Floats are rounded on their way to another type, so 2.7 becomes 3, whereas the
        // ndarray_set_float_* writers below truncate it to 2.
        if (source->dtype == NDARRAY_FLOAT) {
            value = kr_obj_new_int(round_to_int32(ndarray_get_float_float(p)));
        } else {
            value = kr_binary_get_val_array((char)source->dtype, (void *)p, 0);
        }
        // The test is on the argument, because nd->dtype already reads NDARRAY_UINT8 for a bool
        // array.
        if (dtype == NDARRAY_BOOL) {
            out[index] = kr_obj_is_true(value) ? 1 : 0;
        } else {
            kr_binary_set_val_array((char)dtype, out, index, value);
        }
        index++;
    });
    return nd;
}

kr_obj_t ndarray_copy(kr_obj_t self_in) { return KR_OBJ_FROM_PTR(ndarray_copy_view(KR_OBJ_TO_PTR(self_in))); }
KR_DEFINE_CONST_FUN_OBJ_1(ndarray_copy_obj, ndarray_copy);

// Swaps in place, writing back through the pointers the walk hands out, so strided views work too.
// Going through a local integer keeps a swapped float from ever being handled as a float value. As
// a 16-bit example, 0x1234 becomes 0x3412.
template <typename T>
static void byteswap_elements(const ndarray_obj_t *nd) {
    ndarray_walk(nd, [](const uint8_t *p) {
        T v;
        std::memcpy(&v, p, sizeof(T));
        if constexpr (sizeof(T) == 2) {
            v = __builtin_bswap16(v);
        } else {
            v = __builtin_bswap32(v);
        }
        std::memcpy((uint8_t *)p, &v, sizeof(T));
    });
}

// a.byteswap(*, inplace=False)
kr_obj_t ndarray_byteswap(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_inplace, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_FALSE}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    ndarray_obj_t *self = KR_OBJ_TO_PTR(args[0].u_obj);
    // The argument is compared by identity: the False object selects a fresh copy, and any other
    // value selects a view on self's own memory, so that the swap below changes self.
    ndarray_obj_t *result = args[1].u_obj == kr_const_false
                                ? ndarray_copy_view(self)
                                : ndarray_new_view(self, self->ndim, self->shape, self->strides, 0);
    // One-byte elements match neither branch and are returned as they are.
    if (result->dtype == NDARRAY_FLOAT) {
        byteswap_elements<uint32_t>(result);
    } else if (result->itemsize == 2) {
        byteswap_elements<uint16_t>(result);
    }
    return KR_OBJ_FROM_PTR(result);
}
KR_DEFINE_CONST_FUN_OBJ_KW(ndarray_byteswap_obj, 1, ndarray_byteswap);

// --- arrays from Python objects ---------------------------------------------------------------

ndarray_obj_t *ndarray_from_iterable(kr_obj_t obj, uint8_t dtype) {
    // An existing array is returned itself, not copied, and dtype is ignored. Callers that need a
    // separate array or a conversion use ndarray_copy_view_convert_type, as ndarray_make_new_core
    // does.
    if (ndarray_is_ndarray(obj)) {
        return KR_OBJ_TO_PTR(obj);
    }
    // Shape discovery: follow the first item down while it has a length.
    kr_obj_iter_buf_t iter_buf[ZIVO_MAX_DIMS];
    size_t sizes[ZIVO_MAX_DIMS] = {0, 0};
    uint8_t levels = 0;
    kr_obj_t current = obj;
    kr_obj_t len_in;
    // For [[1, 2, 3], [4, 5, 6]] the first pass records 2 and moves to [1, 2, 3], the second
    // records 3 and moves to 1, which has no length and ends the loop with levels at 2. Later rows
    // are not looked at.
    while ((len_in = kr_obj_len_maybe(current)) != KR_OBJ_NULL) {
        if (levels == ZIVO_MAX_DIMS) {
            kr_raise_ValueError(KR_ERROR_TEXT("too many dimensions"));
        }
        sizes[levels] = (size_t)kr_obj_get_int(len_in);
        // An empty level has no first item to follow, so discovery stops but the level still
        // counts: [] gives shape (0), and [[], []] gives shape (2, 0).
        if (sizes[levels] == 0) {
            levels++;
            break;
        }
        // This iterator is used for one item and then abandoned; filling starts again with new
        // iterators.
        kr_obj_t first = kr_iternext(kr_getiter(current, &iter_buf[levels]));
        if (first == KR_OBJ_NULL) {
            // A length that its iterator does not honour: the level counts as empty.
            sizes[levels++] = 0;
            break;
        }
        current = first;
        levels++;
    }
    size_t shape[ZIVO_MAX_DIMS] = {0, 0};
    // Moves the sizes, found from the outside in, to the right-aligned slots that the constructor
    // reads.
    if (levels == 1) {
        shape[1] = sizes[0];
    } else if (levels == 2) {
        shape[0] = sizes[0];
        shape[1] = sizes[1];
    }
    ndarray_obj_t *nd = ndarray_new_dense_ndarray(levels, shape, dtype);
    size_t index = 0;
    if (levels == 2) {
        // The row iterator stays live in buffer 0 while the items of a row are drawn through
        // buffer 1, so the two must not share one. The index runs on across rows: in [[1, 2], [3,
        // 4]] the second row starts at 2.
        kr_obj_t rows = kr_getiter(obj, &iter_buf[0]);
        kr_obj_t row;
        while ((row = kr_iternext(rows)) != KR_OBJ_NULL) {
            ndarray_assign_elements(nd, kr_getiter(row, &iter_buf[1]), nd->dtype, &index);
        }
    } else {
        ndarray_assign_elements(nd, kr_getiter(obj, &iter_buf[1]), nd->dtype, &index);
    }
    return nd;
}

// The element code of the argument table shared by array() and ndarray().
static uint8_t ndarray_init_helper(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args, kr_obj_t *input) {
    // The element code can be given by keyword only and defaults to float. The first argument is
    // handed back through input unexamined.
    static const kr_arg_t allowed_args[] = {
        {KR_QSTRnull, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_dtype, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_INT(NDARRAY_FLOAT)}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    *input = args[0].u_obj;
    return (uint8_t)kr_obj_get_int(args[1].u_obj);
}

static kr_obj_t ndarray_make_new_core(size_t n_args, const kr_obj_t *args, kr_map_t *kw_args) {
    kr_obj_t input;
    uint8_t dtype = ndarray_init_helper(n_args, args, kw_args, &input);
    // An array given as input always yields a new one, even when the element code is unchanged.
    if (ndarray_is_ndarray(input)) {
        return KR_OBJ_FROM_PTR(ndarray_copy_view_convert_type(KR_OBJ_TO_PTR(input), dtype));
    }
    return KR_OBJ_FROM_PTR(ndarray_from_iterable(input, dtype));
}

kr_obj_t ndarray_array_constructor(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    return ndarray_make_new_core(n_args, pos_args, kw_args);
}
KR_DEFINE_CONST_FUN_OBJ_KW(ndarray_array_constructor_obj, 1, ndarray_array_constructor);

kr_obj_t ndarray_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type;
    kr_arg_check_num(n_args, n_kw, 1, 2, true);
    kr_map_t kw_args;
    // Keyword names and values follow the positional arguments in args, so the map is laid over
    // them in place.
    kr_map_init_fixed_table(&kw_args, n_kw, args + n_args);
    return ndarray_make_new_core(n_args, args, &kw_args);
}

// --- element access ---------------------------------------------------------------------------

kr_float_t ndarray_get_float_uint8(const void *data) { return zivo_load<uint8_t>(data); }
// 8-bit and 16-bit integers have an exact float value, so reading them as floats loses nothing.
kr_float_t ndarray_get_float_int8(const void *data) { return zivo_load<int8_t>(data); }
kr_float_t ndarray_get_float_uint16(const void *data) { return zivo_load<uint16_t>(data); }
kr_float_t ndarray_get_float_int16(const void *data) { return zivo_load<int16_t>(data); }
kr_float_t ndarray_get_float_float(const void *data) { return zivo_load<kr_float_t>(data); }

// Truncation toward zero to 32 bits, written out: C++ leaves NaN and
// out-of-range conversions undefined, the board gives INT32_MIN.
static kr_int_t truncate_to_int32(kr_float_t f) {
    // The lower bound is the next float below -2147483648, so the strict comparison still admits
    // -2147483648 itself. NaN fails the test and takes the INT32_MIN branch.
    if (!(f > -2147483904.0f && f < 2147483648.0f)) {
        return INT32_MIN;
    }
    return (kr_int_t)f;
}

// The low bits of the truncated integer are kept, so values wrap instead of clamping: 300.0 stores
// 44 and -1.0 stores 255. NaN and out-of-range values store 0, the low byte of INT32_MIN.
void ndarray_set_float_uint8(void *data, kr_float_t datum) { zivo_store<uint8_t>(data, (uint8_t)truncate_to_int32(datum)); }
// The byte is stored unsigned and takes its sign when read back: 200.0 is stored as 0xC8 and reads
// as -56.
void ndarray_set_float_int8(void *data, kr_float_t datum) { zivo_store<uint8_t>(data, (uint8_t)truncate_to_int32(datum)); }
void ndarray_set_float_uint16(void *data, kr_float_t datum) {
    // Wraps in the same way at 16 bits: 70000.0 stores 4464.
    zivo_store<uint16_t>(data, (uint16_t)truncate_to_int32(datum));
}
void ndarray_set_float_int16(void *data, kr_float_t datum) {
    zivo_store<uint16_t>(data, (uint16_t)truncate_to_int32(datum));
}
void ndarray_set_float_float(void *data, kr_float_t datum) { zivo_store<kr_float_t>(data, datum); }

// Codes not listed fall to the float reader, NDARRAY_BOOL included, so pass nd->dtype, which holds
// NDARRAY_UINT8 for bool arrays.
ndarray_float_reader_t ndarray_get_float_function(uint8_t dtype) {
    switch (dtype) {
        case NDARRAY_UINT8: return ndarray_get_float_uint8;
        case NDARRAY_INT8: return ndarray_get_float_int8;
        case NDARRAY_UINT16: return ndarray_get_float_uint16;
        case NDARRAY_INT16: return ndarray_get_float_int16;
        default: return ndarray_get_float_float;
    }
}

ndarray_float_writer_t ndarray_set_float_function(uint8_t dtype) {
    switch (dtype) {
        case NDARRAY_UINT8: return ndarray_set_float_uint8;
        case NDARRAY_INT8: return ndarray_set_float_int8;
        case NDARRAY_UINT16: return ndarray_set_float_uint16;
        case NDARRAY_INT16: return ndarray_set_float_int16;
        default: return ndarray_set_float_float;
    }
}

// Looks the reader up on every call; a loop over many elements can fetch it once through
// ndarray_get_float_function.
kr_float_t ndarray_get_float_value(const void *data, uint8_t dtype) { return ndarray_get_float_function(dtype)(data); }

// The index counts elements, not bytes, and assumes packed data: index 3 of a uint16 array reads
// at byte 6. Strides play no part, so a strided view cannot be read this way.
kr_float_t ndarray_get_float_index(const void *data, uint8_t dtype, size_t index) {
    size_t size = dtype == NDARRAY_UINT8 || dtype == NDARRAY_INT8 ? 1 : dtype == NDARRAY_UINT16 || dtype == NDARRAY_INT16 ? 2 : 4;
    return ndarray_get_float_value((const uint8_t *)data + index * size, dtype);
}

// The operand order does not matter. uint8 with int8 gives int16, which holds both ranges, and
// int8 with uint16 gives uint16. uint16 with int16 matches no pair and falls through to float, as
// does any mix with float.
uint8_t ndarray_upcast_dtype(uint8_t ldtype, uint8_t rdtype) {
    if (ldtype == rdtype) {
        return ldtype;
    }
    auto pair = [&](uint8_t a, uint8_t b) {
        return (ldtype == a && rdtype == b) || (ldtype == b && rdtype == a);
    };
    if (pair(NDARRAY_UINT8, NDARRAY_INT8) || pair(NDARRAY_UINT8, NDARRAY_INT16) || pair(NDARRAY_INT8, NDARRAY_INT16)) {
        return NDARRAY_INT16;
    }
    if (pair(NDARRAY_UINT8, NDARRAY_UINT16) || pair(NDARRAY_INT8, NDARRAY_UINT16)) {
        return NDARRAY_UINT16;
    }
    return NDARRAY_FLOAT;
}

uint8_t zivo_binary_get_size(uint8_t dtype) {
    if (dtype == NDARRAY_BOOL) {
        return 1;
    }
    return (uint8_t)kr_binary_get_size('@', (char)dtype, nullptr);
}

// Large integers are matched by exact type, and bools are not counted as scalars.
bool zivo_tools_kr_obj_is_scalar(kr_obj_t obj) {
    return kr_obj_is_small_int(obj) || kr_obj_is_float(obj) || kr_obj_is_exact_type(obj, &kr_type_int);
}

// --- shape, stride and sequence utilities ---------------------------------------------------------

int32_t *strides_from_shape(const size_t *shape, uint8_t dtype) {
    // Gives the same dense layout as ndarray_new_ndarray, in a new block handed to the caller.
    // shape[1] is read even for one dimension, so both slots must be filled in.
    int32_t *strides = m_new0(int32_t, ZIVO_MAX_DIMS);
    strides[1] = zivo_binary_get_size(dtype);
    strides[0] = (int32_t)((uint32_t)strides[1] * (uint32_t)shape[1]);
    return strides;
}

size_t *ndarray_shape_vector(size_t a, size_t b, size_t c, size_t d) {
    (void)a;
    (void)b;
    // Of the four sizes the last two are kept, in the right-aligned order the constructors expect.
    size_t *shape = m_new0(size_t, ZIVO_MAX_DIMS);
    shape[0] = c;
    shape[1] = d;
    return shape;
}

bool ndarray_object_is_array_like(kr_obj_t o_in) {
    // Immediate values such as small integers have no object header and are turned away first. The
    // types below are compared exactly, so subclasses, generators and other iterables do not
    // count.
    if (!kr_obj_is_obj(o_in)) {
        return false;
    }
    const kr_obj_type_t *type = kr_obj_get_type(o_in);
    return type == &zivo_ndarray_type || type == &kr_type_tuple || type == &kr_type_list || type == &kr_type_range;
}

// Writes as many floats as the iterable yields, with no bound and no count returned, so the caller
// must have sized the array to match.
void fill_array_iterable(kr_float_t *array, kr_obj_t iterable) {
    kr_obj_iter_buf_t iter_buf;
    kr_obj_t iter = kr_getiter(iterable, &iter_buf);
    kr_obj_t item;
    while ((item = kr_iternext(iter)) != KR_OBJ_NULL) {
        *array++ = kr_obj_get_float(item);
    }
}

kr_obj_t ndarray_get_item(const ndarray_obj_t *nd, const void *array) {
    // The flag has to be tested before the switch: a bool array carries NDARRAY_UINT8 and would
    // otherwise yield integers.
    if (nd->boolean) {
        return kr_obj_new_bool(*(const uint8_t *)array != 0);
    }
    // 8-bit and 16-bit values fit in a small integer and need no heap object, while the float case
    // creates one.
    switch (nd->dtype) {
        case NDARRAY_UINT8: return KR_OBJ_NEW_SMALL_INT(zivo_load<uint8_t>(array));
        case NDARRAY_INT8: return KR_OBJ_NEW_SMALL_INT(zivo_load<int8_t>(array));
        case NDARRAY_UINT16: return KR_OBJ_NEW_SMALL_INT(zivo_load<uint16_t>(array));
        case NDARRAY_INT16: return KR_OBJ_NEW_SMALL_INT(zivo_load<int16_t>(array));
        default: return kr_obj_new_float(zivo_load<kr_float_t>(array));
    }
}
