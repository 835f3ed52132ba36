// Descriptors: a local one keeps its value in the record only; a remote one
// is read and written over the link by its handle.
#pragma once

#include "ports/zephyr-fl/common-hal/_bleio/Characteristic.h"

// One record serves both kinds of descriptor: the characteristic pointer leads to the service that
// tells which kind it is, and that in turn decides whether the handle or the value block is used.
struct bleio_descriptor_obj_t {
    kr_obj_base_t base;
    bleio_uuid_obj_t *uuid;
    uint16_t handle;
    bleio_attribute_security_mode_t read_perm;
    bleio_attribute_security_mode_t write_perm;
    // Capacity of the value block in bytes; value_length never exceeds it after construction or a
    // local set.
    uint16_t max_length;
    bool fixed_length;
    // Null when max_length is 0.
    uint8_t *value;
    uint16_t value_length;
    // May be null, in which case the descriptor counts as local.
    bleio_characteristic_obj_t *characteristic;
    bt_uuid_128 zephyr_uuid;
};

extern const kr_obj_type_t bleio_descriptor_type;

void common_hal_bleio_descriptor_construct(bleio_descriptor_obj_t *self, bleio_characteristic_obj_t *characteristic,
                                           bleio_uuid_obj_t *uuid, bleio_attribute_security_mode_t read_perm,
                                           bleio_attribute_security_mode_t write_perm, kr_int_t max_length,
                                           bool fixed_length, kr_buffer_info_t *initial_value_bufinfo);
bleio_uuid_obj_t *common_hal_bleio_descriptor_get_uuid(bleio_descriptor_obj_t *self);
bleio_characteristic_obj_t *common_hal_bleio_descriptor_get_characteristic(bleio_descriptor_obj_t *self);
size_t common_hal_bleio_descriptor_get_value(bleio_descriptor_obj_t *self, uint8_t *buf, size_t len);
void common_hal_bleio_descriptor_set_value(bleio_descriptor_obj_t *self, kr_buffer_info_t *bufinfo);
