// The KeyMatrix scanner: each row in turn driven to the active level while
// every column is read, then set inactive and made an input again, so at most
// one row is an output at any time.
#include "shared-module/keypad/KeyMatrix.h"

#include "ports/zephyr-fl/common-hal/digitalio/DigitalInOut.h"
#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "shared-module/keypad/EventQueue.h"

namespace {

// The settle time after a row is set inactive, before it becomes an input.
constexpr kr_uint_t ROW_RELEASE_US = 1;

// Finds pressed keys in a grid by making one row active at a time and reading which columns follow
// it. Construction allocates the pin objects, counters and queue, claims the pins as pulled inputs
// and starts the shared scanner core, which calls back through keymatrix_funcs with an untyped
// pointer. Each reading goes through keypad_debounce, and a change it confirms is recorded under a
// key number built from row and column.
keypad_keymatrix_obj_t *matrix_of(void *self) { return (keypad_keymatrix_obj_t *)self; }

// The idle level is the opposite of an active row's: high with the columns at the anodes, low
// otherwise, so a column no key connects to the row reads as released.
digitalio_pull_t idle_pull(keypad_keymatrix_obj_t *self) { return self->columns_to_anodes ? PULL_UP : PULL_DOWN; }

size_t keymatrix_get_key_count(void *self) {
    return common_hal_keypad_keymatrix_get_row_count(matrix_of(self)) *
           common_hal_keypad_keymatrix_get_column_count(matrix_of(self));
}

void keymatrix_scan_now(void *self_in, kr_obj_t timestamp) {
    keypad_keymatrix_obj_t *self = matrix_of(self_in);
    for (size_t row = 0; row < common_hal_keypad_keymatrix_get_row_count(self); row++) {
        digitalio_digitalinout_obj_t *row_dio = keypad_tuple_item(self->row_digitalinouts, row);
        // With columns_to_anodes true the row is driven low and a pressed key takes its column
        // low, so a level of false counts as pressed below; with false, both go high.
        common_hal_digitalio_digitalinout_switch_to_output(row_dio, !self->columns_to_anodes, DRIVE_MODE_PUSH_PULL);
        size_t columns = common_hal_keypad_keymatrix_get_column_count(self);
        for (size_t column = 0; column < columns; column++) {
            kr_uint_t key = common_hal_keypad_keymatrix_row_column_to_key_number(self, (kr_uint_t)row, (kr_uint_t)column);
            bool level = common_hal_digitalio_digitalinout_get_value(keypad_tuple_item(self->column_digitalinouts, column));
            bool pressed = level != self->columns_to_anodes;
            if (keypad_debounce(&self->scanner, key, pressed)) {
                keypad_eventqueue_record(self->scanner.events, key, pressed, timestamp);
            }
        }
        // Driving the row to its idle level brings it back faster than the pull alone would; a row
        // still active could make its keys show up in the next row's readings.
        common_hal_digitalio_digitalinout_set_value(row_dio, self->columns_to_anodes);
        kr_hal_delay_us(ROW_RELEASE_US);
        common_hal_digitalio_digitalinout_switch_to_input(row_dio, idle_pull(self));
    }
}

const keypad_scanner_funcs_t keymatrix_funcs = {keymatrix_scan_now, keymatrix_get_key_count};

void release_pins(void *self_in) {
    keypad_keymatrix_obj_t *self = matrix_of(self_in);
    keypad_deinit_digitalinout_tuple(self->row_digitalinouts);
    keypad_deinit_digitalinout_tuple(self->column_digitalinouts);
}

}  // namespace

void common_hal_keypad_keymatrix_construct(keypad_keymatrix_obj_t *self, kr_uint_t num_row_pins,
                                           const mcu_pin_obj_t **row_pins, kr_uint_t num_column_pins,
                                           const mcu_pin_obj_t **column_pins, bool columns_to_anodes,
                                           kr_float_t interval, size_t max_events, uint8_t debounce_threshold) {
    // Marks the object as deinited until keypad_start_common stores the queue, so a deinit after a
    // failed construction returns at once.
    common_hal_keypad_deinit_core(self);
    self->row_digitalinouts = keypad_new_digitalinout_tuple(num_row_pins, true);
    self->column_digitalinouts = keypad_new_digitalinout_tuple(num_column_pins, true);
    self->columns_to_anodes = columns_to_anodes;
    self->scanner.funcs = &keymatrix_funcs;
    // Both tuples and funcs must be set by now, since the key count is the product of the tuple
    // lengths. Allocating ahead of the first claim means that running out of memory here leaves no
    // pin claimed.
    keypad_eventqueue_obj_t *events = keypad_allocate_common(&self->scanner, interval, max_events, debounce_threshold, true);
    for (kr_uint_t i = 0; i < num_row_pins; i++) {
        digitalio_digitalinout_obj_t *dio = keypad_tuple_item(self->row_digitalinouts, i);
        keypad_claim_pin(self, dio, row_pins[i], release_pins);
        common_hal_digitalio_digitalinout_switch_to_input(dio, idle_pull(self));
    }
    for (kr_uint_t i = 0; i < num_column_pins; i++) {
        digitalio_digitalinout_obj_t *dio = keypad_tuple_item(self->column_digitalinouts, i);
        keypad_claim_pin(self, dio, column_pins[i], release_pins);
        common_hal_digitalio_digitalinout_switch_to_input(dio, idle_pull(self));
    }
    keypad_start_common(&self->scanner, events);
}

void common_hal_keypad_keymatrix_deinit(keypad_keymatrix_obj_t *self) {
    if (common_hal_keypad_deinited(self)) {
        return;
    }
    // The scanner leaves the registry first, so no tick can scan pins that are being released.
    keypad_deregister_scanner(&self->scanner);
    keypad_deinit_digitalinout_tuple(self->row_digitalinouts);
    self->row_digitalinouts = kr_const_none;
    keypad_deinit_digitalinout_tuple(self->column_digitalinouts);
    self->column_digitalinouts = kr_const_none;
    common_hal_keypad_deinit_core(self);
}

size_t common_hal_keypad_keymatrix_get_row_count(keypad_keymatrix_obj_t *self) {
    return keypad_tuple_len(self->row_digitalinouts);
}

size_t common_hal_keypad_keymatrix_get_column_count(keypad_keymatrix_obj_t *self) {
    return keypad_tuple_len(self->column_digitalinouts);
}

kr_uint_t common_hal_keypad_keymatrix_row_column_to_key_number(keypad_keymatrix_obj_t *self, kr_uint_t row,
                                                               kr_uint_t column) {
    return row * (kr_uint_t)common_hal_keypad_keymatrix_get_column_count(self) + column;
}

void common_hal_keypad_keymatrix_key_number_to_row_column(keypad_keymatrix_obj_t *self, kr_uint_t key_number,
                                                          kr_uint_t *row, kr_uint_t *column) {
    // With 3 columns, key 5 is row 1, column 2, the reverse of 1 x 3 + 2. The column count must
    // not be 0, and a key number past the last key is not caught.
    kr_uint_t columns = (kr_uint_t)common_hal_keypad_keymatrix_get_column_count(self);
    *row = key_number / columns;
    *column = key_number % columns;
}
