// The Bluetooth LE workflow: the start-up decision (setting, double-reset
// marker, reset reason, bonds, the 1 s window), the services built once in
// a fixed order, advertising whenever no central is linked, the background
// step that drives the file-transfer engine, the status text, the
// supervisor.runtime.ble_workflow rules and the pairing rule for the
// workflow's links. The services themselves are serial.cpp and
// file_transfer.cpp.
#include "supervisor/shared/bluetooth/bluetooth.h"

#include <cstring>
#include <utility>

#include "ports/zephyr-fl/common-hal/_bleio/Adapter.h"
#include "ports/zephyr-fl/common-hal/_bleio/Characteristic.h"
#include "ports/zephyr-fl/common-hal/_bleio/Service.h"
#include "ports/zephyr-fl/common-hal/_bleio/UUID.h"
#include "ports/zephyr-fl/common-hal/_bleio/__init__.h"
#include "ports/zephyr-fl/common-hal/microcontroller/Processor.h"
#include "ports/zephyr-fl/supervisor/port.h"
#include "py/nlr.h"
#include "rtos/device.h"
#include "rtos/host.h"
#include "supervisor/shared/bluetooth/file_transfer.h"
#include "supervisor/shared/bluetooth/maker.h"
#include "supervisor/shared/bluetooth/serial.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/translate/translate.h"

