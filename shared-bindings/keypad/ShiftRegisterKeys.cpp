// keypad.ShiftRegisterKeys(*, clock, data, latch, value_to_latch=True,
// key_count, value_when_pressed, interval=0.02, max_events=64,
// debounce_threshold=1). Clock, latch and data pins must all differ: a pin
// given twice would be claimed once and driven through a second object that
// holds no claim.
#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/keypad/__init__.h"
#include "shared-module/keypad/ShiftRegisterKeys.h"
#include "shared/runtime/context_manager_helpers.h"

namespace {

// Builds a scanner that reads keys through shift registers, using a clock pin, a latch pin and one
// or more data pins. Both data and key_count accept a single value or a sequence; the constructor
// turns them into two arrays of equal length, in which entry i of one belongs to entry i of the
// other. Validation runs in the numbered order before the scanner is allocated, and that order
// decides which error a caller sees when several arguments are wrong. Reset, key count and events
// come from the shared keypad members.
bool is_int(kr_obj_t obj) { return kr_obj_is_small_int(obj) || kr_obj_is_exact_type(obj, &kr_type_int); }

// The pin of one argument against every data pin: TypeError "%q and %q contain duplicate pins".
void refuse_shared_pin(const mcu_pin_obj_t *pin, qstr name, const mcu_pin_obj_t **others, size_t n, qstr others_name) {
    // Pins are compared by address, not by any field. With n of 0 nothing is compared and the call
    // simply returns.
    for (size_t i = 0; i < n; i++) {
        if (others[i] == pin) {
            kr_raise_TypeError_varg(KR_ERROR_TEXT("%q and %q contain duplicate pins"), name, others_name);
        }
    }
}

// Covers every pair among the pins in four steps: data against data, clock against data, clock
// against latch, and latch against data. Returning normally means that all of them differ.
void validate_distinct_pins(const mcu_pin_obj_t *clock, const mcu_pin_obj_t **data, size_t num_data,
                            const mcu_pin_obj_t *latch) {
    for (size_t i = 0; i < num_data; i++) {
        // Starting at i + 1 compares each pair once and never a pin with itself: three pins give
        // 0-1, 0-2 and 1-2.
        for (size_t j = i + 1; j < num_data; j++) {
            if (data[i] == data[j]) {
                kr_raise_TypeError_varg(KR_ERROR_TEXT("%q contains duplicate pins"), KR_QSTR_data);
            }
        }
    }
    refuse_shared_pin(clock, KR_QSTR_clock, data, num_data, KR_QSTR_data);
    // Taking the address of latch presents the single pin as an array of one, so the same helper
    // serves here.
    refuse_shared_pin(clock, KR_QSTR_clock, &latch, 1, KR_QSTR_latch);
    refuse_shared_pin(latch, KR_QSTR_latch, data, num_data, KR_QSTR_data);
}

kr_obj_t keypad_shiftregisterkeys_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw,
                                           const kr_obj_t *all_args) {
    enum { ARG_clock, ARG_data, ARG_latch, ARG_value_to_latch, ARG_key_count, ARG_value_when_pressed, ARG_interval,
           ARG_max_events, ARG_debounce_threshold, ARG_COUNT };
    // data and key_count are object arguments because each may be a single value or a sequence,
    // which is sorted out after parsing.
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_clock, KR_ARG_REQUIRED | KR_ARG_KW_ONLY | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_data, KR_ARG_REQUIRED | KR_ARG_KW_ONLY | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_latch, KR_ARG_REQUIRED | KR_ARG_KW_ONLY | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_value_to_latch, KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = true}},
        {KR_QSTR_key_count, KR_ARG_REQUIRED | KR_ARG_KW_ONLY | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_value_when_pressed, KR_ARG_REQUIRED | KR_ARG_KW_ONLY | KR_ARG_BOOL, {.u_bool = false}},
        {KR_QSTR_interval, KR_ARG_KW_ONLY | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_max_events, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 64}},
        {KR_QSTR_debounce_threshold, KR_ARG_KW_ONLY | KR_ARG_INT, {.u_int = 1}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, allowed_args, args);

    // 1: data, one Pin or a sequence of them.
    kr_obj_t data = args[ARG_data].u_obj;
    bool one_data = kr_obj_is_exact_type(data, &mcu_pin_type);
    size_t num_data = one_data ? 1 : (size_t)kr_obj_get_int(kr_obj_len(data));
    // The conditional covers the whole size: an empty sequence asks for 1 byte instead of 0, while
    // two pins with 4-byte pointers ask for 8.
    const mcu_pin_obj_t **data_pins = (const mcu_pin_obj_t **)m_malloc(num_data == 0 ? 1 : num_data * sizeof(data_pins[0]));
    for (size_t i = 0; i < num_data; i++) {
        // Subscripting through the runtime accepts any object that supports length and indexing,
        // not just lists and tuples. KR_OBJ_MARKER requests a load instead of a store.
        kr_obj_t item = one_data ? data : kr_obj_subscr(data, KR_OBJ_NEW_SMALL_INT((kr_int_t)i), KR_OBJ_MARKER);
        // Being free says nothing about being listed twice; repeats are left to
        // validate_distinct_pins.
        data_pins[i] = validate_obj_is_free_pin(item, KR_QSTR_data);
    }
    // 2: key_count, one int or a sequence, one count per data pin.
    kr_obj_t counts = args[ARG_key_count].u_obj;
    bool one_count = is_int(counts);
    size_t num_counts = one_count ? 1 : (size_t)kr_obj_get_int(kr_obj_len(counts));
    // A bare int counts as one entry, so key_count=8 with two data pins raises, while (8, 8)
    // passes. After this check the two arrays can be indexed together.
    kr_arg_validate_length((kr_uint_t)num_counts, (kr_uint_t)num_data, KR_QSTR_key_count);
    size_t *key_counts = (size_t *)m_malloc(num_counts == 0 ? 1 : num_counts * sizeof(size_t));
    // The sum is 64 bits wide so that it cannot wrap before the limit check. With a 32-bit size_t,
    // three counts of 2147483647 add up to 6442450941, which would wrap to 2147483645.
    uint64_t total = 0;
    for (size_t i = 0; i < num_counts; i++) {
        kr_obj_t item = one_count ? counts : kr_obj_subscr(counts, KR_OBJ_NEW_SMALL_INT((kr_int_t)i), KR_OBJ_MARKER);
        // The minimum of 1 refuses zero and negative counts before the cast, which would turn -1
        // into an enormous count.
        key_counts[i] = (size_t)kr_arg_validate_int_min(kr_obj_get_int(item), 1, KR_QSTR_key_count);
        total += key_counts[i];
    }
    keypad_validate_key_count(total);
    // 3, 4: clock and latch; then no pin may serve twice.
    const mcu_pin_obj_t *clock = validate_obj_is_free_pin(args[ARG_clock].u_obj, KR_QSTR_clock);
    const mcu_pin_obj_t *latch = validate_obj_is_free_pin(args[ARG_latch].u_obj, KR_QSTR_latch);
    // This has to wait until data, clock and latch have all been resolved to pin pointers, since
    // it compares those pointers.
    validate_distinct_pins(clock, data_pins, num_data, latch);
    // 5 to 7.
    kr_float_t interval = keypad_validate_interval(args[ARG_interval].u_obj);
    size_t max_events = keypad_validate_max_events(args[ARG_max_events].u_int);
    uint8_t debounce_threshold = keypad_validate_debounce_threshold(args[ARG_debounce_threshold].u_int);

    // The finaliser makes the __del__ entry effective, so a collected scanner is also
    // deinitialised.
    keypad_shiftregisterkeys_obj_t *self = (keypad_shiftregisterkeys_obj_t *)kr_obj_malloc_with_finaliser_helper(
        sizeof(keypad_shiftregisterkeys_obj_t), type);
    // num_data and num_counts are equal by now; each travels with its own array because neither
    // array records its length.
    common_hal_keypad_shiftregisterkeys_construct(self, clock, (kr_uint_t)num_data, data_pins, latch,
                                                  args[ARG_value_to_latch].u_bool, (kr_uint_t)num_counts, key_counts,
                                                  args[ARG_value_when_pressed].u_bool, interval, max_events,
                                                  debounce_threshold);
    return KR_OBJ_FROM_PTR(self);
}

