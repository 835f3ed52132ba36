// keypad.Event(key_number=0, pressed=True, timestamp=None): one key change;
// equal by key number and direction, hashed as key_number + 32768 for a press.
#include "py/argcheck.h"
#include "py/krprint.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/__init__.h"
#include "shared-module/keypad/EventQueue.h"

namespace {

// Gives Python a small value object for one key transition. The constructor validates its
// arguments and passes them to common_hal_keypad_event_construct; the properties read them back
// through the matching getters, while equality, hash and printing read the fields directly. The
// timestamp takes no part in equality or hash, so two presses of the same key at different times
// are equal. The two operators must go on using the same fields, or equal events could land in
// different dict slots.
constexpr kr_int_t PRESSED_HASH_OFFSET = 32768;

keypad_event_obj_t *event_of(kr_obj_t self_in) { return (keypad_event_obj_t *)KR_OBJ_TO_PTR(self_in); }

kr_obj_t keypad_event_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    enum { ARG_key_number, ARG_pressed, ARG_timestamp, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_key_number, KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_pressed, KR_ARG_BOOL, {.u_bool = true}},
        {KR_QSTR_timestamp, KR_ARG_OBJ, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, allowed_args, args);
    // Negative numbers have to be refused before the cast to unsigned below, which would turn -1
    // into a huge key number.
    kr_int_t key_number = kr_arg_validate_int_min(args[ARG_key_number].u_int, 0, KR_QSTR_key_number);
    kr_obj_t timestamp = args[ARG_timestamp].u_obj;
    // With None, whether given or by default, the event is stamped with the current tick count. A
    // supplied timestamp goes through kr_obj_get_int only so that a non-integer raises; the number
    // is discarded and the object itself is passed on.
    if (timestamp == kr_const_none) {
        timestamp = supervisor_ticks_ms();
    } else {
        (void)kr_obj_get_int(timestamp);
    }
    // Allocation waits until all the checks have passed. No finaliser is requested, since the type
    // has no __del__.
    keypad_event_obj_t *self = kr_obj_malloc(keypad_event_obj_t, type);
    common_hal_keypad_event_construct(self, (kr_uint_t)key_number, args[ARG_pressed].u_bool, timestamp);
    return KR_OBJ_FROM_PTR(self);
}

kr_obj_t keypad_event_get_key_number(kr_obj_t self_in) {
    return KR_OBJ_NEW_SMALL_INT(common_hal_keypad_event_get_key_number(event_of(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(keypad_event_get_key_number_obj, keypad_event_get_key_number);
// Only a getter is supplied, here and for the other three properties, so Python code cannot assign
// to them.
KR_DEFINE_CONST_PROP_GET(keypad_event_key_number_obj, keypad_event_get_key_number_obj);

kr_obj_t keypad_event_get_pressed(kr_obj_t self_in) {
    return kr_obj_new_bool(common_hal_keypad_event_get_pressed(event_of(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(keypad_event_get_pressed_obj, keypad_event_get_pressed);
KR_DEFINE_CONST_PROP_GET(keypad_event_pressed_obj, keypad_event_get_pressed_obj);

kr_obj_t keypad_event_get_released(kr_obj_t self_in) {
    return kr_obj_new_bool(common_hal_keypad_event_get_released(event_of(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(keypad_event_get_released_obj, keypad_event_get_released);
KR_DEFINE_CONST_PROP_GET(keypad_event_released_obj, keypad_event_get_released_obj);

kr_obj_t keypad_event_get_timestamp(kr_obj_t self_in) {
    return common_hal_keypad_event_get_timestamp(event_of(self_in));
}
KR_DEFINE_CONST_FUN_OBJ_1(keypad_event_get_timestamp_obj, keypad_event_get_timestamp);
KR_DEFINE_CONST_PROP_GET(keypad_event_timestamp_obj, keypad_event_get_timestamp_obj);

kr_obj_t keypad_event_binary_op(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    // KR_OBJ_NULL tells the runtime that the operator is not supported, so events have no ordering
    // or arithmetic of their own.
    if (op != KR_BINARY_OP_EQUAL) {
        return KR_OBJ_NULL;
    }
    // Comparing with any other type gives False instead of an error. The check must also stay
    // ahead of the cast of rhs below.
    if (!kr_obj_is_type(rhs, &keypad_event_type)) {
        return kr_const_false;
    }
    keypad_event_obj_t *a = event_of(lhs), *b = event_of(rhs);
    return kr_obj_new_bool(a->key_number == b->key_number && a->pressed == b->pressed);
}

kr_obj_t keypad_event_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    if (op != KR_UNARY_OP_HASH) {
        return KR_OBJ_NULL;
    }
    keypad_event_obj_t *self = event_of(self_in);
    // A press of key 5 hashes to 32773 and its release to 5. The two ranges overlap once key
    // numbers reach 32768, where releasing key 32773 hashes like pressing key 5; equality still
    // tells them apart.
    return KR_OBJ_NEW_SMALL_INT(self->key_number + (self->pressed ? PRESSED_HASH_OFFSET : 0));
}

void keypad_event_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    keypad_event_obj_t *self = event_of(self_in);
    // %q prints an interned string, so releasing key 3 shows as <Event: key_number 3 released>.
    kr_printf(print, "<Event: key_number %d %q>", (int)self->key_number,
              self->pressed ? KR_QSTR_pressed : KR_QSTR_released);
}

const kr_rom_map_elem_t keypad_event_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_key_number), KR_ROM_PTR(&keypad_event_key_number_obj)},
    {KR_ROM_QSTR(KR_QSTR_pressed), KR_ROM_PTR(&keypad_event_pressed_obj)},
    {KR_ROM_QSTR(KR_QSTR_released), KR_ROM_PTR(&keypad_event_released_obj)},
    {KR_ROM_QSTR(KR_QSTR_timestamp), KR_ROM_PTR(&keypad_event_timestamp_obj)},
};
KR_DEFINE_CONST_DICT(keypad_event_locals_dict, keypad_event_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(keypad_event_type, KR_QSTR_Event, KR_TF_ACCESSORS, KR_SLOT(make_new, keypad_event_make_new),
                         KR_SLOT(print, keypad_event_print), KR_SLOT(unary_op, keypad_event_unary_op),
                         KR_SLOT(binary_op, keypad_event_binary_op),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&keypad_event_locals_dict));
