// Platform benchmarks: the busy wait that every bytecode jump makes, a tick
// read, and the wall time of a 500 ms timed delay with and without pacing.
#include <benchmark/benchmark.h>

#include <chrono>

#include "ports/zephyr-fl/supervisor/port.h"
#include "rtos/host.h"
#include "rtos/kernel.h"
#include "supervisor/shared/tick.h"

namespace {

void BM_BusyWait100us(benchmark::State &state) {
    for (auto _ : state) {
        k_busy_wait(100);
    }
    benchmark::DoNotOptimize(rtos_now());
}
BENCHMARK(BM_BusyWait100us);

void BM_RawTickRead(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(port_get_raw_ticks(nullptr));
    }
}
BENCHMARK(BM_RawTickRead);

// Wall time of kr_hal_delay_ms(500), reported as the iteration time.
void delay_500(benchmark::State &state, bool pacing) {
    rtos_host_init(pacing);  // pacing sleeps on the host line
    rtos_host_set_pacing(pacing);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        kr_hal_delay_ms(500);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    rtos_host_set_pacing(false);
}
void BM_Delay500msPaced(benchmark::State &state) { delay_500(state, true); }
void BM_Delay500msNoPacing(benchmark::State &state) { delay_500(state, false); }
BENCHMARK(BM_Delay500msPaced)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delay500msNoPacing)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
