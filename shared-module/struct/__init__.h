// struct: format grammar, record sizes and the walk that packs or unpacks a
// record. Each value is converted by the binary value packer (py/binary).
#pragma once

#include "py/obj.h"
#include "py/unicode.h"

// Size of the record [fmt_in] describes; ValueError "bad typecode" for an unknown
// typecode or a trailing count, OverflowError for a count or size past the word.
kr_uint_t shared_modules_struct_calcsize(kr_obj_t fmt_in);
// Packs [n_args] values into [p, end_p): RuntimeError "Buffer too small" when the
// record does not fit (nothing written); ValueError when the value count differs
// from the format's item count (after the walk).
void shared_modules_struct_pack_into(kr_obj_t fmt_in, byte *p, byte *end_p, size_t n_args, const kr_obj_t *args);
// The packed record as a bytes object: the errors of calcsize and pack_into.
kr_obj_t shared_modules_struct_pack(kr_obj_t fmt_in, size_t n_args, const kr_obj_t *args);
// The record's values as a tuple. [exact_size]: the record must fill [p, end_p)
// ("buffer size must match format"), else only fit ("buffer too small").
kr_obj_t shared_modules_struct_unpack_from(kr_obj_t fmt_in, byte *p, byte *end_p, bool exact_size);
