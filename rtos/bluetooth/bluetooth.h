// The board's Bluetooth LE host, as the port calls it: enabling and the
// identity, the device name, advertising, scanning, connections, the GATT
// server and client, security and bonds. Callbacks run on the host's receive
// work queue ("BT RX WQ") or, for disconnections and notification
// completions, on the system work queue; every call here is made from the
// main thread. Limits: five links, three bonds, one identity, a 28-byte name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtos/kernel.h"
#include "rtos/slist.h"
#include "rtos/work.h"

// --- limits -----------------------------------------------------------------------------
constexpr int CONFIG_BT_MAX_CONN = 5;
constexpr int CONFIG_BT_MAX_PAIRED = 3;
constexpr int CONFIG_BT_ID_MAX = 1;
constexpr size_t CONFIG_BT_DEVICE_NAME_MAX = 28;
// The largest ATT MTU either side offers.
constexpr uint16_t BT_ATT_MTU_MAX = 517;
constexpr uint16_t BT_ATT_DEFAULT_LE_MTU = 23;

// --- addresses --------------------------------------------------------------------------
constexpr uint8_t BT_ADDR_LE_PUBLIC = 0x00;
constexpr uint8_t BT_ADDR_LE_RANDOM = 0x01;
constexpr uint8_t BT_ADDR_LE_PUBLIC_ID = 0x02;
constexpr uint8_t BT_ADDR_LE_RANDOM_ID = 0x03;
constexpr uint8_t BT_ADDR_LE_UNRESOLVED = 0xFE;
constexpr uint8_t BT_ADDR_LE_ANONYMOUS = 0xFF;

struct bt_addr_t {
    uint8_t val[6];  // least significant byte first
};
struct bt_addr_le_t {
    uint8_t type;
    bt_addr_t a;
};
extern const bt_addr_le_t bt_addr_le_any;
bool bt_addr_le_eq(const bt_addr_le_t *a, const bt_addr_le_t *b);

// --- enabling, identity, name ----------------------------------------------------------
typedef void (*bt_ready_cb_t)(int err);
// Starts the host (synchronously when [cb] is null): 0, or -EALREADY (-114)
// when it runs already. Starts the receive work queue.
int bt_enable(bt_ready_cb_t cb);
bool bt_is_ready();
// Restores the identity and the bonds from the "storage" flash partition.
int settings_load();
// Copies up to *[count] identities into [addrs]; sets *[count] to how many
// exist (0 or 1).
void bt_id_get(bt_addr_le_t *addrs, size_t *count);
// Creates identity 0 (a random static address) when none exists: its
// number (0), or a negative error (-ENOMEM when one exists already).
int bt_id_create(bt_addr_le_t *addr, uint8_t *irk);
const char *bt_get_name();
// 0, or -ENOMEM for a name over 28 bytes.
int bt_set_name(const char *name);

// --- advertising data --------------------------------------------------------------------
struct bt_data {
    uint8_t type;
    uint8_t data_len;
    const uint8_t *data;
};

constexpr uint32_t BT_LE_ADV_OPT_CONN = 3;
constexpr uint32_t BT_LE_ADV_OPT_SCANNABLE = 0x200;

struct bt_le_adv_param {
    uint8_t id;
    uint8_t sid;
    uint8_t secondary_max_skip;
    uint32_t options;
    uint32_t interval_min;  // units of 0.625 ms
    uint32_t interval_max;
    const bt_addr_le_t *peer;
};

// Starts advertising: 0; -EALREADY when it runs; -EINVAL for a bad
// parameter set or data over 31 bytes.
int bt_le_adv_start(const bt_le_adv_param *param, const bt_data *ad, size_t ad_len, const bt_data *sd,
                    size_t sd_len);
int bt_le_adv_stop();

// --- HCI commands (the vendor transmit-power command) ------------------------------------
struct net_buf {
    uint8_t data[64];
    uint16_t len;
    bool in_use;
};
constexpr uint16_t BT_HCI_OP_VS_WRITE_TX_POWER_LEVEL = 0xFC0E;
// A command buffer, or null when none came within [timeout].
net_buf *bt_hci_cmd_alloc(k_timeout_t timeout);
void *net_buf_add(net_buf *buf, size_t len);
// Sends [buf] (consumed); 0 and a reply buffer in *[rsp] (may be null), or a
// negative error.
int bt_hci_cmd_send_sync(uint16_t opcode, net_buf *buf, net_buf **rsp);
void net_buf_unref(net_buf *buf);
// The transmit power the controller now uses, in dBm (for the link).
int8_t bt_hci_tx_power();

