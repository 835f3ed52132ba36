// Collector benchmarks: allocation of a 16-byte object through the front end
// (collections included as they fall due), multi-block allocation in a heap
// riddled with one-block holes, and a full collection of a 64 KiB heap whose
// blocks are all live, linked in one chain.
#include <benchmark/benchmark.h>

#include <vector>

#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/gc.h"
#include "py/krstate.h"
#include "rtos/main_thread.h"

namespace {

constexpr size_t HEAP_BYTES = 64 * 1024;

// Root of the chain, scanned as the Python frame stack.
alignas(16) uint32_t g_root[4];

struct Heap {
    uint8_t *block;
    Heap() {
        port_heap_init();
        kr_state_ctx.thread.stack_top = (char *)rtos_main_stack_end();
        kr_state_ctx.thread.pystack_start = (uint8_t *)g_root;
        kr_state_ctx.thread.pystack_cur = (uint8_t *)g_root + sizeof(g_root);
        block = (uint8_t *)port_malloc(HEAP_BYTES, false);
        gc_init(block, block + HEAP_BYTES);
    }
    ~Heap() {
        g_root[0] = 0;
        gc_deinit();
        port_free(block);
        kr_state_ctx.thread.pystack_start = kr_state_ctx.thread.pystack_cur = nullptr;
    }
};

void BM_Alloc16(benchmark::State &state) {
    Heap heap;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m_malloc(16));
    }
    gc_info_t info;
    gc_info(&info);
    state.counters["heap_bytes"] = (double)info.total;
}
BENCHMARK(BM_Alloc16);

// A 256 KiB heap whose first half holds one-block allocations with a one-block
// hole after every second one; each iteration takes and gives back a request
// of state.range(0) blocks, which fits only behind the holes.
void BM_AllocAmongHoles(benchmark::State &state) {
    constexpr size_t BYTES = 256 * 1024;
    port_heap_init();
    auto *block = (uint8_t *)port_malloc(BYTES, false);
    if (block == nullptr) {
        state.SkipWithError("port heap too small");
        return;
    }
    gc_init(block, block + BYTES);
    gc_info_t info;
    gc_info(&info);
    std::vector<void *> small;
    for (size_t i = 0; i < info.total / 16 / 2; i++) {
        small.push_back(gc_alloc(16, 0));
    }
    for (size_t i = 2; i < small.size(); i += 3) {
        gc_free(small[i]);
    }
    size_t bytes = (size_t)state.range(0) * 16;
    for (auto _ : state) {
        void *p = gc_alloc(bytes, 0);
        benchmark::DoNotOptimize(p);
        gc_free(p);
    }
    gc_deinit();
    port_free(block);
}
BENCHMARK(BM_AllocAmongHoles)->Arg(2)->Arg(5)->Arg(40);

void BM_Collect64KLive(benchmark::State &state) {
    Heap heap;
    // Two-block nodes, each pointing at the previous one, until the heap is full.
    void *head = nullptr;
    size_t nodes = 0;
    gc_info_t info;
    gc_info(&info);
    while (nodes * 32 + 32 <= info.total) {
        auto **node = (void **)gc_alloc(32, 0);
        node[0] = head;
        head = node;
        nodes++;
    }
    g_root[0] = (uint32_t)(uintptr_t)head;
    for (auto _ : state) {
        gc_collect();
    }
    gc_info(&info);
    state.counters["live_bytes"] = (double)info.used;
    state.counters["nodes"] = (double)nodes;
}
BENCHMARK(BM_Collect64KLive);

}  // namespace
