// A link as programs see it: the Connection object of a slot, pairing,
// disconnection, the link's state and its packet length, and GATT discovery.
#pragma once

#include "ports/zephyr-fl/common-hal/_bleio/Adapter.h"
#include "py/obj.h"
#include "py/objtuple.h"

struct bleio_connection_obj_t {
    kr_obj_base_t base;
    bleio_connection_internal_t *connection;  // null once the link has gone
    uint8_t disconnect_reason;
};

extern const kr_obj_type_t bleio_connection_type;

void common_hal_bleio_connection_pair(bleio_connection_internal_t *self, bool bond);
void bleio_connection_register_auth_callbacks();
void common_hal_bleio_connection_disconnect(bleio_connection_internal_t *self);
bool common_hal_bleio_connection_get_connected(bleio_connection_obj_t *self);
bool common_hal_bleio_connection_get_paired(bleio_connection_obj_t *self);
bool common_hal_bleio_connection_get_authenticated(bleio_connection_obj_t *self);
kr_obj_t common_hal_bleio_connection_get_numeric_comparison(bleio_connection_obj_t *self);
void common_hal_bleio_connection_confirm_pairing(bleio_connection_obj_t *self, bool accept);
kr_float_t common_hal_bleio_connection_get_connection_interval(bleio_connection_internal_t *self);
void common_hal_bleio_connection_set_connection_interval(bleio_connection_internal_t *self, kr_float_t interval);
kr_int_t common_hal_bleio_connection_get_max_packet_length(bleio_connection_internal_t *self);
kr_obj_t bleio_connection_new_from_internal(bleio_connection_internal_t *connection);
kr_obj_tuple_t *common_hal_bleio_connection_discover_remote_services(bleio_connection_obj_t *self,
                                                                     kr_obj_t service_uuids_whitelist);
struct bleio_service_obj_t;
// The Connection object a remote service was found on; null when it has none.
bleio_connection_obj_t *bleio_service_connection(const bleio_service_obj_t *service);
// The host link of a remote service; BluetoothError "Not connected" when the
// Connection, its slot or the slot's link is missing.
bt_conn *bleio_service_require_conn(const bleio_service_obj_t *service);

// Ends the discovery in progress on [conn], whose link has dropped (host
// threads); a discovery on another link goes on.
void bleio_connection_discovery_abort(bt_conn *conn);
