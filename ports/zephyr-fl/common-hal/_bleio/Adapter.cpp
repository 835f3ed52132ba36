// The adapter on the host: switching on and off, address and name, the five
// connection slots and the host's connection callbacks, advertising,
// scanning, connecting, bonds, and the background hand-off to the main
// thread.
#include "ports/zephyr-fl/common-hal/_bleio/Adapter.h"

#include <cstring>

#include "ports/zephyr-fl/common-hal/_bleio/Connection.h"
#include "ports/zephyr-fl/common-hal/_bleio/__init__.h"
#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "ports/zephyr-fl/common-hal/zephyr_kernel/__init__.h"
#include "py/argcheck.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared/runtime/interrupt_char.h"
#include "shared-bindings/_bleio/__init__.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/bluetooth/bluetooth.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/tick.h"

// Static storage, so the collector learns of the objects it points to only through
// bleio_adapter_gc_collect. connection_objs caches the tuple of connections and is set to null
// whenever a slot is taken or released.
bleio_adapter_obj_t common_hal_bleio_adapter_obj;
// A slot is free exactly when its conn is null. A used slot holds one reference of its own to the
// link, taken in bleio_connection_track and dropped in bleio_connection_clear.
bleio_connection_internal_t bleio_connections[BLEIO_TOTAL_CONNECTION_COUNT];

namespace {

// --- module state ----------------------------------------------------------------------------
bool ble_adapter_enabled;
// Written by the main thread and by the host's connected callback, hence volatile: a new link
// clears both flags without a call to the stop function.
volatile bool ble_advertising;
// True while the running advertising was started through the underscore function directly. The
// public start clears it after success, and bleio_connected_cb derives the new link's user_owned
// from it.
volatile bool ble_advertising_internal;
// The fun member stays null until the first successful connection fills it in, and
// bleio_request_bluetooth_background drops requests until then.
background_callback_t bluetooth_background_cb;
// One record per slot, at the same index as in bleio_connections. They are static because the host
// uses the record until the exchange calls back, long after bleio_connected_cb has returned.
bt_gatt_exchange_params mtu_exchange_params[BLEIO_TOTAL_CONNECTION_COUNT];

constexpr uint8_t HCI_ERR_CONN_LIMIT_EXCEEDED = 0x09;
constexpr uint8_t HCI_ERR_REMOTE_USER_TERM_CONN = 0x13;

void bluetooth_adapter_background(void *data) {
    (void)data;
    supervisor_bluetooth_background();
}

void on_mtu_exchanged(bt_conn *conn, uint8_t err, bt_gatt_exchange_params *params) {
    (void)conn;
    (void)params;
    if (err == 0) {
        bleio_request_bluetooth_background();
    }
}

// Runs for incoming and outgoing links alike. For an outgoing one,
// common_hal_bleio_adapter_connect finds the slot made here and then sets user_owned itself.
void bleio_connected_cb(bt_conn *conn, uint8_t err) {
    if (err != 0) {
        return;
    }
    bleio_connection_internal_t *slot = bleio_connection_track(conn);
    // Every slot is taken: the link is refused at once, and no flag or cached tuple changes.
    if (slot == nullptr) {
        bt_conn_disconnect(conn, HCI_ERR_CONN_LIMIT_EXCEEDED);
        return;
    }
    // The pointer difference is the slot's index, so the third slot uses mtu_exchange_params[2]
    // and simultaneous exchanges don't share a record.
    bt_gatt_exchange_params *params = &mtu_exchange_params[slot - bleio_connections];
    params->func = on_mtu_exchanged;
    bt_gatt_exchange_mtu(conn, params);
    // Must come before the flags are cleared below: it needs to know which kind of advertising
    // brought the link in.
    slot->user_owned = !ble_advertising_internal;
    ble_advertising = false;
    ble_advertising_internal = false;
    common_hal_bleio_adapter_obj.connection_objs = nullptr;
    // Set before the request below, which returns without queuing anything while fun is null.
    bluetooth_background_cb.fun = bluetooth_adapter_background;
    bluetooth_background_cb.data = nullptr;
    bleio_request_bluetooth_background();
}

void bleio_disconnected_cb(bt_conn *conn, uint8_t reason) {
    bleio_connection_discovery_abort(conn);
    // The lookup gives null for a link that was refused a slot, and the release accepts that.
    bleio_connection_release(bleio_connection_find_by_conn(conn), reason);
    bleio_request_bluetooth_background();
}

void bleio_security_changed_cb(bt_conn *conn, bt_security_t level, bt_security_err err) {
    bleio_connection_internal_t *slot = bleio_connection_find_by_conn(conn);
    if (slot == nullptr) {
        return;
    }
    // Three outcomes: success at level 2 or above marks the link paired, an error marks it
    // unpaired and keeps the code, and success at level 1 changes nothing because such a link is
    // not encrypted.
    if (err == BT_SECURITY_ERR_SUCCESS && level >= BT_SECURITY_L2) {
        slot->pair_status = PAIR_PAIRED;
    } else if (err != BT_SECURITY_ERR_SUCCESS) {
        slot->pair_status = PAIR_NOT_PAIRED;
        slot->sec_err = err;
    }
}

const bt_conn_cb bleio_connection_callbacks = {bleio_connected_cb, bleio_disconnected_cb, bleio_security_changed_cb};

// Makes sure identity 0 exists: the creation's result (0 when one exists).
int ensure_identity() {
    bt_addr_le_t addr;
    // The count goes in as the room in addr and comes back as the number of identities. An
    // all-zero address is treated as no identity, too.
    size_t count = 1;
    bt_id_get(&addr, &count);
    if (count == 0 || bt_addr_le_eq(&addr, &bt_addr_le_any)) {
        int r = bt_id_create(nullptr, nullptr);
        // Creation returns the new identity's number, which may be above 0, or a negative error;
        // only the error is passed on.
        return r < 0 ? r : 0;
    }
    return 0;
}

}  // namespace

