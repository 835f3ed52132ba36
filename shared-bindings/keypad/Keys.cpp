// keypad.Keys(pins, *, value_when_pressed, pull=True, interval=0.02,
// max_events=64, debounce_threshold=1).
#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/keypad/__init__.h"
#include "shared-module/keypad/Keys.h"
#include "shared/runtime/context_manager_helpers.h"

namespace {

// Builds and tears down a scanner over a sequence of pins. The constructor looks for repeated pins
// first, then checks the numeric settings, then checks that the pins are free, and allocates the
// scanner only after all of that, so a bad argument raises before any scanner object exists. The
// order also decides which error is seen when several arguments are wrong. Apart from deinit, the
// scanner members come from the definitions shared across the keypad module.
kr_obj_t keypad_keys_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    enum { ARG_pins, ARG_value_when_pressed, ARG_pull, ARG_interval, ARG_max_events, ARG_debounce_threshold, ARG_COUNT };
    // KR_OBJ_NULL marks interval as absent, and keypad_validate_interval then supplies the
    // default. The defaults listed for the two required arguments are never used, because parsing
    // fails without them.
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_pins, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_value_when_pressed, KR_ARG_REQUIRED | KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = false}},
        {KR_QSTR_pull, KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = true}},
        {KR_QSTR_interval, KR_ARG_KW_ONLY | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_max_events, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 64}},
        {KR_QSTR_debounce_threshold, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 1}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, allowed_args, args);
    kr_obj_t pins = args[ARG_pins].u_obj;
    validate_no_duplicate_pins(pins, KR_QSTR_pins);
    // kr_obj_len returns a Python int object, hence the conversion.
    size_t num_pins = (size_t)kr_obj_get_int(kr_obj_len(pins));
    kr_float_t interval = keypad_validate_interval(args[ARG_interval].u_obj);
    size_t max_events = keypad_validate_max_events(args[ARG_max_events].u_int);
    uint8_t debounce_threshold = keypad_validate_debounce_threshold(args[ARG_debounce_threshold].u_int);
    // The array holds num_pins entries and carries no length, so the same count must go with it to
    // the construct call.
    const mcu_pin_obj_t **pin_array = keypad_validate_free_pins(pins, num_pins);
    // The finaliser lets the __del__ entry run deinit when a forgotten scanner is collected.
    keypad_keys_obj_t *self = (keypad_keys_obj_t *)kr_obj_malloc_with_finaliser_helper(sizeof(keypad_keys_obj_t), type);
    common_hal_keypad_keys_construct(self, (kr_uint_t)num_pins, pin_array, args[ARG_value_when_pressed].u_bool,
                                     args[ARG_pull].u_bool, interval, max_events, debounce_threshold);
    return KR_OBJ_FROM_PTR(self);
}

// Unlike reset, key_count and events, this makes no check for an already deinitialised scanner, so
// a repeated deinit is passed straight to the shared layer.
kr_obj_t keypad_keys_deinit(kr_obj_t self_in) {
    common_hal_keypad_keys_deinit((keypad_keys_obj_t *)KR_OBJ_TO_PTR(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(keypad_keys_deinit_obj, keypad_keys_deinit);

// __enter__ is the identity function, so a with statement binds the scanner itself.
const kr_rom_map_elem_t keypad_keys_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&keypad_keys_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&keypad_keys_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&default___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_events), KR_ROM_PTR(&keypad_generic_events_obj)},
    {KR_ROM_QSTR(KR_QSTR_key_count), KR_ROM_PTR(&keypad_generic_key_count_obj)},
    {KR_ROM_QSTR(KR_QSTR_reset), KR_ROM_PTR(&keypad_generic_reset_obj)},
};
KR_DEFINE_CONST_DICT(keypad_keys_locals_dict, keypad_keys_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(keypad_keys_type, KR_QSTR_Keys, KR_TF_ACCESSORS, KR_SLOT(make_new, keypad_keys_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&keypad_keys_locals_dict));
