// Characteristics, local (value in the port heap, the host's attribute
// callbacks, notification on a new value) and remote (read, written and
// subscribed to over the link). Every received value goes to the observer.
#pragma once

#include "ports/zephyr-fl/common-hal/_bleio/Service.h"
#include "ports/zephyr-fl/common-hal/_bleio/UUID.h"
#include "shared-bindings/_bleio/__init__.h"

struct bleio_descriptor_obj_t;

struct bleio_characteristic_obj_t {
    kr_obj_base_t base;
    bleio_service_obj_t *service;
    bleio_uuid_obj_t *uuid;
    kr_obj_t observer;
    uint8_t *current_value;
    uint16_t current_value_len;
    uint16_t current_value_alloc;
    uint16_t max_length;
    uint16_t def_handle;
    uint16_t handle;
    bleio_characteristic_properties_t props;
    bleio_attribute_security_mode_t read_perm;
    bleio_attribute_security_mode_t write_perm;
    kr_obj_list_t *descriptor_list;
    uint16_t user_desc_handle;
    uint16_t cccd_handle;
    uint16_t sccd_handle;
    bool fixed_length;
    bt_gatt_chrc zephyr_chrc;
    bt_uuid_128 zephyr_uuid;
    bt_gatt_ccc_managed_user_data zephyr_ccc;
    size_t value_attr_index;
    char *user_description;  // the table's own copy (port heap), or null
    bool deinited;           // deinit has run: no value buffer any more
};

extern const kr_obj_type_t bleio_characteristic_type;

void common_hal_bleio_characteristic_construct(bleio_characteristic_obj_t *self, bleio_service_obj_t *service,
                                               uint16_t handle, bleio_uuid_obj_t *uuid,
                                               bleio_characteristic_properties_t props,
                                               bleio_attribute_security_mode_t read_perm,
                                               bleio_attribute_security_mode_t write_perm, kr_int_t max_length,
                                               bool fixed_length, kr_buffer_info_t *initial_value,
                                               const char *user_description);
size_t common_hal_bleio_characteristic_get_value(bleio_characteristic_obj_t *self, uint8_t *buf, size_t len);
void common_hal_bleio_characteristic_set_value(bleio_characteristic_obj_t *self, kr_buffer_info_t *bufinfo);
void common_hal_bleio_characteristic_set_cccd(bleio_characteristic_obj_t *self, bool notify, bool indicate);
bleio_characteristic_properties_t common_hal_bleio_characteristic_get_properties(bleio_characteristic_obj_t *self);
bleio_uuid_obj_t *common_hal_bleio_characteristic_get_uuid(bleio_characteristic_obj_t *self);
size_t common_hal_bleio_characteristic_get_max_length(bleio_characteristic_obj_t *self);
kr_obj_tuple_t *common_hal_bleio_characteristic_get_descriptors(bleio_characteristic_obj_t *self);
void common_hal_bleio_characteristic_add_descriptor(bleio_characteristic_obj_t *self,
                                                    bleio_descriptor_obj_t *descriptor);
void common_hal_bleio_characteristic_deinit(bleio_characteristic_obj_t *self);
bool common_hal_bleio_characteristic_deinited(bleio_characteristic_obj_t *self);
void bleio_characteristic_set_observer(bleio_characteristic_obj_t *self, kr_obj_t observer);
void bleio_characteristic_clear_observer(bleio_characteristic_obj_t *self);
uint16_t bleio_security_to_zephyr_perm(uint8_t read_perm, uint8_t write_perm, uint8_t props);

// Host callbacks of a local characteristic's attributes.
int bleio_char_read_cb(bt_conn *conn, const bt_gatt_attr *attr, void *buf, uint16_t len, uint16_t offset);
int bleio_char_write_cb(bt_conn *conn, const bt_gatt_attr *attr, const void *buf, uint16_t len, uint16_t offset,
                        uint8_t flags);
int bleio_ccc_write_cb(bt_conn *conn, const bt_gatt_attr *attr, uint16_t value);
void bleio_ccc_changed_cb(const bt_gatt_attr *attr, uint16_t value);
// Hands received bytes to the observer (CharacteristicBuffer or PacketBuffer).
void bleio_characteristic_dispatch(bleio_characteristic_obj_t *self, bt_conn *conn, const uint8_t *data,
                                   uint16_t len);
// Detaches every subscription record from its characteristic (end of a run).
void bleio_characteristic_detach_subscriptions();