// --- slots -------------------------------------------------------------------------------------

bleio_connection_internal_t *bleio_connection_find_by_conn(bt_conn *conn) {
    for (bleio_connection_internal_t &slot : bleio_connections) {
        // The null test matters: free slots hold a null conn, so a null argument would otherwise
        // find the first free one.
        if (conn != nullptr && slot.conn == conn) {
            return &slot;
        }
    }
    return nullptr;
}

bleio_connection_internal_t *bleio_connection_track(bt_conn *conn) {
    // Under the interrupt lock, so that the main thread's connect and the
    // host's callback never give one link two slots.
    common_hal_mcu_disable_interrupts();
    // Looking for the link first makes the call repeatable: whichever of the callback and the
    // connecting thread comes second gets the same slot and takes no further reference.
    bleio_connection_internal_t *slot = bleio_connection_find_by_conn(conn);
    for (int i = 0; slot == nullptr && i < BLEIO_TOTAL_CONNECTION_COUNT; i++) {
        if (bleio_connections[i].conn == nullptr) {
            slot = &bleio_connections[i];
            // This reference belongs to the slot and is independent of the caller's, so connect
            // can drop its own afterwards. Filling slot also ends the loop; when no slot is free,
            // null is returned.
            slot->conn = bt_conn_ref(conn);
        }
    }
    common_hal_mcu_enable_interrupts();
    return slot;
}

// Resets the slot only. A Connection object still pointing at it must be detached first, which is
// what bleio_connection_release does.
void bleio_connection_clear(bleio_connection_internal_t *slot) {
    if (slot == nullptr) {
        return;
    }
    if (slot->conn != nullptr) {
        bt_conn_unref(slot->conn);
    }
    slot->conn = nullptr;
    slot->connection_obj = kr_const_none;
    slot->pair_status = PAIR_NOT_PAIRED;
    slot->sec_err = 0;
    slot->user_owned = false;
}

void bleio_connection_release(bleio_connection_internal_t *slot, uint8_t reason) {
    if (slot == nullptr) {
        return;
    }
    // The field is null in a slot never used and None in a cleared one, so both have to be ruled
    // out before the cast.
    if (slot->connection_obj != KR_OBJ_NULL && kr_obj_is_type(slot->connection_obj, &bleio_connection_type)) {
        bleio_connection_obj_t *obj = (bleio_connection_obj_t *)KR_OBJ_TO_PTR(slot->connection_obj);
        // Python code may hold the object long after the link is gone. The null pointer cuts it
        // off from the slot, which another link can take next, and the reason stays readable on
        // the object.
        obj->connection = nullptr;
        obj->disconnect_reason = reason;
    }
    bleio_connection_clear(slot);
    common_hal_bleio_adapter_obj.connection_objs = nullptr;
}

