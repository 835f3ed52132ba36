// Code-point indexing of str: s[i] over every position of a long ASCII text
// (each access should cost the same whatever the length), and of a text whose
// only non-ASCII character is at the start (each access walks the bytes).
#include <benchmark/benchmark.h>

#include "bench/bench_heap.h"

#include <string>

#include "py/gc.h"
#include "py/obj.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"

namespace {

// A fresh heap and table for one benchmark; torn down when it ends.
using Run = BenchHeap<2 * 1024 * 1024>;

// One pass of s[i] for i in 0..n-1; reports the time per access.
void index_all(benchmark::State &state, bool ascii) {
    Run run;
    size_t n = (size_t)state.range(0);
    std::string text(n, 'a');
    if (!ascii) {
        text = "\xc3\xa9" + text.substr(1);
    }
    kr_obj_t s = kr_obj_new_str(text.data(), text.size());
    for (auto _ : state) {
        for (size_t i = 0; i < n; i++) {
            benchmark::DoNotOptimize(kr_obj_subscr(s, KR_OBJ_NEW_SMALL_INT((kr_int_t)i), KR_OBJ_MARKER));
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)n);
}

void BM_StrIndexAscii(benchmark::State &state) { index_all(state, true); }
void BM_StrIndexNonAscii(benchmark::State &state) { index_all(state, false); }
BENCHMARK(BM_StrIndexAscii)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 18);
BENCHMARK(BM_StrIndexNonAscii)->Arg(1 << 10)->Arg(1 << 14);

}  // namespace