// --- scanning ----------------------------------------------------------------------------
constexpr uint8_t BT_LE_SCAN_TYPE_PASSIVE = 0;
constexpr uint8_t BT_LE_SCAN_TYPE_ACTIVE = 1;
constexpr uint16_t BT_GAP_ADV_PROP_CONNECTABLE = 0x01;
constexpr uint16_t BT_GAP_ADV_PROP_SCANNABLE = 0x02;
constexpr uint16_t BT_GAP_ADV_PROP_DIRECTED = 0x04;
constexpr uint16_t BT_GAP_ADV_PROP_SCAN_RESPONSE = 0x08;

struct bt_le_scan_param {
    uint8_t type;
    uint32_t options;
    uint16_t interval;  // units of 0.625 ms
    uint16_t window;
    uint16_t timeout;   // units of 10 ms; 0: none
    uint16_t interval_coded;
    uint16_t window_coded;
};
struct bt_le_scan_recv_info {
    const bt_addr_le_t *addr;
    uint8_t sid;
    int8_t rssi;
    int8_t tx_power;
    uint8_t adv_type;
    uint16_t adv_props;
    uint16_t interval;
};
struct net_buf_simple {
    const uint8_t *data;
    uint16_t len;
};
struct bt_le_scan_cb {
    void (*recv)(const bt_le_scan_recv_info *info, net_buf_simple *buf);
    void (*timeout)();
    sys_snode_t node;
};
int bt_le_scan_cb_register(bt_le_scan_cb *cb);
typedef void (*bt_le_scan_cb_t)(const bt_addr_le_t *addr, int8_t rssi, uint8_t adv_type, net_buf_simple *buf);
// 0; -EALREADY while scanning; -EINVAL for an interval or window above
// 16384 units, a window above the interval, or one below 4 units.
int bt_le_scan_start(const bt_le_scan_param *param, bt_le_scan_cb_t cb);
int bt_le_scan_stop();

// --- connections -------------------------------------------------------------------------
struct bt_conn;

enum bt_conn_state_t : uint8_t {
    BT_CONN_STATE_DISCONNECTED = 0,
    BT_CONN_STATE_CONNECTING = 1,
    BT_CONN_STATE_CONNECTED = 2,
    BT_CONN_STATE_DISCONNECTING = 3,
};
enum bt_security_t : uint8_t { BT_SECURITY_L0 = 0, BT_SECURITY_L1, BT_SECURITY_L2, BT_SECURITY_L3, BT_SECURITY_L4 };
enum bt_security_err : uint8_t {
    BT_SECURITY_ERR_SUCCESS = 0,
    BT_SECURITY_ERR_AUTH_FAIL,
    BT_SECURITY_ERR_PIN_OR_KEY_MISSING,
    BT_SECURITY_ERR_OOB_NOT_AVAILABLE,
    BT_SECURITY_ERR_AUTH_REQUIREMENT,
    BT_SECURITY_ERR_PAIR_NOT_SUPPORTED,
    BT_SECURITY_ERR_PAIR_NOT_ALLOWED,
    BT_SECURITY_ERR_INVALID_PARAM,
    BT_SECURITY_ERR_KEY_REJECTED,
    BT_SECURITY_ERR_UNSPECIFIED,
};

struct bt_conn_info {
    uint8_t role;
    uint8_t id;
    bt_conn_state_t state;
    const bt_addr_le_t *le_dst;
    uint16_t interval;
};
struct bt_conn_le_create_param {
    uint32_t options;
    uint16_t interval;
    uint16_t window;
    uint16_t interval_coded;
    uint16_t window_coded;
    uint16_t timeout;  // units of 10 ms; 0: the host's default (3 s)
};
struct bt_le_conn_param {
    uint16_t interval_min;
    uint16_t interval_max;
    uint16_t latency;
    uint16_t timeout;
};
struct bt_conn_cb {
    void (*connected)(bt_conn *conn, uint8_t err);
    void (*disconnected)(bt_conn *conn, uint8_t reason);
    void (*security_changed)(bt_conn *conn, bt_security_t level, bt_security_err err);
};
// The connection callbacks (the port's one record), active from start-up.
void bt_conn_cb_set(const bt_conn_cb *cb);

