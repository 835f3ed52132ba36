// vectorio.Rectangle: the record, its area and hit test, the size and colour
// index with their change notification.
#include "shared-module/vectorio/Rectangle.h"

namespace {
vectorio_rectangle_t *native(kr_obj_t o) { return (vectorio_rectangle_t *)KR_OBJ_TO_PTR(o); }
// The negation runs in 32 bits, so -32768 gives 32768, which fits uint16_t but not int16_t.
uint16_t magnitude(int16_t v) { return (uint16_t)(v < 0 ? -(int32_t)v : v); }
}  // namespace

// Leaves on_dirty untouched: the record must arrive with a null on_dirty.obj, or the first
// set_on_dirty raises.
void common_hal_vectorio_rectangle_construct(vectorio_rectangle_t *self, uint32_t width, uint32_t height,
                                             uint16_t color_index) {
    self->width = (uint16_t)width;
    self->height = (uint16_t)height;
    // Index 0 is stored as 1, which keeps 0 free to mean an uncovered pixel.
    self->color_index = (uint16_t)(color_index + 1);
}

void common_hal_vectorio_rectangle_set_on_dirty(vectorio_rectangle_t *self, vectorio_event_t on_dirty) {
    vectorio_set_on_dirty(&self->on_dirty, on_dirty);
}

uint32_t common_hal_vectorio_rectangle_get_pixel(kr_obj_t shape, int16_t x, int16_t y) {
    vectorio_rectangle_t *self = native(shape);
    // The far edges are exclusive: width 3 covers x 0 to 2. A zero width or height covers nothing.
    if (x < 0 || y < 0 || (int32_t)x >= (int32_t)self->width || (int32_t)y >= (int32_t)self->height) {
        return 0;
    }
    return self->color_index;
}

// Must cover the same pixels as get_pixel, since a fill may use either. For 5 by 3, a line along x
// at fixed 2 can give one run within 0 to 5, at fixed 3 none. The colour value is returned even
// then, so callers go by the count.
uint32_t common_hal_vectorio_rectangle_get_runs(kr_obj_t shape, bool along_x, int16_t fixed, int16_t lo, int16_t hi,
                                                vectorio_run_t *runs, uint32_t *count) {
    vectorio_rectangle_t *self = native(shape);
    int32_t across = along_x ? self->height : self->width;  // the fixed coordinate's bound
    int32_t along = along_x ? self->width : self->height;
    *count = fixed < 0 || fixed >= across ? 0 : vectorio_clip_run(0, along, lo, hi, runs);
    return self->color_index;
}

void common_hal_vectorio_rectangle_get_area(kr_obj_t shape, displayio_area_t *out_area) {
    vectorio_rectangle_t *self = native(shape);
    out_area->x1 = 0;
    out_area->y1 = 0;
    out_area->x2 = (int16_t)self->width;
    out_area->y2 = (int16_t)self->height;
}

kr_obj_t common_hal_vectorio_rectangle_get_draw_protocol(kr_obj_t shape) {
    // The shape goes through vectorio_shape_record first; the other functions cast their argument
    // directly and need the record itself.
    return native(vectorio_shape_record(shape, &vectorio_rectangle_type))->draw_protocol_instance;
}

int16_t common_hal_vectorio_rectangle_get_width(kr_obj_t shape) { return (int16_t)native(shape)->width; }
int16_t common_hal_vectorio_rectangle_get_height(kr_obj_t shape) { return (int16_t)native(shape)->height; }

void common_hal_vectorio_rectangle_set_width(kr_obj_t shape, int16_t width) {
    vectorio_rectangle_t *self = native(shape);
    // The sign is dropped, so -5 is stored as 5. The store comes before the notification because
    // VectorShape's dirty callback reads the area again.
    self->width = magnitude(width);
    vectorio_notify(&self->on_dirty);
}

void common_hal_vectorio_rectangle_set_height(kr_obj_t shape, int16_t height) {
    vectorio_rectangle_t *self = native(shape);
    self->height = magnitude(height);
    vectorio_notify(&self->on_dirty);
}

uint16_t common_hal_vectorio_rectangle_get_color_index(kr_obj_t shape) {
    return (uint16_t)(native(shape)->color_index - 1);
}

void common_hal_vectorio_rectangle_set_color_index(kr_obj_t shape, uint16_t color_index) {
    vectorio_rectangle_t *self = native(shape);
    // The area stays the same, so VectorShape only marks its current rectangle dirty.
    self->color_index = (uint16_t)(color_index + 1);
    vectorio_notify(&self->on_dirty);
}
