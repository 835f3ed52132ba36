// property: an attribute read through a getter and written through a setter or
// deleter. The record is plain; attribute lookup recognises it by its type.
#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

kr_obj_t property_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    enum { ARG_fget, ARG_fset, ARG_fdel, ARG_doc };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_, KR_ARG_OBJ, {.u_obj = kr_const_none}},
        {KR_QSTR_, KR_ARG_OBJ, {.u_obj = kr_const_none}},
        {KR_QSTR_, KR_ARG_OBJ, {.u_obj = kr_const_none}},
        {KR_QSTR_doc, KR_ARG_OBJ, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    kr_obj_property_t *o = kr_obj_malloc(kr_obj_property_t, type);
    o->proxy[0] = vals[ARG_fget].u_obj;
    o->proxy[1] = vals[ARG_fset].u_obj;
    o->proxy[2] = vals[ARG_fdel].u_obj;
    // The documentation text is accepted and kept nowhere.
    return KR_OBJ_FROM_PTR(o);
}

// A copy of [self_in] with one accessor replaced; self is never changed. Only a
// true property record is read: an instance of a subclass is refused.
kr_obj_t property_copy_with(kr_obj_t self_in, size_t which, kr_obj_t fun) {
    if (!kr_obj_is_exact_type(self_in, &kr_type_property)) {
        kr_raise_TypeError(nullptr);
    }
    kr_obj_property_t *self = KR_OBJ_TO_PTR(self_in);
    kr_obj_property_t *p2 = kr_obj_malloc(kr_obj_property_t, &kr_type_property);
    *p2 = *self;
    p2->proxy[which] = fun;
    return KR_OBJ_FROM_PTR(p2);
}

kr_obj_t property_getter(kr_obj_t self_in, kr_obj_t getter) { return property_copy_with(self_in, 0, getter); }
kr_obj_t property_setter(kr_obj_t self_in, kr_obj_t setter) { return property_copy_with(self_in, 1, setter); }
kr_obj_t property_deleter(kr_obj_t self_in, kr_obj_t deleter) { return property_copy_with(self_in, 2, deleter); }

KR_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);
KR_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);
KR_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

const kr_rom_map_elem_t property_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_getter), KR_ROM_PTR(&property_getter_obj)},
    {KR_ROM_QSTR(KR_QSTR_setter), KR_ROM_PTR(&property_setter_obj)},
    {KR_ROM_QSTR(KR_QSTR_deleter), KR_ROM_PTR(&property_deleter_obj)},
};
KR_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(kr_type_property, KR_QSTR_property, 0, KR_SLOT(make_new, property_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&property_locals_dict));

const kr_obj_t *kr_obj_property_get(kr_obj_t self_in, size_t *n_proxy) {
    kr_obj_property_t *self = KR_OBJ_TO_PTR(self_in);
    *n_proxy = 3;
    return self->proxy;
}
