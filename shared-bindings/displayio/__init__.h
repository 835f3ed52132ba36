// Shared by the displayio classes: reaching the native record behind self.
#pragma once

#include "py/obj.h"

// The native record of [type] behind [self_in]: self itself, or the native part
// of an instance of a Python subclass (NotImplementedError before its
// super().__init__()); TypeError naming `self` for any other object.
void *displayio_native_part(kr_obj_t self_in, const kr_obj_type_t *type);

// Property objects of the displayio classes, named after the class and the
// member (displayio_CLS_obj_get_NAME, displayio_CLS_get_NAME_obj, ...): the
// getter wraps common_hal_displayio_CLS_get_NAME of [native](self) with
// [wrap]; the setter reaches the native record first, then converts the value
// with [unwrap] for common_hal_displayio_CLS_set_NAME.
#define DISPLAYIO_PROPERTY_GETTER(cls, native, name, wrap)                                        \
    kr_obj_t displayio_##cls##_obj_get_##name(kr_obj_t self_in) {                                \
        return wrap(common_hal_displayio_##cls##_get_##name(native(self_in)));                   \
    }                                                                                             \
    KR_DEFINE_CONST_FUN_OBJ_1(displayio_##cls##_get_##name##_obj, displayio_##cls##_obj_get_##name)
#define DISPLAYIO_PROPERTY_GET(cls, native, name, wrap)   \
    DISPLAYIO_PROPERTY_GETTER(cls, native, name, wrap);   \
    KR_DEFINE_CONST_PROP_GET(displayio_##cls##_##name##_obj, displayio_##cls##_get_##name##_obj)
#define DISPLAYIO_PROPERTY_GETSET(cls, native, name, wrap, unwrap)                                                 \
    DISPLAYIO_PROPERTY_GETTER(cls, native, name, wrap);                                                          \
    kr_obj_t displayio_##cls##_obj_set_##name(kr_obj_t self_in, kr_obj_t value) {                                \
        auto *self = native(self_in);                                                                            \
        common_hal_displayio_##cls##_set_##name(self, unwrap(value));                                            \
        return kr_const_none;                                                                                    \
    }                                                                                                            \
    KR_DEFINE_CONST_FUN_OBJ_2(displayio_##cls##_set_##name##_obj, displayio_##cls##_obj_set_##name);             \
    KR_DEFINE_CONST_PROP_GETSET(displayio_##cls##_##name##_obj, displayio_##cls##_get_##name##_obj,              \
                                displayio_##cls##_set_##name##_obj)
// Wrappers for the macros above.
inline kr_obj_t displayio_small_int(kr_int_t value) { return KR_OBJ_NEW_SMALL_INT(value); }
