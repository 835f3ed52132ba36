// The DigitalInOut class: construction on a free pin, deinit and the context
// manager pair, the two switch methods and the four properties, each of which
// first refuses a deinitialised object; the driver's statuses become exceptions.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"
#include "shared/runtime/context_manager_helpers.h"

// --- shared checks -----------------------------------------------------------------------

void check_result(digitalinout_result_t result) {
    // A raise leaves this function for good, so a status that matches neither test,
    // DIGITALINOUT_OK among them, simply returns. Callers can therefore wrap a driver call in this
    // check and carry on below it.
    if (result == DIGITALINOUT_PIN_BUSY) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q in use"), KR_QSTR_Pin);
    }
    if (result == DIGITALINOUT_INVALID_PULL) {
        kr_arg_error_invalid(KR_QSTR_pull);
    }
}

digitalio_pull_t validate_pull(kr_obj_t obj, qstr arg_name) {
    // Members are compared by address, so only the two constant objects themselves match; an
    // integer or a string is refused even if it looks like a pull.
    if (obj == KR_OBJ_FROM_PTR(&digitalio_pull_up_obj)) {
        return PULL_UP;
    }
    if (obj == KR_OBJ_FROM_PTR(&digitalio_pull_down_obj)) {
        return PULL_DOWN;
    }
    if (obj == kr_const_none) {
        return PULL_NONE;
    }
    // The raise does not return, which is why no value follows it. For an integer argument the
    // last name filled in is that of its type, int.
    kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, KR_QSTR_Pull,
                            KR_QSTR_None, kr_obj_get_type_qstr(obj));
}

const mcu_pin_obj_t *common_hal_digitalio_validate_pin(kr_obj_t obj) {
    return validate_obj_is_free_pin(obj, KR_QSTR_pin);
}

// --- the class ---------------------------------------------------------------------------

namespace {

// A plain cast with no type test or live check; deinit uses it directly, while the switch methods
// and property accessors go through live_dio.
digitalio_digitalinout_obj_t *to_dio(kr_obj_t self_in) { return (digitalio_digitalinout_obj_t *)KR_OBJ_TO_PTR(self_in); }

// The object, once it is known to be live.
digitalio_digitalinout_obj_t *live_dio(kr_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = to_dio(self_in);
    // Testing here, before a caller touches the driver, keeps a released pin from being read or
    // driven through an old object.
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

bool is_output(digitalio_digitalinout_obj_t *self) {
    return common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT;
}

// Accepts the two DriveMode constants by identity. Unlike validate_pull it has no None case, so
// None raises the invalid drive_mode error.
digitalio_drive_mode_t validate_drive_mode(kr_obj_t obj) {
    if (obj == KR_OBJ_FROM_PTR(&digitalio_drive_mode_push_pull_obj)) {
        return DRIVE_MODE_PUSH_PULL;
    }
    if (obj == KR_OBJ_FROM_PTR(&digitalio_drive_mode_open_drain_obj)) {
        return DRIVE_MODE_OPEN_DRAIN;
    }
    kr_arg_error_invalid(KR_QSTR_drive_mode);
}

// Takes exactly one positional argument. The pin is validated before anything is allocated, so a
// bad or claimed pin costs no heap record.
kr_obj_t digitalio_digitalinout_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw,
                                         const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 1, 1, false);
    const mcu_pin_obj_t *pin = common_hal_digitalio_validate_pin(args[0]);
    // The finaliser lets the collector run __del__, which the locals table binds to deinit, so an
    // object dropped without deinit still goes through the driver's deinit.
    digitalio_digitalinout_obj_t *self = kr_obj_malloc_with_finaliser(digitalio_digitalinout_obj_t, type);
    // The driver can still refuse after validation; the raise then leaves the record to the
    // collector.
    check_result(common_hal_digitalio_digitalinout_construct(self, pin));
    return KR_OBJ_FROM_PTR(self);
}