uint8_t bleio_address_type_from_zephyr(const bt_addr_le_t *addr) {
    if (addr == nullptr) {
        return BLEIO_ADDRESS_TYPE_PUBLIC;
    }
    switch (addr->type) {
        case BT_ADDR_LE_RANDOM:
        case BT_ADDR_LE_RANDOM_ID:
        case BT_ADDR_LE_UNRESOLVED:
            // The address is stored lowest byte first, so val[5] is the most significant, and its
            // top two bits tell the kind of random address. For example 0x5A >> 6 is 1,
            // resolvable, and 0xC4 >> 6 is 3, static.
            switch (addr->a.val[5] >> 6) {
                case 0: return BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_NON_RESOLVABLE;
                case 1: return BLEIO_ADDRESS_TYPE_RANDOM_PRIVATE_RESOLVABLE;
                default: return BLEIO_ADDRESS_TYPE_RANDOM_STATIC;
            }
        default: return BLEIO_ADDRESS_TYPE_PUBLIC;
    }
}

uint8_t bleio_address_type_to_zephyr(uint8_t type) {
    // The kinds of random address share one type on the host, since the address bits themselves
    // tell them apart. Types 1 to 3 become random; 0 and anything above 3 become public.
    return type >= 1 && type <= 3 ? BT_ADDR_LE_RANDOM : BT_ADDR_LE_PUBLIC;
}

// --- on, off, address, name ----------------------------------------------------------------

int bleio_adapter_ensure_stack_ready() {
    if (bt_is_ready()) {
        return 0;
    }
    // Registered before the host is switched on, so that no connection event can precede the
    // callbacks.
    bt_conn_cb_set(&bleio_connection_callbacks);
    int err = bt_enable(nullptr);
    if (err != 0 && err != -EALREADY) {
        return err;
    }
    // Stored identities and bonds can be restored only once the host is enabled, so this follows
    // bt_enable. -EALREADY counts as enabled and reaches this step as well.
    settings_load();
    return 0;
}

void common_hal_bleio_adapter_set_enabled(bleio_adapter_obj_t *self, bool enabled) {
    if (enabled == ble_adapter_enabled) {
        return;
    }
    // Switching off ends scanning and advertising but leaves the host running and the slots as
    // they are. The getters report no connections while the flag is false.
    if (!enabled) {
        common_hal_bleio_adapter_stop_scan(self);
        common_hal_bleio_adapter_stop_advertising(self);
        ble_adapter_enabled = false;
        return;
    }
    for (bleio_connection_internal_t &slot : bleio_connections) {
        // A slot's Connection object of an earlier link is detached first, so
        // it never reaches a later link in the same slot.
        bleio_connection_release(&slot, 0);
    }
    // An error is raised here, before the flag is set, so a failed start leaves the adapter
    // disabled and a later call tries again.
    raise_zephyr_error(bleio_adapter_ensure_stack_ready());
    ensure_identity();
    bleio_adapter_reset_name(self);
    ble_adapter_enabled = true;
}

bool common_hal_bleio_adapter_get_enabled(bleio_adapter_obj_t *self) {
    (void)self;
    return ble_adapter_enabled;
}

bleio_address_obj_t *common_hal_bleio_adapter_get_address(bleio_adapter_obj_t *self) {
    // Creates the identity if there is none yet, so the address can be read before the adapter is
    // enabled.
    ensure_identity();
    bt_addr_le_t addr = bt_addr_le_any;
    size_t count = 1;
    bt_id_get(&addr, &count);
    common_hal_bleio_address_construct(&self->address, addr.a.val, bleio_address_type_from_zephyr(&addr));
    self->address.base.type = &bleio_address_type;
    // The result lies inside the adapter object and is rewritten by the next call; a caller that
    // needs a lasting value has to copy the bytes.
    return &self->address;
}

bool common_hal_bleio_adapter_set_address(bleio_adapter_obj_t *self, bleio_address_obj_t *address) {
    (void)self;
    (void)address;
    kr_raise_NotImplementedError(nullptr);
}

kr_obj_t common_hal_bleio_adapter_get_name(bleio_adapter_obj_t *self) {
    (void)self;
    const char *name = bt_get_name();
    return kr_obj_new_str(name, std::strlen(name));
}

