// The board's pins as constant Python objects of the class Pin, their printed
// form, and the validation through which every hardware class takes its pin
// arguments (type, free, no duplicates). Whether a pin is free is the I/O
// broker's answer, asked through common_hal_mcu_pin_is_free; the pin objects
// and the microcontroller.pin table are the board's (common-hal/microcontroller/Pin).
#pragma once

#include <cstdint>

#include "py/obj.h"

// Number of a pin of the chip package: port * 32 + line; PACKAGE_PIN_NONE for no pin.
typedef uint16_t package_pin_t;
constexpr package_pin_t PACKAGE_PIN_NONE = 0xFFFF;

// A pin: one constant record per package pin, so two pins are the same pin
// exactly when they are the same object.
struct mcu_pin_obj_t {
    kr_obj_base_t base;
    package_pin_t package_pin;
};

extern const kr_obj_type_t mcu_pin_type;

// [obj] as a pin when its type is exactly Pin; else TypeError
// "%q must be of type %q, not %q" ([arg_name], Pin, the type of [obj]).
const mcu_pin_obj_t *validate_obj_is_pin(kr_obj_t obj, qstr arg_name);
// The same for an element of the collection [arg_name]: TypeError
// "%q in %q must be of type %q, not %q" (object, [arg_name], Pin, type).
const mcu_pin_obj_t *validate_obj_is_pin_in(kr_obj_t obj, qstr arg_name);
// A pin that is free now (checked once, not claimed); the TypeError above, or
// ValueError "%q in use" with the pin's table name.
const mcu_pin_obj_t *validate_obj_is_free_pin(kr_obj_t obj, qstr arg_name);
// Null for None, without any check; otherwise validate_obj_is_free_pin.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(kr_obj_t obj, qstr arg_name);
// ValueError "%q in use" (the pin's name) unless [pin] is null, None or free.
void assert_pin_free(const mcu_pin_obj_t *pin);
// Every element of [seq] is a pin and none is there twice: TypeError
// "%q contains duplicate pins"; also whatever len() or indexing of [seq] raises.
void validate_no_duplicate_pins(kr_obj_t seq, qstr arg_name);
// Each sequence passes the check above and no pin is in both: TypeError
// "%q and %q contain duplicate pins".
void validate_no_duplicate_pins_2(kr_obj_t seq1, kr_obj_t seq2, qstr arg_name1, qstr arg_name2);
// ValueError "Invalid %q" with pins.
[[noreturn]] void raise_ValueError_invalid_pins();

// The names of [pin]: the board module's row first, then microcontroller.pin's.
// [package] is 0 for a board name, else microcontroller; [module] board or pin.
void get_pin_name(const mcu_pin_obj_t *pin, qstr *package, qstr *module, qstr *name);
// Prints package.module.name, or module.name without a package; [kind] ignored.
void shared_bindings_microcontroller_pin_print(const kr_print_t *print, kr_obj_t self, kr_print_kind_t kind);

// True when [pin] is null or the I/O broker has it neither reserved nor claimed.
bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);

// The board's pin table: the globals of microcontroller.pin (53 rows in
// package-pin order, no __name__ row), and that module.
extern const kr_obj_dict_t mcu_pin_globals;
extern const kr_obj_module_t mcu_pin_module;
