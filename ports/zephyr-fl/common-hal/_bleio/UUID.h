// The UUID record (16-bit or 128-bit, all 16 bytes least significant first,
// the 16-bit value in bytes 12 and 13) and its conversions to and from the
// host's UUID records.
#pragma once

#include "py/obj.h"
#include "rtos/bluetooth/bluetooth.h"

struct bleio_uuid_obj_t {
    kr_obj_base_t base;
    uint8_t uuid128[16];
    uint8_t size;  // bytes: 2 for a 16-bit UUID, 16 for a 128-bit one
    uint16_t uuid16;
};

extern const kr_obj_type_t bleio_uuid_type;

// A 16-bit UUID of [uuid16] with no [uuid128]; else the 16 given bytes with
// bytes 12 and 13 set from [uuid16].
void common_hal_bleio_uuid_construct(bleio_uuid_obj_t *self, kr_int_t uuid16, const uint8_t *uuid128);
uint32_t common_hal_bleio_uuid_get_uuid16(const bleio_uuid_obj_t *self);
void common_hal_bleio_uuid_get_uuid128(const bleio_uuid_obj_t *self, uint8_t uuid128[16]);
// 16 or 128.
uint32_t common_hal_bleio_uuid_get_size(const bleio_uuid_obj_t *self);
// Writes 2 or 16 bytes; the caller has checked the room.
void common_hal_bleio_uuid_pack_into(const bleio_uuid_obj_t *self, uint8_t *buf);

// Fills a host UUID record (16-bit form for a 16-bit UUID).
void bleio_uuid_to_zephyr(const bleio_uuid_obj_t *uuid, bt_uuid_128 *out);
// A new UUID object from a host UUID record.
bleio_uuid_obj_t *bleio_uuid_from_zephyr(const bt_uuid *zuuid);
// Prints "UUID(0x%04x)" or "UUID('...')"; the kind is ignored.
void bleio_uuid_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind);
// Prints "[name](" [uuid] ")", or [no_uuid] when [uuid] is null: the printed
// form of services, characteristics and descriptors.
void bleio_uuid_print_owner(const kr_print_t *print, const char *name, const bleio_uuid_obj_t *uuid,
                            const char *no_uuid, kr_print_kind_t kind);
