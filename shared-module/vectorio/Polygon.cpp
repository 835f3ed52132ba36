// vectorio.Polygon: the point array and its conversion from a list of tuples,
// the bounding area and the winding-number hit test.
#include "shared-module/vectorio/Polygon.h"

#include <algorithm>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

vectorio_polygon_t *native(kr_obj_t o) { return (vectorio_polygon_t *)KR_OBJ_TO_PTR(o); }

kr_int_t coordinate(kr_obj_t item, qstr name) {
    return kr_arg_validate_int_range(kr_arg_validate_type_int(item, name), -32768, 32767, name);
}

// Replaces the vertices with those of the list [points]. Refusals before the
// resize keep the old vertices (a failed resize leaves the old block); a bad
// point leaves the polygon empty.
void clobber_points_list(vectorio_polygon_t *self, kr_obj_t points) {
    size_t n;
    kr_obj_t *items;
    kr_obj_list_get(points, &n, &items);
    if (n < 3) {
        kr_raise_TypeError(KR_ERROR_TEXT("Polygon needs at least 3 points"));
    }
    kr_arg_validate_length_max(n, VECTORIO_POLYGON_MAX_POINTS, KR_QSTR_points);
    auto *array = (int16_t *)m_realloc(self->points_list, 4 * n);
    self->points_list = nullptr;
    self->len = 0;
    for (size_t i = 0; i < n; i++) {
        kr_arg_validate_type(items[i], &kr_type_tuple, KR_QSTR_point);
        size_t tlen;
        kr_obj_t *xy;
        kr_obj_tuple_get(items[i], &tlen, &xy);
        kr_arg_validate_length(tlen, 2, KR_QSTR_point);
        array[2 * i] = (int16_t)coordinate(xy[0], KR_QSTR_x);
        array[2 * i + 1] = (int16_t)coordinate(xy[1], KR_QSTR_y);
    }
    self->points_list = array;
    self->len = (uint16_t)(2 * n);
}

}  // namespace

void common_hal_vectorio_polygon_construct(vectorio_polygon_t *self, kr_obj_t points, uint16_t color_index) {
    self->points_list = nullptr;
    self->len = 0;
    self->on_dirty.obj = KR_OBJ_NULL;
    self->color_index = (uint16_t)(color_index + 1);
    clobber_points_list(self, points);
}

kr_obj_t common_hal_vectorio_polygon_get_points(vectorio_polygon_t *self) {
    kr_obj_t list = kr_obj_new_list(0, nullptr);
    for (uint16_t i = 0; i < self->len; i += 2) {
        kr_obj_t xy[2] = {kr_obj_new_int(self->points_list[i]), kr_obj_new_int(self->points_list[i + 1])};
        kr_obj_list_append(list, kr_obj_new_tuple(2, xy));
    }
    return list;
}

void common_hal_vectorio_polygon_set_points(vectorio_polygon_t *self, kr_obj_t points) {
    clobber_points_list(self, points);
    vectorio_notify(&self->on_dirty);
}

void common_hal_vectorio_polygon_set_on_dirty(vectorio_polygon_t *self, vectorio_event_t on_dirty) {
    vectorio_set_on_dirty(&self->on_dirty, on_dirty);
}

void common_hal_vectorio_polygon_get_area(kr_obj_t shape, displayio_area_t *out_area) {
    vectorio_polygon_t *self = native(shape);
    int16_t x1 = 32767, y1 = 32767, x2 = -32768, y2 = -32768;
    for (uint16_t i = 0; i < self->len; i += 2) {
        int16_t x = self->points_list[i], y = self->points_list[i + 1];
        x1 = x < x1 ? x : x1;
        y1 = y < y1 ? y : y1;
        x2 = x > x2 ? x : x2;
        y2 = y > y2 ? y : y2;
    }
    out_area->x1 = x1;
    out_area->y1 = y1;
    out_area->x2 = x2;
    out_area->y2 = y2;
}

