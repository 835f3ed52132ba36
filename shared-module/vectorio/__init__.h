// What the vector shapes share: the change notification a shape sends to its
// VectorShape, and the questions a shape kind answers.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "py/objtype.h"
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

// A stretch of shape coordinates along a line, [start, end).
struct vectorio_run_t {
    int32_t start;
    int32_t end;
};
// Most runs one line may have; a count of VECTORIO_TOO_MANY_RUNS says there are
// more (the caller then asks get_pixel pixel by pixel).
constexpr uint32_t VECTORIO_MAX_RUNS = 64;
constexpr uint32_t VECTORIO_TOO_MANY_RUNS = 0xFFFFFFFFu;
// The pixels get_pixel covers on one line of shape coordinates: the line where
// y is [fixed] when [along_x], else where x is; its coordinates from [lo] to
// [hi] (both inclusive, lo <= hi). Writes the runs, ascending and apart, into
// [runs] and their count into [*count]; returns the value get_pixel gives
// them (0 for a shape that covers nothing, when no run is written).
typedef uint32_t get_runs_function(kr_obj_t shape, bool along_x, int16_t fixed, int16_t lo, int16_t hi,
                                   vectorio_run_t *runs, uint32_t *count);

struct vectorio_ishape_t {
    kr_obj_t shape;
    get_area_function *get_area;
    get_pixel_function *get_pixel;
    get_runs_function *get_runs;
};

// The run [start, end) clipped to [lo, hi] into [runs]; its count (0 or 1).
inline uint32_t vectorio_clip_run(int32_t start, int32_t end, int16_t lo, int16_t hi, vectorio_run_t *runs) {
    start = start > lo ? start : lo;
    end = end < hi + 1 ? end : hi + 1;
    if (start >= end) {
        return 0;
    }
    runs[0] = {start, end};
    return 1;
}

// Notifies the listener of [on_dirty] when there is one.
inline void vectorio_notify(const vectorio_event_t *on_dirty) {
    if (on_dirty->obj != KR_OBJ_NULL) {
        on_dirty->event(on_dirty->obj);
    }
}
// The shape record behind a layer: the shape itself, or the native part of an
// instance of a Python class derived from the shape's class [type] (a Group
// holds such an instance as it was appended). NotImplementedError while that
// part is not built.
inline kr_obj_t vectorio_shape_record(kr_obj_t shape, const kr_obj_type_t *type) {
    if (((const kr_obj_base_t *)KR_OBJ_TO_PTR(shape))->type == type) {
        return shape;
    }
    kr_obj_t native = kr_obj_cast_to_native_base(shape, type);
    kr_obj_assert_native_inited(native);
    return native;
}

// Registers [event] as [slot]'s only listener; TypeError for a second one.
void vectorio_set_on_dirty(vectorio_event_t *slot, vectorio_event_t event);
