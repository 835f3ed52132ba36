// Rotation and scaling by inverse mapping: each destination pixel of the
// transformed source's bounding box (cut to the destination clip) is mapped
// back into the source by single-precision steps accumulated per row and per
// pixel, and takes the value there by truncation (nearest lower pixel). Rows
// of whole-byte values go four at a time as vector lanes, each lane taking
// its row's own steps, unless the bitmap is drawn into itself.
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-module/bitmaptools/pixels.h"

namespace {

// A corner coordinate cut to int16 toward zero; out-of-range values are
// clamped first, so the conversion is always defined (NaN never gets here).
int16_t corner_to_int16(kr_float_t v) {
    if (v <= -32768.0f) {
        return INT16_MIN;
    }
    if (v >= 32767.0f) {
        return INT16_MAX;
    }
    return (int16_t)v;
}

struct box_t {
    int16_t minx, miny, maxx, maxy;
};

// Widens [box] by one transformed corner; comparisons with NaN are false.
void take_corner(box_t *box, kr_float_t dx, kr_float_t dy) {
    if ((kr_float_t)box->minx > dx) {
        box->minx = corner_to_int16(dx);
    }
    if (dx > (kr_float_t)box->maxx) {
        box->maxx = corner_to_int16(dx);
    }
    if ((kr_float_t)box->miny > dy) {
        box->miny = corner_to_int16(dy);
    }
    if (dy > (kr_float_t)box->maxy) {
        box->maxy = corner_to_int16(dy);
    }
}

// The inverse mapping's steps: along a destination row and down a column,
// the source position at the first row's start, and the source clip.
struct roto_map_t {
    kr_float_t duRow, dvRow, duCol, dvCol, rowu, rowv;
    kr_float_t clip0_x, clip1_x, clip0_y, clip1_y;
};

// The source value at (x, y) and a destination store in row [drow] at [x],
// for values of whole bytes as S and D (8, 16 or 32 bits); void for any
// depth, through the pixel helpers.
template <typename S>
inline uint32_t roto_load(const displayio_bitmap_t *source, int32_t x, int32_t y) {
    if constexpr (std::is_void_v<S>) {
        return bitmaptools_load(source, x, y);
    } else {
        return ((const S *)(source->data + (size_t)y * source->stride))[x];
    }
}

template <typename D>
inline void roto_store(displayio_bitmap_t *self, uint8_t *drow, int32_t x, int32_t y, uint32_t c) {
    if constexpr (std::is_void_v<D>) {
        bitmaptools_store(self, x, y, c);
    } else {
        ((D *)drow)[x] = (D)c;
    }
}

// Rows [y] .. [y] + count - 1 of [box]: each row's source position
// accumulated step by step in single precision, taken by truncation where it
// lies in the clip. [m]'s row start moves on by [count] rows.
template <typename S, typename D, bool SKIP>
void roto_rows_one_by_one(displayio_bitmap_t *self, const displayio_bitmap_t *source, const box_t &box,
                          roto_map_t &m, int32_t y, int32_t count, uint32_t skip_index) {
    for (int32_t end = y + count; y < end; y++) {
        kr_float_t u = box.minx * m.duRow + m.rowu;
        kr_float_t v = box.minx * m.dvRow + m.rowv;
        uint8_t *drow = bitmaptools_row(self, y);
        for (int32_t x = box.minx; x <= box.maxx; x++) {
            if (u >= m.clip0_x && u < m.clip1_x && v >= m.clip0_y && v < m.clip1_y) {
                uint32_t c = roto_load<S>(source, (int32_t)u, (int32_t)v);
                if (!SKIP || c != skip_index) {
                    roto_store<D>(self, drow, x, y, c);
                }
            }
            u += m.duRow;
            v += m.dvRow;
        }
        m.rowu += m.duCol;
        m.rowv += m.dvCol;
    }
}

// Four rows at once as the lanes of vectors: each lane takes exactly the
// single-precision steps of its row in roto_rows_one_by_one, so the rows'
// additions overlap in time and the clip test and truncation cover four
// pixels an instruction.
constexpr int LANES = 4;
typedef kr_float_t lanes_f __attribute__((vector_size(LANES * sizeof(kr_float_t))));
typedef int32_t lanes_i __attribute__((vector_size(LANES * sizeof(int32_t))));

// Bit k set where lane k of [v] is negative (all ones for a true test).
inline unsigned lane_signs(lanes_i v) {
#if defined(__SSE2__)
    return (unsigned)_mm_movemask_ps((__m128)v);
#else
    unsigned bits = 0;
    for (int k = 0; k < LANES; k++) {
        bits |= (v[k] < 0 ? 1u : 0u) << k;
    }
    return bits;
#endif
}

template <typename S, typename D, bool SKIP>
void roto_rows_four(displayio_bitmap_t *self, const displayio_bitmap_t *source, const box_t &box, roto_map_t &m,
                    int32_t y, uint32_t skip_index) {
    lanes_f u, v;
    D *drow[LANES];
    for (int k = 0; k < LANES; k++) {
        u[k] = box.minx * m.duRow + m.rowu;
        v[k] = box.minx * m.dvRow + m.rowv;
        m.rowu += m.duCol;
        m.rowv += m.dvCol;
        drow[k] = (D *)bitmaptools_row(self, y + k);
    }
    const S *src = (const S *)source->data;
    lanes_i stride = (int32_t)(source->stride * sizeof(uint32_t) / sizeof(S)) + lanes_i{};
    for (int32_t x = box.minx; x <= box.maxx; x++) {
        lanes_i in = (u >= m.clip0_x) & (u < m.clip1_x) & (v >= m.clip0_y) & (v < m.clip1_y);
        unsigned inside = lane_signs(in);
        if (inside != 0) {
            // Only positions inside the clip (int16 bounds) are converted;
            // the others become 0 first and are never used.
            lanes_i iu = __builtin_convertvector((lanes_f)((lanes_i)u & in), lanes_i);
            lanes_i iv = __builtin_convertvector((lanes_f)((lanes_i)v & in), lanes_i);
            int32_t at[LANES];
            lanes_i offsets = iv * stride + iu;
            memcpy(at, &offsets, sizeof(at));
            auto lane = [&](int k) {
                if (inside & (1u << k)) {
                    uint32_t c = src[at[k]];
                    if (!SKIP || c != skip_index) {
                        drow[k][x] = (D)c;
                    }
                }
            };
            static_assert(LANES == 4, "one call per lane");
            lane(0);
            lane(1);
            lane(2);
            lane(3);
        }
        u += m.duRow;
        v += m.dvRow;
    }
}

// Every destination pixel of [box]; rows four at a time where both depths
// are whole bytes (S and D not void) and the bitmaps are two. Drawn into
// itself, a bitmap is scanned one pixel after another, each read and then
// written before the next is read: the lanes would read a later row's pixels
// already written at the columns before, and an earlier row's not yet
// written at the columns after.
template <typename S, typename D, bool SKIP>
void roto_rows(displayio_bitmap_t *self, const displayio_bitmap_t *source, const box_t &box, roto_map_t m,
               uint32_t skip_index) {
    int32_t y = box.miny;
    if constexpr (!std::is_void_v<S> && !std::is_void_v<D>) {
        if (self != source) {
            for (; y + LANES - 1 <= box.maxy; y += LANES) {
                roto_rows_four<S, D, SKIP>(self, source, box, m, y, skip_index);
            }
        }
    }
    roto_rows_one_by_one<S, D, SKIP>(self, source, box, m, y, box.maxy + 1 - y, skip_index);
}

template <typename S, typename D>
void roto_rows(displayio_bitmap_t *self, const displayio_bitmap_t *source, const box_t &box, const roto_map_t &m,
               uint32_t skip_index, bool skip_index_none) {
    if (skip_index_none) {
        roto_rows<S, D, false>(self, source, box, m, skip_index);
    } else {
        roto_rows<S, D, true>(self, source, box, m, skip_index);
    }
}

}  // namespace

