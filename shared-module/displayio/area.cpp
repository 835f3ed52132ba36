// Rectangle operations. Every result is stored back as 16 bits, so sums and
// differences wrap exactly as the record's fields do; comparisons are signed.
#include "shared-module/displayio/area.h"

namespace {
// The sum arrives as a 32-bit int and only its low 16 bits are kept: 32767 + 1 = 32768 becomes
// -32768.
inline int16_t wrap16(int32_t v) { return (int16_t)(uint16_t)(uint32_t)v; }
inline int16_t min16(int16_t a, int16_t b) { return a < b ? a : b; }
inline int16_t max16(int16_t a, int16_t b) { return a > b ? a : b; }
}  // namespace

void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst) {
    dst->x1 = src->x1;
    dst->y1 = src->y1;
    dst->x2 = src->x2;
    dst->y2 = src->y2;
}

void displayio_area_shift(displayio_area_t *area, int16_t dx, int16_t dy) {
    area->x1 = wrap16(area->x1 + dx);
    area->x2 = wrap16(area->x2 + dx);
    area->y1 = wrap16(area->y1 + dy);
    area->y2 = wrap16(area->y2 + dy);
}

void displayio_area_canon(displayio_area_t *a) {
    // The axes are ordered independently, so (5, 2, 3, 8) becomes (3, 2, 5, 8) with y untouched.
    if (a->x1 > a->x2) {
        int16_t t = a->x1;
        a->x1 = a->x2;
        a->x2 = t;
    }
    if (a->y1 > a->y2) {
        int16_t t = a->y1;
        a->y1 = a->y2;
        a->y2 = t;
    }
}

void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u) {
    // Empty inputs must leave before the min/max below, because their corners would still stretch
    // the box: (0, 0, 0, 0) joined with (10, 10, 20, 20) would give (0, 0, 20, 20) instead of the
    // second rectangle.
    if (displayio_area_empty(a)) {
        displayio_area_copy(b, u);
        return;
    }
    if (displayio_area_empty(b)) {
        displayio_area_copy(a, u);
        return;
    }
    // Each field reads only the same field of a and b, so u may alias either.
    u->x1 = min16(a->x1, b->x1);
    u->y1 = min16(a->y1, b->y1);
    u->x2 = max16(a->x2, b->x2);
    u->y2 = max16(a->y2, b->y2);
}

void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy,
                                     const displayio_area_t *original, const displayio_area_t *whole,
                                     displayio_area_t *transformed) {
    if (mirror_x) {
        // Reflecting swaps the roles of the edges, so the new x1 comes from the old x2 and the
        // order is kept: 10..30 within 0..100 becomes 70..90.
        transformed->x1 = wrap16(whole->x1 + whole->x2 - original->x2);
        transformed->x2 = wrap16(whole->x1 + whole->x2 - original->x1);
    } else {
        transformed->x1 = original->x1;
        transformed->x2 = original->x2;
    }
    if (mirror_y) {
        transformed->y1 = wrap16(whole->y1 + whole->y2 - original->y2);
        transformed->y2 = wrap16(whole->y1 + whole->y2 - original->y1);
    } else {
        transformed->y1 = original->y1;
        transformed->y2 = original->y2;
    }
    if (transpose_xy) {
        // The offsets from whole's top-left corner change axes.
        int16_t a1 = transformed->y1;
        int16_t a2 = transformed->y2;
        // The old y edges are already saved, so y can be overwritten before x is. With whole at
        // (0, 0), x 10..30 and y 20..25 become x 20..25 and y 10..30.
        transformed->y1 = wrap16(whole->y1 + (transformed->x1 - whole->x1));
        transformed->y2 = wrap16(whole->y1 + (transformed->x2 - whole->x1));
        transformed->x2 = wrap16(whole->x1 + (a2 - whole->y1));
        transformed->x1 = wrap16(whole->x1 + (a1 - whole->y1));
    }
}
