// touchio.TouchIn(pin, pull=None): value, raw_value and threshold, deinit and
// the context-manager pair; every property first refuses a deinitialised object.
#include "shared-bindings/touchio/TouchIn.h"

#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/util.h"
#include "shared-module/touchio/TouchIn.h"
#include "shared/runtime/context_manager_helpers.h"

namespace {

// Exposes a touch pin to scripts as an object with two readings and an adjustable threshold. The
// constructor validates the pin and pull, then lets the shared-module code set up the measurement.
// Each property getter, and the threshold setter, gets its object through this function, which
// raises once the object has been deinitialised and otherwise returns it. deinit does not pass
// through this check, and it also serves as the finaliser.
touchio_touchin_obj_t *live_touchin(kr_obj_t self_in) {
    touchio_touchin_obj_t *self = (touchio_touchin_obj_t *)KR_OBJ_TO_PTR(self_in);
    if (common_hal_touchio_touchin_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

kr_obj_t touchio_touchin_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    enum { ARG_pin, ARG_pull, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_pin, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_pull, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, allowed_args, args);
    // The pin and pull are checked before the allocation, so a rejected argument leaves no
    // half-built object behind for the finaliser to meet.
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(args[ARG_pin].u_obj, KR_QSTR_pin);
    digitalio_pull_t pull = validate_pull(args[ARG_pull].u_obj, KR_QSTR_pull);
    // The finaliser variant makes the collector call __del__ on an object that was dropped without
    // deinit, so its pin is not held for good.
    touchio_touchin_obj_t *self = kr_obj_malloc_with_finaliser(touchio_touchin_obj_t, type);
    common_hal_touchio_touchin_construct(self, pin, pull);
    return KR_OBJ_FROM_PTR(self);
}

// Skips live_touchin on purpose: the collector may run this as __del__ after a script has already
// called deinit, and a repeated call must not raise the deinitialised error.
kr_obj_t touchio_touchin_deinit(kr_obj_t self_in) {
    common_hal_touchio_touchin_deinit((touchio_touchin_obj_t *)KR_OBJ_TO_PTR(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(touchio_touchin_deinit_obj, touchio_touchin_deinit);

kr_obj_t touchio_touchin_obj_get_value(kr_obj_t self_in) {
    return kr_obj_new_bool(common_hal_touchio_touchin_get_value(live_touchin(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(touchio_touchin_get_value_obj, touchio_touchin_obj_get_value);
// A getter-only property: value has no setter function, and neither does raw_value below.
KR_DEFINE_CONST_PROP_GET(touchio_touchin_value_obj, touchio_touchin_get_value_obj);

kr_obj_t touchio_touchin_obj_get_raw_value(kr_obj_t self_in) {
    return KR_OBJ_NEW_SMALL_INT(common_hal_touchio_touchin_get_raw_value(live_touchin(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(touchio_touchin_get_raw_value_obj, touchio_touchin_obj_get_raw_value);
KR_DEFINE_CONST_PROP_GET(touchio_touchin_raw_value_obj, touchio_touchin_get_raw_value_obj);

kr_obj_t touchio_touchin_obj_get_threshold(kr_obj_t self_in) {
    return KR_OBJ_NEW_SMALL_INT(common_hal_touchio_touchin_get_threshold(live_touchin(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(touchio_touchin_get_threshold_obj, touchio_touchin_obj_get_threshold);

kr_obj_t touchio_touchin_obj_set_threshold(kr_obj_t self_in, kr_obj_t threshold_obj) {
    // The live check comes before the conversion, so a deinitialised object reports that error
    // even when the new threshold is also bad.
    touchio_touchin_obj_t *self = live_touchin(self_in);
    // Both ends are allowed: 65535 is accepted and 65536 raises. The narrowing to 16 bits on the
    // next line therefore loses nothing.
    kr_int_t threshold = kr_arg_validate_int_range(kr_obj_get_int(threshold_obj), 0, UINT16_MAX, KR_QSTR_threshold);
    common_hal_touchio_touchin_set_threshold(self, (uint16_t)threshold);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(touchio_touchin_set_threshold_obj, touchio_touchin_obj_set_threshold);
KR_DEFINE_CONST_PROP_GETSET(touchio_touchin_threshold_obj, touchio_touchin_get_threshold_obj,
                            touchio_touchin_set_threshold_obj);

// __del__ and deinit share one function object, so collection and an explicit call release the pin
// by the same code. __enter__ is the identity function, so a with block binds the TouchIn itself.
const kr_rom_map_elem_t touchio_touchin_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&default___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&touchio_touchin_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&touchio_touchin_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR_value), KR_ROM_PTR(&touchio_touchin_value_obj)},
    {KR_ROM_QSTR(KR_QSTR_raw_value), KR_ROM_PTR(&touchio_touchin_raw_value_obj)},
    {KR_ROM_QSTR(KR_QSTR_threshold), KR_ROM_PTR(&touchio_touchin_threshold_obj)},
};
KR_DEFINE_CONST_DICT(touchio_touchin_locals_dict, touchio_touchin_locals_dict_table);

}  // namespace

// KR_TF_ACCESSORS goes with the property objects in the locals dict; a type whose dict holds only
// functions, such as I2CDevice, passes 0 instead.
KR_DEFINE_CONST_OBJ_TYPE(touchio_touchin_type, KR_QSTR_TouchIn, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, touchio_touchin_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&touchio_touchin_locals_dict));
