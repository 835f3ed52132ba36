// vectorio.Circle: the record, its area and hit test, the radius and colour
// index with their change notification.
#include "shared-module/vectorio/Circle.h"

#include <cmath>

namespace {
// Coordinates here are relative to the circle's centre, and a shape is answered either point by
// point or as one run per line, both from the same radius. The colour index is kept plus one, so a
// result of 0 can mean "not covered". Setters change the record first and then notify through
// on_dirty.
vectorio_circle_t *native(kr_obj_t o) { return (vectorio_circle_t *)KR_OBJ_TO_PTR(o); }
}  // namespace

void common_hal_vectorio_circle_construct(vectorio_circle_t *self, uint16_t radius, uint16_t color_index) {
    self->radius = radius;
    // No event is set until set_on_dirty stores one.
    self->on_dirty.obj = KR_OBJ_NULL;
    self->color_index = (uint16_t)(color_index + 1);
}

void common_hal_vectorio_circle_set_on_dirty(vectorio_circle_t *self, vectorio_event_t on_dirty) {
    vectorio_set_on_dirty(&self->on_dirty, on_dirty);
}

uint32_t common_hal_vectorio_circle_get_pixel(kr_obj_t shape, int16_t x, int16_t y) {
    vectorio_circle_t *self = native(shape);
    // Widened to 32 bits so that the negations and squares below do not work in 16 bits.
    int32_t r = (int16_t)self->radius;
    int32_t ax = x < 0 ? -(int32_t)x : x;
    int32_t ay = y < 0 ? -(int32_t)y : y;
    // Cheap accept without multiplying: the diamond ax + ay <= r lies wholly inside the circle.
    if (ax + ay <= r) {
        return self->color_index;
    }
    // Rejects points outside the bounding square, which also keeps the squares in range: both
    // distances are now at most 32767, so their sum fits int32_t, while two of 32768 would not.
    if (ax > r || ay > r) {
        return 0;
    }
    // With r = 5, (3, 4) gives 25 <= 25 and is covered; (4, 4) gives 32 and is not.
    return ax * ax + ay * ay <= r * r ? self->color_index : 0;
}

// A line at distance a from the centre holds the points within floor(sqrt(r^2 -
// a^2)) of it: ax + ay <= r implies ax^2 + ay^2 <= r^2, so get_pixel's test is
// that one alone.
uint32_t common_hal_vectorio_circle_get_runs(kr_obj_t shape, bool along_x, int16_t fixed, int16_t lo, int16_t hi,
                                             vectorio_run_t *runs, uint32_t *count) {
    (void)along_x;  // the circle is the same along both axes
    vectorio_circle_t *self = native(shape);
    int32_t r = (int16_t)self->radius;
    int32_t a = fixed < 0 ? -(int32_t)fixed : fixed;
    *count = 0;
    if (a <= r) {
        int32_t n = r * r - a * a;
        auto h = (int32_t)std::sqrt((double)n);
        // These two loops correct any rounding of the floating-point root, leaving the largest h
        // with h * h <= n. For r = 5 and a = 3, n is 16 and h is 4, so the run is -4 up to but not
        // including 5.
        while (h * h > n) {
            h--;
        }
        while ((h + 1) * (h + 1) <= n) {
            h++;
        }
        *count = vectorio_clip_run(-h, h + 1, lo, hi, runs);
    }
    return self->color_index;
}

void common_hal_vectorio_circle_get_area(kr_obj_t shape, displayio_area_t *out_area) {
    vectorio_circle_t *self = native(shape);
    // ~r equals -r - 1: radius 5 gives -6 here and 6 for x2, with the covered points -5 to 5
    // strictly between.
    out_area->x1 = (int16_t)~self->radius;
    out_area->y1 = out_area->x1;
    out_area->x2 = (int16_t)(self->radius + 1);
    out_area->y2 = out_area->x2;
}

int16_t common_hal_vectorio_circle_get_radius(kr_obj_t shape) { return (int16_t)native(shape)->radius; }

void common_hal_vectorio_circle_set_radius(kr_obj_t shape, int16_t radius) {
    vectorio_circle_t *self = native(shape);
    // A negative radius is stored as its magnitude, so -5 becomes 5.
    self->radius = (uint16_t)(radius < 0 ? -(int32_t)radius : radius);
    vectorio_notify(&self->on_dirty);
}

uint16_t common_hal_vectorio_circle_get_color_index(kr_obj_t shape) {
    return (uint16_t)(native(shape)->color_index - 1);
}

void common_hal_vectorio_circle_set_color_index(kr_obj_t shape, uint16_t color_index) {
    vectorio_circle_t *self = native(shape);
    self->color_index = (uint16_t)(color_index + 1);
    vectorio_notify(&self->on_dirty);
}

kr_obj_t common_hal_vectorio_circle_get_draw_protocol(kr_obj_t shape) {
    // The record is resolved against the circle type before the cast, unlike in the other
    // accessors, which cast the object directly.
    return native(vectorio_shape_record(shape, &vectorio_circle_type))->draw_protocol_instance;
}