namespace {

// --- state ---------------------------------------------------------------------------------

enum : uint8_t { BLE_WORKFLOW_NONE = 0, BLE_WORKFLOW_ON = 1, BLE_WORKFLOW_OFF = 2 };

uint8_t workflow_state = BLE_WORKFLOW_NONE;
bool ble_workflow_setting = true;
bool boot_in_discovery_mode;
bool ble_started;
bool advertising;
bool _private_advertising;
bool was_connected;
bool _last_connected;
bool _last_advertising;

// The saved word's marker: 0xBB in its top and bottom bytes and a count in
// the middle; stored during the start-up window so that a reset within it
// (a double reset) is seen at the next start.
constexpr uint32_t BLE_MARKER_MASK = 0xFF0000FF;
constexpr uint32_t BLE_MARKER_PATTERN = 0xBB0000BB;
constexpr uint32_t BLE_MARKER = 0xBB0001BB;
constexpr uint64_t BOOT_WINDOW_MS = 1000;

// Advertising as the workflow does it: every 0.1 s, no time-out.
constexpr kr_float_t ADV_INTERVAL_S = 0.1f;
constexpr kr_int_t PUBLIC_TX_POWER_DBM = -20;
constexpr kr_int_t PRIVATE_TX_POWER_DBM = 0;

constexpr uint8_t lo(uint32_t v) { return (uint8_t)v; }
constexpr uint8_t hi(uint32_t v) { return (uint8_t)(v >> 8); }

const uint8_t public_advertising_data[] = {
    0x02, 0x01, 0x06,        // flags: general discoverable, no BR/EDR
    0x02, 0x0A, 0xEC,        // TX power level: -20 dBm
    0x03, 0x02, lo(BLE_MAKER_SERVICE_UUID16), hi(BLE_MAKER_SERVICE_UUID16),
    0x0E, 0xFF, lo(BLE_MAKER_COMPANY_ID), hi(BLE_MAKER_COMPANY_ID),
    0x0A, lo(BLE_MAKER_DATA_TAG), hi(BLE_MAKER_DATA_TAG),
    lo(BLE_MAKER_DATA_WORD1), hi(BLE_MAKER_DATA_WORD1), (uint8_t)(BLE_MAKER_DATA_WORD1 >> 16),
    (uint8_t)(BLE_MAKER_DATA_WORD1 >> 24),
    lo(BLE_MAKER_DATA_WORD2), hi(BLE_MAKER_DATA_WORD2), (uint8_t)(BLE_MAKER_DATA_WORD2 >> 16),
    (uint8_t)(BLE_MAKER_DATA_WORD2 >> 24),
    0x05, 0x08, 'F', 'E', 'R', 'R',  // shortened local name
};
static_assert(sizeof(public_advertising_data) == 31, "the public payload fills an advertising packet");

const uint8_t private_advertising_data[] = {0x02, 0x01, 0x06, 0x02, 0x0A, 0x00};

// The longest name the scan response carries whole.
constexpr uint16_t SCAN_RESPONSE_NAME_MAX = 29;
uint8_t ferrolite_scan_response_data[31];

bleio_uuid_obj_t guard_service_uuid;
bleio_service_obj_t guard_service;
bleio_uuid_obj_t guard_characteristic_uuid;
bleio_characteristic_obj_t guard_characteristic;
kr_obj_list_t guard_characteristic_list;
kr_obj_t guard_characteristic_list_items[1];

constexpr uint16_t GUARD_SERVICE_UUID16 = 0x0004;
constexpr uint16_t GUARD_CHARACTERISTIC_UUID16 = 0x0005;

// --- start-up ------------------------------------------------------------------------------

// The boot button's window: a press that starts inside it (one held since
// before does not count) chooses discovery mode and restarts the window.
void boot_button_window() {
    bool released = !port_boot_button_pressed();
    uint64_t start = supervisor_ticks_ms64();
    do {
        if (!port_boot_button_pressed()) {
            released = true;
        } else if (released && !boot_in_discovery_mode) {
            boot_in_discovery_mode = true;
            start = supervisor_ticks_ms64();
        }
        rtos_pace_point();  // paced as every polling wait is
    } while (supervisor_ticks_ms64() - start < BOOT_WINDOW_MS);
}

// --- pairing rule --------------------------------------------------------------------------

void bond_matches(const bt_bond_info *info, void *user_data) {
    auto *match = static_cast<std::pair<const bt_addr_le_t *, bool> *>(user_data);
    if (bt_addr_le_eq(&info->addr, match->first)) {
        match->second = true;
    }
}

// A Pairing Request is answered on a link that a program opened or invited,
// from a peer that holds a bond with the board, or while the start-up chose
// discovery mode. Anyone else is refused (Pairing Not Supported): a paired
// peer may read, write and delete the whole drive.
bool workflow_pairing_policy(bt_conn *conn) {
    if (boot_in_discovery_mode) {
        return true;
    }
    bleio_connection_internal_t *slot = bleio_connection_find_by_conn(conn);
    if (slot != nullptr && slot->user_owned) {
        return true;
    }
    bt_conn_info info;
    if (bt_conn_get_info(conn, &info) != 0 || info.le_dst == nullptr) {
        return false;
    }
    std::pair<const bt_addr_le_t *, bool> match = {info.le_dst, false};
    bt_foreach_bond(0, bond_matches, &match);
    return match.second;
}

// --- building ------------------------------------------------------------------------------

void build_guard_service() {
    supervisor_ble_make_uuid(&guard_service_uuid, GUARD_SERVICE_UUID16, ferrolite_base_uuid);
    supervisor_ble_make_list(&guard_characteristic_list, guard_characteristic_list_items, 1);
    supervisor_ble_make_service(&guard_service, &guard_service_uuid, &guard_characteristic_list);
    supervisor_ble_make_uuid(&guard_characteristic_uuid, GUARD_CHARACTERISTIC_UUID16, ferrolite_base_uuid);
    supervisor_ble_make_characteristic(&guard_characteristic, &guard_service, &guard_characteristic_uuid, CHAR_PROP_READ,
                                  SECURITY_MODE_ENC_NO_MITM, SECURITY_MODE_NO_ACCESS, 1, true);
}

}  // namespace

// --- static GATT objects -------------------------------------------------------------------

void supervisor_ble_make_uuid(bleio_uuid_obj_t *uuid, uint16_t value, const uint8_t *base) {
    uuid->base.type = &bleio_uuid_type;
    common_hal_bleio_uuid_construct(uuid, value, base);
}

void supervisor_ble_make_list(kr_obj_list_t *list, kr_obj_t *items, size_t capacity) {
    std::memset(items, 0, capacity * sizeof(kr_obj_t));
    list->base.type = &kr_type_list;
    list->alloc = capacity;
    list->len = 0;
    list->items = items;
}