// The same function object serves deinit and __del__, so it can run again at collection after an
// explicit call. It makes no deinit check of its own.
kr_obj_t keypad_shiftregisterkeys_deinit(kr_obj_t self_in) {
    common_hal_keypad_shiftregisterkeys_deinit((keypad_shiftregisterkeys_obj_t *)KR_OBJ_TO_PTR(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(keypad_shiftregisterkeys_deinit_obj, keypad_shiftregisterkeys_deinit);

const kr_rom_map_elem_t keypad_shiftregisterkeys_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&keypad_shiftregisterkeys_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&keypad_shiftregisterkeys_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&default___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_events), KR_ROM_PTR(&keypad_generic_events_obj)},
    {KR_ROM_QSTR(KR_QSTR_key_count), KR_ROM_PTR(&keypad_generic_key_count_obj)},
    {KR_ROM_QSTR(KR_QSTR_reset), KR_ROM_PTR(&keypad_generic_reset_obj)},
};
KR_DEFINE_CONST_DICT(keypad_shiftregisterkeys_locals_dict, keypad_shiftregisterkeys_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(keypad_shiftregisterkeys_type, KR_QSTR_ShiftRegisterKeys, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, keypad_shiftregisterkeys_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&keypad_shiftregisterkeys_locals_dict));
