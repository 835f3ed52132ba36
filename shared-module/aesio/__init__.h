// The AES object record: one embedded cipher context and the current mode.
// The context holds the only copy of the key schedule and IV; nothing else of
// the key or the data is kept anywhere.
#pragma once

#include "py/obj.h"
#include "shared-module/aesio/aes.h"

// The modes, stored in one byte; no other value is a mode.
enum AES_MODE : uint8_t {
    AES_MODE_ECB = 1,
    AES_MODE_CBC = 2,
    AES_MODE_CTR = 6,
};

struct aesio_aes_obj_t {
    kr_obj_base_t base;
    AES_ctx ctx;
    AES_MODE mode;
};