void supervisor_ble_make_service(bleio_service_obj_t *service, bleio_uuid_obj_t *uuid, kr_obj_list_t *characteristics) {
    service->base.type = &bleio_service_type;
    _common_hal_bleio_service_construct(service, uuid, false, characteristics);
}

void supervisor_ble_make_characteristic(bleio_characteristic_obj_t *characteristic, bleio_service_obj_t *service,
                                   bleio_uuid_obj_t *uuid, uint8_t props, uint8_t read_perm, uint8_t write_perm,
                                   uint16_t max_length, bool fixed_length) {
    characteristic->base.type = &bleio_characteristic_type;
    common_hal_bleio_characteristic_construct(characteristic, service, 0, uuid, props,
                                              (bleio_attribute_security_mode_t)read_perm,
                                              (bleio_attribute_security_mode_t)write_perm, max_length, fixed_length,
                                              nullptr, nullptr);
}

void supervisor_ble_set_value(bleio_characteristic_obj_t *characteristic, const void *data, size_t len) {
    kr_buffer_info_t value = {const_cast<void *>(data), len, 0};
    common_hal_bleio_characteristic_set_value(characteristic, &value);
}

// --- the supervisor's calls ----------------------------------------------------------------

void supervisor_bluetooth_init() {
    ble_workflow_setting = true;
    settings_get_bool("FERROLODE_BLE_WORKFLOW", &ble_workflow_setting);
    if (!ble_workflow_setting) {
        return;
    }
    uint32_t word = port_get_saved_word();
    uint32_t marker_count = (word & BLE_MARKER_MASK) == BLE_MARKER_PATTERN ? (word >> 8) & 0xFFFF : 0;
    mcu_reset_reason_t reason = common_hal_mcu_processor_get_reset_reason();
    boot_in_discovery_mode = false;
    if (reason == MCU_RESET_REASON_BROWNOUT || reason == MCU_RESET_REASON_WATCHDOG ||
        reason == MCU_RESET_REASON_RESCUE_DEBUG) {
        return;
    }
    common_hal_bleio_init();
    bool double_reset = marker_count != 0;
    if (!double_reset) {
        port_set_saved_word(BLE_MARKER);
    } else {
        boot_in_discovery_mode = true;
        word = 0;
    }
    bool bonded = common_hal_bleio_adapter_is_bonded_to_central(&common_hal_bleio_adapter_obj);
    if (reason != MCU_RESET_REASON_DEEP_SLEEP_ALARM) {
        if (!bonded) {
            boot_in_discovery_mode = true;
        }
        boot_button_window();
        if (boot_in_discovery_mode) {
            common_hal_bleio_adapter_erase_bonding(&common_hal_bleio_adapter_obj);
        }
    }
    workflow_state = boot_in_discovery_mode || bonded ? BLE_WORKFLOW_ON : BLE_WORKFLOW_OFF;
    port_set_saved_word(word);
    // The marker reached the retained file only through a reset. After a
    // double reset the cleared word goes there at once, or ending the
    // process would bring discovery mode, and the erasing of every bond,
    // back at each start.
    if (double_reset) {
        port_commit_saved_word();
    }
}

void supervisor_start_bluetooth() {
    if (workflow_state != BLE_WORKFLOW_ON || ble_started) {
        return;
    }
    // Nothing of the system is on the stack above this call to catch a raise:
    // a host that cannot start or a port heap that runs out leaves the
    // workflow off, with the reason on the RTOS console.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        printk("Bluetooth LE workflow not started\n");
        workflow_state = BLE_WORKFLOW_OFF;
        return;
    }
    common_hal_bleio_adapter_set_enabled(&common_hal_bleio_adapter_obj, true);
    supervisor_start_bluetooth_file_transfer();
    supervisor_start_bluetooth_serial();
    build_guard_service();
    nlr_pop();
    bt_conn_set_pairing_policy(workflow_pairing_policy);
    ble_started = true;
    supervisor_bluetooth_background();
    supervisor_status_bar_request_update(false);
}