// The initiation time-out used when the caller gives none.
constexpr uint16_t BT_CREATE_CONN_TIMEOUT_DEFAULT = 300;

int bt_conn_le_create(const bt_addr_le_t *peer, const bt_conn_le_create_param *create,
                      const bt_le_conn_param *param, bt_conn **conn);
// The link with one more reference; null when the record is being released.
bt_conn *bt_conn_ref(bt_conn *conn);
void bt_conn_unref(bt_conn *conn);
int bt_conn_get_info(const bt_conn *conn, bt_conn_info *info);
// 0; -ENOTCONN when the link is not up.
int bt_conn_disconnect(bt_conn *conn, uint8_t reason);
int bt_conn_set_security(bt_conn *conn, bt_security_t sec);
bt_security_t bt_conn_get_security(const bt_conn *conn);
int bt_conn_auth_cancel(bt_conn *conn);

struct bt_conn_auth_info_cb {
    void (*pairing_complete)(bt_conn *conn, bool bonded);
    void (*pairing_failed)(bt_conn *conn, bt_security_err reason);
    void (*bond_deleted)(uint8_t id, const bt_addr_le_t *peer);
};
int bt_conn_auth_info_cb_register(bt_conn_auth_info_cb *cb);

// Whether a Pairing Request from [conn] is answered (the workflow installs
// its own rule); the default accepts every request.
typedef bool (*bt_pairing_policy_t)(bt_conn *conn);
void bt_conn_set_pairing_policy(bt_pairing_policy_t policy);

// --- bonds ---------------------------------------------------------------------------------
struct bt_bond_info {
    bt_addr_le_t addr;
};
void bt_foreach_bond(uint8_t id, void (*func)(const bt_bond_info *info, void *user_data), void *user_data);
int bt_unpair(uint8_t id, const bt_addr_le_t *addr);

// --- UUIDs ---------------------------------------------------------------------------------
constexpr uint8_t BT_UUID_TYPE_16 = 0;
constexpr uint8_t BT_UUID_TYPE_128 = 2;
struct bt_uuid {
    uint8_t type;
};
struct bt_uuid_16 {
    bt_uuid uuid;
    uint16_t val;
};
struct bt_uuid_128 {
    bt_uuid uuid;
    uint8_t val[16];
};
// 0 when equal (16-bit values compare with the 128-bit form over the
// Bluetooth base UUID).
int bt_uuid_cmp(const bt_uuid *a, const bt_uuid *b);
uint16_t bt_uuid_16_val(const bt_uuid *u);

// --- GATT server -------------------------------------------------------------------------
constexpr uint16_t BT_GATT_PERM_NONE = 0;
constexpr uint16_t BT_GATT_PERM_READ = 0x0001;
constexpr uint16_t BT_GATT_PERM_WRITE = 0x0002;
constexpr uint16_t BT_GATT_PERM_READ_ENCRYPT = 0x0004;
constexpr uint16_t BT_GATT_PERM_WRITE_ENCRYPT = 0x0008;
constexpr uint16_t BT_GATT_PERM_READ_AUTHEN = 0x0010;
constexpr uint16_t BT_GATT_PERM_WRITE_AUTHEN = 0x0020;
constexpr uint16_t BT_GATT_PERM_PREPARE_WRITE = 0x0040;
constexpr uint16_t BT_GATT_PERM_READ_LESC = 0x0080;
constexpr uint16_t BT_GATT_PERM_WRITE_LESC = 0x0100;

constexpr uint8_t BT_GATT_CHRC_BROADCAST = 0x01;
constexpr uint8_t BT_GATT_CHRC_READ = 0x02;
constexpr uint8_t BT_GATT_CHRC_WRITE_WITHOUT_RESP = 0x04;
constexpr uint8_t BT_GATT_CHRC_WRITE = 0x08;
constexpr uint8_t BT_GATT_CHRC_NOTIFY = 0x10;
constexpr uint8_t BT_GATT_CHRC_INDICATE = 0x20;

constexpr uint16_t BT_GATT_CCC_NOTIFY = 0x0001;
constexpr uint16_t BT_GATT_CCC_INDICATE = 0x0002;

