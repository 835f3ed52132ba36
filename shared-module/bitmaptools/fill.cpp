// Setting values by rule: replacing one value everywhere, filling a rectangle,
// and the breadth-first 4-connected boundary fill.
//
// The boundary fill's first-in first-out queue holds packed (x, y) pairs of
// int16 in a ring on the collected heap, doubled when full: the same order as
// a list of tuples taken from the front, without an object per point or a
// shift per take. Growth that the heap cannot give raises MemoryError.
#include <algorithm>
#include <cstring>

#include "py/misc.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-module/bitmaptools/pixels.h"

void common_hal_bitmaptools_replace_color(displayio_bitmap_t *destination, uint32_t old_color, uint32_t new_color) {
    for (int32_t x = 0; x < destination->width; x++) {
        for (int32_t y = 0; y < destination->height; y++) {
            if (common_hal_displayio_bitmap_get_pixel(destination, (int16_t)x, (int16_t)y) == old_color) {
                displayio_bitmap_write_pixel(destination, (int16_t)x, (int16_t)y, new_color);
            }
        }
    }
}

void common_hal_bitmaptools_fill_region(displayio_bitmap_t *destination, int16_t x1, int16_t y1, int16_t x2,
                                        int16_t y2, uint32_t value) {
    bitmaptools_mark_clipped(destination, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
    int32_t cx1 = std::clamp<int32_t>(std::min(x1, x2), 0, destination->width);
    int32_t cx2 = std::clamp<int32_t>(std::max(x1, x2), 0, destination->width);
    int32_t cy1 = std::clamp<int32_t>(std::min(y1, y2), 0, destination->height);
    int32_t cy2 = std::clamp<int32_t>(std::max(y1, y2), 0, destination->height);
    for (int32_t y = cy1; y < cy2; y++) {
        bitmaptools_fill_span(destination, y, cx1, cx2, value);
    }
}

// --- boundary fill ---------------------------------------------------------------------

namespace {

// A ring of packed points; capacity a power of two. [slots] is a collected
// block reached from this record on the native stack.
struct point_queue_t {
    uint32_t *slots;
    size_t capacity, head, count;
};

inline uint32_t pack_point(int32_t x, int32_t y) { return (uint32_t)(uint16_t)x | ((uint32_t)(uint16_t)y << 16); }

void queue_push(point_queue_t *q, uint32_t point) {
    if (q->count == q->capacity) {
        // Doubled, with the ring unrolled so that the front is slot 0.
        uint32_t *grown = m_new(uint32_t, q->capacity * 2);
        size_t first = q->capacity - q->head;
        std::memcpy(grown, q->slots + q->head, first * sizeof(uint32_t));
        std::memcpy(grown + first, q->slots, q->head * sizeof(uint32_t));
        m_free(q->slots);
        q->slots = grown;
        q->head = 0;
        q->capacity *= 2;
    }
    q->slots[(q->head + q->count) & (q->capacity - 1)] = point;
    q->count++;
}

uint32_t queue_take(point_queue_t *q) {
    uint32_t point = q->slots[q->head];
    q->head = (q->head + 1) & (q->capacity - 1);
    q->count--;
    return point;
}

constexpr size_t FILL_QUEUE_START = 64;  // points; grows by doubling
constexpr uint32_t REPLACE_START_VALUE = 0x7FFFFFFF;

}  // namespace

void common_hal_bitmaptools_boundary_fill(displayio_bitmap_t *destination, int16_t x, int16_t y,
                                          uint32_t fill_color_value, uint32_t replaced_color_value) {
    if (fill_color_value == replaced_color_value || destination->data == nullptr) {
        // Equal values change nothing. A deinitialised bitmap has no pixels:
        // every point would read as unfilled and be queued again for ever.
        return;
    }
    point_queue_t q = {m_new(uint32_t, FILL_QUEUE_START), FILL_QUEUE_START, 0, 0};
    queue_push(&q, pack_point(x, y));
    int32_t minx = x, maxx = x, miny = y, maxy = y;
    if (replaced_color_value == REPLACE_START_VALUE) {
        replaced_color_value = common_hal_displayio_bitmap_get_pixel(destination, x, y);
        if (replaced_color_value == fill_color_value) {
            return;
        }
    }
    int32_t width = destination->width, height = destination->height;
    while (q.count != 0) {
        uint32_t point = queue_take(&q);
        int32_t px = (int16_t)(point & 0xFFFF), py = (int16_t)(point >> 16);
        if (common_hal_displayio_bitmap_get_pixel(destination, (int16_t)px, (int16_t)py) != replaced_color_value) {
            continue;
        }
        minx = std::min(minx, px);
        maxx = std::max(maxx, px);
        miny = std::min(miny, py);
        maxy = std::max(maxy, py);
        displayio_bitmap_write_pixel(destination, (int16_t)px, (int16_t)py, fill_color_value);
        // Neighbours are queued untested, in this order; a copy queued twice is
        // rejected when taken, as its pixel then holds the fill value.
        if (py > 0) {
            queue_push(&q, pack_point(px, py - 1));
        }
        if (px > 0) {
            queue_push(&q, pack_point(px - 1, py));
        }
        if (px + 1 < width) {
            queue_push(&q, pack_point(px + 1, py));
        }
        if (py + 1 < height) {
            queue_push(&q, pack_point(px, py + 1));
        }
        // A pending exception (a Ctrl-C) ends the fill with its raise, inside
        // the caller's try: the pixels filled so far stay, nothing is marked.
        kr_event_handle_nowait();
    }
    m_free(q.slots);
    bitmaptools_mark_clipped(destination, minx, miny, maxx + 1, maxy + 1);
}
