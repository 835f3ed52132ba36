// A fresh collected heap over a static block (low addresses, like the board's)
// and a fresh interned-string table for every test of a fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"

template <size_t HeapBytes> class HeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The collector scans the whole main-thread stack, test frames included.
        kr_stack_set_top(rtos_main_stack_end());
        gc_init(heap, heap + HeapBytes);
        qstr_init();
    }
    void TearDown() override {
        qstr_reset();
        gc_deinit();
    }
    static size_t heap_used() {
        gc_info_t info;
        gc_info(&info);
        return info.used;
    }
    alignas(16) static inline uint8_t heap[HeapBytes];
};
