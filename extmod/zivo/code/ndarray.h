// The array record of the zivo library and the core routines every array
// function builds on: construction, views and copies, element access, shape
// utilities, promotion and broadcasting, printing, and the array type itself.
// Element-wise operator loops live in ndarray_operators.h; axis tools in ndarray_tools.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/obj.h"

// --- element types ------------------------------------------------------------------------------
// An element type is named by the ASCII code of its letter. A Boolean array is
// stored as NDARRAY_UINT8 with the record's boolean flag set: NDARRAY_BOOL is
// only ever requested, never found in a record's dtype.
enum : uint8_t {
    NDARRAY_BOOL = '?',
    NDARRAY_UINT8 = 'B',
    NDARRAY_INT8 = 'b',
    NDARRAY_UINT16 = 'H',
    NDARRAY_INT16 = 'h',
    NDARRAY_FLOAT = 'f',
};

// Arrays have at most this many axes; shape and stride vectors have this many
// entries, right-aligned (entry 1 is the last axis).
constexpr uint8_t ZIVO_MAX_DIMS = 2;

// --- the record ---------------------------------------------------------------------------------
// Element (i, j) lies at array + i * strides[0] + j * strides[1] (bytes); a
// one-dimensional array uses entry 1 only and holds 0 in entry 0 of both
// vectors; ndim 0 is an empty array (len 0). origin is the start of the data
// block (kept so that the collector keeps it alive; views share it).
struct ndarray_obj_t {
    kr_obj_base_t base;
    uint8_t dtype;
    uint8_t itemsize;
    uint8_t boolean;
    uint8_t ndim;
    size_t len;
    size_t shape[ZIVO_MAX_DIMS];
    int32_t strides[ZIVO_MAX_DIMS];
    void *array;
    void *origin;
};

extern const kr_obj_type_t zivo_ndarray_type;

static inline bool ndarray_is_ndarray(kr_obj_t o) { return kr_obj_is_exact_type(o, &zivo_ndarray_type); }

// --- construction ---------------------------------------------------------------------------------
// A new array of [ndim] axes over right-aligned [shape]; [strides] null gives
// dense strides; [buffer] null allocates a zero-filled block of
// itemsize * max(len, 1) bytes, else the caller's buffer is used as it is.
// [dtype] may be NDARRAY_BOOL. ValueError "bad typecode", "array is too big",
// "ndarray length overflows"; MemoryError.
ndarray_obj_t *ndarray_new_ndarray(uint8_t ndim, const size_t *shape, const int32_t *strides, uint8_t dtype,
                                   uint8_t *buffer);
// A new zero-filled dense array: the constructor nearly every result uses.
ndarray_obj_t *ndarray_new_dense_ndarray(uint8_t ndim, const size_t *shape, uint8_t dtype);
// A dense one-dimensional array of [len] zeros; [len] 0 gives an empty array of ndim 0.
ndarray_obj_t *ndarray_new_linear_array(size_t len, uint8_t dtype);
// True when the elements lie back to back in row-major order: the last used
// axis steps by itemsize (a row of one element may step by anything) and the
// first axis of two by itemsize * shape[1]. An array of ndim 0 is not dense.
bool ndarray_is_dense(const ndarray_obj_t *ndarray);
// Stores the items of the iterator [iterable] into consecutive elements of the
// dense [ndarray] from element *idx on, packed as [dtype] (truth values for a
// Boolean array); *idx advances per item. Items beyond len are drained and dropped.
void ndarray_assign_elements(ndarray_obj_t *ndarray, kr_obj_t iterable, uint8_t dtype, size_t *idx);

// --- views and copies -----------------------------------------------------------------------------
// A view of [source]'s data: its dtype and Boolean flag, the given axes, the
// first element [offset] bytes from source's. The caller keeps it inside the block.
ndarray_obj_t *ndarray_new_view(const ndarray_obj_t *source, uint8_t ndim, const size_t *shape,
                                const int32_t *strides, int32_t offset);
// Copies source's elements in row-major order into the dense [target] of the
// same dtype and at least source->len elements. [shift] has no effect.
void ndarray_copy_array(const ndarray_obj_t *source, ndarray_obj_t *target, uint8_t shift);
// A new dense copy with source's shape, dtype and Boolean flag.
ndarray_obj_t *ndarray_copy_view(const ndarray_obj_t *source);
// A new dense copy converted to [dtype] (NDARRAY_BOOL allowed): floats into
// integers round half away from zero; values that do not fit raise OverflowError.
ndarray_obj_t *ndarray_copy_view_convert_type(const ndarray_obj_t *source, uint8_t dtype);

// --- arrays from Python objects ---------------------------------------------------------------
// [obj] itself when it is an array; else a nested iterable of at most two
// levels read into a new dense array of [dtype]. ValueError "too many dimensions".
ndarray_obj_t *ndarray_from_iterable(kr_obj_t obj, uint8_t dtype);

