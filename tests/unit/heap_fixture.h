// A fresh collected heap over a static block (low addresses, like the board's)
// and a fresh interned-string table for every test of a fixture, and a way to
// catch what a call raises.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"
#include "catch_raise.h"

inline kr_obj_t raised_by(void (*f)(void *), void *ctx = nullptr) { return catch_raise(f, ctx); }

// The first argument of an exception as text ("" for none).
inline std::string exception_text(kr_obj_t exc) {
    kr_obj_t value = kr_obj_exception_get_value(exc);
    if (value == kr_const_none) {
        return "";
    }
    size_t len;
    const char *data = kr_obj_str_get_data(value, &len);
    return std::string(data, len);
}

template <size_t HeapBytes> class HeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The collector scans the whole main-thread stack, test frames included;
        // hashing and equality check recursion against 1 MiB of it.
        kr_stack_set_top(rtos_main_stack_end());
        kr_stack_set_limit(1024 * 1024);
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
