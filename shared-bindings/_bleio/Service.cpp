// The Service class: local services made by programs, their deinit and the
// read-only properties shared with discovered ones.
#include "ports/zephyr-fl/common-hal/_bleio/Service.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/krprint.h"
#include "py/objint.h"
#include "py/objarray.h"
#include "py/objtype.h"
#include "shared-bindings/_bleio/__init__.h"

namespace {

// Lets Python programs create a GATT service and inspect it, whether it was made locally or found
// on a peer. Construction checks the arguments, allocates an object with a finaliser, has the
// lower layer fill it in and then raises a module-wide flag that a service was made. The same
// closing function serves both an explicit deinit and the garbage collector. The properties are
// thin reads through the lower layer, with a missing UUID shown as None.
bleio_service_obj_t *as_service(kr_obj_t o) { return (bleio_service_obj_t *)KR_OBJ_TO_PTR(o); }

// Validates before it allocates, so a wrong argument raises without leaving behind a half-built
// object whose finaliser would later run.
kr_obj_t bleio_service_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    enum { ARG_uuid, ARG_secondary };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_uuid, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_secondary, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // The check has to come before the cast to bleio_uuid_obj_t below, which would otherwise
    // reinterpret an unrelated object, such as a string, as a UUID.
    kr_arg_validate_type(vals[ARG_uuid].u_obj, &bleio_uuid_type, KR_QSTR_uuid);
    // The finaliser variant is needed for the __del__ entry in the table to be run when the object
    // is collected.
    bleio_service_obj_t *self = kr_obj_malloc_with_finaliser(bleio_service_obj_t, type);
    common_hal_bleio_service_construct(self, (bleio_uuid_obj_t *)KR_OBJ_TO_PTR(vals[ARG_uuid].u_obj),
                                       vals[ARG_secondary].u_bool);
    // Set after construction, so a constructor that raises leaves the flag as it was. Services
    // discovered on a peer do not come through this function.
    bleio_user_services_created = true;
    return KR_OBJ_FROM_PTR(self);
}

// Registered as both deinit and __del__, so it can run a second time on the same object when a
// service closed by hand is collected later. The lower layer's deinit has to bear that.
kr_obj_t bleio_service_deinit(kr_obj_t self) {
    common_hal_bleio_service_deinit(as_service(self));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_service_deinit_obj, bleio_service_deinit);

kr_obj_t bleio_service_get_characteristics(kr_obj_t self) {
    return KR_OBJ_FROM_PTR(common_hal_bleio_service_get_characteristics(as_service(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_service_get_characteristics_obj, bleio_service_get_characteristics);
KR_DEFINE_CONST_PROP_GET(bleio_service_characteristics_obj, bleio_service_get_characteristics_obj);

kr_obj_t bleio_service_get_secondary(kr_obj_t self) {
    return kr_obj_new_bool(common_hal_bleio_service_get_is_secondary(as_service(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_service_get_secondary_obj, bleio_service_get_secondary);
KR_DEFINE_CONST_PROP_GET(bleio_service_secondary_obj, bleio_service_get_secondary_obj);

// A service may have no UUID object; the null pointer is turned into None, since a null handle is
// not a valid Python value.
kr_obj_t bleio_service_get_uuid(kr_obj_t self) {
    bleio_uuid_obj_t *uuid = common_hal_bleio_service_get_uuid(as_service(self));
    return uuid == nullptr ? kr_const_none : KR_OBJ_FROM_PTR(uuid);
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_service_get_uuid_obj, bleio_service_get_uuid);
KR_DEFINE_CONST_PROP_GET(bleio_service_uuid_obj, bleio_service_get_uuid_obj);

kr_obj_t bleio_service_get_remote(kr_obj_t self) {
    return kr_obj_new_bool(common_hal_bleio_service_get_is_remote(as_service(self)));
}
KR_DEFINE_CONST_FUN_OBJ_1(bleio_service_get_remote_obj, bleio_service_get_remote);
KR_DEFINE_CONST_PROP_GET(bleio_service_remote_obj, bleio_service_get_remote_obj);

// Reads the field directly and lets bleio_uuid_print_owner deal with null. A service with the
// 16-bit UUID 0x180f prints as Service(UUID(0x180f)); one without a UUID prints the fixed text
// alone.
void bleio_service_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    bleio_uuid_print_owner(print, "Service", as_service(self_in)->uuid, "<Service with unregistered UUID>", kind);
}

// deinit and __del__ share one function object, so a change to closing affects the collector's
// path as well.
const kr_rom_map_elem_t bleio_service_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&bleio_service_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&bleio_service_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR_characteristics), KR_ROM_PTR(&bleio_service_characteristics_obj)},
    {KR_ROM_QSTR(KR_QSTR_secondary), KR_ROM_PTR(&bleio_service_secondary_obj)},
    {KR_ROM_QSTR(KR_QSTR_uuid), KR_ROM_PTR(&bleio_service_uuid_obj)},
    {KR_ROM_QSTR(KR_QSTR_remote), KR_ROM_PTR(&bleio_service_remote_obj)},
};
KR_DEFINE_CONST_DICT(bleio_service_locals_dict, bleio_service_locals_dict_table);

}  // namespace

// Unlike Connection, this type has a make_new slot, so programs can call the class to build a
// service.
KR_DEFINE_CONST_OBJ_TYPE(bleio_service_type, KR_QSTR_Service, KR_TF_ACCESSORS, KR_SLOT(make_new, bleio_service_make_new),
                         KR_SLOT(print, bleio_service_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bleio_service_locals_dict));