void common_hal_bleio_adapter_set_name(bleio_adapter_obj_t *self, const char *name) {
    (void)self;
    char cut[CONFIG_BT_DEVICE_NAME_MAX + 1];
    size_t len = std::strlen(name);
    // A name of exactly CONFIG_BT_DEVICE_NAME_MAX bytes passes unchanged; a longer one is cut to
    // that many bytes in the local copy, which has one more byte for the terminating zero.
    if (len > CONFIG_BT_DEVICE_NAME_MAX) {
        std::memcpy(cut, name, CONFIG_BT_DEVICE_NAME_MAX);
        cut[CONFIG_BT_DEVICE_NAME_MAX] = 0;
        name = cut;
    }
    raise_zephyr_error(bt_set_name(name));
}

uint16_t bleio_adapter_get_name(char *buf, uint16_t len) {
    const char *name = bt_get_name();
    uint16_t full = (uint16_t)std::strlen(name);
    if (len != 0) {
        std::memcpy(buf, name, len < full ? len : full);
    }
    // Returns the full length even when less was copied, and writes no terminating zero. With a
    // 13-byte name and len 8, 8 bytes are copied and 13 is returned, which tells the caller that
    // the name was cut.
    return full;
}

void bleio_adapter_reset_name(bleio_adapter_obj_t *self) {
    char configured[32];
    // A configured name wins; any other result of the lookup falls through to the name built from
    // the address.
    if (settings_get_str("FERROLODE_BLE_NAME", configured, sizeof(configured)) == SETTINGS_OK) {
        common_hal_bleio_adapter_set_name(self, configured);
        return;
    }
    // An array rather than a pointer, because the four x at offsets 9 to 12 are overwritten. They
    // take the two lowest address bytes, the higher first: bytes[1] = 0xa3 and bytes[0] = 0x7f end
    // the name in "a37f".
    char name[] = "FERROLODExxxx";
    bleio_address_obj_t *address = common_hal_bleio_adapter_get_address(self);
    if (address != nullptr) {
        uint8_t bytes[NUM_BLEIO_ADDRESS_BYTES];
        common_hal_bleio_address_get_bytes(address, bytes);
        static const char hex[] = "0123456789abcdef";
        name[9] = hex[bytes[1] >> 4];
        name[10] = hex[bytes[1] & 15];
        name[11] = hex[bytes[0] >> 4];
        name[12] = hex[bytes[0] & 15];
    }
    common_hal_bleio_adapter_set_name(self, name);
}

bool common_hal_bleio_adapter_get_connected(bleio_adapter_obj_t *self) {
    (void)self;
    if (!ble_adapter_enabled) {
        return false;
    }
    for (const bleio_connection_internal_t &slot : bleio_connections) {
        if (slot.conn != nullptr) {
            return true;
        }
    }
    return false;
}

void bleio_request_bluetooth_background() {
    if (bluetooth_background_cb.fun == nullptr) {
        return;
    }
    background_callback_add_core(&bluetooth_background_cb);
}

void bleio_adapter_gc_collect(bleio_adapter_obj_t *adapter) {
    // Both structures are handed to the collector as runs of object-sized words. This keeps the
    // cached tuple, the scan results and the slots' Connection objects alive while nothing in
    // Python refers to them.
    gc_collect_root((void **)adapter, sizeof(*adapter) / sizeof(kr_obj_t));
    gc_collect_root((void **)bleio_connections, sizeof(bleio_connections) / (sizeof(kr_obj_t)));
}

// --- advertising -----------------------------------------------------------------------------

namespace {
// The entries point into the storage array next to them, not into the caller's buffer, so each
// pair of arrays must be filled and kept together.
bt_data adv_data[16];
uint8_t adv_data_storage[BLEIO_ADV_MAX_LEN];
bt_data scan_resp_data[16];
uint8_t scan_resp_storage[BLEIO_ADV_MAX_LEN];
}  // namespace

