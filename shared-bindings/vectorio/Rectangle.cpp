// vectorio.Rectangle: constructor, size and colour index, the draw protocol record.
#include "py/runtime.h"
#include "shared-bindings/vectorio/shape_common.h"
#include "shared-module/vectorio/Rectangle.h"

namespace {

// The largest side whose far edge fits a 16-bit coordinate.
constexpr kr_int_t MAX_SIDE = 32767;

// Parses the arguments, bounds both sides to 1 through 32767, then builds the rectangle and, last,
// the VectorShape that places it. All size checks run before the allocation, so a bad side raises
// with nothing built.
kr_obj_t vectorio_rectangle_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    // The order must match the rows of allowed_args, as the parser stores each value at its row's
    // index; ARG_height is 2, the third row.
    enum { ARG_pixel_shader, ARG_width, ARG_height, ARG_x, ARG_y, ARG_color_index };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_pixel_shader, KR_ARG_OBJ | KR_ARG_KW_ONLY | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_width, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_height, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_x, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_y, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_color_index, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
    };
    kr_arg_val_t args_v[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, args_v);
    // Zero and negative sides are refused here: 0 raises, 1 passes. This lower bound belongs to
    // the constructor alone; the property setters below check only the magnitude.
    kr_int_t width = kr_arg_validate_int_min(args_v[ARG_width].u_int, 1, KR_QSTR_width);
    kr_int_t height = kr_arg_validate_int_min(args_v[ARG_height].u_int, 1, KR_QSTR_height);
    // The upper bound is tested on the full-width integer, before any narrowing, so 32768 raises
    // instead of wrapping.
    kr_arg_validate_int_max(width, MAX_SIDE, KR_QSTR_width);
    kr_arg_validate_int_max(height, MAX_SIDE, KR_QSTR_height);
    auto *self = (vectorio_rectangle_t *)kr_obj_malloc_helper(sizeof(vectorio_rectangle_t), type);
    // After the checks both sides lie in 1 to 32767, so the casts to uint32_t lose nothing. The
    // colour index is not checked and keeps its low 16 bits, so 65536 becomes 0.
    common_hal_vectorio_rectangle_construct(self, (uint32_t)width, (uint32_t)height,
                                            (uint16_t)args_v[ARG_color_index].u_int);
    kr_obj_t shape = KR_OBJ_FROM_PTR(self);
    // Runs after the rectangle is constructed because it registers the new VectorShape as the
    // rectangle's listener. An unsupported pixel_shader raises from inside this call.
    self->draw_protocol_instance = vectorio_vector_shape_make_new(shape, args_v[ARG_pixel_shader].u_obj,
                                                                  args_v[ARG_x].u_int, args_v[ARG_y].u_int);
    return shape;
}

// Generates getter, setter and property for one side. The name is pasted into the common_hal calls
// and the qstr, so it must match both. The setter passes the value through
// vectorio_validate_magnitude, which raises when the magnitude exceeds 32767 and otherwise keeps
// the sign: 40000 raises, while -5 is handed on as -5.
#define RECTANGLE_SIDE_PROPERTY(name)                                                                          \
    kr_obj_t vectorio_rectangle_obj_get_##name(kr_obj_t self) {                                                 \
        return KR_OBJ_NEW_SMALL_INT(common_hal_vectorio_rectangle_get_##name(self));                            \
    }                                                                                                           \
    KR_DEFINE_CONST_FUN_OBJ_1(vectorio_rectangle_get_##name##_obj, vectorio_rectangle_obj_get_##name);          \
    kr_obj_t vectorio_rectangle_obj_set_##name(kr_obj_t self, kr_obj_t value) {                                 \
        common_hal_vectorio_rectangle_set_##name(self,                                                          \
                                                 vectorio_validate_magnitude(value, MAX_SIDE, KR_QSTR_##name)); \
        return kr_const_none;                                                                                   \
    }                                                                                                           \
    KR_DEFINE_CONST_FUN_OBJ_2(vectorio_rectangle_set_##name##_obj, vectorio_rectangle_obj_set_##name);          \
    KR_DEFINE_CONST_PROP_GETSET(vectorio_rectangle_##name##_obj, vectorio_rectangle_get_##name##_obj,           \
                                vectorio_rectangle_set_##name##_obj)

// Expands to vectorio_rectangle_width_obj, which the table below needs, with errors reported under
// the name width.
RECTANGLE_SIDE_PROPERTY(width);
// Each side has its own property, so changing the height leaves the width alone and makes its own
// call into the shared module.
RECTANGLE_SIDE_PROPERTY(height);
VECTORIO_COLOR_INDEX_PROPERTY(rectangle);

// Size and colour index are the rectangle's own objects; the shared entries point at the property
// objects defined once in VectorShape.cpp, so a change there affects every shape class.
const kr_rom_map_elem_t vectorio_rectangle_locals_dict_table[] = {
    VECTORIO_SHARED_MEMBER(contains),
    VECTORIO_SHARED_MEMBER(x),
    VECTORIO_SHARED_MEMBER(y),
    VECTORIO_SHARED_MEMBER(hidden),
    {KR_ROM_QSTR(KR_QSTR_color_index), KR_ROM_PTR(&vectorio_rectangle_color_index_obj)},
    {KR_ROM_QSTR(KR_QSTR_width), KR_ROM_PTR(&vectorio_rectangle_width_obj)},
    {KR_ROM_QSTR(KR_QSTR_height), KR_ROM_PTR(&vectorio_rectangle_height_obj)},
    VECTORIO_SHARED_MEMBER(location),
    VECTORIO_SHARED_MEMBER(pixel_shader),
};
KR_DEFINE_CONST_DICT(vectorio_rectangle_locals_dict, vectorio_rectangle_locals_dict_table);

// Lets the shared members find the VectorShape of a rectangle: they call the getter in the middle
// entry with the Python object.
const vectorio_draw_protocol_t rectangle_draw_protocol = {KR_QSTR_protocol_draw,
                                                          common_hal_vectorio_rectangle_get_draw_protocol,
                                                          &vectorio_vector_shape_draw_protocol_impl};

}  // namespace

// The address of this type is what vectorio_vector_shape_make_new compares against to choose the
// rectangle callbacks, so it has to be visible outside this unit.
KR_DEFINE_CONST_OBJ_TYPE(vectorio_rectangle_type, KR_QSTR_Rectangle, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, vectorio_rectangle_make_new), KR_SLOT(protocol, &rectangle_draw_protocol),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&vectorio_rectangle_locals_dict));
