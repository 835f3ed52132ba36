// Vector shapes below Python: fills at every target depth and packing against
// a TileGrid showing the same picture through the same Palette (another
// compositing path), the refresh-area merge rule's worked examples, and fills
// under every mirrored and transposed placement staying inside the screen
// area with the shape's pixel count.
#include <cstring>
#include <vector>

#include "py/objlist.h"
#include "runtime_fixture.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/vectorio/Circle.h"
#include "shared-module/vectorio/Polygon.h"
#include "shared-module/vectorio/Rectangle.h"
#include "shared-module/vectorio/VectorShape.h"

namespace {

class VectorioFill : public rt::Env {
protected:
    kr_obj_t palette(uint32_t n) {
        auto *p = kr_obj_malloc(displayio_palette_t, &displayio_palette_type);
        common_hal_displayio_palette_construct(p, n, false);
        for (uint32_t i = 0; i < n; i++) {
            common_hal_displayio_palette_set_color(p, i, (0x3A7F11 * (i + 1)) & 0xFFFFFF);
        }
        return KR_OBJ_FROM_PTR(p);
    }
    kr_obj_t make(const kr_obj_type_t *type, std::initializer_list<std::pair<qstr, kr_obj_t>> kw) {
        kr_obj_t args[16];
        size_t n = 0;
        for (auto &[name, value] : kw) {
            args[n++] = KR_OBJ_NEW_QSTR(name);
            args[n++] = value;
        }
        return kr_call_function_n_kw(KR_OBJ_FROM_PTR(type), 0, n / 2, args);
    }
    static kr_obj_t vshape(kr_obj_t shape) {
        if (kr_obj_is_type(shape, &vectorio_rectangle_type)) {
            return ((vectorio_rectangle_t *)KR_OBJ_TO_PTR(shape))->draw_protocol_instance;
        }
        if (kr_obj_is_type(shape, &vectorio_circle_type)) {
            return ((vectorio_circle_t *)KR_OBJ_TO_PTR(shape))->draw_protocol_instance;
        }
        return ((vectorio_polygon_t *)KR_OBJ_TO_PTR(shape))->draw_protocol_instance;
    }
    static kr_obj_t small(kr_int_t v) { return KR_OBJ_NEW_SMALL_INT(v); }
};

struct Target {
    uint8_t depth;
    bool share_row;
    bool reverse;
    bool grayscale;
};

// Every depth and packing a display can ask for.
const Target TARGETS[] = {
    {1, true, false, true}, {1, false, false, true}, {1, true, true, true},  {2, true, false, true},
    {2, false, true, true}, {4, true, false, true},  {4, false, false, true}, {8, true, false, false},
    {8, true, false, true}, {16, true, false, false}, {24, true, false, false}, {32, true, false, false},
};

// A 16 x 8 area; the packed depths pack along rows or columns (8 / depth divides both sides).
constexpr int AW = 16, AH = 8;

TEST_F(VectorioFill, EveryDepthMatchesATileGridOfTheSamePicture) {
    kr_obj_t pal = palette(4);
    // The picture: a circle of colour 2 about (7, 3), radius 4. As a bitmap:
    // index 3 (transparent) outside, 2 inside.
    common_hal_displayio_palette_make_transparent((displayio_palette_t *)KR_OBJ_TO_PTR(pal), 3);
    kr_obj_t circle = make(&vectorio_circle_type, {{KR_QSTR_pixel_shader, pal}, {KR_QSTR_radius, small(4)},
                                                   {KR_QSTR_x, small(7)}, {KR_QSTR_y, small(3)},
                                                   {KR_QSTR_color_index, small(2)}});
    auto *bm = kr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(bm, AW, AH, 2);
    for (int y = 0; y < AH; y++) {
        for (int x = 0; x < AW; x++) {
            bool in = (x - 7) * (x - 7) + (y - 3) * (y - 3) <= 16;
            displayio_bitmap_write_pixel(bm, (int16_t)x, (int16_t)y, in ? 2 : 3);
        }
    }
    auto *grid = kr_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    common_hal_displayio_tilegrid_construct(grid, KR_OBJ_FROM_PTR(bm), 1, 1, pal, 1, 1, AW, AH, 0, 0, 0);
    displayio_tilegrid_update_transform(grid, &null_transform);
    kr_obj_t vs = vshape(circle);
    vectorio_vector_shape_update_transform(vs, &null_transform);
    for (const Target &t : TARGETS) {
        _displayio_colorspace_t cs{};
        cs.depth = t.depth;
        cs.bytes_per_cell = 1;
        cs.pixels_in_byte_share_row = t.share_row;
        cs.reverse_pixels_in_byte = t.reverse;
        cs.grayscale = t.grayscale;
        cs.grayscale_bit = (uint8_t)(8 - (t.depth < 8 ? t.depth : 8));
        displayio_area_t area = {0, 0, AW, AH, nullptr};
        uint32_t buf_shape[128] = {}, buf_grid[128] = {}, mask_shape[4] = {}, mask_grid[4] = {};
        bool full_shape = vectorio_vector_shape_fill_area(vs, &cs, &area, mask_shape, buf_shape);
        bool full_grid = displayio_tilegrid_fill_area(grid, &cs, &area, mask_grid, buf_grid);
        SCOPED_TRACE(testing::Message() << "depth " << (int)t.depth << " share_row " << t.share_row << " reverse "
                                        << t.reverse);
        EXPECT_FALSE(full_shape);
        EXPECT_EQ(full_shape, full_grid);
        EXPECT_EQ(std::memcmp(mask_shape, mask_grid, sizeof(mask_shape)), 0);
        EXPECT_EQ(std::memcmp(buf_shape, buf_grid, sizeof(buf_shape)), 0);
        int covered = 0;
        for (int i = 0; i < AW * AH; i++) {
            covered += displayio_mask_test(mask_shape, i);
        }
        EXPECT_EQ(covered, 48);  // the 49 points of a disc of radius 4, less its top point (row -1)
    }
}

TEST_F(VectorioFill, MaskedPixelsAreLeftAlone) {
    kr_obj_t rect = make(&vectorio_rectangle_type, {{KR_QSTR_pixel_shader, palette(2)}, {KR_QSTR_width, small(16)},
                                                    {KR_QSTR_height, small(8)}, {KR_QSTR_color_index, small(1)}});
    kr_obj_t vs = vshape(rect);
    _displayio_colorspace_t cs{};
    cs.depth = 16;
    displayio_area_t area = {0, 0, 16, 8, nullptr};
    uint32_t buffer[64] = {}, mask[4] = {};
    mask[1] = 0xFFFFFFFF;  // pixels 32..63 painted by a layer above
    std::memset(buffer, 0xEE, sizeof(buffer));
    EXPECT_TRUE(vectorio_vector_shape_fill_area(vs, &cs, &area, mask, buffer));
    const uint16_t *px = (const uint16_t *)buffer;
    for (int i = 0; i < 128; i++) {
        bool above = i >= 32 && i < 64;
        EXPECT_EQ(px[i] == 0xEEEE, above) << i;
    }
    common_hal_vectorio_vector_shape_set_hidden((vectorio_vector_shape_t *)KR_OBJ_TO_PTR(vs), true);
    uint32_t untouched[4] = {};
    EXPECT_FALSE(vectorio_vector_shape_fill_area(vs, &cs, &area, untouched, buffer));
    EXPECT_EQ(untouched[0] | untouched[1] | untouched[2] | untouched[3], 0u);
}

// The merge rule's three worked examples: a 10 x 10 square refreshed at (0, 0)
// and moved; the pending area is its old place.
TEST_F(VectorioFill, RefreshAreasMergeByWaste) {
    struct {
        int16_t x, y;
        std::vector<displayio_area_t> want;
    } cases[] = {
        {5, 0, {{0, 0, 15, 10, nullptr}}},
        {10, 5, {{0, 0, 20, 15, nullptr}}},
        {20, 20, {{0, 0, 10, 10, nullptr}, {20, 20, 30, 30, nullptr}}},
    };
    for (auto &c : cases) {
        kr_obj_t rect = make(&vectorio_rectangle_type, {{KR_QSTR_pixel_shader, palette(2)}, {KR_QSTR_width, small(10)},
                                                        {KR_QSTR_height, small(10)}});
        kr_obj_t vs = vshape(rect);
        vectorio_vector_shape_update_transform(vs, &null_transform);
        vectorio_vector_shape_get_refresh_areas(vs, nullptr);
        vectorio_vector_shape_finish_refresh(vs);
        EXPECT_EQ(vectorio_vector_shape_get_refresh_areas(vs, nullptr), nullptr);  // nothing changed since
        auto *s = (vectorio_vector_shape_t *)KR_OBJ_TO_PTR(vs);
        kr_obj_t xy[2] = {small(c.x), small(c.y)};
        common_hal_vectorio_vector_shape_set_location(s, kr_obj_new_tuple(2, xy));  // one move, not two
        displayio_area_t tail = {100, 100, 101, 101, nullptr};
        std::vector<displayio_area_t> got;
        const displayio_area_t *a = vectorio_vector_shape_get_refresh_areas(vs, &tail);
        for (; a != nullptr && a != &tail; a = a->next) {
            got.push_back(*a);
        }
        EXPECT_EQ(a, &tail) << "the list ends in the tail it was given";
        ASSERT_EQ(got.size(), c.want.size()) << "moved to " << c.x << ", " << c.y;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_TRUE(displayio_area_equal(&got[i], &c.want[i])) << "moved to " << c.x << ", " << c.y << " area " << i
                                                                  << ": " << got[i].x1 << "," << got[i].y1 << " "
                                                                  << got[i].x2 << "," << got[i].y2;
        }
    }
}

