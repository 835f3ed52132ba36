// One received advertising packet and the prefix matcher over its AD
// structures.
#pragma once

#include "py/obj.h"
#include "shared-module/_bleio/Address.h"

struct bleio_scanentry_obj_t {
    kr_obj_base_t base;
    bool connectable;
    bool scan_response;
    int8_t rssi;
    kr_obj_t address;
    kr_obj_t data;
    uint64_t time_received;
};

extern const kr_obj_type_t bleio_scanentry_type;

// Whether the AD structures in [data] start with the prefix entries (each a
// length byte and that many bytes): any one entry ([any]) or all of them. A
// cut-short structure or entry never matches; nothing past either length is
// read.
bool bleio_scanentry_data_matches(const uint8_t *data, size_t len, const uint8_t *prefixes, size_t prefixes_length,
                                  bool any);
bool common_hal_bleio_scanentry_matches(bleio_scanentry_obj_t *self, const uint8_t *prefixes, size_t prefixes_len,
                                        bool match_all);
kr_obj_t common_hal_bleio_scanentry_get_address(bleio_scanentry_obj_t *self);
kr_obj_t common_hal_bleio_scanentry_get_advertisement_bytes(bleio_scanentry_obj_t *self);
kr_int_t common_hal_bleio_scanentry_get_rssi(bleio_scanentry_obj_t *self);
bool common_hal_bleio_scanentry_get_connectable(bleio_scanentry_obj_t *self);
bool common_hal_bleio_scanentry_get_scan_response(bleio_scanentry_obj_t *self);
