// Vector shapes below Python: fills at every target depth and packing against
// a TileGrid showing the same picture through the same Palette (another
// compositing path), the refresh-area merge rule's worked examples, fills
// under every mirrored and transposed placement staying inside the screen
// area with the shape's pixel count, each shape kind's runs against its
// get_pixel on random lines, and fills by runs against pixel-by-pixel fills.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "py/objlist.h"
#include "runtime_fixture.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/vectorio/Circle.h"
#include "shared-module/vectorio/Polygon.h"
#include "shared-module/vectorio/Rectangle.h"
#include "shared-module/vectorio/VectorShape.h"

namespace {

// Draws vector shapes through vectorio_vector_shape_fill_area and compares the mask, buffer and
// return value with a second source of the same answer: a TileGrid, hand-counted areas, get_pixel,
// or the same fill with the general path forced. Shapes are built through their Python
// constructors, and vshape then fetches the draw object that the placing, refresh and fill calls
// take. A fill both reads and sets the mask, so each comparison starts from masks and buffers with
// equal contents. VectorioRuns adds a seeded generator on top of the shared helpers, which keeps
// its random shapes, lines and placements repeatable from run to run.
class VectorioFill : public rt::Env {
protected:
    kr_obj_t palette(uint32_t n) {
        auto *p = kr_obj_malloc(displayio_palette_t, &displayio_palette_type);
        common_hal_displayio_palette_construct(p, n, false);
        for (uint32_t i = 0; i < n; i++) {
            // Gives each entry its own colour, so a fill that uses the wrong index shows up at the
            // deep targets. Entries 0 to 3 become 0x3A7F11, 0x74FE22, 0xAF7D33 and 0xE9FC44; the
            // AND only starts to matter at entry 4, where the product no longer fits 24 bits.
            common_hal_displayio_palette_set_color(p, i, (0x3A7F11 * (i + 1)) & 0xFFFFFF);
        }
        return KR_OBJ_FROM_PTR(p);
    }
    // Calls the type as Python would, with keyword arguments only. Names and values alternate in
    // args, so three keywords fill six slots and n / 2 passes the count of three. The 16 slots
    // hold at most eight keywords, which is a limit for callers to keep.
    kr_obj_t make(const kr_obj_type_t *type, std::initializer_list<std::pair<qstr, kr_obj_t>> kw) {
        kr_obj_t args[16];
        size_t n = 0;
        for (auto &[name, value] : kw) {
            args[n++] = KR_OBJ_NEW_QSTR(name);
            args[n++] = value;
        }
        return kr_call_function_n_kw(KR_OBJ_FROM_PTR(type), 0, n / 2, args);
    }
    // Rectangle and circle are recognised by type and everything else is read as a polygon, so
    // only these three kinds may be passed in.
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

// One pixel format to fill for. share_row tells whether the pixels packed into one byte lie along
// a row or down a column, and the random fill test rounds its areas along that same axis.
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

_displayio_colorspace_t colorspace_of(const Target &t) {
    _displayio_colorspace_t cs{};
    cs.depth = t.depth;
    cs.bytes_per_cell = 1;
    cs.pixels_in_byte_share_row = t.share_row;
    cs.reverse_pixels_in_byte = t.reverse;
    cs.grayscale = t.grayscale;
    // Depths 1, 2 and 4 give 7, 6 and 4, and depth 8 or more gives 0. Without the cap at 8, depth
    // 16 would give -8, which the cast would turn into 248.
    cs.grayscale_bit = (uint8_t)(8 - (t.depth < 8 ? t.depth : 8));
    return cs;
}

// A 16 x 8 area; the packed depths pack along rows or columns (8 / depth divides both sides).
constexpr int AW = 16, AH = 8;

// The two layers leave the outside of the disc open for different reasons: the circle does not
// cover those pixels, while the bitmap holds the palette's transparent index there. Both must
// still end with the same mask bits, buffer bytes and answer.
TEST_F(VectorioFill, EveryDepthMatchesATileGridOfTheSamePicture) {
    kr_obj_t pal = palette(4);
    // The picture: a circle of colour 2 about (7, 3), radius 4. As a bitmap:
    // index 3 (transparent) outside, 2 inside.
    common_hal_displayio_palette_make_transparent((displayio_palette_t *)KR_OBJ_TO_PTR(pal), 3);
    kr_obj_t circle = make(&vectorio_circle_type, {{KR_QSTR_pixel_shader, pal}, {KR_QSTR_radius, small(4)},
                                                   {KR_QSTR_x, small(7)}, {KR_QSTR_y, small(3)},
                                                   {KR_QSTR_color_index, small(2)}});
    auto *bm = kr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    // Two bits per pixel hold the indexes 0 to 3, enough for the 2 and 3 written below.
    common_hal_displayio_bitmap_construct(bm, AW, AH, 2);
    for (int y = 0; y < AH; y++) {
        for (int x = 0; x < AW; x++) {
            // Points exactly on the radius belong to the disc: (11, 3) gives 16 and is inside,
            // (10, 6) gives 9 + 9 = 18 and is outside.
            bool in = (x - 7) * (x - 7) + (y - 3) * (y - 3) <= 16;
            displayio_bitmap_write_pixel(bm, (int16_t)x, (int16_t)y, in ? 2 : 3);
        }
    }
    auto *grid = kr_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    // One cell showing one tile as large as the bitmap, placed at (0, 0), so grid pixel (x, y) is
    // bitmap pixel (x, y).
    common_hal_displayio_tilegrid_construct(grid, KR_OBJ_FROM_PTR(bm), 1, 1, pal, 1, 1, AW, AH, 0, 0, 0);
    // Grid and shape get the same transform before the first fill, so their pixels can be compared
    // one to one.
    displayio_tilegrid_update_transform(grid, &null_transform);
    kr_obj_t vs = vshape(circle);
    vectorio_vector_shape_update_transform(vs, &null_transform);
    for (const Target &t : TARGETS) {
        _displayio_colorspace_t cs = colorspace_of(t);
        displayio_area_t area = {0, 0, AW, AH, nullptr};
        // Sized for the deepest target: 16 x 8 is 128 pixels, hence 128 words at 32 bits each and
        // 128 mask bits in four words. They are declared inside the loop so that every target
        // starts from zeros, which the packed depths need because their pixels are OR'd in.
        uint32_t buf_shape[128] = {}, buf_grid[128] = {}, mask_shape[4] = {}, mask_grid[4] = {};
        bool full_shape = vectorio_vector_shape_fill_area(vs, &cs, &area, mask_shape, buf_shape);
        bool full_grid = displayio_tilegrid_fill_area(grid, &cs, &area, mask_grid, buf_grid);
        SCOPED_TRACE(testing::Message() << "depth " << (int)t.depth << " share_row " << t.share_row << " reverse "
                                        << t.reverse);
        // The corners stay open, so neither layer may report the area as fully covered. Checking
        // the value itself also catches the case where both layers are wrong in the same way.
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

// The rectangle covers the whole area, so whatever it leaves unpainted is due to the mask, or to
// being hidden in the second half.
TEST_F(VectorioFill, MaskedPixelsAreLeftAlone) {
    kr_obj_t rect = make(&vectorio_rectangle_type, {{KR_QSTR_pixel_shader, palette(2)}, {KR_QSTR_width, small(16)},
                                                    {KR_QSTR_height, small(8)}, {KR_QSTR_color_index, small(1)}});
    kr_obj_t vs = vshape(rect);
    _displayio_colorspace_t cs{};
    cs.depth = 16;
    displayio_area_t area = {0, 0, 16, 8, nullptr};
    uint32_t buffer[64] = {}, mask[4] = {};
    mask[1] = 0xFFFFFFFF;  // pixels 32..63 painted by a layer above
    // Each 16-bit pixel starts as 0xEEEE, a marker for untouched. This works as long as palette
    // entry 1 does not convert to that same value.
    std::memset(buffer, 0xEE, sizeof(buffer));
    // The answer is true although the shape paints only 96 of the 128 pixels: the 32 already
    // marked in the mask count as covered, so nothing remains for a layer below.
    EXPECT_TRUE(vectorio_vector_shape_fill_area(vs, &cs, &area, mask, buffer));
    const uint16_t *px = (const uint16_t *)buffer;
    for (int i = 0; i < 128; i++) {
        bool above = i >= 32 && i < 64;
        // Checks both directions at once: a masked pixel must keep the marker, and an unmasked one
        // must have lost it.
        EXPECT_EQ(px[i] == 0xEEEE, above) << i;
    }
    common_hal_vectorio_vector_shape_set_hidden((vectorio_vector_shape_t *)KR_OBJ_TO_PTR(vs), true);
    uint32_t untouched[4] = {};
    // A hidden shape must answer false and set no mask bit, otherwise the layers below it would be
    // left out of the picture.
    EXPECT_FALSE(vectorio_vector_shape_fill_area(vs, &cs, &area, untouched, buffer));
    EXPECT_EQ(untouched[0] | untouched[1] | untouched[2] | untouched[3], 0u);
}

// The merge rule's three worked examples: a 10 x 10 square refreshed at (0, 0)
// and moved; the pending area is its old place.
TEST_F(VectorioFill, RefreshAreasMergeByWaste) {
    // Moving to (10, 5) makes a union of 20 x 15 = 300 pixels for two squares of 100, and one
    // merged area is expected. Moving to (20, 20) would make 30 x 30 = 900 for the same 200, so
    // two areas are expected, the old place first.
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
        // One full refresh cycle whose result is not needed. It makes (0, 0) the place already
        // shown, so that the move below is the only change left to report.
        vectorio_vector_shape_get_refresh_areas(vs, nullptr);
        vectorio_vector_shape_finish_refresh(vs);
        EXPECT_EQ(vectorio_vector_shape_get_refresh_areas(vs, nullptr), nullptr);  // nothing changed since
        auto *s = (vectorio_vector_shape_t *)KR_OBJ_TO_PTR(vs);
        kr_obj_t xy[2] = {small(c.x), small(c.y)};
        common_hal_vectorio_vector_shape_set_location(s, kr_obj_new_tuple(2, xy));  // one move, not two
        // Stands for areas that other layers have already queued. The shape must link its own
        // areas in front of it, and the address tells a list that kept the tail from one that
        // ended early in null.
        displayio_area_t tail = {100, 100, 101, 101, nullptr};
        std::vector<displayio_area_t> got;
        const displayio_area_t *a = vectorio_vector_shape_get_refresh_areas(vs, &tail);
        for (; a != nullptr && a != &tail; a = a->next) {
            got.push_back(*a);
        }
        EXPECT_EQ(a, &tail) << "the list ends in the tail it was given";
        // Has to stop the test on a mismatch, because the loop below indexes both vectors by the
        // size of got.
        ASSERT_EQ(got.size(), c.want.size()) << "moved to " << c.x << ", " << c.y;
        for (size_t i = 0; i < got.size(); i++) {
            // The copied areas still carry their list links while the wanted ones have null there,
            // so the comparison has to rest on the corners alone.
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
    // A square screen, so the transposed placements fit it as well as the plain ones.
    constexpr int W = 32;
    _displayio_colorspace_t cs{};
    cs.depth = 32;
    // Places the shape, then collects the mask bits of every piece into one screen-sized picture.
    // Colours and return values are not looked at here. The shape keeps the last transform given,
    // which the current_area check further down relies on.
    auto filled = [&](const displayio_buffer_transform_t &tr) {
        vectorio_vector_shape_update_transform(vs, &tr);
        std::vector<bool> px(W * W);
        // In 8 x 4 pieces, as a display cuts an area.
        for (int y = 0; y < W; y += 4) {
            for (int x = 0; x < W; x += 8) {
                displayio_area_t piece = {(int16_t)x, (int16_t)y, (int16_t)(x + 8), (int16_t)(y + 4), nullptr};
                // A piece has 8 x 4 = 32 pixels, so one mask word and 32 buffer words hold it at
                // depth 32. Both are new for each piece, so a set bit can only come from this
                // fill.
                uint32_t buffer[32] = {}, mask[1] = {};
                vectorio_vector_shape_fill_area(vs, &cs, &piece, mask, buffer);
                for (int i = 0; i < 32; i++) {
                    if (displayio_mask_test(mask, i)) {
                        // Mask bits run row by row inside the piece. In the piece at (8, 4), bit
                        // 13 is row 1, column 5, which is screen pixel (13, 5) and entry 5 * 32 +
                        // 13 = 173.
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
                // A mirrored axis starts at the far edge and steps back. Local pixel 3 spans 3 to
                // 4, which lands on 28 to 29, so it is display pixel 32 - 1 - 3 = 28, the same
                // formula the undo step below uses.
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
                // Read after filled(t), since placing the shape is what brings this area up to
                // date for the current placement.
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
                            // When transposed, display x runs along local v and display y along
                            // local u, while the mirroring still belongs to the display axis. With
                            // only x mirrored, display (28, 4) goes back to v = 3, u = 4.
                            v = mx ? W - 1 - x : x;
                            u = my ? W - 1 - y : y;
                        }
                        EXPECT_TRUE(plain[v * W + u]) << "display " << x << "," << y << " -> " << u << "," << v;
                    }
                }
                // The loop only shows that each filled pixel belongs to the plain picture. As the
                // mapping sends different display pixels to different local ones, an equal count
                // then proves that no pixel is missing either.
                EXPECT_EQ(n, count);
            }
        }
    }
}

// --- runs ------------------------------------------------------------------------------------

// Random shapes of each kind, with the sizes, vertex patterns (self-crossing,
// repeated points, horizontal and vertical edges) and coordinates up to the
// 16-bit limits that the runs' arithmetic has to get right.
class VectorioRuns : public VectorioFill {
protected:
    // A fixed seed gives each test the same sequence on every run with the same standard library.
    // Adding, removing or reordering a draw changes all the shapes that follow, so a reported
    // round number is only meaningful for unchanged code.
    std::mt19937 rng{7031};
    // Both ends are included, and lo must not exceed hi.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

    // About one value in ten lies near the low limit, one near the high limit and one anywhere in
    // range; the rest stay within 30 of zero, where shapes and lines are likely to meet.
    int16_t coordinate() {
        switch (pick(0, 9)) {
            case 0: return (int16_t)pick(-32768, -32700);
            case 1: return (int16_t)pick(32700, 32767);
            case 2: return (int16_t)pick(-32768, 32767);
            default: return (int16_t)pick(-30, 30);
        }
    }
    // Picks one of the three kinds with equal chance. The colour index goes up to 3, so a palette
    // passed as shader needs at least four entries.
    kr_obj_t shape(kr_obj_t shader) {
        switch (pick(0, 2)) {
            case 0: {
                kr_obj_t s = make(&vectorio_rectangle_type, {{KR_QSTR_pixel_shader, shader},
                                                             {KR_QSTR_width, small(pick(1, 40))},
                                                             {KR_QSTR_height, small(pick(1, 30))},
                                                             {KR_QSTR_color_index, small(pick(0, 3))}});
                auto *r = (vectorio_rectangle_t *)KR_OBJ_TO_PTR(s);
                if (chance(0.1)) {
                    // Written straight into the field after construction, to reach widths that
                    // mostly lie beyond what a signed 16-bit coordinate can hold.
                    r->width = (uint16_t)pick(32000, 65535);
                }
                return s;
            }
            case 1: {
                kr_obj_t s = make(&vectorio_circle_type, {{KR_QSTR_pixel_shader, shader},
                                                          {KR_QSTR_radius, small(pick(1, 25))},
                                                          {KR_QSTR_color_index, small(pick(0, 3))}});
                auto *c = (vectorio_circle_t *)KR_OBJ_TO_PTR(s);
                if (chance(0.1)) {
                    // Radius 0 and radii from 32700 up are set in the field directly, as the
                    // constructor call above only gets 1 to 25.
                    c->radius = (uint16_t)(chance(0.5) ? 0 : pick(32700, 65535));
                }
                return s;
            }
            default: {
                kr_obj_t pts = kr_obj_new_list(0, nullptr);
                int n = pick(3, 14);
                // Decided once per polygon, so a wide one draws every vertex from coordinate() and
                // can have edges that cross nearly the whole range.
                bool wide = chance(0.15);
                int16_t last[2] = {0, 0};
                for (int k = 0; k < n; k++) {
                    int16_t xy[2] = {wide ? coordinate() : (int16_t)pick(-25, 25),
                                     wide ? coordinate() : (int16_t)pick(-20, 20)};
                    if (k > 0 && chance(0.2)) {
                        // The two picks are independent. After (7, -4), copying x into x gives a
                        // vertical edge at 7 and copying y into y a horizontal one at -4; a mixed
                        // pick just moves one value to the other axis.
                        xy[pick(0, 1)] = last[pick(0, 1)];  // a horizontal or vertical edge, or a repeat
                    }
                    // Stored after the replacement above, so several vertices in a row can share a
                    // coordinate.
                    last[0] = xy[0];
                    last[1] = xy[1];
                    kr_obj_t t[2] = {small(xy[0]), small(xy[1])};
                    kr_obj_list_append(pts, kr_obj_new_tuple(2, t));
                }
                return make(&vectorio_polygon_type, {{KR_QSTR_pixel_shader, shader}, {KR_QSTR_points, pts},
                                                     {KR_QSTR_color_index, small(pick(0, 3))}});
            }
        }
    }
};

// Every coordinate of a run is a pixel get_pixel covers, every other one of
// the line is not, and the runs ascend apart.
TEST_F(VectorioRuns, RunsAreGetPixelsLines) {
    kr_obj_t pal = palette(4);
    for (int round = 0; round < 400; round++) {
        kr_obj_t vs = vshape(shape(pal));
        const vectorio_ishape_t &is = ((vectorio_vector_shape_t *)KR_OBJ_TO_PTR(vs))->ishape;
        for (int line = 0; line < 20; line++) {
            bool along_x = chance(0.5);
            int16_t fixed = chance(0.8) ? (int16_t)pick(-40, 40) : coordinate();
            int16_t lo = chance(0.8) ? (int16_t)pick(-60, 40) : coordinate();
            // hi is inclusive and stops at the 16-bit limit: lo = 32760 plus 50 becomes 32767, a
            // line of eight pixels. The sum is made in int, so it cannot wrap before the minimum
            // is taken.
            int16_t hi = (int16_t)std::min(32767, lo + pick(0, 100));
            vectorio_run_t runs[VECTORIO_MAX_RUNS];
            uint32_t count;
            uint32_t v = is.get_runs(is.shape, along_x, fixed, lo, hi, runs, &count);
            // The count can be a marker instead of a number of runs, so it has to be ruled out
            // before the loops use it as a bound.
            ASSERT_NE(count, VECTORIO_TOO_MANY_RUNS);
            SCOPED_TRACE(testing::Message() << "round " << round << " along_x " << along_x << " fixed " << fixed
                                            << " from " << lo << " to " << hi);
            std::vector<bool> in((size_t)(hi - lo + 1));
            for (uint32_t k = 0; k < count; k++) {
                ASSERT_LT(runs[k].start, runs[k].end);
                // The end is exclusive and may be hi + 1. For hi = 32767 that is 32768, which no
                // longer fits 16 bits, hence the 32-bit loop counters here.
                ASSERT_TRUE(runs[k].start >= lo && runs[k].end <= hi + 1);
                if (k > 0) {
                    // Strictly less: runs that touch, such as 2 to 5 and 5 to 8, must arrive as
                    // the single run 2 to 8.
                    ASSERT_LT(runs[k - 1].end, runs[k].start);
                }
                for (int32_t c = runs[k].start; c < runs[k].end; c++) {
                    in[(size_t)(c - lo)] = true;
                }
            }
            for (int32_t c = lo; c <= hi; c++) {
                int16_t x = along_x ? (int16_t)c : fixed, y = along_x ? fixed : (int16_t)c;
                uint32_t want = is.get_pixel(is.shape, x, y);
                // The line has one value for all its runs. get_pixel must return that value inside
                // them and 0 everywhere else, so both a missing and an extra pixel fail here.
                ASSERT_EQ(in[(size_t)(c - lo)] ? v : 0, want) << "at " << x << "," << y;
            }
        }
    }
}

// Rows across edges that span most of the 16-bit range, whose crossing
// products pass 2^31: each edge's crossing is looked at in a window around it
// (where the quotient's rounding decides a pixel), runs against get_pixel.
TEST_F(VectorioRuns, RowsAcrossWideEdges) {
    kr_obj_t pal = palette(4);
    int checked = 0;
    for (int round = 0; round < 200; round++) {
        kr_obj_t pts = kr_obj_new_list(0, nullptr);
        int n = pick(3, 6);
        std::vector<std::pair<int, int>> v;
        for (int k = 0; k < n; k++) {
            // Each coordinate lies near one end of the range, so two vertices differ on an axis
            // either by less than 3000 or by at least 60000. Two wide differences multiply to 3.6
            // billion or more, past 2^31 = 2147483648.
            v.emplace_back(chance(0.5) ? pick(-32768, -30000) : pick(30000, 32767),
                           chance(0.5) ? pick(-32768, -30000) : pick(30000, 32767));
            kr_obj_t t[2] = {small(v.back().first), small(v.back().second)};
            kr_obj_list_append(pts, kr_obj_new_tuple(2, t));
        }
        kr_obj_t vs = vshape(make(&vectorio_polygon_type, {{KR_QSTR_pixel_shader, pal}, {KR_QSTR_points, pts},
                                                           {KR_QSTR_color_index, small(1)}}));
        const vectorio_ishape_t &is = ((vectorio_vector_shape_t *)KR_OBJ_TO_PTR(vs))->ishape;
        for (int line = 0; line < 10; line++) {
            int e = pick(0, n - 1);
            auto [x1, y1] = v[(size_t)e];
            auto [x2, y2] = v[(size_t)((e + 1) % n)];
            // A horizontal edge has no crossing to look at: the division below would be by zero
            // and the range of rows would be empty.
            if (y1 == y2) {
                continue;
            }
            // The row of the larger y is left out, in keeping with the half-open rule for edges.
            int16_t fixed = (int16_t)pick(std::min(y1, y2), std::max(y1, y2) - 1);
            // Doubles hold these products exactly. For an edge from (-32000, -31000) to (32000,
            // 31000) and row 10000, 41000 * 64000 / 62000 is 42322.58, so the crossing is at
            // 10322.58 and the window runs from 10319 to 10325.
            int at = (int)(x1 + (double)(fixed - y1) * (x2 - x1) / (y2 - y1));
            int16_t lo = (int16_t)std::clamp(at - 3, -32768, 32767), hi = (int16_t)std::clamp(at + 3, -32768, 32767);
            vectorio_run_t runs[VECTORIO_MAX_RUNS];
            uint32_t count;
            uint32_t c = is.get_runs(is.shape, true, fixed, lo, hi, runs, &count);
            ASSERT_NE(count, VECTORIO_TOO_MANY_RUNS);
            for (int32_t x = lo; x <= hi; x++) {
                bool in = false;
                for (uint32_t k = 0; k < count; k++) {
                    in |= x >= runs[k].start && x < runs[k].end;
                }
                ASSERT_EQ(in ? c : 0, is.get_pixel(is.shape, (int16_t)x, fixed))
                    << "round " << round << " row " << fixed << " at " << x;
                checked++;
            }
        }
    }
    // At most 200 * 10 * 7 = 14000 pixels can be checked. The floor makes the test fail if skipped
    // edges ever leave it with little to compare.
    EXPECT_GT(checked, 5000);
}

// Fills by runs give the buffer, mask and answer of the pixel-by-pixel fill:
// every depth and packing, mirrored, exchanged and scaled placements (also
// ones whose shape coordinates wrap at 16 bits), pre-set masks, palettes with
// a transparent entry and converters with a transparent value, dithering or
// not.
TEST_F(VectorioRuns, RowsByRunsFillAsPixelByPixel) {
    constexpr int DW = 48, DH = 32;
    // Two pages, the second one inaccessible: a buffer placed to end at it.
    const size_t PAGE = (size_t)sysconf(_SC_PAGESIZE);
    auto *pages = (uint8_t *)mmap(nullptr, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + PAGE, PAGE, PROT_NONE), 0);
    uint8_t *edge = pages;
    for (int round = 0; round < 600; round++) {
        kr_obj_t shader;
        bool dither = chance(0.3);
        if (chance(0.6)) {
            shader = palette(4);
            auto *p = (displayio_palette_t *)KR_OBJ_TO_PTR(shader);
            common_hal_displayio_palette_set_dither(p, dither);
            if (chance(0.3)) {
                common_hal_displayio_palette_make_transparent(p, (uint32_t)pick(0, 3));
            }
        } else {
            auto *c = kr_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
            common_hal_displayio_colorconverter_construct(c, dither, DISPLAYIO_COLORSPACE_RGB888);
            if (chance(0.3)) {
                // With a converter the shape's value is itself the colour, so the transparent
                // value comes from the same 0 to 3 as the colour index and can match it.
                common_hal_displayio_colorconverter_make_transparent(c, (uint32_t)pick(0, 3));
            }
            shader = KR_OBJ_FROM_PTR(c);
        }
        kr_obj_t vs = vshape(shape(shader));
        auto *s = (vectorio_vector_shape_t *)KR_OBJ_TO_PTR(vs);
        bool mx = chance(0.3), my = chance(0.3);
        int8_t scale = (int8_t)(chance(0.8) ? 1 : pick(2, 3));
        // A mirrored axis starts at the far edge with a negative step: mirrored in x at scale 2,
        // the origin is 48 and the step -2.
        displayio_buffer_transform_t t = {(uint16_t)(mx ? DW : 0), (uint16_t)(my ? DH : 0),
                                          (int8_t)(mx ? -scale : scale), (int8_t)(my ? -scale : scale),
                                          (uint8_t)scale, 0, 0, mx, my, chance(0.3)};
        if (chance(0.1)) {
            t.x = (uint16_t)pick(0, 65535);  // shape coordinates that may wrap along a row
        }
        vectorio_vector_shape_update_transform(vs, &t);
        // The range reaches from 20 left of or above the screen to its far edge, so some shapes
        // are cut off and some may miss the area altogether.
        kr_obj_t xy[2] = {small(pick(-20, DW)), small(pick(-20, DH))};
        common_hal_vectorio_vector_shape_set_location(s, kr_obj_new_tuple(2, xy));
        const Target &tg = TARGETS[pick(0, (int)(sizeof(TARGETS) / sizeof(TARGETS[0])) - 1)];
        _displayio_colorspace_t cs = colorspace_of(tg);
        // Areas that packed depths can hold: whole bytes along the packing.
        int per = tg.depth < 8 ? 8 / tg.depth : 1;
        int x1 = pick(0, DW - 1), y1 = pick(0, DH - 1);
        int x2 = pick(x1 + 1, DW), y2 = pick(y1 + 1, DH);
        if (per > 1) {
            // The references pick the packed axis, then the start goes down and the end up to
            // whole bytes. At depth 2 a byte holds four pixels, so 6 to 7 becomes 4 to 8. Both
            // screen sides are multiples of 8, so the rounded end stays on the screen.
            int &a = tg.share_row ? x1 : y1, &b = tg.share_row ? x2 : y2;
            a = a / per * per;
            b = std::max(a + per, (b + per - 1) / per * per);
        }
        displayio_area_t area = {(int16_t)x1, (int16_t)y1, (int16_t)x2, (int16_t)y2, nullptr};
        uint32_t pixels = displayio_area_size(&area);
        uint32_t mask[2][DW * 40 / 32 + 1] = {}, buffer[2][DW * 40 + 2], mask_in[DW * 40 / 32 + 1] = {};
        bool masked = chance(0.5);
        for (uint32_t i = 0; i < pixels / 32 + 1; i++) {
            // ANDing two random words leaves about a quarter of the bits set. The start is kept in
            // mask_in because the fills change their masks and a third fill needs the same start.
            mask_in[i] = mask[0][i] = mask[1][i] = masked ? rng() & rng() : 0;
        }
        uint32_t fill = tg.depth < 8 ? 0 : 0x5A5A5A5Au;  // packed pixels are OR'd into a cleared buffer
        for (auto &b : buffer) {
            std::fill(std::begin(b), std::end(b), fill);
        }
        bool covered[2];
        for (int general = 0; general < 2; general++) {
            // The flag is global, so it is lowered again right after each fill; otherwise later
            // fills, the one into the tight buffer included, would also take the general path.
            vectorio_vector_shape_force_general_path = general == 1;
            covered[general] = vectorio_vector_shape_fill_area(vs, &cs, &area, mask[general], buffer[general]);
            vectorio_vector_shape_force_general_path = false;
        }
        SCOPED_TRACE(testing::Message() << "round " << round << " depth " << (int)tg.depth << " area " << x1 << ","
                                        << y1 << " " << x2 << "," << y2);
        EXPECT_EQ(covered[0], covered[1]);
        EXPECT_EQ(std::memcmp(mask[0], mask[1], sizeof(mask[0])), 0);
        EXPECT_EQ(std::memcmp(buffer[0], buffer[1], sizeof(buffer[0])), 0);
        // A display's buffer ends with the area's pixels: the fill by runs
        // again into a buffer that ends at an inaccessible page touches
        // nothing past them (a stray access ends the test).
        uint32_t used = tg.depth >= 8 ? pixels * (tg.depth / 8) : (pixels + per - 1) / per;
        used = (used + 3) & ~3u;
        uint32_t *tight = (uint32_t *)(edge + PAGE - used);
        std::fill(tight, tight + used / 4, fill);
        uint32_t again[DW * 40 / 32 + 1] = {};
        for (uint32_t i = 0; i < pixels / 32 + 1; i++) {
            // Starts from the same mask as the two compared fills, since a different start would
            // change which pixels are written.
            again[i] = masked ? mask_in[i] : 0;
        }
        vectorio_vector_shape_fill_area(vs, &cs, &area, again, tight);
        EXPECT_EQ(std::memcmp(tight, buffer[0], used), 0);
    }
    munmap(pages, 2 * PAGE);
}

}  // namespace
