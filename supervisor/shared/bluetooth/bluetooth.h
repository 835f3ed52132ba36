// The Bluetooth LE workflow as the supervisor calls it: the start-up
// decision, building the workflow's services once, advertising while no
// central is linked, the background step and the status text. The serial
// console service is serial.h, the file-transfer service file_transfer.h.
// The _bleio module's resets are defined with the module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct bleio_uuid_obj_t;
struct bleio_service_obj_t;
struct bleio_characteristic_obj_t;

// Start-up, once, before the port and board are reset: reads
// FERROLODE_BLE_WORKFLOW, the double-reset marker in the saved word, the
// reset reason and whether a bond exists; runs the 1 s window; may erase the
// bonds; leaves the saved word as it found it (0 after a double reset).
void supervisor_bluetooth_init();
// Builds the adapter and the file-transfer, serial and guard services, in
// that order, at the first call while the workflow is on; later calls do nothing.
void supervisor_start_bluetooth();
// One step: ends the file transfer when the last link went, advertises while
// unlinked, steps the file-transfer engine while linked.
void supervisor_bluetooth_background();
// (Re)starts the workflow's advertising when it is on and nothing is linked.
void supervisor_bluetooth_start_advertising();
// Writes "BLE:" and the name advertised, "Reconnecting", "Ok" or "Off".
void supervisor_bluetooth_status();
// Whether the advertising or link state differs from the one last written.
bool supervisor_bluetooth_status_dirty();
// supervisor.runtime.ble_workflow: enabling takes effect at the next start of
// the workflow and only when the setting allows it and nothing disabled it;
// disabling is final until the system restarts.
bool supervisor_bluetooth_workflow_is_enabled();
void supervisor_bluetooth_enable_workflow();
void supervisor_bluetooth_disable_workflow();
// Resets of the Bluetooth LE module after runs (ports/zephyr-fl/common-hal/_bleio).
void bleio_reset();
void bleio_user_reset();

// --- the workflow's static GATT objects ------------------------------------------------
// The workflow builds its objects outside any program run, so none is on the
// collected heap. These give a static object its type and build it.

// A UUID: the 16-bit [value] alone ([base] null) or on the 16 bytes of [base].
void supervisor_ble_make_uuid(bleio_uuid_obj_t *uuid, uint16_t value, const uint8_t *base);
// An empty list of exactly [capacity] slots over [items] (cleared), which
// therefore never grows.
void supervisor_ble_make_list(kr_obj_list_t *list, kr_obj_t *items, size_t capacity);
// A primary local service of [uuid] over [characteristics].
void supervisor_ble_make_service(bleio_service_obj_t *service, bleio_uuid_obj_t *uuid, kr_obj_list_t *characteristics);
// A characteristic added to [service] (handle 0, no initial value, no description).
void supervisor_ble_make_characteristic(bleio_characteristic_obj_t *characteristic, bleio_service_obj_t *service,
                                   bleio_uuid_obj_t *uuid, uint8_t props, uint8_t read_perm, uint8_t write_perm,
                                   uint16_t max_length, bool fixed_length);
// Sets a local characteristic's value to [len] bytes of [data].
void supervisor_ble_set_value(bleio_characteristic_obj_t *characteristic, const void *data, size_t len);
