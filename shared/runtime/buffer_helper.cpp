// Byte ranges of buffers from optional start/end item indexes (bus methods).
#include "shared/runtime/buffer_helper.h"

#include "py/binary.h"

void normalize_buffer_bounds(int32_t *start, int32_t end, size_t *length) {
    if (end < 0) {
        end += (int32_t)*length;
    } else if ((size_t)(uint32_t)end > *length) {
        end = (int32_t)*length;
    }
    if (*start < 0) {
        *start += (int32_t)*length;
        if (*start < 0) {
            *start = 0;
        }
    }
    *length = end < *start ? 0 : (size_t)(end - *start);
}

void *buffer_slice(kr_obj_t obj, int32_t start, int32_t end, kr_uint_t flags, size_t *len) {
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(obj, &bufinfo, flags);
    // Items in native layout; an unknown typecode is refused by the size lookup.
    size_t stride = kr_binary_get_size('@', (char)bufinfo.typecode, nullptr);
    size_t length = bufinfo.len / stride;
    normalize_buffer_bounds(&start, end, &length);
    *len = length * stride;
    return (uint8_t *)bufinfo.buf + (size_t)start * stride;
}
