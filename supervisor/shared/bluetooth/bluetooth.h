// The Bluetooth LE workflow as the supervisor calls it. The workflow is not
// built yet: it never runs, so these hooks do nothing and the status reads
// "Off". The _bleio module's resets are defined with the module.
#pragma once

// Start-up: decides whether the workflow runs (it does not here).
void supervisor_bluetooth_init();
// Starts the workflow when it is enabled and not yet running.
void supervisor_start_bluetooth();
// Writes the workflow's state for the status bar: "BLE:" and "Off".
void supervisor_bluetooth_status();
// Whether the state differs from the one last written: never here.
bool supervisor_bluetooth_status_dirty();
// The workflow state behind supervisor.runtime.ble_workflow. Without the
// stack the setting never allows the workflow: it never reads enabled, and
// disabling is final until the system restarts.
bool supervisor_bluetooth_workflow_is_enabled();
void supervisor_bluetooth_enable_workflow();
void supervisor_bluetooth_disable_workflow();
// The workflow's background step, which the adapter runs in the main thread
// after Bluetooth LE events and the user reset runs once after each program.
void supervisor_bluetooth_background();
// Resets of the Bluetooth LE module after runs (ports/zephyr-fl/common-hal/_bleio).
void bleio_reset();
void bleio_user_reset();
