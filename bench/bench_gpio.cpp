// GPIO benchmarks: gpio_pin_set toggling a line that has a pull and an edge
// interrupt with its callback (each write is an edge served at the next
// yield point), without and with the trace recording, and gpio_pin_get.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "rtos/gpio.h"
#include "rtos/kernel.h"
#include "rtos/trace.h"

namespace {

const device *const port = &rtos_gpio_ports[1];
constexpr gpio_pin_t LINE = 5;
gpio_callback cb;
uint64_t edges_seen;

void count_edge(const device *, gpio_callback *, gpio_port_pins_t) { edges_seen++; }

void set_up_line() {
    rtos_kernel_reset_for_test();
    rtos_gpio_reset_for_test();
    gpio_pin_configure(port, LINE, GPIO_OUTPUT_LOW | GPIO_PULL_UP);
    gpio_init_callback(&cb, count_edge, 1u << LINE);
    gpio_add_callback(port, &cb);
    gpio_pin_interrupt_configure(port, LINE, GPIO_INT_EDGE_BOTH);
    edges_seen = 0;
}

void toggle(benchmark::State &state) {
    int v = 0;
    for (auto _ : state) {
        v ^= 1;
        gpio_pin_set(port, LINE, v);
    }
    k_busy_wait(1);  // the last edge's callback
    state.counters["edges"] = (double)edges_seen;
    state.SetItemsProcessed(state.iterations());
}

void BM_GpioPinSetWithCallback(benchmark::State &state) {
    set_up_line();
    toggle(state);
}
BENCHMARK(BM_GpioPinSetWithCallback);

void BM_GpioPinSetWithCallbackTraced(benchmark::State &state) {
    set_up_line();
    static bool opened = false;
    std::string path = std::string(P_tmpdir) + "/ferrolite-bench-gpio.vcd";
    if (!opened) {
        opened = rtos_trace_open(path.c_str(), "P1_05") == 0;
    }
    rtos_trace_record(true);
    toggle(state);
    rtos_trace_record(false);
    rtos_trace_flush();
    std::remove(path.c_str());
}
BENCHMARK(BM_GpioPinSetWithCallbackTraced);

void BM_GpioPinGet(benchmark::State &state) {
    set_up_line();
    for (auto _ : state) {
        benchmark::DoNotOptimize(gpio_pin_get(port, LINE));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GpioPinGet);

}  // namespace
