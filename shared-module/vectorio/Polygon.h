// vectorio.Polygon: a filled ring of integer vertices, non-zero winding rule.
#pragma once

#include "shared-module/vectorio/__init__.h"

struct vectorio_polygon_t {
    kr_obj_base_t base;
    int16_t *points_list;  // x, y per vertex; null while there are no points
    uint16_t len;  // 16-bit values in points_list
    uint16_t color_index;  // the colour index plus one; 0 covers nothing
    vectorio_event_t on_dirty;
    kr_obj_t draw_protocol_instance;
};

extern const kr_obj_type_t vectorio_polygon_type;

// The most vertices a polygon holds (twice the count fits `len`).
constexpr kr_int_t VECTORIO_POLYGON_MAX_POINTS = 32767;

void common_hal_vectorio_polygon_construct(vectorio_polygon_t *self, kr_obj_t points, uint16_t color_index);
kr_obj_t common_hal_vectorio_polygon_get_points(vectorio_polygon_t *self);
void common_hal_vectorio_polygon_set_points(vectorio_polygon_t *self, kr_obj_t points);
void common_hal_vectorio_polygon_set_on_dirty(vectorio_polygon_t *self, vectorio_event_t on_dirty);
void common_hal_vectorio_polygon_get_area(kr_obj_t shape, displayio_area_t *out_area);
uint32_t common_hal_vectorio_polygon_get_pixel(kr_obj_t shape, int16_t x, int16_t y);
uint32_t common_hal_vectorio_polygon_get_runs(kr_obj_t shape, bool along_x, int16_t fixed, int16_t lo, int16_t hi,
                                              vectorio_run_t *runs, uint32_t *count);
kr_obj_t common_hal_vectorio_polygon_get_draw_protocol(kr_obj_t shape);
uint16_t common_hal_vectorio_polygon_get_color_index(kr_obj_t shape);
void common_hal_vectorio_polygon_set_color_index(kr_obj_t shape, uint16_t color_index);