// Splits raw advertising bytes into host entries, copying the payloads to storage. Returns 0 for
// malformed or oversized input and also when no entry is found, so callers treat 0 as an error.
size_t bleio_parse_adv_data(const uint8_t *raw, size_t raw_len, bt_data *out, size_t out_len, uint8_t *storage,
                            size_t storage_len) {
    size_t offset = 0, count = 0, stored = 0;
    while (offset < raw_len) {
        uint8_t len = raw[offset];
        // A zero length byte is padding: one byte is skipped and the parse goes on.
        if (len == 0) {
            offset++;
            continue;
        }
        // The length counts the type byte and the data but not itself. For 02 01 06, len is 2, end
        // is 3, the type is 1 and one data byte is stored; were raw_len only 2, the entry would
        // run past the end and the whole parse would fail.
        size_t end = offset + len + 1;
        if (end > raw_len || count == out_len || stored + len - 1 > storage_len) {
            return 0;
        }
        std::memcpy(storage + stored, raw + offset + 2, len - 1u);
        out[count].type = raw[offset + 1];
        out[count].data_len = (uint8_t)(len - 1);
        out[count].data = storage + stored;
        stored += len - 1u;
        count++;
        offset = end;
    }
    return count;
}

int bleio_adapter_set_tx_power_noraise(kr_int_t tx_power) {
    net_buf *buf = bt_hci_cmd_alloc(K_TICKS(30000));
    if (buf == nullptr) {
        return -ENOMEM;
    }
    uint8_t *p = (uint8_t *)net_buf_add(buf, 4);
    p[0] = 0;  // the handle names an advertising set
    p[1] = 0;
    p[2] = 0;
    p[3] = (uint8_t)tx_power;
    net_buf *reply = nullptr;
    // The send consumes buf whatever the outcome. On success the reply belongs to this function
    // and is released below; on an error there is none to release.
    int err = bt_hci_cmd_send_sync(BT_HCI_OP_VS_WRITE_TX_POWER_LEVEL, buf, &reply);
    if (err != 0) {
        return err;
    }
    net_buf_unref(reply);
    return 0;
}

// Reports failure as a positive errno value instead of raising, so supervisor code can call it
// outside any Python try. The public start turns the value back into an exception.
uint32_t _common_hal_bleio_adapter_start_advertising(bleio_adapter_obj_t *self, bool connectable, bool anonymous,
                                                     uint32_t timeout, kr_float_t interval,
                                                     const uint8_t *advertising_data, uint16_t advertising_data_len,
                                                     const uint8_t *scan_response_data,
                                                     uint16_t scan_response_data_len, kr_int_t tx_power,
                                                     const bleio_address_obj_t *directed_to) {
    (void)self;
    (void)anonymous;
    (void)timeout;
    (void)interval;
    (void)directed_to;
    if (advertising_data_len > BLEIO_ADV_MAX_LEN || scan_response_data_len > BLEIO_ADV_MAX_LEN) {
        return EINVAL;
    }
    if (ble_advertising) {
        return EBUSY;
    }
    int err = ensure_identity();
    if (err < 0) {
        return (uint32_t)-err;
    }
    size_t ad_count = bleio_parse_adv_data(advertising_data, advertising_data_len, adv_data, 16, adv_data_storage,
                                           sizeof(adv_data_storage));
    if (ad_count == 0) {
        return EINVAL;
    }
    size_t sd_count = 0;
    if (scan_response_data_len != 0) {
        sd_count = bleio_parse_adv_data(scan_response_data, scan_response_data_len, scan_resp_data, 16,
                                        scan_resp_storage, sizeof(scan_resp_storage));
        if (sd_count == 0) {
            return EINVAL;
        }
    }
    bt_le_adv_param param = {};
    if (connectable) {
        param.options = BT_LE_ADV_OPT_CONN;
        // Intervals count 0.625 ms units: 48 to 96 is 30 to 60 ms when connectable, and 160 to 240
        // below is 100 to 150 ms otherwise.
        param.interval_min = 48;
        param.interval_max = 96;
    } else {
        // Scan requests are answered only when there is response data to send.
        param.options = sd_count > 0 ? BT_LE_ADV_OPT_SCANNABLE : 0;
        param.interval_min = 160;
        param.interval_max = 240;
    }
    // The result is ignored on purpose of the flow: advertising starts even if the power could not
    // be set.
    bleio_adapter_set_tx_power_noraise(tx_power);
    err = bt_le_adv_start(&param, adv_data, ad_count, sd_count > 0 ? scan_resp_data : nullptr, sd_count);
    if (err != 0) {
        return (uint32_t)-err;
    }
    ble_advertising = true;
    ble_advertising_internal = true;
    return 0;
}

