// Rotation and scaling by inverse mapping: each destination pixel of the
// transformed source's bounding box (cut to the destination clip) is mapped
// back into the source by single-precision steps accumulated per row and per
// pixel, and takes the value there by truncation (nearest lower pixel).
#include <cmath>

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
    kr_float_t duRow = dvCol, dvRow = -duCol;
    kr_float_t startu = px - (ox * dvCol + oy * duCol);
    kr_float_t startv = py - (ox * dvRow + oy * duRow);
    kr_float_t rowu = box.miny * duCol + startu;
    kr_float_t rowv = box.miny * dvCol + startv;
    kr_float_t clip0_x = source_clip0_x, clip1_x = source_clip1_x;
    kr_float_t clip0_y = source_clip0_y, clip1_y = source_clip1_y;
    for (int32_t y = box.miny; y <= box.maxy; y++) {
        kr_float_t u = box.minx * duRow + rowu;
        kr_float_t v = box.minx * dvRow + rowv;
        for (int32_t x = box.minx; x <= box.maxx; x++) {
            if (u >= clip0_x && u < clip1_x && v >= clip0_y && v < clip1_y) {
                uint32_t c = bitmaptools_load(source, (int32_t)u, (int32_t)v);
                if (skip_index_none || c != skip_index) {
                    bitmaptools_store(self, x, y, c);
                }
            }
            u += duRow;
            v += dvRow;
        }
        rowu += duCol;
        rowv += dvCol;
    }
}
