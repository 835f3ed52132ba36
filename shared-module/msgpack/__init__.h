// msgpack: the stream record with its byte-level reads and writes, the
// encoder and the decoder, reached through the two entry points below.
#pragma once

#include "py/obj.h"

// One per pack or unpack call: the stream and its two operations.
struct msgpack_stream_t {
    kr_obj_t stream_obj;
    kr_uint_t (*read)(kr_obj_t obj, void *buf, kr_uint_t size, int *errcode);
    kr_uint_t (*write)(kr_obj_t obj, const void *buf, kr_uint_t size, int *errcode);
    int errcode;
};

// Writes [obj] to [stream_obj] (OSError when it cannot write); [default_handler]
// None or a function applied once to values the format cannot hold.
void common_hal_msgpack_pack(kr_obj_t obj, kr_obj_t stream_obj, kr_obj_t default_handler);
// Reads one value from [stream_obj]; [ext_hook] None or a function of
// (code, data) for extension values; arrays become lists when [use_list].
kr_obj_t common_hal_msgpack_unpack(kr_obj_t stream_obj, kr_obj_t ext_hook, bool use_list);
