// Protocol records: a type answers at most one named protocol through its
// protocol slot, a record whose first 16-bit field is the protocol's name.
#include "py/obj.h"

#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

const void *kr_proto_get(uint16_t name, kr_const_obj_t obj) {
    const kr_obj_type_t *type = kr_obj_get_type(obj);
    if (!KR_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const void *proto = KR_OBJ_TYPE_GET_SLOT(type, protocol);
    if (*(const kr_proto_name_t *)proto != name) {
        return nullptr;
    }
    return proto;
}

const void *kr_proto_get_or_throw(uint16_t name, kr_const_obj_t obj) {
    const void *proto = kr_proto_get(name, obj);
    if (proto == nullptr) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("'%q' object does not support '%q'"), kr_obj_get_type(obj)->name,
                                (qstr)name);
    }
    return proto;
}
