// array, bytearray and memoryview: one record of packed machine values, one
// family of slots with branches for views, and the constructors that other
// parts use to hand bytes to programs.
#pragma once

#include "py/obj.h"

// The element code of bytearray: unsigned bytes.
constexpr char KR_TYPECODE_BYTEARRAY = 1;
// Element sizes and conversions come from the binary packing (py/binary.h).
// Bit of a view's typecode that marks it writable.
constexpr uint8_t KR_MEMVIEW_WRITABLE = 0x80;
// Largest value of the 24-bit free / offset field.
constexpr size_t KR_ARRAY_FREE_MAX = 0xffffff;

// len and items stand where kr_obj_str_t keeps its length and data, so string
// accessors read a bytearray as well.
struct kr_obj_array_t {
    kr_obj_base_t base;
    uint32_t typecode : 8;  // element code; a view's bit 0x80 = writable
    uint32_t free : 24;     // arrays: spare element slots; views: offset in elements
    uint32_t len;           // elements
    void *items;
    // Views only: the object whose buffer the view shows, asked again at every
    // access, so a view never reaches storage that its object has resized
    // away; KR_OBJ_NULL for a view over fixed storage (items as given).
    kr_obj_t source;
};
static_assert(offsetof(kr_obj_array_t, len) == offsetof(kr_obj_str_t, len) &&
                  offsetof(kr_obj_array_t, items) == offsetof(kr_obj_str_t, data),
              "string accessors read a bytearray");

extern const kr_obj_type_t kr_type_array;
extern const kr_obj_type_t kr_type_bytearray;
extern const kr_obj_type_t kr_type_memoryview;

// An array (a bytearray for typecode 1) of n zero elements. ValueError "bad
// typecode"; MemoryError when n elements do not fit below 4 GiB.
kr_obj_array_t *array_new(char typecode, size_t n);
kr_obj_t kr_obj_new_bytearray(size_t n, const void *items);
kr_obj_t kr_obj_new_bytearray_of_zeros(size_t n);
// The bytearray uses [items] itself as its storage (nothing copied).
kr_obj_t kr_obj_new_bytearray_by_ref(size_t n, void *items);

// Appends one value / every item or buffer element of [arg]; return None.
kr_obj_t array_append(kr_obj_t self_in, kr_obj_t arg);
kr_obj_t array_extend(kr_obj_t self_in, kr_obj_t arg_in);
// Their function objects, shared by the method tables of array, bytearray and
// the table that str and bytes share with them.
extern const kr_obj_fun_builtin_fixed_t kr_obj_array_append_obj;
extern const kr_obj_fun_builtin_fixed_t kr_obj_array_extend_obj;

// A view over fixed storage filled into a caller's record (no allocation), and
// a new heap view over fixed storage; [typecode] may carry the writable bit.
void kr_obj_memoryview_init(kr_obj_array_t *self, size_t typecode, size_t offset, size_t len, void *items);
kr_obj_t kr_obj_new_memoryview(uint8_t typecode, size_t nitems, void *items);
