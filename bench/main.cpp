// Google Benchmark entry: runs the benchmarks on the interpreter's low-memory
// main thread, as the unit tests do.
#include <benchmark/benchmark.h>

#include "rtos/main_thread.h"

namespace {
int run_all(void *) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    return rtos_run_main_thread(run_all, nullptr);
}
