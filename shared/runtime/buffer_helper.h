// Start/end arguments of bus methods turned into a byte range of a buffer,
// with Python slice rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// In: *[length] items in the buffer. Out: *[start] adjusted (negative counts
// from the end, clamped at 0; a start past the end is left as it is) and
// *[length] the number of items from start up to [end] (negative counts from
// the end; past the end means the end), 0 when end precedes start.
void normalize_buffer_bounds(int32_t *start, int32_t end, size_t *length);

// The first selected byte of [obj]'s buffer (taken with [flags], KR_BUF_READ
// or KR_BUF_WRITE; TypeError "object with buffer protocol required"), items
// [start, end) by the rules above; *[len] gets the selected length in bytes.
// ValueError "bad typecode" for a buffer whose item size is unknown.
void *buffer_slice(kr_obj_t obj, int32_t start, int32_t end, kr_uint_t flags, size_t *len);
