// The display frames' PNG encoding: a 320 x 240 RGB888 picture (a photo-like
// gradient with noise, which compresses about as a panel's picture does).
#include <benchmark/benchmark.h>

#include <vector>

#include "rtos/frames.h"

namespace {

constexpr uint32_t WIDTH = 320, HEIGHT = 240;

void BM_PngFrame320x240(benchmark::State &state) {
    std::vector<uint8_t> rgb(WIDTH * HEIGHT * 3);
    uint32_t seed = 1;
    for (uint32_t i = 0; i < WIDTH * HEIGHT; i++) {
        seed = seed * 1103515245 + 12345;
        rgb[3 * i] = (uint8_t)(i % WIDTH);
        rgb[3 * i + 1] = (uint8_t)(i / WIDTH);
        rgb[3 * i + 2] = (uint8_t)(seed >> 28);
    }
    std::vector<uint8_t> png;
    for (auto _ : state) {
        rtos_png_encode_rgb888(rgb.data(), WIDTH, HEIGHT, 123456789, &png);
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = (double)png.size();
}
BENCHMARK(BM_PngFrame320x240)->Unit(benchmark::kMillisecond);

}  // namespace
