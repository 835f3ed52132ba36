// digitalio: the DigitalInOut class over the digital pin driver, the constant
// classes Direction, DriveMode and Pull, and the checks the other pin classes
// share (the driver's status to an exception, a pull argument).
#pragma once

#include "ports/zephyr-fl/common-hal/digitalio/DigitalInOut.h"

extern const kr_obj_type_t digitalio_direction_type;
extern const kr_obj_type_t digitalio_drive_mode_type;
extern const kr_obj_type_t digitalio_pull_type;

struct digitalio_member_obj_t {
    kr_obj_base_t base;
};
extern const digitalio_member_obj_t digitalio_direction_input_obj;
extern const digitalio_member_obj_t digitalio_direction_output_obj;
extern const digitalio_member_obj_t digitalio_drive_mode_push_pull_obj;
extern const digitalio_member_obj_t digitalio_drive_mode_open_drain_obj;
extern const digitalio_member_obj_t digitalio_pull_up_obj;
extern const digitalio_member_obj_t digitalio_pull_down_obj;

// Returns for OK; PIN_BUSY raises ValueError "%q in use" (Pin), INVALID_PULL
// ValueError "Invalid %q" (pull).
void check_result(digitalinout_result_t result);
// Pull.UP, Pull.DOWN or None as the driver's pull; anything else raises
// TypeError "%q must be of type %q or %q, not %q" ([arg_name], Pull, None, type).
digitalio_pull_t validate_pull(kr_obj_t obj, qstr arg_name);
// validate_obj_is_free_pin with the argument name pin.
const mcu_pin_obj_t *common_hal_digitalio_validate_pin(kr_obj_t obj);
