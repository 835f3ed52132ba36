// The shared members of Circle, Rectangle and Polygon: each finds the shape's
// VectorShape through its type's draw protocol record.
#include "shared-bindings/vectorio/VectorShape.h"

#include "py/objint.h"
#include "py/runtime.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/vectorio/Circle.h"
#include "shared-module/vectorio/Polygon.h"
#include "shared-module/vectorio/Rectangle.h"

namespace {

// Builds the VectorShape behind each shape and serves the members all shapes share. Construction
// picks callbacks by the shape's type and then registers the VectorShape as the shape's listener,
// so the shape can report changes to it. Member calls start from the Python shape, pass through
// this lookup and end in a common_hal function on the VectorShape. The constructor and the
// pixel_shader setter use the same shader check, so both accept the same two types.
vectorio_vector_shape_t *vector_shape(kr_obj_t shape) {
    const vectorio_draw_protocol_t *proto = displayio_draw_protocol(shape);
    return (vectorio_vector_shape_t *)KR_OBJ_TO_PTR(proto->draw_get_protocol_self(shape));
}

// The comparison is by exact type, so None and instances of classes derived from ColorConverter or
// Palette raise TypeError as well.
void validate_pixel_shader(kr_obj_t pixel_shader) {
    if (!kr_obj_is_exact_type(pixel_shader, &displayio_colorconverter_type) &&
        !kr_obj_is_exact_type(pixel_shader, &displayio_palette_type)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("unsupported %q type"), KR_QSTR_pixel_shader);
    }
}

}  // namespace

// The order matters: both arguments are checked before the allocation, the VectorShape is
// constructed next, and only then is it handed to the shape as listener. The caller must have
// constructed the shape already and must store the returned object itself.
kr_obj_t vectorio_vector_shape_make_new(kr_obj_t shape, kr_obj_t pixel_shader, int32_t x, int32_t y) {
    validate_pixel_shader(pixel_shader);
    // The three callbacks start null, and each branch below must set all of them; a new shape type
    // needs a branch here and another where the listener is registered.
    vectorio_ishape_t ishape = {shape, nullptr, nullptr, nullptr};
    if (kr_obj_is_exact_type(shape, &vectorio_polygon_type)) {
        ishape.get_area = common_hal_vectorio_polygon_get_area;
        ishape.get_pixel = common_hal_vectorio_polygon_get_pixel;
        ishape.get_runs = common_hal_vectorio_polygon_get_runs;
    } else if (kr_obj_is_exact_type(shape, &vectorio_rectangle_type)) {
        ishape.get_area = common_hal_vectorio_rectangle_get_area;
        ishape.get_pixel = common_hal_vectorio_rectangle_get_pixel;
        ishape.get_runs = common_hal_vectorio_rectangle_get_runs;
    } else if (kr_obj_is_exact_type(shape, &vectorio_circle_type)) {
        ishape.get_area = common_hal_vectorio_circle_get_area;
        ishape.get_pixel = common_hal_vectorio_circle_get_pixel;
        ishape.get_runs = common_hal_vectorio_circle_get_runs;
    } else {
        // Raising here keeps a VectorShape with null callbacks from being built.
        kr_raise_TypeError_varg(KR_ERROR_TEXT("unsupported %q type"), KR_QSTR_shape);
    }
    auto *self = (vectorio_vector_shape_t *)kr_obj_malloc_helper(sizeof(vectorio_vector_shape_t),
                                                                 &vectorio_vector_shape_type);
    common_hal_vectorio_vector_shape_construct(self, ishape, pixel_shader, x, y);
    // Pairs the new VectorShape with the function to call on it, so the shape can mark it dirty
    // without knowing its type.
    vectorio_event_t on_dirty = {KR_OBJ_FROM_PTR(self), common_hal_vectorio_vector_shape_set_dirty};
    // This second dispatch has to wait until self exists. Its last branch needs no type test:
    // anything other than the three types has already raised above, so only a circle is left.
    if (kr_obj_is_exact_type(shape, &vectorio_polygon_type)) {
        common_hal_vectorio_polygon_set_on_dirty((vectorio_polygon_t *)KR_OBJ_TO_PTR(shape), on_dirty);
    } else if (kr_obj_is_exact_type(shape, &vectorio_rectangle_type)) {
        common_hal_vectorio_rectangle_set_on_dirty((vectorio_rectangle_t *)KR_OBJ_TO_PTR(shape), on_dirty);
    } else {
        common_hal_vectorio_circle_set_on_dirty((vectorio_circle_t *)KR_OBJ_TO_PTR(shape), on_dirty);
    }
    return KR_OBJ_FROM_PTR(self);
}

