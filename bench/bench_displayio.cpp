// The picture model's hot paths: colour conversion with and without dither
// noise, palette lookups served from the entry cache, and Bitmap fill.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_heap.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-module/displayio/ColorConverter.h"

namespace {

// Indices run from 0 to 65535, so each one fits the 16-bit tile_x without wrapping.
constexpr size_t COLOURS = 1 << 16;

void convert_colours(benchmark::State &state, bool dither) {
    _displayio_colorspace_t cs{};
    cs.depth = 16;
    std::vector<uint32_t> out(COLOURS);
    uint32_t base = 0;
    for (auto _ : state) {
        displayio_input_pixel_t in{};
        for (size_t i = 0; i < COLOURS; i++) {
            // Multiplying by 257 spreads the index over the colour bytes: 1 gives 0x000101 and 256
            // gives 0x010100. Adding base, which grows by one per iteration, makes successive
            // passes convert different values.
            in.pixel = base + (uint32_t)i * 257;
            in.tile_x = (uint16_t)i;
            // The output starts afresh for each pixel, so nothing left by the previous conversion
            // carries over.
            displayio_output_pixel_t o{0, true};
            displayio_convert_color(&cs, dither, &in, &o);
            out[i] = o.pixel;
        }
        base += 1;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed((int64_t)state.iterations() * COLOURS);
}

void BM_ConvertUndithered(benchmark::State &state) { convert_colours(state, false); }
void BM_ConvertDithered(benchmark::State &state) { convert_colours(state, true); }
BENCHMARK(BM_ConvertUndithered);
BENCHMARK(BM_ConvertDithered);

// Lookups of a 16-entry palette whose entries are all cached for the target.
void BM_PaletteCacheHit(benchmark::State &state) {
    // Declared first so that it is destroyed last: the collected heap has to be up before the
    // palette is constructed and stay up through the last lookup.
    BenchHeap<1 << 20> heap;
    displayio_palette_t palette{};
    palette.base.type = &displayio_palette_type;
    common_hal_displayio_palette_construct(&palette, 16, false);
    for (uint32_t i = 0; i < 16; i++) {
        // The entries form an even grey ramp, from 0x000000 at index 0 to 15 * 0x111111 = 0xFFFFFF
        // at index 15.
        common_hal_displayio_palette_set_color(&palette, i, i * 0x111111);
    }
    _displayio_colorspace_t cs{};
    cs.depth = 16;
    displayio_input_pixel_t in{};
    uint32_t sum = 0;
    // One untimed lookup per entry fills the cache. The timed loop must use this same colour
    // space, or its first lookups would convert instead.
    for (uint32_t i = 0; i < 16; i++) {
        in.pixel = i;
        displayio_output_pixel_t o{0, true};
        displayio_palette_get_color(&palette, &cs, &in, &o);
    }
    for (auto _ : state) {
        for (uint32_t i = 0; i < 1024; i++) {
            // The mask cycles through the 16 entries, 64 times over in 1024 lookups; it works
            // because 16 is a power of two.
            in.pixel = i & 15;
            displayio_output_pixel_t o{0, true};
            displayio_palette_get_color(&palette, &cs, &in, &o);
            sum += o.pixel;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * 1024);
}
BENCHMARK(BM_PaletteCacheHit);

// fill() of a 1024 x 1024 bitmap of 16 bits per value (2 MiB).
void BM_BitmapFill16(benchmark::State &state) {
    // Twice the 2 MiB of pixel data, which leaves room for the collector's own tables.
    BenchHeap<4 << 20> heap;
    displayio_bitmap_t bm{};
    bm.base.type = &displayio_bitmap_type;
    common_hal_displayio_bitmap_construct(&bm, 1024, 1024, 16);
    uint32_t v = 0;
    for (auto _ : state) {
        // The value changes with every fill, and the mask keeps it within the bitmap's 16 bits, so
        // 65535 is followed by 0.
        common_hal_displayio_bitmap_fill(&bm, v++ & 0xFFFF);
        benchmark::DoNotOptimize(bm.data);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * 1024 * 1024 * 2);
}
BENCHMARK(BM_BitmapFill16);

}  // namespace