void common_hal_bitmaptools_rotozoom(displayio_bitmap_t *self, int16_t ox, int16_t oy, int16_t dest_clip0_x,
                                     int16_t dest_clip0_y, int16_t dest_clip1_x, int16_t dest_clip1_y,
                                     displayio_bitmap_t *source, int16_t px, int16_t py, int16_t source_clip0_x,
                                     int16_t source_clip0_y, int16_t source_clip1_x, int16_t source_clip1_y,
                                     kr_float_t angle, kr_float_t scale, uint32_t skip_index, bool skip_index_none) {
    kr_float_t sinAngle = sinf(angle), cosAngle = cosf(angle);
    box_t box = {dest_clip1_x, dest_clip1_y, dest_clip0_x, dest_clip0_y};
    // Each corner exactly as written: products left to right, the bracket
    // first, then the origin added.
    kr_float_t w_px = (kr_float_t)(source->width - px), h_py = (kr_float_t)(source->height - py);
    kr_float_t fpx = px, fpy = py;
    take_corner(&box, ox + (fpx * (-cosAngle) * scale + fpy * sinAngle * scale),
                oy + (fpx * (-sinAngle) * scale - fpy * cosAngle * scale));
    take_corner(&box, ox + (w_px * cosAngle * scale + fpy * sinAngle * scale),
                oy + (w_px * sinAngle * scale - fpy * cosAngle * scale));
    take_corner(&box, ox + (w_px * cosAngle * scale - h_py * sinAngle * scale),
                oy + (w_px * sinAngle * scale + h_py * cosAngle * scale));
    take_corner(&box, ox + (fpx * (-cosAngle) * scale - h_py * sinAngle * scale),
                oy + (fpx * (-sinAngle) * scale + h_py * cosAngle * scale));
    if (box.minx < dest_clip0_x) {
        box.minx = dest_clip0_x;
    }
    if (box.maxx >= dest_clip1_x) {
        box.maxx = (int16_t)(dest_clip1_x - 1);
    }
    if (box.miny < dest_clip0_y) {
        box.miny = dest_clip0_y;
    }
    if (box.maxy >= dest_clip1_y) {
        box.maxy = (int16_t)(dest_clip1_y - 1);
    }
    displayio_area_t dirty = {box.minx, box.miny, (int16_t)(box.maxx + 1), (int16_t)(box.maxy + 1), nullptr};
    displayio_bitmap_set_dirty_area(self, &dirty);
    if (scale == 0.0f || self->data == nullptr || source->data == nullptr) {
        // Scale 0 would put every source position at infinity; a released
        // bitmap has no pixels. Either way nothing is drawn.
        return;
    }

    kr_float_t dvCol = cosAngle / scale, duCol = sinAngle / scale;
    roto_map_t m;
    m.duRow = dvCol;
    m.dvRow = -duCol;
    m.duCol = duCol;
    m.dvCol = dvCol;
    kr_float_t startu = px - (ox * dvCol + oy * duCol);
    kr_float_t startv = py - (ox * m.dvRow + oy * m.duRow);
    m.rowu = box.miny * duCol + startu;
    m.rowv = box.miny * dvCol + startv;
    m.clip0_x = source_clip0_x;
    m.clip1_x = source_clip1_x;
    m.clip0_y = source_clip0_y;
    m.clip1_y = source_clip1_y;
    switch (source->bits_per_value << 8 | self->bits_per_value) {
#define ROTO_CASE(s, d, S, D) \
        case s << 8 | d: roto_rows<S, D>(self, source, box, m, skip_index, skip_index_none); break;
        ROTO_CASE(8, 8, uint8_t, uint8_t)
        ROTO_CASE(8, 16, uint8_t, uint16_t)
        ROTO_CASE(8, 32, uint8_t, uint32_t)
        ROTO_CASE(16, 8, uint16_t, uint8_t)
        ROTO_CASE(16, 16, uint16_t, uint16_t)
        ROTO_CASE(16, 32, uint16_t, uint32_t)
        ROTO_CASE(32, 8, uint32_t, uint8_t)
        ROTO_CASE(32, 16, uint32_t, uint16_t)
        ROTO_CASE(32, 32, uint32_t, uint32_t)
#undef ROTO_CASE
        default: roto_rows<void, void>(self, source, box, m, skip_index, skip_index_none); break;
    }
}
