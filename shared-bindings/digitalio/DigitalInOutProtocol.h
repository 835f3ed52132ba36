// The shims through which native modules (software buses, display buses, the
// SD card) turn a pin argument into a DigitalInOut of their own and drive it.
// The shims take any object word as a DigitalInOut record without testing its
// type or whether it is deinitialised: their callers hold only objects that
// digitalinout_protocol_from_pin made.
#pragma once

#include "ports/zephyr-fl/common-hal/digitalio/DigitalInOut.h"

// A new DigitalInOut claiming the free pin [pin_or_dio] (None when
// [allow_none] and it is None); [out_owns_pin] tells the caller it must
// deinit and free it. [use_port_allocation] puts the record on the port heap
// (for owners that outlive the collected heap). Raises TypeError
// "'%q' object does not support '%q'" for anything but a pin, ValueError
// "%q in use" for a claimed one, MemoryError when the port heap has no room,
// ValueError "%q init failed" ([arg_name]) when the driver refuses; nothing
// stays claimed after a raise.
kr_obj_t digitalinout_protocol_from_pin(kr_obj_t pin_or_dio, qstr arg_name, bool allow_none,
                                        bool use_port_allocation, bool *out_owns_pin);
void digitalinout_deinit(kr_obj_t obj);
// The driver's switches: always DIGITALINOUT_OK.
digitalinout_result_t digitalinout_switch_to_input(kr_obj_t obj, digitalio_pull_t pull);
digitalinout_result_t digitalinout_switch_to_output(kr_obj_t obj, bool value, digitalio_drive_mode_t drive_mode);
// Level set and read: 0 (a negative error number is never reported here).
int digitalinout_set_value(kr_obj_t obj, bool value);
int digitalinout_get_value(kr_obj_t obj, bool *value);
