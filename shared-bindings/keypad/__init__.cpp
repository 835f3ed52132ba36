// The keypad module table, the members every scanner class shares and the
// argument checks their constructors share.
#include "shared-bindings/keypad/__init__.h"

#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util.h"
#include "shared-module/keypad/EventQueue.h"
#include "shared-module/keypad/__init__.h"

namespace {

// Holds what the keypad scanner classes have in common: checks for constructor arguments, the
// reset, key_count and events members, and the conversion between key numbers and matrix
// positions. The members take the scanner as an untyped pointer and reach it through the
// common_hal_keypad_generic functions, so one definition can sit in several class dicts. They and
// the two mapping functions call keypad_check_for_deinit before asking anything else of the
// scanner. The module table that publishes the classes to Python is here too.
constexpr kr_float_t DEFAULT_INTERVAL = 0.02f;
constexpr kr_int_t MAX_DEBOUNCE_THRESHOLD = 127;

}  // namespace

// Callers rely on the raise to leave them: code after this call runs only for a live scanner.
void keypad_check_for_deinit(void *self) {
    if (common_hal_keypad_deinited(self)) {
        raise_deinited_error();
    }
}

kr_float_t keypad_validate_interval(kr_obj_t interval) {
    return kr_arg_validate_obj_float_non_negative(interval, DEFAULT_INTERVAL, KR_QSTR_interval);
}

size_t keypad_validate_max_events(kr_int_t max_events) {
    // The minimum of 1 also guarantees that the cast from signed to size_t keeps the value.
    return (size_t)kr_arg_validate_int_min(max_events, 1, KR_QSTR_max_events);
}

uint8_t keypad_validate_debounce_threshold(kr_int_t debounce_threshold) {
    // The upper limit of 127 fits in eight bits, so the narrowing cast loses nothing.
    return (uint8_t)kr_arg_validate_int_range(debounce_threshold, 1, MAX_DEBOUNCE_THRESHOLD, KR_QSTR_debounce_threshold);
}

keypad_matrix_args keypad_validate_matrix_args(kr_obj_t row_pins, size_t rows, qstr row_name, kr_obj_t column_pins,
                                               size_t columns, const kr_arg_val_t *common) {
    keypad_matrix_args out;
    out.interval = keypad_validate_interval(common[0].u_obj);
    out.max_events = keypad_validate_max_events(common[1].u_int);
    out.debounce_threshold = keypad_validate_debounce_threshold(common[2].u_int);
    // Looking for repeats before the free-pin checks means that a pin named as both row and column
    // gets the duplicate error, even if it is also in use.
    validate_no_duplicate_pins_2(row_pins, column_pins, row_name, KR_QSTR_column_pins);
    out.row_pins = keypad_validate_free_pins(row_pins, rows);
    out.column_pins = keypad_validate_free_pins(column_pins, columns);
    return out;
}

namespace {

kr_obj_t keypad_generic_reset(kr_obj_t self_in) {
    void *self = KR_OBJ_TO_PTR(self_in);
    keypad_check_for_deinit(self);
    common_hal_keypad_generic_reset(self);
    return kr_const_none;
}

kr_obj_t keypad_generic_get_key_count(kr_obj_t self_in) {
    void *self = KR_OBJ_TO_PTR(self_in);
    keypad_check_for_deinit(self);
    // Built from an unsigned value so that a count too large for a small int still converts
    // correctly.
    return kr_obj_new_int_from_uint((kr_uint_t)common_hal_keypad_generic_get_key_count(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(keypad_generic_get_key_count_obj, keypad_generic_get_key_count);

kr_obj_t keypad_generic_get_events(kr_obj_t self_in) {
    void *self = KR_OBJ_TO_PTR(self_in);
    keypad_check_for_deinit(self);
    return common_hal_keypad_generic_get_events(self);
}
KR_DEFINE_CONST_FUN_OBJ_1(keypad_generic_get_events_obj, keypad_generic_get_events);

}  // namespace

// These three sit outside the unnamed namespace because the dicts of the scanner classes, in other
// source files, take their addresses.
KR_DEFINE_CONST_FUN_OBJ_1(keypad_generic_reset_obj, keypad_generic_reset);
KR_DEFINE_CONST_PROP_GET(keypad_generic_key_count_obj, keypad_generic_get_key_count_obj);
KR_DEFINE_CONST_PROP_GET(keypad_generic_events_obj, keypad_generic_get_events_obj);

namespace {

const kr_rom_map_elem_t keypad_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_keypad)},
    {KR_ROM_QSTR(KR_QSTR_Event), KR_ROM_PTR(&keypad_event_type)},
    {KR_ROM_QSTR(KR_QSTR_EventQueue), KR_ROM_PTR(&keypad_eventqueue_type)},
    {KR_ROM_QSTR(KR_QSTR_KeyMatrix), KR_ROM_PTR(&keypad_keymatrix_type)},
    {KR_ROM_QSTR(KR_QSTR_Keys), KR_ROM_PTR(&keypad_keys_type)},
    {KR_ROM_QSTR(KR_QSTR_ShiftRegisterKeys), KR_ROM_PTR(&keypad_shiftregisterkeys_type)},
};
KR_DEFINE_CONST_DICT(keypad_module_globals, keypad_module_globals_table);

}  // namespace

extern const kr_obj_module_t keypad_module;
constinit const kr_obj_module_t keypad_module = {{&kr_type_module}, (kr_obj_dict_t *)&keypad_module_globals};
KR_REGISTER_MODULE(KR_QSTR_keypad, keypad_module);

kr_obj_t keypad_key_number_to_row_column(void *self, kr_obj_t key_number_in, size_t columns) {
    keypad_check_for_deinit(self);
    kr_int_t key_count = (kr_int_t)common_hal_keypad_generic_get_key_count(self);
    // Both bounds are inclusive: with 12 keys, 0 to 11 pass. The check comes before the cast to
    // unsigned, so a negative number raises instead of wrapping.
    kr_uint_t key_number =
        (kr_uint_t)kr_arg_validate_int_range(kr_obj_get_int(key_number_in), 0, key_count - 1, KR_QSTR_key_number);
    // Keys are numbered row by row. With 4 columns, key 6 gives 6 / 4 = 1 and 6 % 4 = 2, so the
    // result is (1, 2). columns is the divisor and must not be 0.
    kr_obj_t items[2] = {KR_OBJ_NEW_SMALL_INT((kr_int_t)(key_number / columns)),
                         KR_OBJ_NEW_SMALL_INT((kr_int_t)(key_number % columns))};
    return kr_obj_new_tuple(2, items);
}

kr_obj_t keypad_row_column_to_key_number(void *self, kr_obj_t row_in, kr_obj_t column_in, size_t rows, size_t columns) {
    keypad_check_for_deinit(self);
    // rows is cast to signed before 1 is subtracted; in unsigned arithmetic a count of 0 would
    // wrap to a huge upper bound instead of -1.
    kr_uint_t row = (kr_uint_t)kr_arg_validate_int_range(kr_obj_get_int(row_in), 0, (kr_int_t)rows - 1, KR_QSTR_row);
    kr_uint_t column =
        (kr_uint_t)kr_arg_validate_int_range(kr_obj_get_int(column_in), 0, (kr_int_t)columns - 1, KR_QSTR_column);
    // The inverse of the mapping above: row 1, column 2 with 4 columns gives 1 * 4 + 2 = 6. Both
    // directions agree only if they are given the same columns value.
    return kr_obj_new_int_from_uint(row * (kr_uint_t)columns + column);
}
