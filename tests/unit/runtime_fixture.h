// Shared set-up of the runtime tests: a heap, frame stack and fresh run per
// test, and helpers that catch a raise and read an exception back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"
#include "catch_raise.h"

namespace rt {

alignas(16) inline uint8_t heap[128 * 1024];
alignas(8) inline uint8_t pystack[8192];

// Heap, frame stack, empty chains and a fresh run (kr_init).
class Env : public ::testing::Test {
protected:
    void SetUp() override {
        KR_STATE_THREAD(nlr_top) = nullptr;
        KR_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        KR_STATE_THREAD(gc_lock_depth) = 0;
        // The whole main-thread stack is scanned; recursion is checked against 1 MiB.
        kr_stack_set_top(rtos_main_stack_end());
        kr_stack_set_limit(1024 * 1024);
        kr_pystack_init(pystack, pystack + sizeof(pystack));
        gc_init(heap, heap + sizeof(heap));
        kr_init();
    }
    void TearDown() override {
        EXPECT_EQ(KR_STATE_THREAD(nlr_top), nullptr);
        EXPECT_EQ(KR_STATE_THREAD(pystack_cur), pystack);  // every call gave its frame-stack blocks back
        KR_STATE_THREAD(gc_lock_depth) = 0;
        gc_deinit();
    }
};

inline kr_obj_t catch_exc(void (*f)(void *), void *ctx = nullptr) { return catch_raise(f, ctx); }

inline kr_obj_tuple_t *args_of(kr_obj_t exc) { return ((kr_obj_exception_t *)(uintptr_t)exc)->args; }

inline std::string str_text(kr_obj_t s) {
    size_t len;
    const char *data = kr_obj_str_get_data(s, &len);
    return std::string(data, len);
}

// The message of an exception with exactly one str argument.
inline std::string message_of(kr_obj_t exc) {
    if (exc == KR_OBJ_NULL) {
        return "<nothing raised>";
    }
    kr_obj_tuple_t *args = args_of(exc);
    if (args->len != 1) {
        return "<" + std::to_string(args->len) + " args>";
    }
    return str_text(args->items[0]);
}

inline const kr_obj_type_t *type_of(kr_obj_t o) { return kr_obj_get_type(o); }

}  // namespace rt
