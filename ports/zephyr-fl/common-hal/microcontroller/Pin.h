// The board's pin objects, one constant per pin of the board description
// (pin_P0_00 ... pin_P2_10), generated with the microcontroller.pin table.
#pragma once

#include "genhdr/pins.generated.h"
#include "shared-bindings/microcontroller/Pin.h"

#define FL_DECLARE_PIN(q, name, package_pin) extern const mcu_pin_obj_t pin_##name;
FL_FOR_EACH_PIN(FL_DECLARE_PIN)
#undef FL_DECLARE_PIN
