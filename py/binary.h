// Binary value packing: the one typecode table (sizes, native alignment, sign
// rule), one-value pack/unpack at a moving position for struct-style records,
// element access into native arrays, and integer byte order.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/unicode.h"

// Struct types: '<' little-endian and '>' big-endian (standard sizes, no
// alignment), '@' native (little-endian, natural alignment, the 8-byte codes
// aligned to 4). Typecodes: b B h H i I l L q Q e f d x, and the bytearray code
// 1 (under '@' only). Anything else raises ValueError "bad typecode".

// Size of one value; *palign (when not null) gets its alignment.
size_t kr_binary_get_size(char struct_type, char val_type, size_t *palign);
// Reads / writes one value at *ptr (aligned from p_base under '@') and moves
// *ptr past it. The caller makes sure the buffer holds the value. Writing
// checks the value's range first (OverflowError) and its kind (TypeError).
kr_obj_t kr_binary_get_val(char struct_type, char val_type, byte *p_base, byte **ptr);
void kr_binary_set_val(char struct_type, char val_type, kr_obj_t val_in, byte *p_base, byte **ptr);
// Element [index] of a native-layout array at p (typecode without the view's
// writable bit; no bounds check). A failed write leaves the element unchanged.
kr_obj_t kr_binary_get_val_array(char typecode, void *p, size_t index);
void kr_binary_set_val_array(char typecode, void *p, size_t index, kr_obj_t val_in);

// Integer byte order. The reader gives the size (1..8) bytes at src sign- or
// zero-extended; the writer puts the low val_sz (<= 4) bytes of val into
// dest_sz bytes, sign-filling beyond them. Neither checks anything.
long long kr_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src);
void kr_binary_set_int(size_t dest_sz, byte *dest, size_t val_sz, kr_uint_t val, bool big_endian);
