// The members every vector shape class shares, and the shared constructor.
#pragma once

#include "py/obj.h"
#include "py/objtype.h"
#include "shared-module/vectorio/VectorShape.h"

// Checks [pixel_shader] and [shape], makes the shape's VectorShape at (x, y) and
// registers it as the shape's listener.
kr_obj_t vectorio_vector_shape_make_new(kr_obj_t shape, kr_obj_t pixel_shader, int32_t x, int32_t y);

extern const kr_obj_fun_builtin_fixed_t vectorio_vector_shape_contains_obj;
extern const kr_obj_property_t vectorio_vector_shape_x_obj;
extern const kr_obj_property_t vectorio_vector_shape_y_obj;
extern const kr_obj_property_t vectorio_vector_shape_location_obj;
extern const kr_obj_property_t vectorio_vector_shape_hidden_obj;
extern const kr_obj_property_t vectorio_vector_shape_pixel_shader_obj;
