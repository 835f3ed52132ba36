// libFuzzer target: the peer's frames fed to the Bluetooth LE host stand-in
// as the link would apply them. The host is set up as a program would have
// it: a GATT table (service, a readable and writable value with its client
// configuration and user description, a value that needs encryption), a
// bond whose identity key resolves the private addresses of the seeds,
// connectable advertising (again after each link), an active scan, a link being created to device
// 3's address, and on every link the board makes as central a discovery, a
// read, a long write and a subscription. Input: records of [u8 delay in
// 0.1 ms units][a frame as on the socket]; time runs between records, so
// the work queues, the radio's events and the time-outs run too. A
// malformed frame drops the peer's links, as on the board. Anything but a
// clean return (a crash, a sanitizer report, a stuck loop) is a defect.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rtos/bluetooth/bluetooth.h"
#include "rtos/bluetooth/host_internal.h"
#include "rtos/bluetooth/link.h"
#include "rtos/flash.h"
#include "rtos/kernel.h"

namespace {

// --- the table -------------------------------------------------------------------------------
const bt_uuid_16 svc_uuid = {{BT_UUID_TYPE_16}, 0x180F};
const bt_uuid_16 value_uuid = {{BT_UUID_TYPE_16}, 0x2A19};
const bt_uuid_128 secret_uuid = {{BT_UUID_TYPE_128}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
bt_gatt_chrc value_chrc = {&value_uuid.uuid, 0, BT_GATT_CHRC_READ | BT_GATT_CHRC_WRITE | BT_GATT_CHRC_NOTIFY};
bt_gatt_chrc secret_chrc = {&secret_uuid.uuid, 0, BT_GATT_CHRC_READ | BT_GATT_CHRC_WRITE};
uint8_t value[64];
uint16_t value_len;
bt_gatt_ccc_managed_user_data ccc;
char cud[] = "Level";

int read_value(bt_conn *conn, const bt_gatt_attr *attr, void *buf, uint16_t len, uint16_t offset) {
    return bt_gatt_attr_read(conn, attr, buf, len, offset, value, value_len);
}

int write_value(bt_conn *, const bt_gatt_attr *, const void *buf, uint16_t len, uint16_t offset, uint8_t) {
    if ((size_t)offset + len > sizeof(value)) {
        return BT_GATT_ERR(BT_ATT_ERR_INVALID_ATTRIBUTE_LEN);
    }
    std::memcpy(value + offset, buf, len);
    value_len = (uint16_t)(offset + len);
    return len;
}

bt_gatt_attr attrs[] = {
    {&bt_uuid_gatt_primary.uuid, bt_gatt_attr_read_service, nullptr, (void *)&svc_uuid, 0, BT_GATT_PERM_READ, 0},
    {&bt_uuid_gatt_chrc.uuid, bt_gatt_attr_read_chrc, nullptr, &value_chrc, 0, BT_GATT_PERM_READ, 0},
    {&value_uuid.uuid, read_value, write_value, nullptr, 0, BT_GATT_PERM_READ | BT_GATT_PERM_WRITE, 0},
    {&bt_uuid_gatt_ccc.uuid, bt_gatt_attr_read_ccc, bt_gatt_attr_write_ccc, &ccc, 0,
     BT_GATT_PERM_READ | BT_GATT_PERM_WRITE, 0},
    {&bt_uuid_gatt_cud.uuid, bt_gatt_attr_read_cud, nullptr, cud, 0, BT_GATT_PERM_READ, 0},
    {&bt_uuid_gatt_chrc.uuid, bt_gatt_attr_read_chrc, nullptr, &secret_chrc, 0, BT_GATT_PERM_READ, 0},
    {&secret_uuid.uuid, read_value, write_value, nullptr, 0,
     BT_GATT_PERM_READ_ENCRYPT | BT_GATT_PERM_WRITE_ENCRYPT, 0},
};
bt_gatt_service service = {attrs, sizeof(attrs) / sizeof(attrs[0]), {}};

// --- the client's requests on a central link -------------------------------------------------
bt_gatt_exchange_params mtu_params;
bt_gatt_discover_params discover_params;
bt_gatt_read_params read_params;
bt_gatt_write_params write_params;
bt_gatt_subscribe_params subscribe_params;
uint8_t long_data[300];
int discovered;

uint8_t on_discover(bt_conn *, const bt_gatt_attr *attr, bt_gatt_discover_params *) {
    if (attr == nullptr) {
        return BT_GATT_ITER_STOP;
    }
    // Reading what the callback gets is what a program's discovery does.
    if (attr->user_data != nullptr) {
        volatile uint16_t end = static_cast<const bt_gatt_service_val *>(attr->user_data)->end_handle;
        (void)end;
    }
    discovered++;
    return BT_GATT_ITER_CONTINUE;
}
uint8_t on_read(bt_conn *, uint8_t, bt_gatt_read_params *, const void *data, uint16_t len) {
    if (data != nullptr && len > 0) {
        volatile uint8_t last = static_cast<const uint8_t *>(data)[len - 1];
        (void)last;
    }
    return BT_GATT_ITER_STOP;
}
void on_write(bt_conn *, uint8_t, bt_gatt_write_params *) {}
uint8_t on_notify(bt_conn *, bt_gatt_subscribe_params *, const void *data, uint16_t len) {
    if (data != nullptr && len > 0) {
        volatile uint8_t first = static_cast<const uint8_t *>(data)[0];
        (void)first;
    }
    return BT_GATT_ITER_CONTINUE;
}

void connected(bt_conn *conn, uint8_t err) {
    bt_conn_info info;
    if (err != 0 || bt_conn_get_info(conn, &info) != 0 || info.role != 0) {
        return;
    }
    bt_gatt_exchange_mtu(conn, &mtu_params);
    discover_params = {nullptr, on_discover, 1, 0xFFFF, BT_GATT_DISCOVER_PRIMARY};
    bt_gatt_discover(conn, &discover_params);
    read_params.func = on_read;
    read_params.handle_count = 1;
    read_params.single.handle = 3;
    bt_gatt_read(conn, &read_params);
    write_params = {on_write, 3, 0, long_data, sizeof(long_data)};
    bt_gatt_write(conn, &write_params);
    subscribe_params = {};
    subscribe_params.notify = on_notify;
    subscribe_params.value_handle = 3;
    subscribe_params.ccc_handle = 4;
    subscribe_params.value = BT_GATT_CCC_NOTIFY;
    bt_gatt_subscribe(conn, &subscribe_params);
    bt_gatt_write_without_response(conn, 3, long_data, 20, false);
    bt_conn_set_security(conn, BT_SECURITY_L2);
}
// Connectable advertising, started again whenever a link ends, as a program
// that serves one peer after another does.
void start_advertising() {
    static const uint8_t flags[] = {0x06};
    bt_data ad[] = {{0x01, 1, flags}};
    bt_le_adv_param adv = {0, 0, 0, BT_LE_ADV_OPT_CONN, 48, 96, nullptr};
    bt_le_adv_start(&adv, ad, 1, nullptr, 0);
}
void disconnected(bt_conn *, uint8_t) { start_advertising(); }
void security_changed(bt_conn *, bt_security_t, bt_security_err) {}
const bt_conn_cb conn_cb = {connected, disconnected, security_changed};
void pairing_complete(bt_conn *, bool) {}
void pairing_failed(bt_conn *, bt_security_err) {}
bt_conn_auth_info_cb auth_cb = {pairing_complete, pairing_failed, nullptr};

void scan_recv(const bt_le_scan_recv_info *info, net_buf_simple *buf) {
    if (buf->len > 0) {
        volatile uint8_t last = buf->data[buf->len - 1];
        volatile int8_t rssi = info->rssi;
        (void)last;
        (void)rssi;
    }
}
bt_le_scan_cb scan_cb = {scan_recv, nullptr, {}};

void set_up() {
    rtos_kernel_reset_for_test();
    rtos_flash_detach_for_test();
    bt_host_reset_for_test();
    bt_enable(nullptr);
    bt_id_create(nullptr, nullptr);
    // A bonded peer: identity key 0x20..0x2F, EDIV 0x1234, Rand 99.
    bt_keys_t &bond = bt_settings.bonds[0];
    bond = {};
    bond.used = true;
    bond.addr = {BT_ADDR_LE_RANDOM, {{6, 0x22, 0x33, 0x44, 0x55, 0xC5}}};
    bond.ediv = 0x1234;
    bond.rand = 99;
    bond.enc_size = 16;
    bond.has_irk = true;
    for (int i = 0; i < 16; i++) {
        bond.irk[i] = (uint8_t)(0x20 + i);
        bond.ltk[i] = (uint8_t)i;
    }
    value_len = 1;
    value[0] = 0x50;
    std::memset(&ccc, 0, sizeof(ccc));
    for (bt_gatt_attr &a : attrs) {
        a.handle = 0;
    }
    bt_gatt_service_register(&service);
    bt_conn_cb_set(&conn_cb);
    bt_conn_auth_info_cb_register(&auth_cb);
    start_advertising();
    bt_le_scan_cb_register(&scan_cb);
    bt_le_scan_param scan = {BT_LE_SCAN_TYPE_ACTIVE, 0, 160, 80, 0, 0, 0};
    bt_le_scan_start(&scan, nullptr);
    // Device 3 of the peer advertises at this address in the seeds.
    bt_addr_le_t peer = {BT_ADDR_LE_RANDOM, {{4, 0x22, 0x33, 0x44, 0x55, 0xC3}}};
    bt_conn_le_create_param create = {0, 96, 96, 0, 0, 0};
    bt_le_conn_param param = {24, 40, 0, 400};
    bt_conn *conn = nullptr;
    if (bt_conn_le_create(&peer, &create, &param, &conn) == 0) {
        bt_conn_unref(conn);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    set_up();
    size_t at = 0;
    while (at + 1 + BLE_FRAME_HEADER <= size) {
        uint8_t delay = data[at];
        size_t body = data[at + 1] | (size_t)data[at + 2] << 8;
        size_t len = BLE_FRAME_HEADER + body;
        if (at + 1 + len > size) {
            break;
        }
        ble_link_feed_for_test(data + at + 1, len);
        at += 1 + len;
        k_busy_wait((uint32_t)delay * 100);
    }
    // Every time-out the input may have started runs out.
    k_busy_wait(40 * 1000 * 1000);
    bt_host_reset_for_test();
    return 0;
}
