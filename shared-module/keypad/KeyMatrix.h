// keypad.KeyMatrix: keys between row and column pins, scanned a row at a
// time; key number = row x columns + column.
#pragma once

#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/keypad/__init__.h"

struct keypad_keymatrix_obj_t {
    keypad_scanner_obj_t scanner;
    kr_obj_t row_digitalinouts;     // tuple; None after deinit
    kr_obj_t column_digitalinouts;  // tuple; None after deinit
    bool columns_to_anodes;
};

// Builds and starts the scanner; a refused claim releases what was claimed
// and raises ValueError "%q in use" (Pin).
void common_hal_keypad_keymatrix_construct(keypad_keymatrix_obj_t *self, kr_uint_t num_row_pins,
                                           const mcu_pin_obj_t **row_pins, kr_uint_t num_column_pins,
                                           const mcu_pin_obj_t **column_pins, bool columns_to_anodes,
                                           kr_float_t interval, size_t max_events, uint8_t debounce_threshold);
void common_hal_keypad_keymatrix_deinit(keypad_keymatrix_obj_t *self);
size_t common_hal_keypad_keymatrix_get_row_count(keypad_keymatrix_obj_t *self);
size_t common_hal_keypad_keymatrix_get_column_count(keypad_keymatrix_obj_t *self);
kr_uint_t common_hal_keypad_keymatrix_row_column_to_key_number(keypad_keymatrix_obj_t *self, kr_uint_t row,
                                                               kr_uint_t column);
void common_hal_keypad_keymatrix_key_number_to_row_column(keypad_keymatrix_obj_t *self, kr_uint_t key_number,
                                                          kr_uint_t *row, kr_uint_t *column);
