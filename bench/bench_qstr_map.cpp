// Interned-string lookup (a static-pool name, a main-pool name found by
// bisection, a run-time name) and map lookup hits, with and without the help
// of the lookup cache.
#include <benchmark/benchmark.h>

#include "bench/bench_heap.h"

#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/krstate.h"
#include "py/obj.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"

namespace {

// A fresh heap and table for one benchmark; torn down when it ends.
using Run = BenchHeap<256 * 1024>;

void find(benchmark::State &state, const char *text) {
    size_t len = std::strlen(text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qstr_find_strn(text, len));
    }
}

void BM_QstrFindStatic(benchmark::State &state) {
    Run run;
    find(state, "__getitem__");
}
BENCHMARK(BM_QstrFindStatic);

void BM_QstrFindMainPool(benchmark::State &state) {
    Run run;
    find(state, qstr_str(KR_QSTRnumber_of - 1));
}
BENCHMARK(BM_QstrFindMainPool);

// The sought name is the last of 100 run-time names (two run-time pools).
void BM_QstrFindRunTime(benchmark::State &state) {
    Run run;
    std::string name;
    for (int i = 0; i < 100; i++) {
        name = "bench_name_" + std::to_string(i);
        qstr_from_strn(name.data(), name.size());
    }
    find(state, name.c_str());
}
BENCHMARK(BM_QstrFindRunTime);

// A dictionary-sized hashed map of interned-string keys.
void BM_MapLookupHit(benchmark::State &state) {
    Run run;
    kr_map_t m;
    kr_map_init(&m, 0);
    for (qstr q = 2; q < 32; q++) {
        kr_map_lookup(&m, KR_OBJ_NEW_QSTR(q), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = KR_OBJ_NEW_SMALL_INT(q);
    }
    kr_obj_t key = KR_OBJ_NEW_QSTR(17);
    bool spoil = state.range(0) != 0;
    uint8_t &hint = KR_STATE_VM(map_lookup_cache)[(key >> 2) % KR_MAP_LOOKUP_CACHE_SIZE];
    // A stale hint (another map's, say) forces the probe on every lookup.
    uint8_t stale = (uint8_t)(kr_map_lookup(&m, key, KR_MAP_LOOKUP) - m.table + 1);
    for (auto _ : state) {
        if (spoil) {
            hint = stale;
        }
        benchmark::DoNotOptimize(kr_map_lookup(&m, key, KR_MAP_LOOKUP));
    }
    kr_map_deinit(&m);
}
BENCHMARK(BM_MapLookupHit)->ArgName("spoiled_hint")->Arg(0)->Arg(1);

// A constant 40-row table (a module's globals), searched linearly.
void BM_FixedMapLookupHit(benchmark::State &state) {
    Run run;
    static kr_rom_map_elem_t rows[40];
    for (size_t i = 0; i < 40; i++) {
        rows[i] = {KR_OBJ_NEW_QSTR((qstr)(2 + i)), KR_OBJ_NEW_SMALL_INT((kr_int_t)i)};
    }
    kr_map_t m;
    kr_map_init_fixed_table(&m, 40, rows);
    kr_obj_t key = KR_OBJ_NEW_QSTR(2 + 35);
    bool spoil = state.range(0) != 0;
    uint8_t &hint = KR_STATE_VM(map_lookup_cache)[(key >> 2) % KR_MAP_LOOKUP_CACHE_SIZE];
    uint8_t stale = 0;
    for (auto _ : state) {
        if (spoil) {
            hint = stale;
        }
        benchmark::DoNotOptimize(kr_map_lookup(&m, key, KR_MAP_LOOKUP));
    }
}
BENCHMARK(BM_FixedMapLookupHit)->ArgName("spoiled_hint")->Arg(0)->Arg(1);

}  // namespace