// Skips the live check, so calling it on an object already deinitialised does not raise the
// deinited error; the finaliser may well follow an explicit deinit.
kr_obj_t digitalio_digitalinout_obj_deinit(kr_obj_t self_in) {
    common_hal_digitalio_digitalinout_deinit(to_dio(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_deinit_obj, digitalio_digitalinout_obj_deinit);

kr_obj_t digitalio_digitalinout_switch_to_output(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_value, ARG_drive_mode, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_value, KR_ARG_OBJ, {.u_rom_obj = kr_const_false}},
        {KR_QSTR_drive_mode, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_PTR(&digitalio_drive_mode_push_pull_obj)}},
    };
    // The live check comes before the arguments are parsed, so a deinitialised object is reported
    // first even when the arguments are wrong too.
    digitalio_digitalinout_obj_t *self = live_dio(pos_args[0]);
    kr_arg_val_t args[ARG_COUNT];
    // The first positional argument is self, hence the shift by one; the parser sees only value
    // and drive_mode.
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_COUNT, allowed_args, args);
    bool value = kr_obj_is_true(args[ARG_value].u_obj);
    digitalio_drive_mode_t drive_mode = validate_drive_mode(args[ARG_drive_mode].u_obj);
    check_result(common_hal_digitalio_digitalinout_switch_to_output(self, value, drive_mode));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_output_obj, 1, digitalio_digitalinout_switch_to_output);

kr_obj_t digitalio_digitalinout_switch_to_input(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_pull, ARG_COUNT };
    // None is the default and means no pull, so a bare call gives an input without one.
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_pull, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    };
    digitalio_digitalinout_obj_t *self = live_dio(pos_args[0]);
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, ARG_COUNT, allowed_args, args);
    // A wrong type raises here; a pull the driver refuses comes back as a status and raises
    // through check_result.
    digitalio_pull_t pull = validate_pull(args[ARG_pull].u_obj, KR_QSTR_pull);
    check_result(common_hal_digitalio_digitalinout_switch_to_input(self, pull));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_input_obj, 1, digitalio_digitalinout_switch_to_input);

// --- properties --------------------------------------------------------------------------

kr_obj_t digitalio_digitalinout_obj_get_direction(kr_obj_t self_in) {
    return is_output(live_dio(self_in)) ? KR_OBJ_FROM_PTR(&digitalio_direction_output_obj)
                                        : KR_OBJ_FROM_PTR(&digitalio_direction_input_obj);
}
KR_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_direction_obj, digitalio_digitalinout_obj_get_direction);

