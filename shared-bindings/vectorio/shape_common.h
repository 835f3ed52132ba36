// Pieces the three shape classes' bindings share.
#pragma once

#include "py/argcheck.h"
#include "py/objtype.h"
#include "shared-bindings/vectorio/VectorShape.h"

// A size or radius assigned from Python: its magnitude must not pass [max].
inline int16_t vectorio_validate_magnitude(kr_obj_t value, kr_int_t max, qstr name) {
    kr_int_t v = kr_obj_get_int(value);
    int64_t m = v < 0 ? -(int64_t)v : v;
    kr_arg_validate_int_max((kr_int_t)(m > max ? max + 1 : m), max, name);
    return (int16_t)v;
}

// The members of a shape class's table that every shape shares.
#define VECTORIO_SHARED_MEMBER(name) {KR_ROM_QSTR(KR_QSTR_##name), KR_ROM_PTR(&vectorio_vector_shape_##name##_obj)}

// getter/setter function objects and the property of a colour index.
#define VECTORIO_COLOR_INDEX_PROPERTY(cls)                                                                     \
    kr_obj_t vectorio_##cls##_obj_get_color_index(kr_obj_t self) {                                              \
        return KR_OBJ_NEW_SMALL_INT(common_hal_vectorio_##cls##_get_color_index(self));                         \
    }                                                                                                           \
    KR_DEFINE_CONST_FUN_OBJ_1(vectorio_##cls##_get_color_index_obj, vectorio_##cls##_obj_get_color_index);      \
    kr_obj_t vectorio_##cls##_obj_set_color_index(kr_obj_t self, kr_obj_t value) {                              \
        common_hal_vectorio_##cls##_set_color_index(self, (uint16_t)kr_obj_get_int(value));                     \
        return kr_const_none;                                                                                   \
    }                                                                                                           \
    KR_DEFINE_CONST_FUN_OBJ_2(vectorio_##cls##_set_color_index_obj, vectorio_##cls##_obj_set_color_index);      \
    KR_DEFINE_CONST_PROP_GETSET(vectorio_##cls##_color_index_obj, vectorio_##cls##_get_color_index_obj,         \
                                vectorio_##cls##_set_color_index_obj)
