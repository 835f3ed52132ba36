// A fresh collected heap and interned-string table over a static block, for
// the length of one benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"

template <size_t HEAP_BYTES> struct BenchHeap {
    alignas(16) static inline uint8_t block[HEAP_BYTES];
    BenchHeap() {
        kr_stack_set_top(rtos_main_stack_end());
        gc_init(block, block + HEAP_BYTES);
        qstr_init();
    }
    ~BenchHeap() {
        qstr_reset();
        gc_deinit();
    }
};
