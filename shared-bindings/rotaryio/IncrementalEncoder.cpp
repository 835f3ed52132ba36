// rotaryio.IncrementalEncoder(pin_a, pin_b, divisor=4): position and divisor,
// deinit and the context-manager pair; and the rotaryio module.
#include "ports/zephyr-fl/common-hal/rotaryio/IncrementalEncoder.h"

#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"
#include "shared/runtime/context_manager_helpers.h"

// Lets a program count the steps of a rotary encoder on two pins, while the driver's common_hal
// functions do the counting. The constructor checks both pins, allocates the object, starts the
// driver on it and then sets the divisor. From then on each read or write of position or divisor
// first passes live_encoder, which refuses an object that has been shut down. Shutting down goes
// through one function, whether the program calls deinit or the collector runs __del__.
extern const kr_obj_type_t rotaryio_incrementalencoder_type;

namespace {

// Turns self into the driver's object and raises if it was already released. The four property
// accessors go through it, so a new accessor should too; deinit leaves it out on purpose, as it
// has to work on a released object.
rotaryio_incrementalencoder_obj_t *live_encoder(kr_obj_t self_in) {
    rotaryio_incrementalencoder_obj_t *self = (rotaryio_incrementalencoder_obj_t *)KR_OBJ_TO_PTR(self_in);
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

kr_obj_t rotaryio_incrementalencoder_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw,
                                              const kr_obj_t *all_args) {
    // ARG_COUNT sizes both arrays, and the other names index the parsed values, so the enum and
    // the table must keep the same order.
    enum { ARG_pin_a, ARG_pin_b, ARG_divisor, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_pin_a, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_pin_b, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_divisor, KR_ARG_INT, {.u_int = 4}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, ARG_COUNT, allowed_args, args);
    // Both pins are checked before the object is allocated, so a wrong or busy pin leaves no
    // half-made encoder behind for the collector to finalise.
    const mcu_pin_obj_t *pin_a = validate_obj_is_free_pin(args[ARG_pin_a].u_obj, KR_QSTR_pin_a);
    const mcu_pin_obj_t *pin_b = validate_obj_is_free_pin(args[ARG_pin_b].u_obj, KR_QSTR_pin_b);
    // Allocated with a finaliser so that __del__ runs when the object is collected, which releases
    // the pins of an encoder that the program dropped without calling deinit. The type passed in
    // is kept, not a fixed one.
    rotaryio_incrementalencoder_obj_t *self = (rotaryio_incrementalencoder_obj_t *)kr_obj_malloc_with_finaliser_helper(
        sizeof(rotaryio_incrementalencoder_obj_t), type);
    // The driver has to set up the object before the divisor is stored in it. The divisor then
    // goes through the same function as a later assignment to the property, so the default of 4
    // and a program's own value are treated alike.
    common_hal_rotaryio_incrementalencoder_construct(self, pin_a, pin_b);
    common_hal_rotaryio_incrementalencoder_set_divisor(self, args[ARG_divisor].u_int);
    return KR_OBJ_FROM_PTR(self);
}

// May run more than once on the same object, for example on an explicit call and again as __del__.
// It makes no check of its own, so the driver's deinit has to accept an object that is already
// released.
kr_obj_t rotaryio_incrementalencoder_deinit(kr_obj_t self_in) {
    common_hal_rotaryio_incrementalencoder_deinit((rotaryio_incrementalencoder_obj_t *)KR_OBJ_TO_PTR(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_deinit_obj, rotaryio_incrementalencoder_deinit);

kr_obj_t rotaryio_incrementalencoder_obj_get_position(kr_obj_t self_in) {
    // Uses the general integer constructor, since a position may grow past what a small int holds.
    return kr_obj_new_int(common_hal_rotaryio_incrementalencoder_get_position(live_encoder(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_get_position_obj, rotaryio_incrementalencoder_obj_get_position);

kr_obj_t rotaryio_incrementalencoder_obj_set_position(kr_obj_t self_in, kr_obj_t value) {
    // Checked before the value is converted, so a released encoder reports that it is released
    // even when the value is not an integer either.
    rotaryio_incrementalencoder_obj_t *self = live_encoder(self_in);
    common_hal_rotaryio_incrementalencoder_set_position(self, kr_obj_get_int(value));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(rotaryio_incrementalencoder_set_position_obj, rotaryio_incrementalencoder_obj_set_position);
// Joins the two functions into one attribute, so that reading encoder.position calls the first and
// assigning to it calls the second.
KR_DEFINE_CONST_PROP_GETSET(rotaryio_incrementalencoder_position_obj, rotaryio_incrementalencoder_get_position_obj,
                            rotaryio_incrementalencoder_set_position_obj);

kr_obj_t rotaryio_incrementalencoder_obj_get_divisor(kr_obj_t self_in) {
    return KR_OBJ_NEW_SMALL_INT(common_hal_rotaryio_incrementalencoder_get_divisor(live_encoder(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_get_divisor_obj, rotaryio_incrementalencoder_obj_get_divisor);

kr_obj_t rotaryio_incrementalencoder_obj_set_divisor(kr_obj_t self_in, kr_obj_t value) {
    // The same order as for position: first the check that the encoder is live, then the
    // conversion, then the driver.
    rotaryio_incrementalencoder_obj_t *self = live_encoder(self_in);
    common_hal_rotaryio_incrementalencoder_set_divisor(self, kr_obj_get_int(value));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(rotaryio_incrementalencoder_set_divisor_obj, rotaryio_incrementalencoder_obj_set_divisor);
KR_DEFINE_CONST_PROP_GETSET(rotaryio_incrementalencoder_divisor_obj, rotaryio_incrementalencoder_get_divisor_obj,
                            rotaryio_incrementalencoder_set_divisor_obj);

// deinit and __del__ share one function object, so explicit release and collection do the same
// thing. __enter__ is the identity function, so "with ... as e" binds the encoder itself.
const kr_rom_map_elem_t rotaryio_incrementalencoder_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&rotaryio_incrementalencoder_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&rotaryio_incrementalencoder_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&default___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_position), KR_ROM_PTR(&rotaryio_incrementalencoder_position_obj)},
    {KR_ROM_QSTR(KR_QSTR_divisor), KR_ROM_PTR(&rotaryio_incrementalencoder_divisor_obj)},
};
KR_DEFINE_CONST_DICT(rotaryio_incrementalencoder_locals_dict, rotaryio_incrementalencoder_locals_dict_table);

}  // namespace

// Stands outside the anonymous namespaces so that it defines the very object that the extern
// declaration at the top names.
KR_DEFINE_CONST_OBJ_TYPE(rotaryio_incrementalencoder_type, KR_QSTR_IncrementalEncoder, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, rotaryio_incrementalencoder_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&rotaryio_incrementalencoder_locals_dict));

namespace {

// Follows the class because it holds the address of the type object.
const kr_rom_map_elem_t rotaryio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_rotaryio)},
    {KR_ROM_QSTR(KR_QSTR_IncrementalEncoder), KR_ROM_PTR(&rotaryio_incrementalencoder_type)},
};
KR_DEFINE_CONST_DICT(rotaryio_module_globals, rotaryio_module_globals_table);

}  // namespace

// A const object at namespace scope has internal linkage in C++ by default; declaring it extern
// first makes the definition below visible to other translation units.
extern const kr_obj_module_t rotaryio_module;
constinit const kr_obj_module_t rotaryio_module = {{&kr_type_module}, (kr_obj_dict_t *)&rotaryio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_rotaryio, rotaryio_module);
