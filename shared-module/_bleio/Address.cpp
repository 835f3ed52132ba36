// The Address record's operations.
#include "shared-module/_bleio/Address.h"

#include <cstring>

#include "py/objstr.h"

// Copies the six address bytes in and out of the record, so later changes to a caller's buffer do
// not reach the stored address.
void common_hal_bleio_address_construct(bleio_address_obj_t *self, const uint8_t *bytes, uint8_t address_type) {
    std::memcpy(self->bytes, bytes, NUM_BLEIO_ADDRESS_BYTES);
    self->type = address_type;
}

kr_obj_t common_hal_bleio_address_get_address_bytes(bleio_address_obj_t *self) {
    return kr_obj_new_bytes(self->bytes, NUM_BLEIO_ADDRESS_BYTES);
}

// The array size in the parameter is not enforced by C++, so the caller must provide room for six
// bytes.
void common_hal_bleio_address_get_bytes(const bleio_address_obj_t *self, uint8_t out[NUM_BLEIO_ADDRESS_BYTES]) {
    std::memcpy(out, self->bytes, NUM_BLEIO_ADDRESS_BYTES);
}

uint8_t common_hal_bleio_address_get_type(const bleio_address_obj_t *self) { return self->type; }
