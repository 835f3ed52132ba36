// Float formatting (repr, fixed, exponent), the decimal read-back, the printf
// engine into a string buffer, and appending to string buffers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "py/formatfloat.h"
#include "py/gc.h"
#include "py/krprint.h"
#include "py/parsenum.h"
#include "py/vstr.h"

namespace {

// Random 32-bit patterns reinterpreted as floats spread the values over all exponents and both
// signs, where a uniform range would favour large magnitudes. Infinities and NaNs are dropped and
// redrawn. The fixed seed gives every format style the same values.
std::vector<float> random_floats(size_t n) {
    std::mt19937 rng(7);
    std::vector<float> v;
    while (v.size() < n) {
        uint32_t b = rng();
        float f;
        std::memcpy(&f, &b, 4);
        if (std::isfinite(f)) {
            v.push_back(f);
        }
    }
    return v;
}

void BM_FormatFloat(benchmark::State &state, char style, int prec) {
    auto values = random_floats(4096);
    char buf[33];
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index only because the vector holds exactly 4096 values, a power of
        // two; change both together.
        benchmark::DoNotOptimize(kr_format_float(values[i++ & 4095], buf, sizeof(buf), style, prec, 0));
    }
}
// The three captures share one body and differ only in style letter and precision.
BENCHMARK_CAPTURE(BM_FormatFloat, repr, 'g', KR_FLOAT_REPR_PREC);
BENCHMARK_CAPTURE(BM_FormatFloat, e_default, 'e', -1);
BENCHMARK_CAPTURE(BM_FormatFloat, f_2, 'f', 2);

void BM_FormatSimpleFloat(benchmark::State &state) {
    // Short values whose first candidate reads back at once.
    const float values[] = {0.5f, 1.25f, 100.0f, 3.75f, 0.125f, 42.0f, 1e6f, 2.5e-3f};
    char buf[33];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kr_format_float(values[i++ & 7], buf, sizeof(buf), 'g', KR_FLOAT_REPR_PREC, 0));
    }
}
BENCHMARK(BM_FormatSimpleFloat);

void BM_ParseFloat(benchmark::State &state) {
    const char *texts[] = {"3.141592", "1e-05", "123456780", "0.1", "6.022141e+23", "2.5"};
    float out;
    size_t i = 0;
    for (auto _ : state) {
        // Six texts are not a power of two, so the index wraps by remainder instead of a mask.
        const char *t = texts[i++ % 6];
        benchmark::DoNotOptimize(kr_parse_float_internal(t, std::strlen(t), &out));
    }
}
BENCHMARK(BM_ParseFloat);

// Shared by the two string-buffer benchmarks below. Each sets up the collector over it and tears
// it down before returning, so they must not overlap.
alignas(16) uint8_t heap[256 * 1024];

void BM_PrintfToVstr(benchmark::State &state) {
    gc_init(heap, heap + sizeof(heap));
    for (auto _ : state) {
        vstr_t v;
        kr_print_t print;
        // The buffer starts at 16 bytes while the formatted line has 51 characters, so the time
        // includes growing it.
        vstr_init_print(&v, 16, &print);
        kr_printf(&print, "%s: line %d, col %5u, value %08x %.3f", "file.py", 1234, 56u, 0xbeefu, 2.5);
        benchmark::DoNotOptimize(v.buf);
        // Freed in every iteration; otherwise the buffers would pile up in the heap and bring
        // collections into the timing.
        vstr_clear(&v);
    }
    gc_deinit();
}
BENCHMARK(BM_PrintfToVstr);

void BM_VstrAppendBytes(benchmark::State &state) {
    gc_init(heap, heap + sizeof(heap));
    for (auto _ : state) {
        vstr_t v;
        vstr_init(&v, 16);
        // A thousand single-byte appends from a 16-byte start, so the cost per item includes a
        // share of the regrowth.
        for (int i = 0; i < 1000; i++) {
            vstr_add_byte(&v, (uint8_t)('a' + i % 26));
        }
        benchmark::DoNotOptimize(v.buf);
        vstr_clear(&v);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    gc_deinit();
}
BENCHMARK(BM_VstrAppendBytes);

}  // namespace
