// The Characteristic and Descriptor classes: the class methods that add them,
// with every check and message, their values, descriptors, subscriptions and
// printed forms.
#include "ports/zephyr-fl/common-hal/_bleio/Characteristic.h"

#include "ports/zephyr-fl/common-hal/_bleio/Descriptor.h"
#include "py/argcheck.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/krprint.h"
#include "py/objint.h"
#include "py/objarray.h"
#include "py/objtype.h"
#include "shared-bindings/_bleio/__init__.h"
#include "shared-bindings/util.h"

namespace {

// Both value getters pass this as the capacity of a buffer on the C stack, so raising it costs
// that much more stack on each read of a value.
constexpr size_t VALUE_READ_LIMIT = 512;
// The longest value a record holds (its length field is 16-bit).
constexpr kr_int_t MAX_LENGTH_LIMIT = 65535;

// An unchecked cast. The caller must already know the object's type, either because it is the self
// of a method in this class's table or because kr_arg_validate_type has passed on it.
bleio_characteristic_obj_t *as_char(kr_obj_t o) { return (bleio_characteristic_obj_t *)KR_OBJ_TO_PTR(o); }

// Called first by the methods that use a live characteristic. They go on to use the object without
// testing any result, so the guard works by raising out of the method. The deinit and print
// functions leave it out on purpose of their own flow: neither needs a live object at this layer.
void check_for_deinit(bleio_characteristic_obj_t *self) {
    if (common_hal_bleio_characteristic_deinited(self)) {
        raise_deinited_error();
    }
}

// The checks shared by both class methods: the two security modes, the
// maximum length and the initial value (None becomes zeros or empty bytes).
struct attribute_args_t {
    bleio_attribute_security_mode_t read_perm;
    bleio_attribute_security_mode_t write_perm;
    // Already checked to lie in 0 to 65535. For a fixed-length attribute this is also the exact
    // length of the value.
    kr_int_t max_length;
    bool fixed_length;
    // Holds just the buffer description, not the Python object it came from. Both class methods
    // hand it to their construct call straight away, while the source object is still in use.
    kr_buffer_info_t initial_value;
};

// Runs the checks in a set order: the two modes, then the maximum length, then the initial value,
// which is measured against that length. Each failure raises, and both callers finish this step
// before allocating, so bad arguments leave no half-built object behind. On success the caller
// gets values ready to pass to the construct call.
attribute_args_t check_attribute_args(kr_int_t read_perm, kr_int_t write_perm, kr_int_t max_length, bool fixed_length,
                                      kr_obj_t initial_value) {
    attribute_args_t a;
    a.read_perm = (bleio_attribute_security_mode_t)(uint8_t)read_perm;
    common_hal_bleio_attribute_security_mode_check_valid(a.read_perm);
    a.write_perm = (bleio_attribute_security_mode_t)(uint8_t)write_perm;
    common_hal_bleio_attribute_security_mode_check_valid(a.write_perm);
    // Values past the record's 16-bit length are refused too.
    kr_arg_validate_int_min(max_length, 0, KR_QSTR_max_length);
    // Negative numbers have been refused by the line before, so this check can fail just at the
    // top end: 65535 passes and 65536 raises.
    a.max_length = kr_arg_validate_int_range(max_length, 0, MAX_LENGTH_LIMIT, KR_QSTR_max_length);
    a.fixed_length = fixed_length;
    // The default has to satisfy the length checks below. With fixed_length set and max_length 20
    // it becomes 20 zero bytes, since an empty value would fail the exact match. For a variable
    // length, or a fixed length of 0, empty bytes already fit.
    if (initial_value == kr_const_none) {
        initial_value = fixed_length && max_length != 0 ? kr_obj_new_bytes_of_zeros((size_t)max_length)
                                                        : kr_obj_new_bytes(nullptr, 0);
    }
    // Accepts whatever supports the buffer protocol for reading and raises for other objects, so
    // the length used below is a count of bytes.
    kr_get_buffer_raise(initial_value, &a.initial_value, KR_BUF_READ);
    // A fixed-length value must match max_length exactly, a variable one may be shorter. With
    // max_length 20, a 5-byte initial value raises when fixed_length is set and passes when it is
    // not; 21 bytes raise in both cases.
    if (fixed_length) {
        kr_arg_validate_length((kr_uint_t)a.initial_value.len, (kr_uint_t)max_length, KR_QSTR_initial_value);
    } else {
        kr_arg_validate_length_max((kr_uint_t)a.initial_value.len, (kr_uint_t)max_length, KR_QSTR_initial_value);
    }
    return a;
}

// Parses and checks the arguments, allocates the object, then lets the driver's construct call
// fill it in. The class the method is called on arrives as pos_args[0] and is not looked at: the
// result has bleio_characteristic_type regardless.
kr_obj_t bleio_characteristic_add_to_service(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    // These names index vals, which is filled in the order of allowed_args. Adding or moving an
    // argument means changing both lists in the same way.
    enum { ARG_service, ARG_uuid, ARG_properties, ARG_read_perm, ARG_write_perm, ARG_max_length, ARG_fixed_length,
           ARG_initial_value, ARG_user_description };
    // The service and the UUID may be given by position; the others are keyword-only. The null
    // defaults of the required entries are placeholders, because parsing raises when a required
    // argument is absent.
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_service, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_uuid, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_properties, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_read_perm, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = SECURITY_MODE_OPEN}},
        {KR_QSTR_write_perm, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = SECURITY_MODE_OPEN}},
        {KR_QSTR_max_length, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 20}},
        {KR_QSTR_fixed_length, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_initial_value, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
        {KR_QSTR_user_description, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    // Skips pos_args[0], the class, so that the first argument written by the Python caller lines
    // up with ARG_service.
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // The two type checks must come before the construct call below, which casts these objects to
    // C structs without looking at their type again.
    kr_arg_validate_type(vals[ARG_service].u_obj, &bleio_service_type, KR_QSTR_service);
    kr_arg_validate_type(vals[ARG_uuid].u_obj, &bleio_uuid_type, KR_QSTR_uuid);
    uint8_t properties = (uint8_t)vals[ARG_properties].u_int;
    if (properties > CHAR_PROP_ALL) {
        kr_arg_error_invalid(KR_QSTR_properties);
    }
    attribute_args_t a = check_attribute_args(vals[ARG_read_perm].u_int, vals[ARG_write_perm].u_int,
                                              vals[ARG_max_length].u_int, vals[ARG_fixed_length].u_bool,
                                              vals[ARG_initial_value].u_obj);
    // A null pointer tells the driver that no user description was given. Anything other than None
    // has to be a string, or the conversion raises.
    const char *description = nullptr;
    if (vals[ARG_user_description].u_obj != kr_const_none) {
        description = kr_obj_str_get_str(vals[ARG_user_description].u_obj);
    }
    // Allocation waits until the arguments have passed their checks, so the common errors are
    // raised before any object exists.
    bleio_characteristic_obj_t *self = kr_obj_malloc(bleio_characteristic_obj_t, &bleio_characteristic_type);
    // The initial value is passed by the address of a local, which is valid just until this method
    // returns.
    common_hal_bleio_characteristic_construct(self, (bleio_service_obj_t *)KR_OBJ_TO_PTR(vals[ARG_service].u_obj), 0,
                                              (bleio_uuid_obj_t *)KR_OBJ_TO_PTR(vals[ARG_uuid].u_obj), properties,
                                              a.read_perm, a.write_perm, a.max_length, a.fixed_length,
                                              &a.initial_value, description);
    return KR_OBJ_FROM_PTR(self);
}
// The minimum of one argument is the class itself, supplied by the classmethod wrapper below. The
// required Python arguments are enforced by the parser instead.
KR_DEFINE_CONST_FUN_OBJ_KW(bleio_characteristic_add_to_service_fun_obj, 1, bleio_characteristic_add_to_service);
// The wrapper makes the call pass the class, not an instance, as the first argument, which is what
// the n_args - 1 and pos_args + 1 in the parser call rely on.
const kr_obj_static_class_method_t bleio_characteristic_add_to_service_obj = {
    {&kr_type_classmethod}, KR_OBJ_FROM_PTR(&bleio_characteristic_add_to_service_fun_obj)};

// Has no deinit check, so calling it twice raises nothing at this layer. That matters because the
// same function also serves as __del__, which may follow an explicit deinit.
kr_obj_t bleio_characteristic_deinit(kr_obj_t self) {
    common_hal_bleio_characteristic_deinit(as_char(self));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_deinit_obj, bleio_characteristic_deinit);

// Hands out the driver's own descriptors object as it is; descriptors get into it through
// add_to_characteristic further down.
kr_obj_t bleio_characteristic_get_descriptors(kr_obj_t self_in) {
    bleio_characteristic_obj_t *self = as_char(self_in);
    check_for_deinit(self);
    return KR_OBJ_FROM_PTR(common_hal_bleio_characteristic_get_descriptors(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_get_descriptors_obj, bleio_characteristic_get_descriptors);
KR_DEFINE_CONST_PROP_GET(bleio_characteristic_descriptors_obj, bleio_characteristic_get_descriptors_obj);

// Returns a bit mask built from the constants in the class table, so Python code tests it with,
// for example, properties & Characteristic.NOTIFY.
kr_obj_t bleio_characteristic_get_properties(kr_obj_t self_in) {
    bleio_characteristic_obj_t *self = as_char(self_in);
    check_for_deinit(self);
    return KR_OBJ_NEW_SMALL_INT(common_hal_bleio_characteristic_get_properties(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_get_properties_obj, bleio_characteristic_get_properties);
KR_DEFINE_CONST_PROP_GET(bleio_characteristic_properties_obj, bleio_characteristic_get_properties_obj);

// The driver may have no UUID object to give. That null becomes None, since a null object must not
// reach Python code.
kr_obj_t bleio_characteristic_get_uuid(kr_obj_t self_in) {
    bleio_characteristic_obj_t *self = as_char(self_in);
    check_for_deinit(self);
    bleio_uuid_obj_t *uuid = common_hal_bleio_characteristic_get_uuid(self);
    return uuid == nullptr ? kr_const_none : KR_OBJ_FROM_PTR(uuid);
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_get_uuid_obj, bleio_characteristic_get_uuid);
KR_DEFINE_CONST_PROP_GET(bleio_characteristic_uuid_obj, bleio_characteristic_get_uuid_obj);

// The driver fills the stack buffer and returns how many bytes it wrote, and those are copied into
// a new bytearray. Changing the result therefore leaves the characteristic as it was; a new value
// has to be assigned through the property.
kr_obj_t bleio_characteristic_get_value(kr_obj_t self_in) {
    bleio_characteristic_obj_t *self = as_char(self_in);
    check_for_deinit(self);
    uint8_t buf[VALUE_READ_LIMIT];
    size_t n = common_hal_bleio_characteristic_get_value(self, buf, sizeof(buf));
    return kr_obj_new_bytearray(n, buf);
}
// Checks here that the object is readable as bytes and nothing more. The length is passed on as
// given, so rules about max_length and fixed_length on later writes belong to the driver.
kr_obj_t bleio_characteristic_set_value(kr_obj_t self_in, kr_obj_t value) {
    bleio_characteristic_obj_t *self = as_char(self_in);
    check_for_deinit(self);
    kr_buffer_info_t buf;
    kr_get_buffer_raise(value, &buf, KR_BUF_READ);
    common_hal_bleio_characteristic_set_value(self, &buf);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_characteristic_get_value_obj, bleio_characteristic_get_value);
KR_DEFINE_CONST_FUN_OBJ_2(bleio_characteristic_set_value_obj, bleio_characteristic_set_value);
// Joins the getter and setter into one attribute, so reading value and assigning to it run the two
// functions above.
KR_DEFINE_CONST_PROP_GETSET(bleio_characteristic_value_obj, bleio_characteristic_get_value_obj,
                            bleio_characteristic_set_value_obj);

// Both flags go to the driver on each call, and one left out counts as false.
// set_cccd(notify=True) thus asks for notify on and indicate off, and a call without arguments
// asks for both off.
kr_obj_t bleio_characteristic_set_cccd(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    bleio_characteristic_obj_t *self = as_char(pos_args[0]);
    // Comes before the parsing, so a deinited object reports that state even when the arguments
    // are wrong too.
    check_for_deinit(self);
    enum { ARG_notify, ARG_indicate };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_notify, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_indicate, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    common_hal_bleio_characteristic_set_cccd(self, vals[ARG_notify].u_bool, vals[ARG_indicate].u_bool);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(bleio_characteristic_set_cccd_obj, 1, bleio_characteristic_set_cccd);

// Reads the uuid field directly and skips the deinit check, so printing a deinited characteristic
// does not raise the deinited error from here.
void bleio_characteristic_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    bleio_uuid_print_owner(print, "Characteristic", as_char(self_in)->uuid, "<Characteristic with Unregistered UUID>",
                           kind);
}

// deinit and __del__ share one function. The upper-case entries are the bits accepted by the
// properties argument and returned by the properties attribute, so the two sides must keep using
// the same CHAR_PROP constants.
const kr_rom_map_elem_t bleio_characteristic_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&bleio_characteristic_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&bleio_characteristic_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR_add_to_service), KR_ROM_PTR(&bleio_characteristic_add_to_service_obj)},
    {KR_ROM_QSTR(KR_QSTR_descriptors), KR_ROM_PTR(&bleio_characteristic_descriptors_obj)},
    {KR_ROM_QSTR(KR_QSTR_properties), KR_ROM_PTR(&bleio_characteristic_properties_obj)},
    {KR_ROM_QSTR(KR_QSTR_uuid), KR_ROM_PTR(&bleio_characteristic_uuid_obj)},
    {KR_ROM_QSTR(KR_QSTR_value), KR_ROM_PTR(&bleio_characteristic_value_obj)},
    {KR_ROM_QSTR(KR_QSTR_set_cccd), KR_ROM_PTR(&bleio_characteristic_set_cccd_obj)},
    {KR_ROM_QSTR(KR_QSTR_BROADCAST), KR_ROM_INT(CHAR_PROP_BROADCAST)},
    {KR_ROM_QSTR(KR_QSTR_INDICATE), KR_ROM_INT(CHAR_PROP_INDICATE)},
    {KR_ROM_QSTR(KR_QSTR_NOTIFY), KR_ROM_INT(CHAR_PROP_NOTIFY)},
    {KR_ROM_QSTR(KR_QSTR_READ), KR_ROM_INT(CHAR_PROP_READ)},
    {KR_ROM_QSTR(KR_QSTR_WRITE), KR_ROM_INT(CHAR_PROP_WRITE)},
    {KR_ROM_QSTR(KR_QSTR_WRITE_NO_RESPONSE), KR_ROM_INT(CHAR_PROP_WRITE_NO_RESPONSE)},
};
KR_DEFINE_CONST_DICT(bleio_characteristic_locals_dict, bleio_characteristic_locals_dict_table);

// --- Descriptor ----------------------------------------------------------------------------

bleio_descriptor_obj_t *as_desc(kr_obj_t o) { return (bleio_descriptor_obj_t *)KR_OBJ_TO_PTR(o); }

// Follows the same path as add_to_service, with one more step at the end: the finished descriptor
// is attached to its characteristic. The class in pos_args[0] is skipped here as well.
kr_obj_t bleio_descriptor_add_to_characteristic(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_characteristic, ARG_uuid, ARG_read_perm, ARG_write_perm, ARG_max_length, ARG_fixed_length,
           ARG_initial_value };
    // The initial value defaults to empty bytes, not None, so the zero fill in
    // check_attribute_args applies just when None is passed explicitly. With fixed_length set and
    // max_length 20, leaving the value out raises, because 0 bytes is not 20.
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_characteristic, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_uuid, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_read_perm, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = SECURITY_MODE_OPEN}},
        {KR_QSTR_write_perm, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = SECURITY_MODE_OPEN}},
        {KR_QSTR_max_length, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 20}},
        {KR_QSTR_fixed_length, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_initial_value, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = KR_OBJ_FROM_PTR(&kr_const_empty_bytes_obj)}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // Must precede the as_char call below, which trusts the object to be a characteristic.
    kr_arg_validate_type(vals[ARG_characteristic].u_obj, &bleio_characteristic_type, KR_QSTR_characteristic);
    kr_arg_validate_type(vals[ARG_uuid].u_obj, &bleio_uuid_type, KR_QSTR_uuid);
    attribute_args_t a = check_attribute_args(vals[ARG_read_perm].u_int, vals[ARG_write_perm].u_int,
                                              vals[ARG_max_length].u_int, vals[ARG_fixed_length].u_bool,
                                              vals[ARG_initial_value].u_obj);
    bleio_characteristic_obj_t *characteristic = as_char(vals[ARG_characteristic].u_obj);
    bleio_descriptor_obj_t *d = kr_obj_malloc(bleio_descriptor_obj_t, &bleio_descriptor_type);
    common_hal_bleio_descriptor_construct(d, characteristic, (bleio_uuid_obj_t *)KR_OBJ_TO_PTR(vals[ARG_uuid].u_obj),
                                          a.read_perm, a.write_perm, a.max_length, a.fixed_length, &a.initial_value);
    // Done after construction, so if the construct call raises, the characteristic has not been
    // given a half-built descriptor.
    common_hal_bleio_characteristic_add_descriptor(characteristic, d);
    return KR_OBJ_FROM_PTR(d);
}
KR_DEFINE_CONST_FUN_OBJ_KW(bleio_descriptor_add_to_characteristic_fun_obj, 1, bleio_descriptor_add_to_characteristic);
const kr_obj_static_class_method_t bleio_descriptor_add_to_characteristic_obj = {
    {&kr_type_classmethod}, KR_OBJ_FROM_PTR(&bleio_descriptor_add_to_characteristic_fun_obj)};

