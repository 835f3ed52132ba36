// The Bluetooth LE workflow hooks. The workflow itself is not built yet: it
// never runs, its background step does nothing and the status reads "Off".
#include "supervisor/shared/bluetooth/bluetooth.h"

#include "supervisor/shared/serial.h"

void supervisor_bluetooth_init() {}
void supervisor_start_bluetooth() {}

void supervisor_bluetooth_status() {
    serial_write("BLE:");
    serial_write("Off");
}

bool supervisor_bluetooth_status_dirty() { return false; }

namespace {
// Whether the workflow was allowed at start-up (never here) and whether a
// program has switched it off for good.
constexpr bool workflow_allowed = false;
bool workflow_disabled = false;
}  // namespace

bool supervisor_bluetooth_workflow_is_enabled() { return workflow_allowed && !workflow_disabled; }
void supervisor_bluetooth_enable_workflow() {}
void supervisor_bluetooth_disable_workflow() { workflow_disabled = true; }
void supervisor_bluetooth_background() {}
