// The adapter on the host: the one adapter object, switching it on and off,
// its address and name, the five connection slots, advertising, scanning,
// connecting and bonds, and the hand-off of host events to the main thread.
#pragma once

#include "py/obj.h"
#include "py/objtuple.h"
#include "rtos/bluetooth/bluetooth.h"
#include "shared-module/_bleio/Address.h"
#include "shared-module/_bleio/ScanResults.h"

// The slot table takes its size from the host's own link limit, so changing CONFIG_BT_MAX_CONN
// resizes both together.
constexpr int BLEIO_TOTAL_CONNECTION_COUNT = CONFIG_BT_MAX_CONN;
// This is the payload limit of a legacy advertisement. Each element in it costs two bytes of
// length and type before its data, so a 3-byte flags element leaves 28 bytes for the rest.
constexpr size_t BLEIO_ADV_MAX_LEN = 31;

// PAIR_NOT_PAIRED is 0, so a zeroed slot reads as not paired.
enum pair_status_t : uint8_t { PAIR_NOT_PAIRED = 0, PAIR_WAITING = 1, PAIR_PAIRED = 2 };

// The state of a link is kept apart from its Connection object, so a slot can be in use while
// connection_obj is still None. Test conn, not connection_obj, to tell whether a slot is free.
struct bleio_connection_internal_t {
    bt_conn *conn;            // the link, one host reference held; null: slot free
    kr_obj_t connection_obj;  // the Connection object, or None
    // Being volatile, it is read from memory each time, so a loop waiting for it to leave
    // PAIR_WAITING sees the change. That gives no ordering for the plain fields beside it.
    volatile pair_status_t pair_status;
    uint8_t sec_err;
    bool user_owned;
};

struct bleio_adapter_obj_t {
    kr_obj_base_t base;
    bleio_scanresults_obj_t *scan_results;
    kr_obj_tuple_t *connection_objs;
    bleio_address_obj_t address;
};

extern bleio_adapter_obj_t common_hal_bleio_adapter_obj;
extern bleio_connection_internal_t bleio_connections[BLEIO_TOTAL_CONNECTION_COUNT];
extern const kr_obj_type_t bleio_adapter_type;

void common_hal_bleio_adapter_set_enabled(bleio_adapter_obj_t *self, bool enabled);
bool common_hal_bleio_adapter_get_enabled(bleio_adapter_obj_t *self);
// Starts the host once and loads its stored settings: 0 or a negative error.
int bleio_adapter_ensure_stack_ready();
bleio_address_obj_t *common_hal_bleio_adapter_get_address(bleio_adapter_obj_t *self);
bool common_hal_bleio_adapter_set_address(bleio_adapter_obj_t *self, bleio_address_obj_t *address);
kr_obj_t common_hal_bleio_adapter_get_name(bleio_adapter_obj_t *self);
void common_hal_bleio_adapter_set_name(bleio_adapter_obj_t *self, const char *name);
uint16_t bleio_adapter_get_name(char *buf, uint16_t len);
void bleio_adapter_reset_name(bleio_adapter_obj_t *self);
bool common_hal_bleio_adapter_get_connected(bleio_adapter_obj_t *self);
void bleio_request_bluetooth_background();
// The adapter object and the slot table have static storage but refer to objects on the collected
// heap. A reference missed while marking would be left dangling after the sweep.
void bleio_adapter_gc_collect(bleio_adapter_obj_t *adapter);

// Advertising.
uint32_t _common_hal_bleio_adapter_start_advertising(bleio_adapter_obj_t *self, bool connectable, bool anonymous,
                                                     uint32_t timeout, kr_float_t interval,
                                                     const uint8_t *advertising_data, uint16_t advertising_data_len,
                                                     const uint8_t *scan_response_data,
                                                     uint16_t scan_response_data_len, kr_int_t tx_power,
                                                     const bleio_address_obj_t *directed_to);
void common_hal_bleio_adapter_start_advertising(bleio_adapter_obj_t *self, bool connectable, bool anonymous,
                                                uint32_t timeout, kr_float_t interval,
                                                kr_buffer_info_t *advertising_data_bufinfo,
                                                kr_buffer_info_t *scan_response_data_bufinfo, kr_int_t tx_power,
                                                const bleio_address_obj_t *directed_to);
void common_hal_bleio_adapter_stop_advertising(bleio_adapter_obj_t *self);
bool common_hal_bleio_adapter_get_advertising(bleio_adapter_obj_t *self);
// A raw element is a length byte, a type byte and the data, where the length counts the type too:
// 02 01 06 is type 1 with the single data byte 06. A bt_data entry holds only a pointer to its
// data, so the bytes behind the out entries must outlive their use.
size_t bleio_parse_adv_data(const uint8_t *raw, size_t raw_len, bt_data *out, size_t out_len, uint8_t *storage,
                            size_t storage_len);
int bleio_adapter_set_tx_power_noraise(kr_int_t tx_power);

// Scanning and connecting.
kr_obj_t common_hal_bleio_adapter_start_scan(bleio_adapter_obj_t *self, uint8_t *prefixes, size_t prefix_length,
                                             bool extended, kr_int_t buffer_size, kr_float_t timeout,
                                             kr_float_t interval, kr_float_t window, kr_int_t minimum_rssi,
                                             bool active);
void common_hal_bleio_adapter_stop_scan(bleio_adapter_obj_t *self);
kr_obj_t common_hal_bleio_adapter_get_connections(bleio_adapter_obj_t *self);
kr_obj_t common_hal_bleio_adapter_connect(bleio_adapter_obj_t *self, bleio_address_obj_t *address,
                                          kr_float_t timeout);
uint16_t bleio_validate_and_convert_timeout(kr_float_t timeout);

// Bonds.
void common_hal_bleio_adapter_erase_bonding(bleio_adapter_obj_t *self);
bool common_hal_bleio_adapter_is_bonded_to_central(bleio_adapter_obj_t *self);

// Slots.
bleio_connection_internal_t *bleio_connection_find_by_conn(bt_conn *conn);
bleio_connection_internal_t *bleio_connection_track(bt_conn *conn);
// A used slot owns one host reference through conn. Emptying it must give that reference up
// exactly once and leave conn null, or the slot does not count as free.
void bleio_connection_clear(bleio_connection_internal_t *slot);
void bleio_connection_release(bleio_connection_internal_t *slot, uint8_t reason);

// The whole address matters here, because the kind of a random address lies in the top two bits of
// its most significant byte: 11 is static, 01 resolvable, 00 non-resolvable.
uint8_t bleio_address_type_from_zephyr(const bt_addr_le_t *addr);
uint8_t bleio_address_type_to_zephyr(uint8_t type);
