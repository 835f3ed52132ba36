// The rotary encoder's decoder step on a quadrature sequence (edges per
// second of host time), and the keypad debounce step over a scanner's keys.
#include <benchmark/benchmark.h>

#include <cstring>

#include "ports/zephyr-fl/common-hal/rotaryio/IncrementalEncoder.h"
#include "shared-module/keypad/__init__.h"
#include "shared-module/rotaryio/IncrementalEncoder.h"

namespace {

void BM_EncoderDecode(benchmark::State &state) {
    rotaryio_incrementalencoder_obj_t e;
    std::memset(&e, 0, sizeof(e));
    e.divisor = 4;
    shared_module_softencoder_state_init(&e, 3);
    // Forward then back through the Gray order A B: 11 01 00 10.
    static const uint8_t steps[8] = {1, 0, 2, 3, 2, 0, 1, 3};
    size_t i = 0;
    for (auto _ : state) {
        shared_module_softencoder_state_update(&e, steps[i++ & 7]);
        benchmark::DoNotOptimize(e.position);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["edges/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncoderDecode);

void BM_Debounce64Keys(benchmark::State &state) {
    int8_t counters[64] = {};
    keypad_scanner_obj_t s = {};
    s.debounce_counter = counters;
    s.debounce_threshold = 3;
    unsigned n = 0;
    for (auto _ : state) {
        for (kr_uint_t k = 0; k < 64; k++) {
            benchmark::DoNotOptimize(keypad_debounce(&s, k, ((n + k) & 7) == 0));
        }
        n++;
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_Debounce64Keys);

}  // namespace