// --- element access (readers return and writers take single-precision floats) ------------------
typedef kr_float_t (*ndarray_float_reader_t)(const void *data);
typedef void (*ndarray_float_writer_t)(void *data, kr_float_t datum);
kr_float_t ndarray_get_float_uint8(const void *data);
kr_float_t ndarray_get_float_int8(const void *data);
kr_float_t ndarray_get_float_uint16(const void *data);
kr_float_t ndarray_get_float_int16(const void *data);
kr_float_t ndarray_get_float_float(const void *data);
// Integer writers truncate toward zero to 32 bits (NaN, infinities and values
// outside the 32-bit range give INT32_MIN) and keep the low 8 or 16 bits.
void ndarray_set_float_uint8(void *data, kr_float_t datum);
void ndarray_set_float_int8(void *data, kr_float_t datum);
void ndarray_set_float_uint16(void *data, kr_float_t datum);
void ndarray_set_float_int16(void *data, kr_float_t datum);
void ndarray_set_float_float(void *data, kr_float_t datum);
// Reader / writer of a type letter; any letter but B b H h gets the float one.
ndarray_float_reader_t ndarray_get_float_function(uint8_t dtype);
ndarray_float_writer_t ndarray_set_float_function(uint8_t dtype);
kr_float_t ndarray_get_float_value(const void *data, uint8_t dtype);
// Element [index] of a dense buffer of [dtype].
kr_float_t ndarray_get_float_index(const void *data, uint8_t dtype, size_t index);
// The letter two arrays combine in (used by `where`; operators have their own tables).
uint8_t ndarray_upcast_dtype(uint8_t ldtype, uint8_t rdtype);
// Item size of a letter: "?" 1, else the native packing's size; ValueError "bad typecode".
uint8_t zivo_binary_get_size(uint8_t dtype);
// True for ints (small or big, not bool nor subclasses) and floats.
bool zivo_tools_kr_obj_is_scalar(kr_obj_t obj);

// --- shape, stride and sequence utilities ---------------------------------------------------------
// New two-entry vectors from the collected heap.
int32_t *strides_from_shape(const size_t *shape, uint8_t dtype);
size_t *ndarray_shape_vector(size_t a, size_t b, size_t c, size_t d);
// Exactly an array, tuple, list or range.
bool ndarray_object_is_array_like(kr_obj_t o_in);
// Stores the iterable's items as floats at array[0], array[1], ...; no bound check.
void fill_array_iterable(kr_float_t *array, kr_obj_t iterable);
// The element at byte address [array] as a Python object (True/False, int or float).
kr_obj_t ndarray_get_item(const ndarray_obj_t *ndarray, const void *array);

// --- promotion and broadcasting ---------------------------------------------------------------------
// Any operand as an array: a number becomes a one-element array of the
// smallest fitting dtype (given partner [other_type] 'b' or 'h', non-negative
// ints become signed), a bool a one-element Boolean array, an array itself,
// anything else a float array read by ndarray_from_iterable.
ndarray_obj_t *ndarray_from_kr_obj(kr_obj_t obj, uint8_t other_type);
// Broadcast check of two arrays: fills the result [shape], bumps *ndim per used
// slot and gives each operand's walk strides (0 where its extent is 0 or 1).
bool ndarray_can_broadcast(const ndarray_obj_t *lhs, const ndarray_obj_t *rhs, uint8_t *ndim, size_t *shape,
                           int32_t *lstrides, int32_t *rstrides);
// The same for an in-place operator: only [rhs] may be stretched to lhs's shape.
bool ndarray_can_broadcast_inplace(const ndarray_obj_t *lhs, const ndarray_obj_t *rhs, int32_t *rstrides);

// --- slots and methods of the array type ------------------------------------------------------------
kr_obj_t ndarray_binary_op(kr_binary_op_t op, kr_obj_t lobj, kr_obj_t robj);
kr_obj_t ndarray_unary_op(kr_unary_op_t op, kr_obj_t self_in);
kr_obj_t ndarray_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value);
kr_obj_t ndarray_getiter(kr_obj_t o_in, kr_obj_iter_buf_t *iter_buf);
void ndarray_properties_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest);
int ndarray_get_buffer(kr_obj_t self_in, kr_buffer_info_t *bufinfo, kr_uint_t flags);
void ndarray_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind);
kr_obj_t ndarray_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args);

// The `dtype` value of an array (its stored letter) or of a one-letter str/bytes;
// TypeError "data type not understood".
kr_obj_t ndarray_dtype(kr_obj_t x);
// `T`: the array itself with one axis, else a view with the axes swapped.
kr_obj_t ndarray_T(kr_obj_t self_in);
// Reshape to [shape] (int or tuple): a view of a dense array, else a dense
// copy; [inplace] rewrites the record of a dense array (the `shape` setter).
kr_obj_t ndarray_reshape_core(kr_obj_t oin, kr_obj_t shape, bool inplace);
// A new `flat` object over the array.
kr_obj_t ndarray_flatiter_make_new(kr_obj_t self_in);

// Function objects of the method table and of zivo.numpy.
extern const kr_obj_fun_builtin_fixed_t ndarray_copy_obj;
extern const kr_obj_fun_builtin_var_t ndarray_byteswap_obj;
extern const kr_obj_fun_builtin_fixed_t ndarray_reshape_obj;
extern const kr_obj_fun_builtin_var_t ndarray_transpose_obj;
extern const kr_obj_fun_builtin_var_t ndarray_flatten_obj;
extern const kr_obj_fun_builtin_fixed_t ndarray_tobytes_obj;
extern const kr_obj_fun_builtin_fixed_t ndarray_tolist_obj;
extern const kr_obj_fun_builtin_var_t ndarray_array_constructor_obj;
extern const kr_obj_fun_builtin_fixed_t ndarray_dtype_obj;
extern const kr_obj_fun_builtin_var_t ndarray_set_printoptions_obj;
extern const kr_obj_fun_builtin_fixed_t ndarray_get_printoptions_obj;
extern const kr_obj_fun_builtin_fixed_t ndarray_info_obj;

// Element reads and writes: elements may lie at any byte address (views over
// lent buffers), so they move through memcpy, which compiles to a plain load
// or store.
template <typename T>
inline T zivo_load(const void *p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T>
inline void zivo_store(void *p, T v) {
    std::memcpy(p, &v, sizeof(T));
}
