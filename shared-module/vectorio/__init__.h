// What the vector shapes share: the change notification a shape sends to its
// VectorShape, and the pair of questions a shape kind answers.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"

typedef void event_function(kr_obj_t obj);

// Listener of a shape's geometry and colour changes; obj null: nobody listens.
struct vectorio_event_t {
    kr_obj_t obj;
    event_function *event;
};

// Bounding rectangle in shape coordinates (x2, y2 exclusive); `next` untouched.
typedef void get_area_function(kr_obj_t shape, displayio_area_t *out_area);
// 0 where the shape has no pixel, else its colour index plus one.
typedef uint32_t get_pixel_function(kr_obj_t shape, int16_t x, int16_t y);

struct vectorio_ishape_t {
    kr_obj_t shape;
    get_area_function *get_area;
    get_pixel_function *get_pixel;
};

// Notifies the listener of [on_dirty] when there is one.
inline void vectorio_notify(const vectorio_event_t *on_dirty) {
    if (on_dirty->obj != KR_OBJ_NULL) {
        on_dirty->event(on_dirty->obj);
    }
}
// Registers [event] as [slot]'s only listener; TypeError for a second one.
void vectorio_set_on_dirty(vectorio_event_t *slot, vectorio_event_t event);
