// The keypad module and the members every scanner class shares (reset(),
// key_count, events), each refusing a deinitialised scanner first.
#pragma once

#include "py/argcheck.h"
#include "py/obj.h"
#include "py/objtype.h"

extern const kr_obj_fun_builtin_fixed_t keypad_generic_reset_obj;
extern const kr_obj_property_t keypad_generic_key_count_obj;
extern const kr_obj_property_t keypad_generic_events_obj;

// ValueError "Object has been deinitialized ..." when [self] is deinitialised.
void keypad_check_for_deinit(void *self);
// The interval argument: absent means 0.02 s; TypeError for a non-number,
// ValueError below 0.
kr_float_t keypad_validate_interval(kr_obj_t interval);
// max_events at least 1; debounce_threshold 1 to 127.
size_t keypad_validate_max_events(kr_int_t max_events);
uint8_t keypad_validate_debounce_threshold(kr_int_t debounce_threshold);

// The checks the matrix scanners share, in their order: interval,
// max_events and debounce_threshold from [common] (three parsed arguments
// in that order), no pin in both sequences, then every row pin and every
// column pin free (the arrays are the sequences' pins).
struct keypad_matrix_args {
    kr_float_t interval;
    size_t max_events;
    uint8_t debounce_threshold;
    const struct mcu_pin_obj_t **row_pins;
    const struct mcu_pin_obj_t **column_pins;
};
keypad_matrix_args keypad_validate_matrix_args(kr_obj_t row_pins, size_t rows, qstr row_name, kr_obj_t column_pins,
                                               size_t columns, const kr_arg_val_t *common);

extern const kr_obj_type_t keypad_keys_type;
extern const kr_obj_type_t keypad_keymatrix_type;
extern const kr_obj_type_t keypad_shiftregisterkeys_type;

// The mapping methods of the matrix scanners over [rows] x [columns]:
// key_number checked against 0 to key count - 1 and returned as (row,
// column); row, then column, checked against their counts.
kr_obj_t keypad_key_number_to_row_column(void *self, kr_obj_t key_number_in, size_t columns);
kr_obj_t keypad_row_column_to_key_number(void *self, kr_obj_t row_in, kr_obj_t column_in, size_t rows, size_t columns);
