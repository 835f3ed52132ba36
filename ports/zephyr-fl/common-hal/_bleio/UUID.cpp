// The UUID record's operations and the host conversions.
#include "ports/zephyr-fl/common-hal/_bleio/UUID.h"

#include <cstring>

// Keeps a UUID in one layout for both sizes and converts it to and from the host's tagged records.
// The 16-bit value is stored in bytes 12 and 13 for either size, so packing and conversion read it
// from there, while size decides which form goes out. For 0x180F, byte 12 is 0x0F and byte 13 is
// 0x18.
void common_hal_bleio_uuid_construct(bleio_uuid_obj_t *self, kr_int_t uuid16, const uint8_t *uuid128) {
    self->uuid16 = (uint16_t)uuid16;
    if (uuid128 == nullptr) {
        self->size = 2;
        std::memset(self->uuid128, 0, 16);
    } else {
        self->size = 16;
        std::memcpy(self->uuid128, uuid128, 16);
    }
    self->uuid128[12] = (uint8_t)self->uuid16;
    self->uuid128[13] = (uint8_t)(self->uuid16 >> 8);
}

uint32_t common_hal_bleio_uuid_get_uuid16(const bleio_uuid_obj_t *self) { return self->uuid16; }

void common_hal_bleio_uuid_get_uuid128(const bleio_uuid_obj_t *self, uint8_t uuid128[16]) {
    std::memcpy(uuid128, self->uuid128, 16);
}

uint32_t common_hal_bleio_uuid_get_size(const bleio_uuid_obj_t *self) { return self->size == 2 ? 16 : 128; }

// The short form is the low byte, then the high byte, matching the order of the long form.
void common_hal_bleio_uuid_pack_into(const bleio_uuid_obj_t *self, uint8_t *buf) {
    if (self->size == 2) {
        buf[0] = self->uuid128[12];
        buf[1] = self->uuid128[13];
    } else {
        std::memcpy(buf, self->uuid128, 16);
    }
}

void bleio_uuid_to_zephyr(const bleio_uuid_obj_t *uuid, bt_uuid_128 *out) {
    if (uuid->size == 2) {
        // Lays the shorter record over the caller's larger one; the type field tells readers which
        // of the two it holds.
        bt_uuid_16 *u16 = reinterpret_cast<bt_uuid_16 *>(out);
        u16->uuid.type = BT_UUID_TYPE_16;
        u16->val = (uint16_t)(uuid->uuid128[12] | uuid->uuid128[13] << 8);
    } else {
        out->uuid.type = BT_UUID_TYPE_128;
        std::memcpy(out->val, uuid->uuid128, 16);
    }
}

bleio_uuid_obj_t *bleio_uuid_from_zephyr(const bt_uuid *zuuid) {
    bleio_uuid_obj_t *uuid = kr_obj_malloc(bleio_uuid_obj_t, &bleio_uuid_type);
    if (zuuid->type == BT_UUID_TYPE_16) {
        common_hal_bleio_uuid_construct(uuid, reinterpret_cast<const bt_uuid_16 *>(zuuid)->val, nullptr);
    } else {
        const uint8_t *v = reinterpret_cast<const bt_uuid_128 *>(zuuid)->val;
        // Takes the 16-bit value from the bytes themselves, so the constructor's rewrite of 12 and
        // 13 changes nothing.
        common_hal_bleio_uuid_construct(uuid, v[12] | v[13] << 8, v);
    }
    return uuid;
}
