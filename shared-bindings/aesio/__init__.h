// The C interface of aesio objects: keying, the mode and the in-place
// transforms. Callers validate key, IV and buffer lengths and the mode first.
#pragma once

#include "shared-module/aesio/__init__.h"

extern const kr_obj_type_t aesio_aes_type;

// Stores [mode], then keys [self] as common_hal_aesio_aes_rekey does.
void common_hal_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length,
                                    const uint8_t *iv, AES_MODE mode);
// Clears the whole context, then keys it with [key] and [iv] (16 bytes, or null
// for sixteen zero bytes). The key and IV bytes are copied; the mode stays.
void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length,
                                const uint8_t *iv);
void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, AES_MODE mode);
// Transforms [length] bytes of [buffer] in place with the current mode (ECB: 16
// bytes; CBC: a multiple of 16; CTR: any length).
void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buffer, size_t length);
void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buffer, size_t length);
