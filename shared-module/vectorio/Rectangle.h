// vectorio.Rectangle: a filled axis-aligned rectangle from the origin.
#pragma once

#include "shared-module/vectorio/__init__.h"

// Holds the size and colour of a rectangle whose corner is fixed at the shape origin; position and
// mirroring belong to the VectorShape that queries it through get_area, get_pixel and get_runs.
// Setters store the new value, then notify through on_dirty so the layer can recompute its display
// area.
struct vectorio_rectangle_t {
    kr_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint16_t color_index;  // the colour index plus one; 0 covers nothing
    // Can be set once: a second set_on_dirty raises TypeError while obj is not null.
    vectorio_event_t on_dirty;
    kr_obj_t draw_protocol_instance;
};

extern const kr_obj_type_t vectorio_rectangle_type;

void common_hal_vectorio_rectangle_construct(vectorio_rectangle_t *self, uint32_t width, uint32_t height,
                                             uint16_t color_index);
void common_hal_vectorio_rectangle_set_on_dirty(vectorio_rectangle_t *self, vectorio_event_t on_dirty);
// Gives the stored colour value, index plus one, or 0 outside the rectangle.
uint32_t common_hal_vectorio_rectangle_get_pixel(kr_obj_t shape, int16_t x, int16_t y);
uint32_t common_hal_vectorio_rectangle_get_runs(kr_obj_t shape, bool along_x, int16_t fixed, int16_t lo, int16_t hi,
                                                vectorio_run_t *runs, uint32_t *count);
void common_hal_vectorio_rectangle_get_area(kr_obj_t shape, displayio_area_t *out_area);
kr_obj_t common_hal_vectorio_rectangle_get_draw_protocol(kr_obj_t shape);
int16_t common_hal_vectorio_rectangle_get_width(kr_obj_t shape);
void common_hal_vectorio_rectangle_set_width(kr_obj_t shape, int16_t width);
int16_t common_hal_vectorio_rectangle_get_height(kr_obj_t shape);
void common_hal_vectorio_rectangle_set_height(kr_obj_t shape, int16_t height);
// Gives the plain index, with the stored plus one taken off again.
uint16_t common_hal_vectorio_rectangle_get_color_index(kr_obj_t shape);
void common_hal_vectorio_rectangle_set_color_index(kr_obj_t shape, uint16_t color_index);