// Under each of the eight placements (mirrored in x, y, transposed) a polygon
// fills exactly its pixel count, all inside its screen area, and the same
// pixels as the unmirrored fill turned the same way.
TEST_F(VectorioFill, PlacementsFillTheShapeTurned) {
    kr_obj_t pts = kr_obj_new_list(0, nullptr);
    int16_t xy[][2] = {{0, 0}, {9, 0}, {9, 3}, {4, 3}, {4, 6}, {0, 6}};  // an L, not symmetric
    for (auto &p : xy) {
        kr_obj_t t[2] = {small(p[0]), small(p[1])};
        kr_obj_list_append(pts, kr_obj_new_tuple(2, t));
    }
    kr_obj_t poly = make(&vectorio_polygon_type, {{KR_QSTR_pixel_shader, palette(2)}, {KR_QSTR_points, pts},
                                                  {KR_QSTR_x, small(3)}, {KR_QSTR_y, small(2)}});
    kr_obj_t vs = vshape(poly);
    auto *s = (vectorio_vector_shape_t *)KR_OBJ_TO_PTR(vs);
    constexpr int W = 32;
    _displayio_colorspace_t cs{};
    cs.depth = 32;
    auto filled = [&](const displayio_buffer_transform_t &tr) {
        vectorio_vector_shape_update_transform(vs, &tr);
        std::vector<bool> px(W * W);
        // In 8 x 4 pieces, as a display cuts an area.
        for (int y = 0; y < W; y += 4) {
            for (int x = 0; x < W; x += 8) {
                displayio_area_t piece = {(int16_t)x, (int16_t)y, (int16_t)(x + 8), (int16_t)(y + 4), nullptr};
                uint32_t buffer[32] = {}, mask[1] = {};
                vectorio_vector_shape_fill_area(vs, &cs, &piece, mask, buffer);
                for (int i = 0; i < 32; i++) {
                    if (displayio_mask_test(mask, i)) {
                        px[(y + i / 8) * W + x + i % 8] = true;
                    }
                }
            }
        }
        return px;
    };
    std::vector<bool> plain = filled(null_transform);
    int count = 0;
    for (bool b : plain) {
        count += b;
    }
    EXPECT_EQ(count, 9 * 3 + 4 * 3);  // the half-open rule: right and bottom edges excluded
    for (int mx = 0; mx < 2; mx++) {
        for (int my = 0; my < 2; my++) {
            for (int tr = 0; tr < 2; tr++) {
                displayio_buffer_transform_t t{};
                t.x = mx ? W : 0;
                t.y = my ? W : 0;
                t.dx = mx ? -1 : 1;
                t.dy = my ? -1 : 1;
                t.scale = 1;
                t.mirror_x = mx;
                t.mirror_y = my;
                t.transpose_xy = tr;
                std::vector<bool> got = filled(t);
                SCOPED_TRACE(testing::Message() << "mirror " << mx << my << " transpose " << tr);
                const displayio_area_t &cur = s->current_area;
                int n = 0;
                for (int y = 0; y < W; y++) {
                    for (int x = 0; x < W; x++) {
                        if (!got[y * W + x]) {
                            continue;
                        }
                        n++;
                        EXPECT_TRUE(x >= cur.x1 && x < cur.x2 && y >= cur.y1 && y < cur.y2) << x << "," << y;
                        // Undo the placement: display (x, y) -> local (u, v).
                        int u, v;
                        if (!tr) {
                            u = mx ? W - 1 - x : x;
                            v = my ? W - 1 - y : y;
                        } else {
                            v = mx ? W - 1 - x : x;
                            u = my ? W - 1 - y : y;
                        }
                        EXPECT_TRUE(plain[v * W + u]) << "display " << x << "," << y << " -> " << u << "," << v;
                    }
                }
                EXPECT_EQ(n, count);
            }
        }
    }
}

}  // namespace
