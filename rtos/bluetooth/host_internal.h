// Shared state of the host's parts (enabling and advertising, links, the
// attribute database, stored keys); nothing outside rtos/bluetooth uses it.
#pragma once

#include "rtos/bluetooth/bluetooth.h"

// A stored bond: the peer's identity and the keys that encrypt its links.
struct bt_keys_t {
    bool used;
    bt_addr_le_t addr;
    uint8_t ltk[16];
    uint16_t ediv;
    uint64_t rand;
    uint8_t enc_size;
};

// What the "storage" partition keeps: identity 0 and the bonds.
struct bt_settings_t {
    bool has_identity;
    bt_addr_le_t identity;
    uint8_t irk[16];
    bt_keys_t bonds[CONFIG_BT_MAX_PAIRED];
};
extern bt_settings_t bt_settings;

// Loads [bt_settings] from the partition (fresh when nothing readable is
// there); saves it as a new record. A cut save leaves the previous record.
void bt_settings_read();
int bt_settings_save();
void bt_settings_reset_for_test();

// The link record. The pool holds 32 and hands them out round-robin, never
// one that is still referenced, so a stale pointer reads as disconnected.
struct bt_conn {
    uint32_t refs;
    bt_conn_state_t state;
    uint8_t role;  // 0 central, 1 peripheral
    bt_addr_le_t peer;
    uint16_t mtu;
    bt_security_t sec;
    k_timer timeout;  // initiation time-out of a link being created
    sys_slist_t subscriptions;
    uint16_t ccc_index;  // this link's slot in the per-peer configurations
    int8_t device;       // the peer's device on the link; -1 for none
    k_work connected_work;
};
constexpr int BT_CONN_POOL = 32;

// A fresh record holding one reference (the link's own); null when all 32
// are referenced.
bt_conn *bt_conn_alloc();
// The link with the peer's [device], or null.
bt_conn *bt_conn_by_device(int device);
// The link came up: state connected, the connected callback on the receive
// queue.
void bt_conn_link_up(bt_conn *conn);
// The link is gone with [reason]: per-peer configuration cleared unless
// bonded, the disconnected callback on the system work queue, the link's
// reference dropped.
void bt_conn_link_down(bt_conn *conn, uint8_t reason);

// Advertising as the host runs it; the link takes it over for a connection.
bool bt_adv_connectable();
void bt_adv_taken_by_link();
// Sends the current advertising to a peer that joined.
void bt_adv_announce();

// ATT: a PDU received on [conn] (queued for the receive work queue), and the
// link's end (queued PDUs are dropped).
void bt_att_recv(bt_conn *conn, const uint8_t *pdu, size_t len);
void bt_att_link_ended(bt_conn *conn);
// Sends a notification on [conn] now: 0, or -ENOMEM when its completion
// cannot be reported.
int bt_att_notify(bt_conn *conn, const bt_gatt_notify_params *params);
// The attribute at [handle] (null when free) and the highest handle in use.
const bt_gatt_attr *bt_gatt_find_by_handle(uint16_t handle);
uint16_t bt_gatt_last_handle();
// Calls [fn] for every connected link.
void bt_conn_foreach_connected(void (*fn)(bt_conn *conn, void *data), void *data);
void bt_att_reset_for_test();

// The connection callbacks the port installed.
extern const bt_conn_cb *bt_conn_callbacks;
// Runs [fn]([conn]) on the system work queue, as the host reports a
// disconnection; drops a reference afterwards.
void bt_conn_report_disconnected(bt_conn *conn, uint8_t reason);

// Clears a link's per-peer configurations unless its peer is bonded.
void bt_gatt_link_ended(bt_conn *conn);
bool bt_keys_find(const bt_addr_le_t *addr);
void bt_gatt_reset_for_test();
void bt_conn_reset_for_test();