// Either switch starts afresh: input without pull, or output low push-pull.
kr_obj_t digitalio_digitalinout_obj_set_direction(kr_obj_t self_in, kr_obj_t value) {
    digitalio_digitalinout_obj_t *self = live_dio(self_in);
    // Constants are matched by identity, as in the validators; any other value, None included,
    // raises before the pin is touched.
    if (value == KR_OBJ_FROM_PTR(&digitalio_direction_input_obj)) {
        check_result(common_hal_digitalio_digitalinout_switch_to_input(self, PULL_NONE));
    } else if (value == KR_OBJ_FROM_PTR(&digitalio_direction_output_obj)) {
        // An earlier drive mode or level is not carried over: an open-drain output set to OUTPUT
        // again ends up push-pull and low.
        check_result(common_hal_digitalio_digitalinout_switch_to_output(self, false, DRIVE_MODE_PUSH_PULL));
    } else {
        kr_arg_error_invalid(KR_QSTR_direction);
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_direction_obj, digitalio_digitalinout_obj_set_direction);
KR_DEFINE_CONST_PROP_GETSET(digitalio_digitalio_direction_obj, digitalio_digitalinout_get_direction_obj,
                            digitalio_digitalinout_set_direction_obj);

kr_obj_t digitalio_digitalinout_obj_get_value(kr_obj_t self_in) {
    // No direction guard: the driver is asked on an input and an output alike, whereas writing
    // demands an output.
    return kr_obj_new_bool(common_hal_digitalio_digitalinout_get_value(live_dio(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_value_obj, digitalio_digitalinout_obj_get_value);

kr_obj_t digitalio_digitalinout_obj_set_value(kr_obj_t self_in, kr_obj_t value) {
    digitalio_digitalinout_obj_t *self = live_dio(self_in);
    // A level written to an input is refused instead of being dropped silently; the caller must
    // switch direction first.
    if (!is_output(self)) {
        kr_raise_msg(&kr_type_AttributeError, KR_ERROR_TEXT("Cannot set value when direction is input."));
    }
    common_hal_digitalio_digitalinout_set_value(self, kr_obj_is_true(value));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_value_obj, digitalio_digitalinout_obj_set_value);
KR_DEFINE_CONST_PROP_GETSET(digitalio_digitalinout_value_obj, digitalio_digitalinout_get_value_obj,
                            digitalio_digitalinout_set_value_obj);

// The drive mode means something on an output only.
digitalio_digitalinout_obj_t *live_output(kr_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live_dio(self_in);
    if (!is_output(self)) {
        kr_raise_msg(&kr_type_AttributeError, KR_ERROR_TEXT("Drive mode not used when direction is input."));
    }
    return self;
}

kr_obj_t digitalio_digitalinout_obj_get_drive_mode(kr_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live_output(self_in);
    // Anything but push-pull is reported as OPEN_DRAIN, so a further driver mode would need its
    // own case here.
    return common_hal_digitalio_digitalinout_get_drive_mode(self) != DRIVE_MODE_PUSH_PULL
               ? KR_OBJ_FROM_PTR(&digitalio_drive_mode_open_drain_obj)
               : KR_OBJ_FROM_PTR(&digitalio_drive_mode_push_pull_obj);
}
KR_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_drive_mode_obj, digitalio_digitalinout_obj_get_drive_mode);

kr_obj_t digitalio_digitalinout_obj_set_drive_mode(kr_obj_t self_in, kr_obj_t value) {
    digitalio_digitalinout_obj_t *self = live_output(self_in);
    // validate_drive_mode runs first, as the argument, so a bad value raises before the driver
    // changes anything.
    check_result(common_hal_digitalio_digitalinout_set_drive_mode(self, validate_drive_mode(value)));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_drive_mode_obj, digitalio_digitalinout_obj_set_drive_mode);
KR_DEFINE_CONST_PROP_GETSET(digitalio_digitalio_drive_mode_obj, digitalio_digitalinout_get_drive_mode_obj,
                            digitalio_digitalinout_set_drive_mode_obj);

// The pull means something on an input only.
digitalio_digitalinout_obj_t *live_input(kr_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live_dio(self_in);
    if (is_output(self)) {
        kr_raise_msg(&kr_type_AttributeError, KR_ERROR_TEXT("Pull not used when direction is output."));
    }
    return self;
}

kr_obj_t digitalio_digitalinout_obj_get_pull(kr_obj_t self_in) {
    switch (common_hal_digitalio_digitalinout_get_pull(live_input(self_in))) {
        case PULL_UP:
            return KR_OBJ_FROM_PTR(&digitalio_pull_up_obj);
        case PULL_DOWN:
            return KR_OBJ_FROM_PTR(&digitalio_pull_down_obj);
        // PULL_NONE lands here, and None mirrors what validate_pull accepts, so a value read can
        // be written back.
        default:
            return kr_const_none;
    }
}
KR_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_pull_obj, digitalio_digitalinout_obj_get_pull);

kr_obj_t digitalio_digitalinout_obj_set_pull(kr_obj_t self_in, kr_obj_t value) {
    digitalio_digitalinout_obj_t *self = live_input(self_in);
    // Two refusals are possible: TypeError from validate_pull for a wrong object, ValueError from
    // check_result for a pull the driver rejects.
    check_result(common_hal_digitalio_digitalinout_set_pull(self, validate_pull(value, KR_QSTR_pull)));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_pull_obj, digitalio_digitalinout_obj_set_pull);
KR_DEFINE_CONST_PROP_GETSET(digitalio_digitalio_pull_obj, digitalio_digitalinout_get_pull_obj,
                            digitalio_digitalinout_set_pull_obj);

// deinit and __del__ share one function object, so explicit release and collection take the same
// path. __enter__ returns the object itself, which is what a with statement binds.
const kr_rom_map_elem_t digitalio_digitalinout_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&digitalio_digitalinout_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&digitalio_digitalinout_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&default___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_switch_to_output), KR_ROM_PTR(&digitalio_digitalinout_switch_to_output_obj)},
    {KR_ROM_QSTR(KR_QSTR_switch_to_input), KR_ROM_PTR(&digitalio_digitalinout_switch_to_input_obj)},
    {KR_ROM_QSTR(KR_QSTR_direction), KR_ROM_PTR(&digitalio_digitalio_direction_obj)},
    {KR_ROM_QSTR(KR_QSTR_value), KR_ROM_PTR(&digitalio_digitalinout_value_obj)},
    {KR_ROM_QSTR(KR_QSTR_drive_mode), KR_ROM_PTR(&digitalio_digitalio_drive_mode_obj)},
    {KR_ROM_QSTR(KR_QSTR_pull), KR_ROM_PTR(&digitalio_digitalio_pull_obj)},
};
KR_DEFINE_CONST_DICT(digitalio_digitalinout_locals_dict, digitalio_digitalinout_locals_dict_table);

}  // namespace

// Defined outside the unnamed namespace because other files name this type, the protocol shims
// among them.
KR_DEFINE_CONST_OBJ_TYPE(digitalio_digitalinout_type, KR_QSTR_DigitalInOut, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, digitalio_digitalinout_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&digitalio_digitalinout_locals_dict));