// ATT error codes of the Core specification.
constexpr uint8_t BT_ATT_ERR_INVALID_HANDLE = 0x01;
constexpr uint8_t BT_ATT_ERR_READ_NOT_PERMITTED = 0x02;
constexpr uint8_t BT_ATT_ERR_WRITE_NOT_PERMITTED = 0x03;
constexpr uint8_t BT_ATT_ERR_INVALID_PDU = 0x04;
constexpr uint8_t BT_ATT_ERR_AUTHENTICATION = 0x05;
constexpr uint8_t BT_ATT_ERR_NOT_SUPPORTED = 0x06;
constexpr uint8_t BT_ATT_ERR_INVALID_OFFSET = 0x07;
constexpr uint8_t BT_ATT_ERR_ATTRIBUTE_NOT_FOUND = 0x0A;
constexpr uint8_t BT_ATT_ERR_ATTRIBUTE_NOT_LONG = 0x0B;
constexpr uint8_t BT_ATT_ERR_INVALID_ATTRIBUTE_LEN = 0x0D;
constexpr uint8_t BT_ATT_ERR_UNSUPPORTED_GROUP_TYPE = 0x10;
constexpr uint8_t BT_ATT_ERR_INSUFFICIENT_RESOURCES = 0x11;
constexpr uint8_t BT_ATT_ERR_ENCRYPTION = 0x0F;
// The negative form an attribute callback returns for an ATT error.
constexpr int BT_GATT_ERR(uint8_t att_err) { return -(int)att_err; }

struct bt_gatt_attr;
typedef int (*bt_gatt_attr_read_func_t)(bt_conn *conn, const bt_gatt_attr *attr, void *buf, uint16_t len,
                                        uint16_t offset);
typedef int (*bt_gatt_attr_write_func_t)(bt_conn *conn, const bt_gatt_attr *attr, const void *buf, uint16_t len,
                                         uint16_t offset, uint8_t flags);
struct bt_gatt_attr {
    const bt_uuid *uuid;
    bt_gatt_attr_read_func_t read;
    bt_gatt_attr_write_func_t write;
    void *user_data;
    uint16_t handle;
    uint16_t perm : 15;
    uint16_t flag : 1;
};
struct bt_gatt_service {
    bt_gatt_attr *attrs;
    size_t attr_count;
    sys_snode_t node;
};
struct bt_gatt_service_val {
    const bt_uuid *uuid;
    uint16_t end_handle;
};
struct bt_gatt_chrc {
    const bt_uuid *uuid;
    uint16_t value_handle;
    uint8_t properties;
};

// Per-peer client configuration kept by the host.
struct bt_gatt_ccc_cfg {
    uint8_t id;
    bt_addr_le_t peer;
    uint16_t value;
};
struct bt_gatt_ccc_managed_user_data {
    bt_gatt_ccc_cfg cfg[CONFIG_BT_MAX_CONN];
    uint16_t value;
    void (*cfg_changed)(const bt_gatt_attr *attr, uint16_t value);
    int (*cfg_write)(bt_conn *conn, const bt_gatt_attr *attr, uint16_t value);
    bool (*cfg_match)(bt_conn *conn, const bt_gatt_attr *attr);
};

extern const bt_uuid_16 bt_uuid_gatt_primary;    // 0x2800
extern const bt_uuid_16 bt_uuid_gatt_secondary;  // 0x2801
extern const bt_uuid_16 bt_uuid_gatt_chrc;       // 0x2803
extern const bt_uuid_16 bt_uuid_gatt_ccc;        // 0x2902
extern const bt_uuid_16 bt_uuid_gatt_cud;        // 0x2901

// Registers [svc]: handles assigned after every handle in use, in table
// order (a nonzero handle in the table is kept when free). 0, or -EINVAL
// for an empty table or one with no room left below 0xFFFF, -EALREADY when
// registered.
int bt_gatt_service_register(bt_gatt_service *svc);
int bt_gatt_service_unregister(bt_gatt_service *svc);
// Copies [value_len] bytes from [offset] into [buf] (at most [buf_len]):
// the count, or BT_GATT_ERR(BT_ATT_ERR_INVALID_OFFSET) past the end.
int bt_gatt_attr_read(bt_conn *conn, const bt_gatt_attr *attr, void *buf, uint16_t buf_len, uint16_t offset,
                      const void *value, uint16_t value_len);
int bt_gatt_attr_read_service(bt_conn *conn, const bt_gatt_attr *attr, void *buf, uint16_t len, uint16_t offset);
int bt_gatt_attr_read_chrc(bt_conn *conn, const bt_gatt_attr *attr, void *buf, uint16_t len, uint16_t offset);
int bt_gatt_attr_read_ccc(bt_conn *conn, const bt_gatt_attr *attr, void *buf, uint16_t len, uint16_t offset);
int bt_gatt_attr_write_ccc(bt_conn *conn, const bt_gatt_attr *attr, const void *buf, uint16_t len, uint16_t offset,
                           uint8_t flags);
