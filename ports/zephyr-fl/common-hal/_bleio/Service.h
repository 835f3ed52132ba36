// Services: a local one owns an attribute table that it registers with the
// host as one dynamic service; a remote one stands for a service that
// discovery found on a peer. Registered services on the collected heap are
// kept on the retained list until the end of the run.
#pragma once

#include "ports/zephyr-fl/common-hal/_bleio/UUID.h"
#include "py/obj.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "rtos/bluetooth/bluetooth.h"

struct bleio_characteristic_obj_t;

struct bleio_service_obj_t {
    kr_obj_base_t base;
    bleio_uuid_obj_t *uuid;
    kr_obj_t connection;  // None, or the Connection a remote service was found on
    kr_obj_list_t *characteristic_list;
    uint16_t start_handle;
    uint16_t end_handle;
    bool is_remote;
    bool is_secondary;
    bt_gatt_service zephyr_service;
    bt_gatt_attr *attrs;
    size_t attr_count;
    size_t attr_capacity;
    bt_uuid_128 zephyr_uuid;
    bool registered;
    bleio_service_obj_t *next_retained;
};

extern const kr_obj_type_t bleio_service_type;

// Attributes a new table has room for.
constexpr size_t BLEIO_SERVICE_INITIAL_ATTRS = 16;

uint32_t _common_hal_bleio_service_construct(bleio_service_obj_t *self, bleio_uuid_obj_t *uuid, bool is_secondary,
                                             kr_obj_list_t *characteristic_list);
void common_hal_bleio_service_construct(bleio_service_obj_t *self, bleio_uuid_obj_t *uuid, bool is_secondary);
void common_hal_bleio_service_from_remote_service(bleio_service_obj_t *self, kr_obj_t connection,
                                                  bleio_uuid_obj_t *uuid, bool is_secondary);
void common_hal_bleio_service_add_characteristic(bleio_service_obj_t *self, bleio_characteristic_obj_t *characteristic,
                                                 kr_buffer_info_t *initial_value_bufinfo,
                                                 const char *user_description);
void common_hal_bleio_service_deinit(bleio_service_obj_t *self);
bleio_uuid_obj_t *common_hal_bleio_service_get_uuid(bleio_service_obj_t *self);
kr_obj_tuple_t *common_hal_bleio_service_get_characteristics(bleio_service_obj_t *self);
bool common_hal_bleio_service_get_is_remote(bleio_service_obj_t *self);
bool common_hal_bleio_service_get_is_secondary(bleio_service_obj_t *self);
void bleio_service_gc_collect();
void bleio_service_unregister_retained();
