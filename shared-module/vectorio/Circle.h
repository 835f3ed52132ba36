// vectorio.Circle: a filled circle of integer points within the radius.
#pragma once

#include "shared-module/vectorio/__init__.h"

// Holds a circle as a radius and a colour index around its own origin, with no position of its
// own. The functions below take either the record or the shape object, and the drawing queries
// return the stored index plus one, while the colour getter returns the plain index.
struct vectorio_circle_t {
    kr_obj_base_t base;
    uint16_t radius;
    uint16_t color_index;  // the colour index plus one; 0 covers nothing
    // Notified after each radius or colour change.
    vectorio_event_t on_dirty;
    kr_obj_t draw_protocol_instance;
};

extern const kr_obj_type_t vectorio_circle_type;

void common_hal_vectorio_circle_construct(vectorio_circle_t *self, uint16_t radius, uint16_t color_index);
void common_hal_vectorio_circle_set_on_dirty(vectorio_circle_t *self, vectorio_event_t on_dirty);
uint32_t common_hal_vectorio_circle_get_pixel(kr_obj_t shape, int16_t x, int16_t y);
// Writes at most one run, clipped to lo and hi; a line that misses the circle sets count to 0 but
// still returns the stored colour.
uint32_t common_hal_vectorio_circle_get_runs(kr_obj_t shape, bool along_x, int16_t fixed, int16_t lo, int16_t hi,
                                             vectorio_run_t *runs, uint32_t *count);
void common_hal_vectorio_circle_get_area(kr_obj_t shape, displayio_area_t *out_area);
int16_t common_hal_vectorio_circle_get_radius(kr_obj_t shape);
void common_hal_vectorio_circle_set_radius(kr_obj_t shape, int16_t radius);
uint16_t common_hal_vectorio_circle_get_color_index(kr_obj_t shape);
void common_hal_vectorio_circle_set_color_index(kr_obj_t shape, uint16_t color_index);
kr_obj_t common_hal_vectorio_circle_get_draw_protocol(kr_obj_t shape);