// As with the characteristic, a missing UUID is reported as None. The descriptor methods have no
// deinit check, as this class offers no deinit of its own.
kr_obj_t bleio_descriptor_get_uuid(kr_obj_t self) {
    bleio_uuid_obj_t *uuid = common_hal_bleio_descriptor_get_uuid(as_desc(self));
    return uuid == nullptr ? kr_const_none : KR_OBJ_FROM_PTR(uuid);
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_descriptor_get_uuid_obj, bleio_descriptor_get_uuid);
KR_DEFINE_CONST_PROP_GET(bleio_descriptor_uuid_obj, bleio_descriptor_get_uuid_obj);

kr_obj_t bleio_descriptor_get_characteristic(kr_obj_t self) {
    return KR_OBJ_FROM_PTR(common_hal_bleio_descriptor_get_characteristic(as_desc(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_descriptor_get_characteristic_obj, bleio_descriptor_get_characteristic);
KR_DEFINE_CONST_PROP_GET(bleio_descriptor_characteristic_obj, bleio_descriptor_get_characteristic_obj);

// Works like the characteristic's getter: at most the buffer's capacity is requested, and the
// result is an independent bytearray.
kr_obj_t bleio_descriptor_get_value(kr_obj_t self) {
    uint8_t buf[VALUE_READ_LIMIT];
    size_t n = common_hal_bleio_descriptor_get_value(as_desc(self), buf, sizeof(buf));
    return kr_obj_new_bytearray(n, buf);
}
// Takes any readable buffer, and leaves the length rules to the driver.
kr_obj_t bleio_descriptor_set_value(kr_obj_t self, kr_obj_t value) {
    kr_buffer_info_t buf;
    kr_get_buffer_raise(value, &buf, KR_BUF_READ);
    common_hal_bleio_descriptor_set_value(as_desc(self), &buf);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_descriptor_get_value_obj, bleio_descriptor_get_value);
KR_DEFINE_CONST_FUN_OBJ_2(bleio_descriptor_set_value_obj, bleio_descriptor_set_value);
KR_DEFINE_CONST_PROP_GETSET(bleio_descriptor_value_obj, bleio_descriptor_get_value_obj, bleio_descriptor_set_value_obj);

void bleio_descriptor_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    bleio_uuid_print_owner(print, "Descriptor", as_desc(self_in)->uuid, "<Descriptor with Unregistered UUID>", kind);
}

// Has no deinit or __del__ entry, unlike the characteristic's table.
const kr_rom_map_elem_t bleio_descriptor_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_add_to_characteristic), KR_ROM_PTR(&bleio_descriptor_add_to_characteristic_obj)},
    {KR_ROM_QSTR(KR_QSTR_uuid), KR_ROM_PTR(&bleio_descriptor_uuid_obj)},
    {KR_ROM_QSTR(KR_QSTR_characteristic), KR_ROM_PTR(&bleio_descriptor_characteristic_obj)},
    {KR_ROM_QSTR(KR_QSTR_value), KR_ROM_PTR(&bleio_descriptor_value_obj)},
};
KR_DEFINE_CONST_DICT(bleio_descriptor_locals_dict, bleio_descriptor_locals_dict_table);

}  // namespace

// There is no make_new slot, so Python code gets a characteristic through add_to_service or from
// other objects, not by calling the class. The accessor flag goes with the property objects in the
// class table.
KR_DEFINE_CONST_OBJ_TYPE(bleio_characteristic_type, KR_QSTR_Characteristic, KR_TF_ACCESSORS,
                         KR_SLOT(print, bleio_characteristic_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bleio_characteristic_locals_dict));
// Also without make_new: add_to_characteristic is the way to create one from Python, which ensures
// that a new descriptor has a characteristic to belong to.
KR_DEFINE_CONST_OBJ_TYPE(bleio_descriptor_type, KR_QSTR_Descriptor, KR_TF_ACCESSORS,
                         KR_SLOT(print, bleio_descriptor_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bleio_descriptor_locals_dict));