// Winding number with half-open crossings: an edge counts in the rows from its
// smaller y up to but not including its larger y, for pixels left of it.
uint32_t common_hal_vectorio_polygon_get_pixel(kr_obj_t shape, int16_t x, int16_t y) {
    vectorio_polygon_t *self = native(shape);
    if (self->len == 0) {
        return 0;
    }
    const int16_t *p = self->points_list;
    int32_t winding = 0;
    int32_t x1 = p[0], y1 = p[1];
    for (uint16_t k = 2; k <= self->len; k += 2) {
        uint16_t j = k == self->len ? 0 : k;
        int32_t x2 = p[j], y2 = p[j + 1];
        int64_t side = (int64_t)(x - x1) * (y2 - y1) - (int64_t)(y - y1) * (x2 - x1);
        if (y1 <= y) {
            if (y2 > y && side < 0) {
                winding++;
            }
        } else if (y2 <= y && side > 0) {
            winding--;
        }
        x1 = x2;
        y1 = y2;
    }
    return winding != 0 ? self->color_index : 0;
}

namespace {

// Quotients rounded towards minus and plus infinity.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
int64_t ceil_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) == (b < 0)) ? q + 1 : q;
}

// The winding number changes by `delta` where the line's coordinate reaches `at`.
struct winding_change_t {
    int64_t at;
    int32_t delta;
};
// Changes one line may collect (two per edge across it), on the stack.
constexpr uint32_t MAX_CHANGES = 2 * VECTORIO_MAX_RUNS;

// What edge (x1, y1)-(x2, y2) adds to get_pixel's winding number along the
// column x = [fixed]: [delta] over the rows [from, to). Its test is side(x, y)
// = (x - x1)(y2 - y1) - (y - y1)(x2 - x1) against 0, in rows y1 <= y < y2
// (+1, side < 0) or y2 <= y < y1 (-1, side > 0); solved for y, with the bounds
// exact in integers. False when it adds nothing. (Rows: row_crossing.)
bool column_share(int32_t fixed, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int64_t *from, int64_t *to,
                  int32_t *delta) {
    // Column x = fixed: rows of the edge where (y - y1) B > A (going up) or < A (down).
    if (y1 == y2) {
        return false;
    }
    bool up = y1 < y2;
    int64_t a = (int64_t)(fixed - x1) * (y2 - y1);
    int32_t b = x2 - x1;
    *delta = up ? 1 : -1;
    *from = up ? y1 : y2;
    *to = up ? y2 : y1;
    if (b == 0) {
        return up ? a < 0 : a > 0;
    }
    // (y - y1) b > a holds from y1 + floor(a / b) + 1 on when b > 0, and below
    // y1 + ceil(a / b) when b < 0; (y - y1) b < a the other way round.
    bool bounds_from = up == (b > 0);
    if (bounds_from) {
        *from = std::max<int64_t>(*from, y1 + floor_div(a, b) + 1);
    } else {
        *to = std::min<int64_t>(*to, y1 + ceil_div(a, b));
    }
    return *from < *to;
}

// Along the row y = [fixed], an edge (x1, y1)-(x2, y2) across it (exactly one
// end at or below the row) adds its winding change (+1 where y1 < y2, side <
// 0; -1 the other way, side > 0) exactly for x < x1 + ceil((fixed - y1)(x2 - x1) /
// (y2 - y1)): that bound, in 32-bit arithmetic where the product fits (the
// same quotient), else in 64 bits.
inline int64_t row_crossing(int32_t fixed, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int64_t a = (int64_t)(fixed - y1) * (x2 - x1);
    int32_t b = y2 - y1;
    if (a == (int32_t)a) {
        int32_t a32 = (int32_t)a, q = a32 / b;
        return x1 + ((a32 % b != 0 && (a32 < 0) == (b < 0)) ? q + 1 : q);
    }
    return x1 + ceil_div(a, b);
}

// Orders the changes by place: a few, so by insertion; the sweep takes those
// at one place together, so their order among themselves does not matter.
void sort_changes(winding_change_t *changes, uint32_t n) {
    for (uint32_t i = 1; i < n; i++) {
        winding_change_t c = changes[i];
        uint32_t j = i;
        for (; j > 0 && changes[j - 1].at > c.at; j--) {
            changes[j] = changes[j - 1];
        }
        changes[j] = c;
    }
}

}  // namespace

