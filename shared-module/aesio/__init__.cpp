// aesio objects over the AES engine: keying a cleared context, storing the
// mode, and dispatching each transform to the mode's buffer operation.
#include "shared-bindings/aesio/__init__.h"

#include <cstring>

void common_hal_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length,
                                    const uint8_t *iv, AES_MODE mode) {
    self->mode = mode;
    common_hal_aesio_aes_rekey(self, key, key_length, iv);
}

void common_hal_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, uint32_t key_length,
                                const uint8_t *iv) {
    // Clearing first drops every byte of the old schedule and gives the zero IV.
    explicit_bzero(&self->ctx, sizeof(self->ctx));
    if (iv != nullptr) {
        AES_init_ctx_iv(&self->ctx, key, key_length, iv);
    } else {
        AES_init_ctx(&self->ctx, key, key_length);
    }
}

void common_hal_aesio_aes_set_mode(aesio_aes_obj_t *self, AES_MODE mode) { self->mode = mode; }

void common_hal_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buffer, size_t length) {
    switch (self->mode) {
        case AES_MODE_ECB: AES_ECB_encrypt(&self->ctx, buffer); break;
        case AES_MODE_CBC: AES_CBC_encrypt_buffer(&self->ctx, buffer, (uint32_t)length); break;
        case AES_MODE_CTR: AES_CTR_xcrypt_buffer(&self->ctx, buffer, (uint32_t)length); break;
    }
}

void common_hal_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buffer, size_t length) {
    switch (self->mode) {
        case AES_MODE_ECB: AES_ECB_decrypt(&self->ctx, buffer); break;
        case AES_MODE_CBC: AES_CBC_decrypt_buffer(&self->ctx, buffer, (uint32_t)length); break;
        case AES_MODE_CTR: AES_CTR_xcrypt_buffer(&self->ctx, buffer, (uint32_t)length); break;
    }
}