void common_hal_bleio_adapter_start_advertising(bleio_adapter_obj_t *self, bool connectable, bool anonymous,
                                                uint32_t timeout, kr_float_t interval,
                                                kr_buffer_info_t *advertising_data_bufinfo,
                                                kr_buffer_info_t *scan_response_data_bufinfo, kr_int_t tx_power,
                                                const bleio_address_obj_t *directed_to) {
    if (advertising_data_bufinfo->len > BLEIO_ADV_MAX_LEN || scan_response_data_bufinfo->len > BLEIO_ADV_MAX_LEN) {
        kr_raise_ValueError(KR_ERROR_TEXT("Data too large for advertisement packet"));
    }
    // Checked before the running advertising is touched, so an unsupported request leaves it
    // going.
    if (timeout != 0 || anonymous) {
        kr_raise_NotImplementedError(nullptr);
    }
    if (ble_advertising) {
        // Advertising started by user code is an error to start twice, while internal advertising
        // gives way to the user's.
        if (!ble_advertising_internal) {
            raise_zephyr_error(-EALREADY);
        }
        common_hal_bleio_adapter_stop_advertising(self);
    }
    uint32_t err = _common_hal_bleio_adapter_start_advertising(
        self, connectable, anonymous, timeout, interval, (const uint8_t *)advertising_data_bufinfo->buf,
        (uint16_t)advertising_data_bufinfo->len, (const uint8_t *)scan_response_data_bufinfo->buf,
        (uint16_t)scan_response_data_bufinfo->len, tx_power, directed_to);
    if (err == EINVAL) {
        kr_raise_ValueError(KR_ERROR_TEXT("Invalid advertising data"));
    }
    raise_zephyr_error(-(int)err);
    // Only now does the advertising count as the user's; the call above marked it as internal.
    ble_advertising_internal = false;
}

void common_hal_bleio_adapter_stop_advertising(bleio_adapter_obj_t *self) {
    (void)self;
    // Also the case after a connection, whose callback has already cleared the flags.
    if (!ble_advertising) {
        return;
    }
    bt_le_adv_stop();
    ble_advertising = false;
    ble_advertising_internal = false;
}

bool common_hal_bleio_adapter_get_advertising(bleio_adapter_obj_t *self) {
    (void)self;
    return ble_advertising;
}

// --- scanning ----------------------------------------------------------------------------------

namespace {

// Where the scan callbacks deliver, or null when reports are to be dropped. Each callback reads it
// once into a local, so its null test and its later use concern the same object.
bleio_scanresults_obj_t *volatile active_scan_results;
bool scan_callbacks_registered;

void scan_recv_cb(const bt_le_scan_recv_info *info, net_buf_simple *buf) {
    bleio_scanresults_obj_t *results = active_scan_results;
    if (results == nullptr || info == nullptr || buf == nullptr) {
        return;
    }
    // A report without an address gets six zero bytes, and the type conversion maps its null
    // address to public.
    static const uint8_t no_address[6] = {};
    shared_module_bleio_scanresults_append(results, supervisor_ticks_ms64(),
                                           (info->adv_props & BT_GAP_ADV_PROP_CONNECTABLE) != 0,
                                           (info->adv_props & BT_GAP_ADV_PROP_SCAN_RESPONSE) != 0, info->rssi,
                                           info->addr != nullptr ? info->addr->a.val : no_address,
                                           bleio_address_type_from_zephyr(info->addr), buf->data, buf->len);
}

void scan_timeout_cb() {
    bleio_scanresults_obj_t *results = active_scan_results;
    if (results != nullptr) {
        shared_module_bleio_scanresults_set_done(results, true);
        // The adapter's scan_results is left set. The next start_scan sees that it is done and
        // just forgets it, without stopping the host again.
        active_scan_results = nullptr;
    }
}

bt_le_scan_cb scan_callbacks = {scan_recv_cb, scan_timeout_cb, {nullptr}};

// Seconds in 0.625 ms units, rounded half up, in single precision.
uint16_t to_adv_units(kr_float_t seconds) { return (uint16_t)(kr_int_t)(seconds / 0.000625f + 0.5f); }

}  // namespace

