// The Bluetooth LE workflow hooks of a build without the Bluetooth LE stack.
#include "supervisor/shared/bluetooth/bluetooth.h"

#include "supervisor/shared/serial.h"

void supervisor_bluetooth_init() {}
void supervisor_start_bluetooth() {}

void supervisor_bluetooth_status() {
    serial_write("BLE:");
    serial_write("Off");
}

bool supervisor_bluetooth_status_dirty() { return false; }
void bleio_reset() {}
void bleio_user_reset() {}
