// keypad.ShiftRegisterKeys: keys on the parallel inputs of parallel-in,
// serial-out shift register chains sharing one clock and one latch, one data
// line per chain.
#pragma once

#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/keypad/__init__.h"

struct keypad_shiftregisterkeys_obj_t {
    keypad_scanner_obj_t scanner;
    digitalio_digitalinout_obj_t *clock;
    digitalio_digitalinout_obj_t *latch;
    kr_obj_t data_pins;  // tuple of DigitalInOut, one per chain
    kr_uint_t *key_counts;
    kr_uint_t num_key_counts;
    kr_uint_t max_key_count;
    bool value_when_pressed;
    bool value_to_latch;
};

// Builds and starts the scanner; a refused claim releases what was claimed
// and raises ValueError "%q in use" (Pin).
void common_hal_keypad_shiftregisterkeys_construct(keypad_shiftregisterkeys_obj_t *self,
                                                   const mcu_pin_obj_t *clock_pin, kr_uint_t num_data_pins,
                                                   const mcu_pin_obj_t **data_pins, const mcu_pin_obj_t *latch_pin,
                                                   bool value_to_latch, kr_uint_t num_key_counts,
                                                   const size_t *key_counts, bool value_when_pressed,
                                                   kr_float_t interval, size_t max_events, uint8_t debounce_threshold);
void common_hal_keypad_shiftregisterkeys_deinit(keypad_shiftregisterkeys_obj_t *self);