uint16_t bleio_validate_and_convert_timeout(kr_float_t timeout) {
    kr_arg_validate_float_range(timeout, 0, 65535, KR_QSTR_timeout);
    if (timeout <= 0.0f) {
        return 0;
    }
    // The host counts in units of 10 ms, so 2.5 s becomes 250. A positive time that rounds to 0,
    // such as 0.004 s, is rejected because 0 stands for no time-out, and so is one above 655.35 s,
    // although it passes the first check.
    kr_int_t units = (kr_int_t)(timeout * 100.0f + 0.5f);
    return (uint16_t)kr_arg_validate_int_range(units, 1, 65535, KR_QSTR_timeout);
}

kr_obj_t common_hal_bleio_adapter_start_scan(bleio_adapter_obj_t *self, uint8_t *prefixes, size_t prefix_length,
                                             bool extended, kr_int_t buffer_size, kr_float_t timeout,
                                             kr_float_t interval, kr_float_t window, kr_int_t minimum_rssi,
                                             bool active) {
    (void)extended;
    if (self->scan_results != nullptr) {
        if (!shared_module_bleio_scanresults_get_done(self->scan_results)) {
            common_hal_bleio_adapter_stop_scan(self);
        } else {
            self->scan_results = nullptr;
        }
    }
    // Validated before the new results object is made, so a bad value raises without leaving a
    // half-started scan.
    uint16_t timeout_units = bleio_validate_and_convert_timeout(timeout);
    bleio_scanresults_obj_t *results =
        shared_module_bleio_new_scanresults((size_t)buffer_size, prefixes, prefix_length, minimum_rssi);
    self->scan_results = results;
    // Set before the scan starts, so that the very first report has somewhere to go. Both error
    // paths below undo it together with scan_results.
    active_scan_results = results;
    // The host links the callback record into a list, so it is registered once and reused by later
    // scans.
    if (!scan_callbacks_registered) {
        int err = bt_le_scan_cb_register(&scan_callbacks);
        if (err != 0) {
            self->scan_results = nullptr;
            active_scan_results = nullptr;
            raise_zephyr_error(err);
        }
        scan_callbacks_registered = true;
    }
    bt_le_scan_param param = {};
    param.type = active ? BT_LE_SCAN_TYPE_ACTIVE : BT_LE_SCAN_TYPE_PASSIVE;
    param.interval = to_adv_units(interval);
    param.window = to_adv_units(window);
    param.timeout = timeout_units;
    int err = bt_le_scan_start(&param, nullptr);
    if (err != 0) {
        self->scan_results = nullptr;
        active_scan_results = nullptr;
        raise_zephyr_error(err);
    }
    return KR_OBJ_FROM_PTR(results);
}

void common_hal_bleio_adapter_stop_scan(bleio_adapter_obj_t *self) {
    if (self->scan_results == nullptr) {
        return;
    }
    bt_le_scan_stop();
    // Marking the results done comes before the pointers are dropped: code that still holds the
    // object then sees the end of the scan.
    shared_module_bleio_scanresults_set_done(self->scan_results, true);
    active_scan_results = nullptr;
    self->scan_results = nullptr;
}

// --- connections -------------------------------------------------------------------------------

kr_obj_t common_hal_bleio_adapter_get_connections(bleio_adapter_obj_t *self) {
    if (!ble_adapter_enabled) {
        self->connection_objs = nullptr;
        return kr_const_empty_tuple;
    }
    // Repeated reads return the same tuple until a link comes or goes and the cache is cleared.
    if (self->connection_objs != nullptr) {
        return KR_OBJ_FROM_PTR(self->connection_objs);
    }
    kr_obj_t items[BLEIO_TOTAL_CONNECTION_COUNT];
    size_t n = 0;
    for (bleio_connection_internal_t &slot : bleio_connections) {
        if (slot.conn != nullptr) {
            items[n++] = bleio_connection_new_from_internal(&slot);
        }
    }
    kr_obj_t tuple = kr_obj_new_tuple(n, items);
    self->connection_objs = (kr_obj_tuple_t *)KR_OBJ_TO_PTR(tuple);
    return tuple;
}