uint32_t common_hal_vectorio_polygon_get_runs(kr_obj_t shape, bool along_x, int16_t fixed, int16_t lo, int16_t hi,
                                              vectorio_run_t *runs, uint32_t *count) {
    vectorio_polygon_t *self = native(shape);
    *count = 0;
    if (self->len == 0) {
        return 0;
    }
    winding_change_t changes[MAX_CHANGES];
    uint32_t n = 0;
    int32_t winding = 0;  // before every change
    const int16_t *p = self->points_list;
    if (along_x) {
        // A row: an edge across it adds its delta from far left of lo up to
        // its crossing, so only a crossing past lo is a change.
        int32_t x1 = p[0], y1 = p[1];
        for (uint16_t k = 2; k <= self->len; k += 2) {
            uint16_t j = k == self->len ? 0 : k;
            int32_t x2 = p[j], y2 = p[j + 1];
            if ((y1 <= fixed) != (y2 <= fixed)) {
                if (n + 2 > MAX_CHANGES) {
                    *count = VECTORIO_TOO_MANY_RUNS;
                    return self->color_index;
                }
                int32_t delta = y1 <= fixed ? 1 : -1;
                int64_t to = row_crossing(fixed, x1, y1, x2, y2);
                if (to > lo) {
                    winding += delta;
                    changes[n++] = {to, -delta};
                }
            }
            x1 = x2;
            y1 = y2;
        }
    } else {
        for (uint16_t k = 0; k < self->len; k += 2) {
            uint16_t j = k + 2 == self->len ? 0 : k + 2;
            int64_t from, to;
            int32_t delta;
            if (!column_share(fixed, p[k], p[k + 1], p[j], p[j + 1], &from, &to, &delta)) {
                continue;
            }
            if (n + 2 > MAX_CHANGES) {
                *count = VECTORIO_TOO_MANY_RUNS;
                return self->color_index;
            }
            if (from <= lo) {
                winding += delta;
            } else {
                changes[n++] = {from, delta};
            }
            if (to <= lo) {
                winding -= delta;
            } else {
                changes[n++] = {to, -delta};
            }
        }
    }
    sort_changes(changes, n);
    // Sweep from lo: a run starts where the winding number leaves 0 and ends
    // where it comes back.
    uint32_t made = 0;
    int64_t start = lo;
    bool inside = winding != 0;
    for (uint32_t k = 0; k < n && changes[k].at <= hi;) {
        int64_t at = changes[k].at;
        for (; k < n && changes[k].at == at; k++) {
            winding += changes[k].delta;
        }
        if (inside == (winding != 0)) {
            continue;
        }
        inside = !inside;
        if (inside) {
            start = at;
        } else if (made == VECTORIO_MAX_RUNS) {
            *count = VECTORIO_TOO_MANY_RUNS;
            return self->color_index;
        } else {
            runs[made++] = {(int32_t)start, (int32_t)at};
        }
    }
    if (inside) {
        if (made == VECTORIO_MAX_RUNS) {
            *count = VECTORIO_TOO_MANY_RUNS;
            return self->color_index;
        }
        runs[made++] = {(int32_t)start, hi + 1};
    }
    *count = made;
    return self->color_index;
}

kr_obj_t common_hal_vectorio_polygon_get_draw_protocol(kr_obj_t shape) {
    return native(vectorio_shape_record(shape, &vectorio_polygon_type))->draw_protocol_instance;
}

uint16_t common_hal_vectorio_polygon_get_color_index(kr_obj_t shape) {
    return (uint16_t)(native(shape)->color_index - 1);
}

void common_hal_vectorio_polygon_set_color_index(kr_obj_t shape, uint16_t color_index) {
    vectorio_polygon_t *self = native(shape);
    self->color_index = (uint16_t)(color_index + 1);
    vectorio_notify(&self->on_dirty);
}
