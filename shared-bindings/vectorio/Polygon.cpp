// vectorio.Polygon: constructor, points and colour index, the draw protocol record.
#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-bindings/vectorio/shape_common.h"
#include "shared-module/vectorio/Polygon.h"

namespace {

// Binds the polygon shape to Python. The constructor fills the native record, then makes the
// VectorShape that places it and keeps that in draw_protocol_instance. Points and colour index act
// on the native record directly, while the shared table entries reach the VectorShape through the
// draw protocol record in the type's protocol slot.
vectorio_polygon_t *native(kr_obj_t o) { return (vectorio_polygon_t *)KR_OBJ_TO_PTR(o); }

kr_obj_t vectorio_polygon_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    // These indices must follow the order of allowed_args, because the parser fills args_v by
    // position: ARG_points is 1, the second row.
    enum { ARG_pixel_shader, ARG_points, ARG_x, ARG_y, ARG_color_index };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_pixel_shader, KR_ARG_OBJ | KR_ARG_KW_ONLY | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_points, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_x, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_y, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_color_index, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
    };
    kr_arg_val_t args_v[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, args_v);
    // The type check comes before the allocation, so a wrong points argument raises with nothing
    // built.
    kr_obj_t points = kr_arg_validate_type(args_v[ARG_points].u_obj, &kr_type_list, KR_QSTR_points);
    auto *self = (vectorio_polygon_t *)kr_obj_malloc_helper(sizeof(vectorio_polygon_t), type);
    // The cast keeps the low 16 bits of the colour index: 65537 becomes 1 and -1 becomes 65535.
    common_hal_vectorio_polygon_construct(self, points, (uint16_t)args_v[ARG_color_index].u_int);
    kr_obj_t shape = KR_OBJ_FROM_PTR(self);
    // This must follow the construct call, since it registers a listener on the polygon. It also
    // checks pixel_shader, so a wrong shader raises here and the new polygon is not returned.
    self->draw_protocol_instance = vectorio_vector_shape_make_new(shape, args_v[ARG_pixel_shader].u_obj,
                                                                  args_v[ARG_x].u_int, args_v[ARG_y].u_int);
    return shape;
}

kr_obj_t vectorio_polygon_obj_get_points(kr_obj_t self) { return common_hal_vectorio_polygon_get_points(native(self)); }
KR_DEFINE_CONST_FUN_OBJ_1(vectorio_polygon_get_points_obj, vectorio_polygon_obj_get_points);

kr_obj_t vectorio_polygon_obj_set_points(kr_obj_t self, kr_obj_t value) {
    // A list subclass instance is read through its list part.
    kr_obj_t list = kr_obj_cast_to_native_base(value, &kr_type_list);
    // The raise comes before the polygon is touched, so a refused value leaves the old points in
    // place.
    if (list == KR_OBJ_NULL) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be of type %q, not %q"), KR_QSTR_points, KR_QSTR_list,
                                kr_obj_get_type_qstr(value));
    }
    // The list part is handed on rather than the value itself.
    common_hal_vectorio_polygon_set_points(native(self), list);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(vectorio_polygon_set_points_obj, vectorio_polygon_obj_set_points);
KR_DEFINE_CONST_PROP_GETSET(vectorio_polygon_points_obj, vectorio_polygon_get_points_obj,
                            vectorio_polygon_set_points_obj);

// Expands to the vectorio_polygon_color_index_obj that the table below refers to.
VECTORIO_COLOR_INDEX_PROPERTY(polygon);

const kr_rom_map_elem_t vectorio_polygon_locals_dict_table[] = {
    VECTORIO_SHARED_MEMBER(contains),
    {KR_ROM_QSTR(KR_QSTR_points), KR_ROM_PTR(&vectorio_polygon_points_obj)},
    VECTORIO_SHARED_MEMBER(x),
    VECTORIO_SHARED_MEMBER(y),
    VECTORIO_SHARED_MEMBER(hidden),
    {KR_ROM_QSTR(KR_QSTR_color_index), KR_ROM_PTR(&vectorio_polygon_color_index_obj)},
    VECTORIO_SHARED_MEMBER(location),
    VECTORIO_SHARED_MEMBER(pixel_shader),
};
KR_DEFINE_CONST_DICT(vectorio_polygon_locals_dict, vectorio_polygon_locals_dict_table);

// The middle entry is what vector_shape() in VectorShape.cpp calls to get from a polygon to its
// VectorShape.
const vectorio_draw_protocol_t polygon_draw_protocol = {KR_QSTR_protocol_draw,
                                                        common_hal_vectorio_polygon_get_draw_protocol,
                                                        &vectorio_vector_shape_draw_protocol_impl};

}  // namespace

// Stands outside the unnamed namespace because the module table and vectorio_vector_shape_make_new
// refer to this type by address.
KR_DEFINE_CONST_OBJ_TYPE(vectorio_polygon_type, KR_QSTR_Polygon, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, vectorio_polygon_make_new), KR_SLOT(protocol, &polygon_draw_protocol),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&vectorio_polygon_locals_dict));
