// One-pixel outlines: lines (straight ones clipped to the bitmap, others by
// Bresenham's walk along the longer axis), polygons as chains of those lines,
// and circle outlines by the midpoint decision. Coordinates arrive as int16;
// the arithmetic is 32-bit, so long lines and large circles never wrap.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-module/bitmaptools/pixels.h"

namespace {

// Writes [value] at (x, y); positions outside the bitmap (also past int16)
// are dropped. A read-only bitmap raises from the pixel writer.
inline void put(displayio_bitmap_t *b, int32_t x, int32_t y, uint32_t value) {
    if (b->read_only) {
        displayio_bitmap_write_pixel(b, (int16_t)x, (int16_t)y, value);
    }
    // The store below does no bounds or null test, so this condition has to pass first. It
    // compares the 32-bit coordinates before any cast to int16, so a far-off point cannot wrap
    // round into the bitmap.
    if (x >= 0 && y >= 0 && x < b->width && y < b->height && b->data != nullptr) {
        bitmaptools_store(b, x, y, value);
    }
}

void draw_line(displayio_bitmap_t *b, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t value) {
    if (b->read_only) {
        put(b, x0, y0, value);  // raises before anything is written
    }
    // Clipping an upright line before the loop bounds the work by the bitmap's height: y from -5
    // to 300 on 64 rows visits 0..63. If the line lies wholly above or below, y0 ends up greater
    // than y1 and nothing is written. A single point also takes this branch.
    if (x0 == x1) {
        if (y0 > y1) {
            std::swap(y0, y1);
        }
        y0 = y0 < 0 ? 0 : y0;
        y1 = y1 > b->height - 1 ? b->height - 1 : y1;
        if (x0 >= 0 && x0 < b->width) {
            for (int32_t y = y0; y <= y1; y++) {
                displayio_bitmap_write_pixel(b, (int16_t)x0, (int16_t)y, value);
            }
        }
        return;
    }
    if (y0 == y1) {
        if (x0 > x1) {
            std::swap(x0, x1);
        }
        x0 = x0 < 0 ? 0 : x0;
        x1 = x1 > b->width - 1 ? b->width - 1 : x1;
        if (y0 >= 0 && y0 < b->height) {
            // The span's end is exclusive, hence x1 + 1; a line clipped away entirely gives an
            // empty span, which the helper ignores.
            bitmaptools_fill_span(b, y0, x0, x1 + 1, value);
        }
        return;
    }
    // Exchanging the axes of a steep line makes x the longer one, so a single step in y per column
    // is enough and no gaps appear.
    bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
    if (steep) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    // Ordering the ends makes a line cover the same pixels whichever end is given first.
    if (x0 > x1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    int32_t dx = x1 - x0, dy = std::abs(y1 - y0);
    // Starting at half of dx centres the steps. From (0,0) to (4,2), dx is 4, dy is 2 and err
    // starts at 2; y rises after x = 1 and x = 3, giving (0,0), (1,0), (2,1), (3,1), (4,2).
    int32_t err = dx / 2;
    int32_t ystep = y0 < y1 ? 1 : -1;
    for (int32_t x = x0, y = y0; x <= x1; x++) {
        if (steep) {
            put(b, y, x, value);
        } else {
            put(b, x, y, value);
        }
        err -= dy;
        // As dy is at most dx here, adding dx once always brings err back to zero or above.
        if (err < 0) {
            y += ystep;
            err += dx;
        }
    }
}

// Element [i] of an array of signed [size]-byte integers, narrowed to int16.
int16_t ith(const void *data, size_t i, int size) {
    // Copying through memcpy puts no alignment demand on the caller's array. Wider values keep
    // their low 16 bits, so 70000 becomes 4464.
    const uint8_t *p = (const uint8_t *)data + i * (size_t)size;
    switch (size) {
        case 2: { int16_t v; std::memcpy(&v, p, 2); return v; }
        case 4: { int32_t v; std::memcpy(&v, p, 4); return (int16_t)v; }
        case 8: { int64_t v; std::memcpy(&v, p, 8); return (int16_t)v; }
        default: return (int16_t)(int8_t)*p;
    }
}

}  // namespace

void common_hal_bitmaptools_draw_line(displayio_bitmap_t *destination, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                                      uint32_t value) {
    bitmaptools_mark_clipped(destination, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1,
                             std::max(y0, y1) + 1);
    draw_line(destination, x0, y0, x1, y1, value);
}

void common_hal_bitmaptools_draw_polygon(displayio_bitmap_t *destination, const void *xs, const void *ys,
                                         size_t points_len, int point_size, uint32_t value, bool close) {
    if (points_len == 0) {
        return;
    }
    int32_t x0 = ith(xs, 0, point_size), y0 = ith(ys, 0, point_size);
    int32_t xmin = x0, xmax = x0, ymin = y0, ymax = y0;
    int32_t px = x0, py = y0;
    for (size_t i = 1; i < points_len; i++) {
        int32_t x = ith(xs, i, point_size), y = ith(ys, i, point_size);
        draw_line(destination, px, py, x, y, value);
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
        px = x;
        py = y;
    }
    // The closing line returns to the first point. With one point it draws that pixel; without
    // closing, a lone point draws nothing though its box is still marked.
    if (close) {
        draw_line(destination, px, py, x0, y0, value);
    }
    bitmaptools_mark_clipped(destination, xmin, ymin, xmax + 1, ymax + 1);
}

void common_hal_bitmaptools_draw_circle(displayio_bitmap_t *destination, int16_t x, int16_t y, int16_t radius,
                                        uint32_t value) {
    int32_t r = radius;
    bitmaptools_mark_clipped(destination, x - r, y - r, x + r + 1, y + r + 1);
    int32_t cx = std::max<int32_t>(std::min<int32_t>(x, destination->width), 0);
    int32_t cy = std::max<int32_t>(std::min<int32_t>(y, destination->height), 0);
    // The sign of d decides whether yb shrinks. For r = 3, d runs -3, 3, 5 and the offsets are
    // (0,3), (1,3), (2,2); the loop ends once xb passes yb. A negative radius never enters it.
    int32_t yb = r, d = 3 - 2 * r;
    for (int32_t xb = 0; xb <= yb; xb++) {
        // One computed eighth is mirrored into all eight; at radius 0 they all fall on the centre.
        put(destination, cx + xb, cy + yb, value);
        put(destination, cx - xb, cy - yb, value);
        put(destination, cx - xb, cy + yb, value);
        put(destination, cx + xb, cy - yb, value);
        put(destination, cx + yb, cy + xb, value);
        put(destination, cx - yb, cy + xb, value);
        put(destination, cx - yb, cy - xb, value);
        put(destination, cx + yb, cy - xb, value);
        if (d <= 0) {
            d += 4 * xb + 6;
        } else {
            d += 4 * (xb - yb) + 10;
            yb--;
        }
    }
}
