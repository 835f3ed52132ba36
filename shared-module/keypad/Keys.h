// keypad.Keys: one key per pin, key n on the n-th pin.
#pragma once

#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/keypad/__init__.h"

struct keypad_keys_obj_t {
    keypad_scanner_obj_t scanner;
    kr_obj_t digitalinouts;  // tuple of DigitalInOut, key order; None after deinit
    bool value_when_pressed;
};

// Builds and starts the scanner over [pins] (validated free). A claim the
// broker refuses releases what was claimed and raises ValueError "%q in use".
void common_hal_keypad_keys_construct(keypad_keys_obj_t *self, kr_uint_t num_pins, const mcu_pin_obj_t **pins,
                                      bool value_when_pressed, bool pull, kr_float_t interval, size_t max_events,
                                      uint8_t debounce_threshold);
void common_hal_keypad_keys_deinit(keypad_keys_obj_t *self);
