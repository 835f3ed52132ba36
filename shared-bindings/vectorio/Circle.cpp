// vectorio.Circle: constructor, radius and colour index, the draw protocol record.
#include "py/runtime.h"
#include "shared-bindings/vectorio/shape_common.h"
#include "shared-module/vectorio/Circle.h"

namespace {

// The largest radius whose area corner, radius + 1, fits a 16-bit coordinate.
constexpr kr_int_t MAX_RADIUS = 32766;

// Checks the radius, allocates the circle, fills it, and only then creates the draw record that
// places it on screen. The position and pixel shader go to that record and not to the circle's own
// constructor.
kr_obj_t vectorio_circle_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    // The order must match the table below, as these values index the parsed results. The array is
    // sized from the table, so an entry added to one must be added to the other at the same place.
    enum { ARG_pixel_shader, ARG_radius, ARG_x, ARG_y, ARG_color_index };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_pixel_shader, KR_ARG_OBJ | KR_ARG_KW_ONLY | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_radius, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_x, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_y, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_color_index, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
    };
    kr_arg_val_t args_v[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, args_v);
    // Two checks together allow 1 to 32766: 0 fails the first and 32767 the second. The later cast
    // to 16 bits therefore keeps the value intact.
    kr_int_t radius = kr_arg_validate_int_min(args_v[ARG_radius].u_int, 1, KR_QSTR_radius);
    kr_arg_validate_int_max(radius, MAX_RADIUS, KR_QSTR_radius);
    auto *self = (vectorio_circle_t *)kr_obj_malloc_helper(sizeof(vectorio_circle_t), type);
    common_hal_vectorio_circle_construct(self, (uint16_t)radius, (uint16_t)args_v[ARG_color_index].u_int);
    kr_obj_t shape = KR_OBJ_FROM_PTR(self);
    // Comes last because the record is given the shape itself, which must already have its radius.
    // The circle keeps the record so that drawing code can reach it through the protocol below.
    self->draw_protocol_instance = vectorio_vector_shape_make_new(shape, args_v[ARG_pixel_shader].u_obj,
                                                                  args_v[ARG_x].u_int, args_v[ARG_y].u_int);
    return shape;
}

kr_obj_t vectorio_circle_obj_get_radius(kr_obj_t self) {
    return KR_OBJ_NEW_SMALL_INT(common_hal_vectorio_circle_get_radius(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(vectorio_circle_get_radius_obj, vectorio_circle_obj_get_radius);

// Uses the constructor's upper limit, so a later change cannot push the area corner past the
// 16-bit range either.
kr_obj_t vectorio_circle_obj_set_radius(kr_obj_t self, kr_obj_t value) {
    common_hal_vectorio_circle_set_radius(self, vectorio_validate_magnitude(value, MAX_RADIUS, KR_QSTR_radius));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(vectorio_circle_set_radius_obj, vectorio_circle_obj_set_radius);
KR_DEFINE_CONST_PROP_GETSET(vectorio_circle_radius_obj, vectorio_circle_get_radius_obj,
                            vectorio_circle_set_radius_obj);

// Supplies vectorio_circle_color_index_obj, which the table below refers to.
VECTORIO_COLOR_INDEX_PROPERTY(circle);

// Only radius and color_index are the circle's own entries. The rest come from the shared shape
// code, in line with the position and shader being given to the draw record.
const kr_rom_map_elem_t vectorio_circle_locals_dict_table[] = {
    VECTORIO_SHARED_MEMBER(contains),
    {KR_ROM_QSTR(KR_QSTR_radius), KR_ROM_PTR(&vectorio_circle_radius_obj)},
    VECTORIO_SHARED_MEMBER(x),
    VECTORIO_SHARED_MEMBER(y),
    VECTORIO_SHARED_MEMBER(hidden),
    {KR_ROM_QSTR(KR_QSTR_color_index), KR_ROM_PTR(&vectorio_circle_color_index_obj)},
    VECTORIO_SHARED_MEMBER(location),
    VECTORIO_SHARED_MEMBER(pixel_shader),
};
KR_DEFINE_CONST_DICT(vectorio_circle_locals_dict, vectorio_circle_locals_dict_table);

// Pairs a getter that fetches the draw record from a circle with the drawing functions common to
// vector shapes, so no drawing code is specific to the circle here.
const vectorio_draw_protocol_t circle_draw_protocol = {KR_QSTR_protocol_draw,
                                                       common_hal_vectorio_circle_get_draw_protocol,
                                                       &vectorio_vector_shape_draw_protocol_impl};

}  // namespace

// The protocol slot is what lets drawing code find the record above from a plain Circle object.
// KR_TF_ACCESSORS is set because the locals dict holds properties.
KR_DEFINE_CONST_OBJ_TYPE(vectorio_circle_type, KR_QSTR_Circle, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, vectorio_circle_make_new), KR_SLOT(protocol, &circle_draw_protocol),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&vectorio_circle_locals_dict));
