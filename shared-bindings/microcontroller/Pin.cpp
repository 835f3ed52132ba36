// The Pin class (constant objects only: no constructor), the printed form of a
// pin, and the pin validation shared by every hardware constructor.
#include "shared-bindings/microcontroller/Pin.h"

#include "py/argcheck.h"
#include "py/krprint.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"

// --- names and printing -----------------------------------------------------------------

namespace {

// The key of the row of [table] whose value is [pin]; 0 when none is.
qstr find_pin_row(const kr_obj_dict_t *table, const mcu_pin_obj_t *pin) {
    const kr_map_t *map = &table->map;
    for (size_t i = 0; i < map->used; i++) {
        if (map->table[i].value == KR_OBJ_FROM_PTR(pin)) {
            return KR_OBJ_QSTR_VALUE(map->table[i].key);
        }
    }
    return 0;
}

}  // namespace

void get_pin_name(const mcu_pin_obj_t *pin, qstr *package, qstr *module, qstr *name) {
    qstr found = find_pin_row(&board_module_globals, pin);
    if (found != 0) {
        *package = 0;
        *module = KR_QSTR_board;
        *name = found;
        return;
    }
    *package = KR_QSTR_microcontroller;
    *module = KR_QSTR_pin;
    *name = find_pin_row(&mcu_pin_globals, pin);
}

void shared_bindings_microcontroller_pin_print(const kr_print_t *print, kr_obj_t self, kr_print_kind_t kind) {
    (void)kind;
    qstr package, module, name;
    get_pin_name((const mcu_pin_obj_t *)KR_OBJ_TO_PTR(self), &package, &module, &name);
    if (package != 0) {
        kr_printf(print, "%q.%q.%q", package, module, name);
    } else {
        kr_printf(print, "%q.%q", module, name);
    }
}

KR_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, KR_QSTR_Pin, 0, KR_SLOT(print, shared_bindings_microcontroller_pin_print));

// --- validation --------------------------------------------------------------------------

const mcu_pin_obj_t *validate_obj_is_pin(kr_obj_t obj, qstr arg_name) {
    return (const mcu_pin_obj_t *)KR_OBJ_TO_PTR(kr_arg_validate_type(obj, &mcu_pin_type, arg_name));
}

const mcu_pin_obj_t *validate_obj_is_pin_in(kr_obj_t obj, qstr arg_name) {
    return (const mcu_pin_obj_t *)KR_OBJ_TO_PTR(kr_arg_validate_type_in(obj, &mcu_pin_type, arg_name));
}

const mcu_pin_obj_t *validate_obj_is_free_pin(kr_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    assert_pin_free(pin);
    return pin;
}

const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(kr_obj_t obj, qstr arg_name) {
    if (obj == kr_const_none) {
        return nullptr;
    }
    return validate_obj_is_free_pin(obj, arg_name);
}

void assert_pin_free(const mcu_pin_obj_t *pin) {
    if (pin == nullptr || KR_OBJ_FROM_PTR(pin) == kr_const_none || common_hal_mcu_pin_is_free(pin)) {
        return;
    }
    qstr package, module, name;
    get_pin_name(pin, &package, &module, &name);
    kr_raise_ValueError_varg(KR_ERROR_TEXT("%q in use"), name);
}

namespace {

// Element [i] of [seq], fetched by subscript and validated as a pin.
const mcu_pin_obj_t *pin_at(kr_obj_t seq, size_t i, qstr arg_name) {
    kr_obj_t item = kr_obj_subscr(seq, KR_OBJ_NEW_SMALL_INT((kr_int_t)i), KR_OBJ_MARKER);
    return validate_obj_is_pin_in(item, arg_name);
}

}  // namespace

// Elements are fetched and validated again on every pass, so a wrong element
// is reported when the first pass reaches it, in (i, j) order with duplicates.
void validate_no_duplicate_pins(kr_obj_t seq, qstr arg_name) {
    size_t n = (size_t)kr_obj_get_int(kr_obj_len(seq));
    for (size_t i = 0; i < n; i++) {
        const mcu_pin_obj_t *a = pin_at(seq, i, arg_name);
        for (size_t j = i + 1; j < n; j++) {
            if (pin_at(seq, j, arg_name) == a) {
                kr_raise_TypeError_varg(KR_ERROR_TEXT("%q contains duplicate pins"), arg_name);
            }
        }
    }
}

void validate_no_duplicate_pins_2(kr_obj_t seq1, kr_obj_t seq2, qstr arg_name1, qstr arg_name2) {
    size_t n1 = (size_t)kr_obj_get_int(kr_obj_len(seq1));
    size_t n2 = (size_t)kr_obj_get_int(kr_obj_len(seq2));
    validate_no_duplicate_pins(seq1, arg_name1);
    validate_no_duplicate_pins(seq2, arg_name2);
    for (size_t i = 0; i < n1; i++) {
        const mcu_pin_obj_t *a = pin_at(seq1, i, arg_name1);
        for (size_t j = 0; j < n2; j++) {
            if (pin_at(seq2, j, arg_name2) == a) {
                kr_raise_TypeError_varg(KR_ERROR_TEXT("%q and %q contain duplicate pins"), arg_name1, arg_name2);
            }
        }
    }
}

void raise_ValueError_invalid_pins() { kr_arg_error_invalid(KR_QSTR_pins); }
