// Rectangles of the display system: the record every layer, display and drawing
// tool uses for dirty, clip and copy areas, and the eleven operations on it.
// All arithmetic is 16-bit (sums wrap); no operation touches `next`.
#pragma once

#include <cstdint>

// Pixels x1 <= x < x2, y1 <= y < y2. `next` links the rectangles of a refresh
// list and belongs to the layer refresh protocol, not to these operations.
struct _displayio_area_t {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
    const _displayio_area_t *next;
};
typedef _displayio_area_t displayio_area_t;

// Copies the four corners of [src] into [dst]; dst's `next` stays. dst may be src.
void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst);
// Moves both x edges by [dx] and both y edges by [dy], wrapping at 16 bits.
void displayio_area_shift(displayio_area_t *area, int16_t dx, int16_t dy);
// Intersection of [a] and [b] into [overlap] (which may be a, never b); true when
// non-empty. An empty x range returns at once, leaving overlap's y fields as they
// were; an empty y range leaves the clipped x range and the computed y range.
// Inline: every layer asks it first of every piece, and most pieces miss most layers.
inline bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b,
                                           displayio_area_t *overlap) {
    // Written field by field in this order: overlap may be a, and callers that
    // ignore the result read the partial values.
    overlap->x1 = a->x1 > b->x1 ? a->x1 : b->x1;
    overlap->x2 = a->x2 < b->x2 ? a->x2 : b->x2;
    if (overlap->x1 >= overlap->x2) {
        return false;
    }
    overlap->y1 = a->y1 > b->y1 ? a->y1 : b->y1;
    overlap->y2 = a->y2 < b->y2 ? a->y2 : b->y2;
    return overlap->y1 < overlap->y2;
}
// True when x1 == x2 or y1 == y2 (an inverted rectangle is not empty).
inline bool displayio_area_empty(const displayio_area_t *a) { return a->x1 == a->x2 || a->y1 == a->y2; }
// Puts the corners in order: swaps x1/x2 when x1 > x2, then y1/y2 likewise.
void displayio_area_canon(displayio_area_t *a);
// Bounding box of [a] and [b] into [u] (which may be a or b); an empty a gives a
// copy of b (even an empty one), else an empty b a copy of a. Not canonicalised.
void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u);
// x2 - x1 and y2 - y1 modulo 2^16; size is their 32-bit product. Inline, as
// are empty and equal: the fills ask them of every piece.
inline uint16_t displayio_area_width(const displayio_area_t *area) { return (uint16_t)(area->x2 - area->x1); }
inline uint16_t displayio_area_height(const displayio_area_t *area) { return (uint16_t)(area->y2 - area->y1); }
inline uint32_t displayio_area_size(const displayio_area_t *area) {
    return (uint32_t)displayio_area_width(area) * displayio_area_height(area);
}
// True when the four corners are equal; `next` is ignored.
inline bool displayio_area_equal(const displayio_area_t *a, const displayio_area_t *b) {
    return a->x1 == b->x1 && a->y1 == b->y1 && a->x2 == b->x2 && a->y2 == b->y2;
}
// Maps the sub-rectangle [original] of [whole] into [transformed] (a record of its
// own): mirrors first, then the axis exchange about whole's top-left corner.
void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy,
                                     const displayio_area_t *original, const displayio_area_t *whole,
                                     displayio_area_t *transformed);
