// The layer record every vector shape owns: position, shader, visibility, the
// placement its Group hands down and the display areas a change left stale.
#pragma once

#include "shared-module/displayio/layer.h"
#include "shared-module/vectorio/__init__.h"

struct vectorio_vector_shape_t {
    kr_obj_base_t base;
    vectorio_ishape_t ishape;
    kr_obj_t pixel_shader;  // exactly a Palette or a ColorConverter
    int16_t x;
    int16_t y;
    const displayio_buffer_transform_t *absolute_transform;  // not owned
    displayio_area_t ephemeral_dirty_area;  // left since the last refresh; empty: x1 == x2
    displayio_area_t current_area;  // display rectangle as last computed
    bool current_area_dirty;
    bool hidden;
    bool in_group;
};

extern const kr_obj_type_t vectorio_vector_shape_type;
extern const vectorio_draw_protocol_impl_t vectorio_vector_shape_draw_protocol_impl;

void common_hal_vectorio_vector_shape_construct(vectorio_vector_shape_t *self, vectorio_ishape_t ishape,
                                                kr_obj_t pixel_shader, int32_t x, int32_t y);
bool common_hal_vectorio_vector_shape_contains(vectorio_vector_shape_t *self, kr_int_t x, kr_int_t y);
kr_int_t common_hal_vectorio_vector_shape_get_x(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_x(vectorio_vector_shape_t *self, kr_int_t x);
kr_int_t common_hal_vectorio_vector_shape_get_y(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_y(vectorio_vector_shape_t *self, kr_int_t y);
kr_obj_t common_hal_vectorio_vector_shape_get_location(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_location(vectorio_vector_shape_t *self, kr_obj_t xy);
kr_int_t common_hal_vectorio_vector_shape_get_hidden(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_hidden(vectorio_vector_shape_t *self, bool hidden);
kr_obj_t common_hal_vectorio_vector_shape_get_pixel_shader(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_pixel_shader(vectorio_vector_shape_t *self, kr_obj_t pixel_shader);
// The change callback the shape kinds call; [vector_shape] is the VectorShape.
void common_hal_vectorio_vector_shape_set_dirty(kr_obj_t vector_shape);

// Draw protocol operations (self is the VectorShape). fill_area draws a row
// by the shape kind's runs where it can; with the flag set (for tests that
// compare the two), pixel by pixel through get_pixel.
extern bool vectorio_vector_shape_force_general_path;
bool vectorio_vector_shape_fill_area(kr_obj_t self, const _displayio_colorspace_t *colorspace,
                                     const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
bool vectorio_vector_shape_get_dirty_area(kr_obj_t self, displayio_area_t *out_area);
void vectorio_vector_shape_update_transform(kr_obj_t self, const displayio_buffer_transform_t *group_transform);
void vectorio_vector_shape_finish_refresh(kr_obj_t self);
displayio_area_t *vectorio_vector_shape_get_refresh_areas(kr_obj_t self, displayio_area_t *tail);
bool vectorio_vector_shape_set_in_group(kr_obj_t self, bool in_group);

// Display pixel (x, y) in shape coordinates, under the current placement.
void screen_to_shape_coordinates(vectorio_vector_shape_t *self, uint16_t x, uint16_t y, int16_t *out_shape_x,
                                 int16_t *out_shape_y);