kr_obj_t vectorio_vector_shape_obj_contains(kr_obj_t shape, kr_obj_t x_in, kr_obj_t y_in) {
    // Both coordinates are converted before the shape is looked up, so an argument that is not an
    // integer raises first.
    kr_int_t x = kr_obj_get_int(x_in);
    kr_int_t y = kr_obj_get_int(y_in);
    return kr_obj_new_bool(common_hal_vectorio_vector_shape_contains(vector_shape(shape), x, y));
}
KR_DEFINE_CONST_FUN_OBJ_3(vectorio_vector_shape_contains_obj, vectorio_vector_shape_obj_contains);

// Generates getter, setter and property for one member. The wrap argument turns the C result into
// a Python object; set_expr is pasted in as statements and must declare value_in, which the call
// after it uses.
#define VECTORIO_SHARED_PROPERTY(name, wrap, set_expr)                                                     \
    kr_obj_t vectorio_vector_shape_obj_get_##name(kr_obj_t shape) {                                         \
        return wrap(common_hal_vectorio_vector_shape_get_##name(vector_shape(shape)));                      \
    }                                                                                                       \
    KR_DEFINE_CONST_FUN_OBJ_1(vectorio_vector_shape_get_##name##_obj, vectorio_vector_shape_obj_get_##name); \
    kr_obj_t vectorio_vector_shape_obj_set_##name(kr_obj_t shape, kr_obj_t value) {                         \
        set_expr;                                                                                           \
        common_hal_vectorio_vector_shape_set_##name(vector_shape(shape), value_in);                         \
        return kr_const_none;                                                                               \
    }                                                                                                       \
    KR_DEFINE_CONST_FUN_OBJ_2(vectorio_vector_shape_set_##name##_obj, vectorio_vector_shape_obj_set_##name); \
    KR_DEFINE_CONST_PROP_GETSET(vectorio_vector_shape_##name##_obj, vectorio_vector_shape_get_##name##_obj, \
                                vectorio_vector_shape_set_##name##_obj)

namespace {
// The wrap argument for getters whose result is already a Python object.
kr_obj_t same(kr_obj_t o) { return o; }
}  // namespace

VECTORIO_SHARED_PROPERTY(x, kr_obj_new_int, kr_int_t value_in = kr_obj_get_int(value));
VECTORIO_SHARED_PROPERTY(y, kr_obj_new_int, kr_int_t value_in = kr_obj_get_int(value));
// The value goes on unconverted, so nothing about its form is checked at this level.
VECTORIO_SHARED_PROPERTY(location, same, kr_obj_t value_in = value);
// Accepts any object by its truth value: 1 hides the shape, while 0 or None shows it.
VECTORIO_SHARED_PROPERTY(hidden, kr_obj_new_bool, bool value_in = kr_obj_is_true(value));
// Two statements fit in one macro argument because arguments are split at commas, not semicolons.
// The check runs before the setter call, so a refused shader leaves the old one in place.
VECTORIO_SHARED_PROPERTY(pixel_shader, same, kr_obj_t value_in = value; validate_pixel_shader(value_in));