int bt_gatt_attr_read_cud(bt_conn *conn, const bt_gatt_attr *attr, void *buf, uint16_t len, uint16_t offset);

typedef void (*bt_gatt_complete_func_t)(bt_conn *conn, void *user_data);
struct bt_gatt_notify_params {
    const bt_uuid *uuid;
    const bt_gatt_attr *attr;
    const void *data;
    uint16_t len;
    bt_gatt_complete_func_t func;
    void *user_data;
};
// Notifies [conn] (null: every link whose configuration enables
// notifications). 0 queued; -ENOMEM no buffer; -ENOTCONN no link; -EINVAL
// the peer has not enabled notifications.
int bt_gatt_notify_cb(bt_conn *conn, bt_gatt_notify_params *params);
int bt_gatt_notify(bt_conn *conn, const bt_gatt_attr *attr, const void *data, uint16_t len);
uint16_t bt_gatt_get_mtu(bt_conn *conn);

struct bt_gatt_exchange_params {
    void (*func)(bt_conn *conn, uint8_t err, bt_gatt_exchange_params *params);
};
int bt_gatt_exchange_mtu(bt_conn *conn, bt_gatt_exchange_params *params);

// --- GATT client -------------------------------------------------------------------------
constexpr uint8_t BT_GATT_ITER_STOP = 0;
constexpr uint8_t BT_GATT_ITER_CONTINUE = 1;
constexpr uint8_t BT_GATT_DISCOVER_PRIMARY = 0;
constexpr uint8_t BT_GATT_DISCOVER_SECONDARY = 1;
constexpr uint8_t BT_GATT_DISCOVER_CHARACTERISTIC = 3;
constexpr uint8_t BT_GATT_DISCOVER_DESCRIPTOR = 4;

struct bt_gatt_discover_params;
typedef uint8_t (*bt_gatt_discover_func_t)(bt_conn *conn, const bt_gatt_attr *attr, bt_gatt_discover_params *params);
struct bt_gatt_discover_params {
    const bt_uuid *uuid;
    bt_gatt_discover_func_t func;
    uint16_t start_handle;
    uint16_t end_handle;
    uint8_t type;
};
int bt_gatt_discover(bt_conn *conn, bt_gatt_discover_params *params);

struct bt_gatt_read_params;
typedef uint8_t (*bt_gatt_read_func_t)(bt_conn *conn, uint8_t err, bt_gatt_read_params *params, const void *data,
                                       uint16_t length);
struct bt_gatt_read_params {
    bt_gatt_read_func_t func;
    size_t handle_count;
    struct {
        uint16_t handle;
        uint16_t offset;
    } single;
};
int bt_gatt_read(bt_conn *conn, bt_gatt_read_params *params);

struct bt_gatt_write_params;
typedef void (*bt_gatt_write_func_t)(bt_conn *conn, uint8_t err, bt_gatt_write_params *params);
struct bt_gatt_write_params {
    bt_gatt_write_func_t func;
    uint16_t handle;
    uint16_t offset;
    const void *data;
    uint16_t length;
};
int bt_gatt_write(bt_conn *conn, bt_gatt_write_params *params);
int bt_gatt_write_without_response(bt_conn *conn, uint16_t handle, const void *data, uint16_t length, bool sign);

struct bt_gatt_subscribe_params;
typedef uint8_t (*bt_gatt_notify_func_t)(bt_conn *conn, bt_gatt_subscribe_params *params, const void *data,
                                         uint16_t length);
struct bt_gatt_subscribe_params {
    bt_gatt_notify_func_t notify;
    void (*subscribe)(bt_conn *conn, uint8_t err, bt_gatt_subscribe_params *params);
    uint16_t value_handle;
    uint16_t ccc_handle;
    uint16_t value;
    uint8_t min_security;
    uint32_t flags;
    sys_snode_t node;
};
int bt_gatt_subscribe(bt_conn *conn, bt_gatt_subscribe_params *params);
int bt_gatt_unsubscribe(bt_conn *conn, bt_gatt_subscribe_params *params);

// --- test interface ------------------------------------------------------------------------
// Puts the host back to its start state (not enabled, no identity, no bonds,
// nothing registered). For unit tests.
void bt_host_reset_for_test();