void supervisor_bluetooth_background() {
    if (!ble_started) {
        return;
    }
    bool connected = common_hal_bleio_adapter_get_connected(&common_hal_bleio_adapter_obj);
    if (was_connected && !connected) {
        supervisor_bluetooth_file_transfer_disconnected();
    }
    if (connected != was_connected) {
        supervisor_status_bar_request_update(false);
    }
    was_connected = connected;
    if (connected) {
        advertising = false;
        supervisor_bluetooth_file_transfer_background();
    } else {
        supervisor_bluetooth_start_advertising();
    }
}

void supervisor_bluetooth_start_advertising() {
    bleio_adapter_obj_t *adapter = &common_hal_bleio_adapter_obj;
    if (workflow_state != BLE_WORKFLOW_ON || common_hal_bleio_adapter_get_connected(adapter)) {
        return;
    }
    // The workflow's own advertisement still running is not a failure: a
    // later pass without a link (a program's scan, say) keeps it as it is.
    if (advertising && common_hal_bleio_adapter_get_advertising(adapter)) {
        return;
    }
    bool bonded = common_hal_bleio_adapter_is_bonded_to_central(adapter);
    _private_advertising = true;
    const uint8_t *payload = private_advertising_data;
    uint16_t payload_len = sizeof(private_advertising_data);
    const uint8_t *scan_response = nullptr;
    uint16_t scan_response_len = 0;
    kr_int_t tx_power = PRIVATE_TX_POWER_DBM;
    if (!bonded && boot_in_discovery_mode) {
        uint16_t name_len = bleio_adapter_get_name((char *)ferrolite_scan_response_data + 2, SCAN_RESPONSE_NAME_MAX);
        if (name_len > SCAN_RESPONSE_NAME_MAX) {
            ferrolite_scan_response_data[0] = SCAN_RESPONSE_NAME_MAX + 1;
            ferrolite_scan_response_data[1] = 0x08;
        } else {
            ferrolite_scan_response_data[0] = (uint8_t)(name_len + 1);
            ferrolite_scan_response_data[1] = 0x09;
        }
        _private_advertising = false;
        payload = public_advertising_data;
        payload_len = sizeof(public_advertising_data);
        scan_response = ferrolite_scan_response_data;
        scan_response_len = (uint16_t)(ferrolite_scan_response_data[0] + 1);
        tx_power = PUBLIC_TX_POWER_DBM;
    }
    uint32_t status = _common_hal_bleio_adapter_start_advertising(adapter, true, _private_advertising, 0,
                                                                  ADV_INTERVAL_S, payload, payload_len, scan_response,
                                                                  scan_response_len, tx_power, nullptr);
    advertising = status == 0;
}

void supervisor_bluetooth_status() {
    serial_write("BLE:");
    if (advertising) {
        if (_private_advertising) {
            serial_write_compressed(KR_ERROR_TEXT("Reconnecting"));
        } else {
            uint32_t len = ferrolite_scan_response_data[0] - 1u;
            serial_write_substring((const char *)ferrolite_scan_response_data + 2,
                                   len < SCAN_RESPONSE_NAME_MAX ? len : SCAN_RESPONSE_NAME_MAX);
        }
    } else if (was_connected) {
        serial_write_compressed(KR_ERROR_TEXT("Ok"));
    } else {
        serial_write_compressed(KR_ERROR_TEXT("Off"));
    }
    _last_connected = was_connected;
    _last_advertising = advertising;
}

bool supervisor_bluetooth_status_dirty() {
    return advertising != _last_advertising || was_connected != _last_connected;
}

bool supervisor_bluetooth_workflow_is_enabled() { return workflow_state == BLE_WORKFLOW_ON; }

void supervisor_bluetooth_enable_workflow() {
    if (ble_workflow_setting && workflow_state != BLE_WORKFLOW_OFF) {
        workflow_state = BLE_WORKFLOW_ON;
    }
}

void supervisor_bluetooth_disable_workflow() { workflow_state = BLE_WORKFLOW_OFF; }