kr_obj_t common_hal_bleio_adapter_connect(bleio_adapter_obj_t *self, bleio_address_obj_t *address,
                                          kr_float_t timeout) {
    common_hal_bleio_adapter_stop_scan(self);
    // Interval and window are both 96 units of 0.625 ms, so the host listens without a gap while
    // it looks for the peer.
    bt_conn_le_create_param create = {0, 96, 96, 0, 0, bleio_validate_and_convert_timeout(timeout)};
    // Connection interval 24 to 40 units of 1.25 ms (30 to 50 ms), no latency, and a supervision
    // time-out of 400 units of 10 ms, that is 4 s.
    bt_le_conn_param param = {24, 40, 0, 400};
    bt_addr_le_t peer;
    peer.type = bleio_address_type_to_zephyr(address->type);
    std::memcpy(peer.a.val, address->bytes, 6);
    bt_conn *conn = nullptr;
    // On success this function owns a reference in conn, and each way out below has to drop it
    // once.
    raise_zephyr_error(bt_conn_le_create(&peer, &create, &param, &conn));
    for (;;) {
        bt_conn_info info;
        int err = bt_conn_get_info(conn, &info);
        if (err != 0) {
            bt_conn_unref(conn);
            raise_zephyr_error(err);
        }
        if (info.state == BT_CONN_STATE_CONNECTED) {
            break;
        }
        // The host gives up by itself when the time passed in create runs out, and the attempt
        // then shows as disconnected.
        if (info.state == BT_CONN_STATE_DISCONNECTED) {
            bt_conn_unref(conn);
            kr_raise_bleio_BluetoothError(KR_ERROR_TEXT("Failed to connect: timeout"));
        }
        if (kr_hal_is_interrupted()) {
            // A Ctrl-C ends the wait (it would last the whole time-out): the
            // attempt is cancelled and the interrupt raised, inside the
            // caller's try.
            bt_conn_disconnect(conn, HCI_ERR_REMOTE_USER_TERM_CONN);
            bt_conn_unref(conn);
            kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        }
        // Keeps background work going while this thread polls for the outcome.
        background_callback_run_all();
    }
    // Usually returns the slot that the connected callback has already taken; otherwise takes one
    // now.
    bleio_connection_internal_t *slot = bleio_connection_track(conn);
    if (slot == nullptr) {
        bt_conn_unref(conn);
        kr_raise_bleio_BluetoothError(KR_ERROR_TEXT("Failed to connect: internal error"));
    }
    // The slot holds its own reference, so the link stays valid after this one is dropped.
    bt_conn_unref(conn);
    slot->user_owned = true;
    self->connection_objs = nullptr;
    return bleio_connection_new_from_internal(slot);
}

// --- bonds -------------------------------------------------------------------------------------

namespace {
struct bond_collect_ctx {
    bt_addr_le_t *addrs;
    size_t *count;
    size_t max;
};
void bond_iterator_collect(const bt_bond_info *info, void *data) {
    auto *ctx = static_cast<bond_collect_ctx *>(data);
    // Bonds beyond the array's room are ignored rather than written past its end.
    if (*ctx->count < ctx->max) {
        ctx->addrs[(*ctx->count)++] = info->addr;
    }
}
void bond_iterator_check(const bt_bond_info *info, void *data) {
    (void)info;
    *static_cast<bool *>(data) = true;
}
}  // namespace

void common_hal_bleio_adapter_erase_bonding(bleio_adapter_obj_t *self) {
    (void)self;
    if (bleio_adapter_ensure_stack_ready() != 0) {
        return;
    }
    bt_addr_le_t addrs[CONFIG_BT_MAX_PAIRED];
    size_t count = 0;
    bond_collect_ctx ctx = {addrs, &count, CONFIG_BT_MAX_PAIRED};
    // The addresses are gathered first and unpaired afterwards, so the bond list does not change
    // while it is being walked.
    bt_foreach_bond(0, bond_iterator_collect, &ctx);
    for (size_t i = 0; i < count; i++) {
        bt_unpair(0, &addrs[i]);
    }
    // Live links lose their paired state along with the stored keys.
    for (bleio_connection_internal_t &slot : bleio_connections) {
        slot.pair_status = PAIR_NOT_PAIRED;
        slot.sec_err = 0;
    }
}

bool common_hal_bleio_adapter_is_bonded_to_central(bleio_adapter_obj_t *self) {
    (void)self;
    // Bonds are loaded when the stack starts, so it is brought up first, without enabling the
    // adapter. If that fails, the answer is false; otherwise a single bond of identity 0 makes it
    // true.
    if (bleio_adapter_ensure_stack_ready() != 0) {
        return false;
    }
    bool flag = false;
    bt_foreach_bond(0, bond_iterator_check, &flag);
    return flag;
}
