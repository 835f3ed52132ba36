// msgpack.ExtType: the record the encoder reads and the decoder makes
// directly, and its class.
#pragma once

#include "py/obj.h"

struct mod_msgpack_extype_obj_t {
    kr_obj_base_t base;
    int32_t code;  // 0..127 from the constructor and setter; -128..127 from the decoder
    kr_obj_t data; // any object; the encoder takes its bytes through the buffer protocol
};

extern const kr_obj_type_t mod_msgpack_exttype_type;
