// Bluetooth LE device addresses: six bytes, least significant first, and an
// address type.
#pragma once

#include "py/obj.h"

constexpr size_t NUM_BLEIO_ADDRESS_BYTES = 6;
enum : uint8_t {
    BLEIO_ADDRESS_TYPE_PUBLIC = 0,
    BLEIO_ADDRESS_TYPE_RANDOM_STATIC = 1,
    BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_RESOLVABLE = 2,
    BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE = 3,
};

struct bleio_address_obj_t {
    kr_obj_base_t base;
    uint8_t type;
    uint8_t bytes[NUM_BLEIO_ADDRESS_BYTES];
};

extern const kr_obj_type_t bleio_address_type;

// Copies the 6 bytes as given and stores the type (not checked).
void common_hal_bleio_address_construct(bleio_address_obj_t *self, const uint8_t *bytes, uint8_t address_type);
// A new bytes object of the 6 stored bytes.
kr_obj_t common_hal_bleio_address_get_address_bytes(bleio_address_obj_t *self);
void common_hal_bleio_address_get_bytes(const bleio_address_obj_t *self, uint8_t out[NUM_BLEIO_ADDRESS_BYTES]);
uint8_t common_hal_bleio_address_get_type(const bleio_address_obj_t *self);
