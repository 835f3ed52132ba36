// Vector shape fills as a display asks for them: a 320 x 240 RGB565 panel in
// subrectangles of one 128-word pixel buffer (16 x 16 pixels), mask and
// buffer cleared before each, through a Rectangle covering the panel, a
// Circle of radius 120 and a 12-vertex Polygon. Items are panel pixels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "bench/bench_heap.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-module/vectorio/Circle.h"
#include "shared-module/vectorio/Polygon.h"
#include "shared-module/vectorio/Rectangle.h"
#include "shared-module/vectorio/VectorShape.h"

namespace {

// Times how long it takes to fill a whole panel with one vector shape. Each benchmark first builds
// a Runtime, because the palette and the shape are interpreter objects that need its heap, then
// creates the shape through make and hands it to sweep. Inside the timed loop sweep asks the shape
// for 20 x 15 = 300 pieces, so one round covers the panel once. The Runtime is a local of the
// benchmark and outlives the sweep, which keeps the shape's memory valid.
constexpr int PANEL_W = 320;
constexpr int PANEL_H = 240;
constexpr int PIECE = 16;  // 16 x 16 pixels of 16 bits: 128 words

alignas(8) uint8_t pystack[8192];

// The heap member is constructed before the constructor's body runs, so kr_init finds both a heap
// and the pystack in place. The pystack buffer is shared and starts afresh with each Runtime.
struct Runtime {
    BenchHeap<4 << 20> heap;
    Runtime() {
        kr_pystack_init(pystack, pystack + sizeof(pystack));
        kr_init();
    }
};

kr_obj_t palette() {
    auto *p = kr_obj_malloc(displayio_palette_t, &displayio_palette_type);
    common_hal_displayio_palette_construct(p, 4, false);
    // Four distinct colours: 0x204080, 0x305090, 0x4060A0 and 0x5070B0. The shapes below pick
    // entries 1 to 3.
    for (uint32_t i = 0; i < 4; i++) {
        common_hal_displayio_palette_set_color(p, i, 0x204080 + i * 0x101010);
    }
    return KR_OBJ_FROM_PTR(p);
}

// type(pixel_shader=..., x=..., y=..., <extra keyword>=<value>...) through the Python constructor.
kr_obj_t make(const kr_obj_type_t *type, std::initializer_list<std::pair<qstr, kr_obj_t>> kw) {
    // Room for eight name and value pairs. The count is not checked, so a caller must stay within
    // it; the longest list here has five.
    kr_obj_t args[16];
    size_t n = 0;
    for (auto &[name, value] : kw) {
        args[n++] = KR_OBJ_NEW_QSTR(name);
        args[n++] = value;
    }
    // n counts names and values together, so n / 2 is the number of keywords; no positional
    // arguments are passed.
    return kr_call_function_n_kw(KR_OBJ_FROM_PTR(type), 0, n / 2, args);
}

kr_obj_t vector_shape_of(kr_obj_t shape) {
    // Every shape record keeps its VectorShape last.
    if (kr_obj_is_type(shape, &vectorio_rectangle_type)) {
        return ((vectorio_rectangle_t *)KR_OBJ_TO_PTR(shape))->draw_protocol_instance;
    }
    if (kr_obj_is_type(shape, &vectorio_circle_type)) {
        return ((vectorio_circle_t *)KR_OBJ_TO_PTR(shape))->draw_protocol_instance;
    }
    // Whatever is neither a rectangle nor a circle is read as a polygon, so callers may pass only
    // these three types.
    return ((vectorio_polygon_t *)KR_OBJ_TO_PTR(shape))->draw_protocol_instance;
}

void sweep(benchmark::State &state, kr_obj_t shape) {
    kr_obj_t vs = vector_shape_of(shape);
    // Set once ahead of the timed loop, so its cost stays out of the result.
    vectorio_vector_shape_update_transform(vs, &null_transform);
    _displayio_colorspace_t cs{};
    cs.depth = 16;
    cs.bytes_per_cell = 1;
    uint32_t buffer[128];
    // One bit per pixel, rounded up to whole words: (256 + 31) / 32 = 8.
    uint32_t mask[(PIECE * PIECE + 31) / 32];
    uint32_t sum = 0;
    for (auto _ : state) {
        for (int y = 0; y < PANEL_H; y += PIECE) {
            for (int x = 0; x < PANEL_W; x += PIECE) {
                std::memset(buffer, 0, sizeof(buffer));
                std::memset(mask, 0, sizeof(mask));
                displayio_area_t area = {(int16_t)x, (int16_t)y, (int16_t)(x + PIECE), (int16_t)(y + PIECE), nullptr};
                vectorio_vector_shape_fill_area(vs, &cs, &area, mask, buffer);
                // Reading a word of the result and giving the sum to DoNotOptimize keeps the fills
                // from being optimized away. The sum is unsigned, so it may wrap harmlessly.
                sum += buffer[37];
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * PANEL_W * PANEL_H);
}

void BM_FillRectangle(benchmark::State &state) {
    Runtime rt;
    sweep(state, make(&vectorio_rectangle_type, {{KR_QSTR_pixel_shader, palette()},
                                                 {KR_QSTR_width, KR_OBJ_NEW_SMALL_INT(PANEL_W)},
                                                 {KR_QSTR_height, KR_OBJ_NEW_SMALL_INT(PANEL_H)},
                                                 {KR_QSTR_color_index, KR_OBJ_NEW_SMALL_INT(2)}}));
}
BENCHMARK(BM_FillRectangle);

void BM_FillCircle(benchmark::State &state) {
    Runtime rt;
    sweep(state, make(&vectorio_circle_type, {{KR_QSTR_pixel_shader, palette()},
                                              {KR_QSTR_radius, KR_OBJ_NEW_SMALL_INT(120)},
                                              {KR_QSTR_x, KR_OBJ_NEW_SMALL_INT(160)},
                                              {KR_QSTR_y, KR_OBJ_NEW_SMALL_INT(120)},
                                              {KR_QSTR_color_index, KR_OBJ_NEW_SMALL_INT(1)}}));
}
BENCHMARK(BM_FillCircle);

// A 12-pointed star-ish outline (alternating radii 115 and 70) about the centre.
void BM_FillPolygon12(benchmark::State &state) {
    Runtime rt;
    kr_obj_t points = kr_obj_new_list(0, nullptr);
    for (int i = 0; i < 12; i++) {
        // Vertices lie 30 degrees apart and are relative to the shape's x and y, so they can be
        // negative. For i = 0 the point is (115, 0); for i = 1 the radius is 70 and the point
        // rounds to (61, 35).
        double a = 2 * M_PI * i / 12;
        int r = i % 2 ? 70 : 115;
        kr_obj_t xy[2] = {KR_OBJ_NEW_SMALL_INT((kr_int_t)std::lround(r * std::cos(a))),
                          KR_OBJ_NEW_SMALL_INT((kr_int_t)std::lround(r * std::sin(a)))};
        kr_obj_list_append(points, kr_obj_new_tuple(2, xy));
    }
    sweep(state, make(&vectorio_polygon_type, {{KR_QSTR_pixel_shader, palette()},
                                               {KR_QSTR_points, points},
                                               {KR_QSTR_x, KR_OBJ_NEW_SMALL_INT(160)},
                                               {KR_QSTR_y, KR_OBJ_NEW_SMALL_INT(120)},
                                               {KR_QSTR_color_index, KR_OBJ_NEW_SMALL_INT(3)}}));
}
BENCHMARK(BM_FillPolygon12);

}  // namespace
