// Shared state of the host's parts (enabling and advertising, links, the
// attribute database, stored keys); nothing outside rtos/bluetooth uses it.
#pragma once

#include "rtos/bluetooth/bluetooth.h"

// --- wire helpers ---------------------------------------------------------------------------
// [n] octets of [v] at [p], least significant first; and read back.
inline void bt_put_le(uint8_t *p, uint64_t v, int n) {
    for (int i = 0; i < n; i++) {
        p[i] = (uint8_t)(v >> (8 * i));
    }
}
inline uint64_t bt_get_le(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) {
        v |= (uint64_t)p[i] << (8 * i);
    }
    return v;
}
// A UUID as it goes in a PDU (2 octets for a 16-bit one, else 16): the count
// written. And a PDU's UUID of [len] octets as a host record; false for a
// length that is neither.
uint16_t bt_uuid_to_wire(const bt_uuid *u, uint8_t *out);
bool bt_uuid_from_wire(const uint8_t *p, size_t len, bt_uuid_128 *out);

// A stored bond: the peer's identity and the keys that encrypt its links.
// [ltk], [ediv] and [rand] are the board's own distributed key, which the
// peer uses when it is central; the peer's key serves when the board is.
struct bt_keys_t {
    bool used;
    bt_addr_le_t addr;
    uint8_t ltk[16];
    uint16_t ediv;
    uint64_t rand;
    uint8_t enc_size;
    bool has_peer_ltk;
    uint8_t peer_ltk[16];
    uint16_t peer_ediv;
    uint64_t peer_rand;
    bool has_irk;
    uint8_t irk[16];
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

// A link's security manager and encryption state (smp.cpp).
struct bt_smp_t {
    uint8_t state;       // the pairing's phase
    uint8_t enc;         // the encryption procedure's phase
    bool initiator;      // the board sent the Pairing Request
    bool bonding;        // both sides asked for a bond and there is room
    bool timed_out;      // the 30 s time-out passed: no more SMP on this link
    bool encrypted;
    uint8_t preq[7], pres[7];
    uint8_t local_rand[16];
    uint8_t peer_confirm[16];
    uint8_t stk[16];
    uint8_t keys_seen;   // key-distribution opcodes received (bit per opcode)
    bt_keys_t keys;      // the bond being gathered
    uint8_t enc_key[16]; // the key of the encryption under way
    uint8_t skd[16];     // session key diversifier: SKDm (low half), SKDs
    k_work_delayable timeout;
    k_work_delayable enc_timeout;  // the link layer's response time-out of the encryption
};

// A link's GATT client (client.cpp): its requests in the order made, the
// first one out on the link.
struct bt_att_client_op {
    uint8_t kind;
    bool long_write;  // a write in Prepare Write steps
    bool stopped;     // the discovery's callback asked to stop
    void *params;
    uint16_t handle;  // the configuration descriptor an unsubscription clears
    uint16_t next;    // discovery: next start handle; long write: next offset
    uint16_t chunk;   // long write: octets in the Prepare Write out
};
constexpr int BT_ATT_CLIENT_QUEUE = 8;
struct bt_att_client_t {
    bt_att_client_op queue[BT_ATT_CLIENT_QUEUE];
    uint8_t head, count;
    bool waiting;     // the head request is out, its answer due
    uint8_t sent_op;
    k_work_delayable timeout;
};

// The link record. The pool holds 32 and hands them out round-robin, never
// one that is still referenced, so a stale pointer reads as disconnected.
struct bt_conn {
    uint32_t refs;
    bt_conn_state_t state;
    uint8_t role;  // 0 central, 1 peripheral
    bt_addr_le_t peer;  // the peer's identity: [air], or the bonded identity it resolves to
    bt_addr_le_t air;   // the peer's address on air (a resolvable private one as heard)
    uint16_t mtu;
    bt_security_t sec;
    k_timer timeout;  // initiation time-out of a link being created
    sys_slist_t subscriptions;
    uint16_t ccc_index;  // this link's slot in the per-peer configurations
    int8_t device;       // the peer's device on the link; -1 for none
    k_work connected_work;
    bt_addr_le_t local;  // the board's address on this link
    // Link-layer parameters (units of the Core spec: 1.25 ms, 10 ms).
    uint16_t interval;
    uint16_t latency;
    uint16_t supervision;
    uint8_t phy;         // 1: LE 1M, 2: LE 2M
    uint8_t data_len;    // LL payload octets, 27-251
    bt_smp_t smp;
    bt_att_client_t client;
};
constexpr int BT_CONN_POOL = 32;

// A fresh record holding one reference (the link's own); null when all 32
// are referenced.
bt_conn *bt_conn_alloc();
// The link with the peer's [device], or null.
bt_conn *bt_conn_by_device(int device);
// Sets a link's peer from its address on air: a resolvable private address
// that a bond's identity key resolves becomes that bond's identity.
void bt_conn_set_peer(bt_conn *conn, const bt_addr_le_t *air);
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

// Scanning as the link layer meets it: whether an advertising event now
// falls in a scan window ([active]: scan requests go out), and a report of
// what was heard, handed to the scan callbacks on the receive work queue.
bool bt_scanning();
bool bt_scan_hears(bool *active);
void bt_scan_report(const bt_le_scan_recv_info *info, const bt_addr_le_t *addr, const uint8_t *data, uint8_t len);
// The link the board is creating as central (waiting for the peer's
// advertising), or null.
bt_conn *bt_conn_initiating();

// A PDU received on [conn] for L2CAP channel [cid] (ATT, SMP, or
// BT_RX_ENC for the peer's encryption frames), queued for the receive work
// queue; ATT PDUs over the link's MTU are refused as malformed.
constexpr uint16_t BT_RX_ENC = 0;
void bt_l2cap_recv(bt_conn *conn, uint16_t cid, const uint8_t *pdu, size_t len);
// ATT's side of the link's end (queued PDUs are dropped).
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

// The connection callbacks the port installed, the pairing callbacks and
// the pairing policy (null: accept).
extern const bt_conn_cb *bt_conn_callbacks;
extern bt_conn_auth_info_cb *bt_auth_info_cb;
extern bt_pairing_policy_t bt_pairing_policy;

// --- GATT client (client.cpp) -------------------------------------------------------------
void bt_gatt_client_link_init(bt_conn *conn);
// An ATT response, and a notification or indication, from the peer's server.
void bt_gatt_client_rsp(bt_conn *conn, const uint8_t *pdu, size_t len);
void bt_gatt_client_notification(bt_conn *conn, const uint8_t *pdu, size_t len);
// Ends the link's requests (status 0x0E) and subscriptions (no data).
void bt_gatt_client_link_ended(bt_conn *conn);

// --- security manager (smp.cpp) ------------------------------------------------------------
// Runs on the receive work queue: an SMP PDU, an encryption frame.
void bt_smp_handle(bt_conn *conn, const uint8_t *pdu, size_t len);
void bt_smp_handle_enc(bt_conn *conn, const uint8_t *body, size_t len);
// Sets up a new link's security state.
void bt_smp_link_init(bt_conn *conn);
// Asks for security level 2 on [conn]: pairs, or encrypts with a stored key
// (central), or sends a Security Request (peripheral). 0, or -EIO after
// the link's SMP time-out.
int bt_smp_start_security(bt_conn *conn);
void bt_smp_cancel(bt_conn *conn);
void bt_smp_link_ended(bt_conn *conn);
// The Core spec's security functions e, c1 and s1 (little-endian octets).
void bt_smp_e(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);
void bt_smp_c1(const uint8_t k[16], const uint8_t r[16], const uint8_t preq[7], const uint8_t pres[7],
               const bt_addr_le_t *ia, const bt_addr_le_t *ra, uint8_t out[16]);
void bt_smp_s1(const uint8_t k[16], const uint8_t r1[16], const uint8_t r2[16], uint8_t out[16]);
// The random address hash ah(k, r): the 24-bit hash of the 24-bit [r].
void bt_smp_ah(const uint8_t irk[16], const uint8_t r[3], uint8_t out[3]);
// Whether [addr] is a resolvable private address (random, top bits 01).
bool bt_addr_le_is_rpa(const bt_addr_le_t *addr);
// The identity of the bond whose identity key resolves [addr]; false when
// [addr] is no resolvable private address or no stored key resolves it.
bool bt_rpa_resolve(const bt_addr_le_t *addr, bt_addr_le_t *identity);
// Runs [fn]([conn]) on the system work queue, as the host reports a
// disconnection; drops a reference afterwards.
void bt_conn_report_disconnected(bt_conn *conn, uint8_t reason);

// Clears a link's per-peer configurations unless its peer is bonded.
void bt_gatt_link_ended(bt_conn *conn);
// The peer known as [from] turned out to be identity [to]: its per-peer
// configurations move there.
void bt_gatt_identity_resolved(const bt_addr_le_t *from, const bt_addr_le_t *to);
// A bond was deleted: the peer's configurations go unless a link to it is up.
void bt_gatt_bond_deleted(const bt_addr_le_t *peer);
bool bt_keys_find(const bt_addr_le_t *addr);
void bt_gatt_reset_for_test();
void bt_conn_reset_for_test();
