// Shared set-up of the data-format fuzz targets: each input runs in a fresh
// interpreter on the low-memory main thread; a Python exception is an
// accepted outcome, anything else (crash, sanitizer report) is a defect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "py/gc.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"

namespace fuzz {

// Large enough for real documents, small enough that huge announced sizes
// fail with MemoryError quickly.
alignas(16) inline uint8_t g_heap[4 * 1024 * 1024];
alignas(8) inline uint8_t g_pystack[8192];

struct Input {
    const uint8_t *data;
    size_t size;
    void (*body)(const uint8_t *data, size_t size);
};

inline int run_one(void *arg) {
    auto *in = static_cast<Input *>(arg);
    kr_stack_set_top(rtos_main_stack_end());
    kr_stack_set_limit(256 * 1024);
    kr_pystack_init(g_pystack, g_pystack + sizeof(g_pystack));
    gc_init(g_heap, g_heap + sizeof(g_heap));
    kr_init();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        in->body(in->data, in->size);
        nlr_pop();
    }
    gc_deinit();
    return 0;
}

// Runs [body] over the input in a fresh interpreter.
inline int run(const uint8_t *data, size_t size, void (*body)(const uint8_t *, size_t)) {
    Input in{data, size, body};
    return rtos_run_main_thread(run_one, &in);
}

// A function of a built-in module, e.g. module_fun(KR_QSTR_json, KR_QSTR_loads).
inline kr_obj_t module_fun(qstr module, qstr name) {
    kr_obj_t mod = kr_module_get_builtin(module, true);
    if (mod == KR_OBJ_NULL) {
        mod = kr_module_get_builtin(module, false);
    }
    return kr_load_attr(mod, name);
}

// fun(arg): the result, or KR_OBJ_NULL with the exception in *[exc].
inline kr_obj_t try_call_1(kr_obj_t fun, kr_obj_t arg, kr_obj_t *exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_obj_t r = kr_call_function_1(fun, arg);
        nlr_pop();
        *exc = KR_OBJ_NULL;
        return r;
    }
    *exc = (kr_obj_t)(uintptr_t)nlr.ret_val;
    return KR_OBJ_NULL;
}

// A property of the format does not hold: says which, with the values
// involved (KR_OBJ_NULL for none), and ends the run as a crash would.
[[noreturn]] inline void property_failed(const char *what, kr_obj_t a, kr_obj_t b) {
    std::fprintf(stderr, "property failed: %s\n", what);
    for (kr_obj_t o : {a, b}) {
        if (o != KR_OBJ_NULL) {
            kr_obj_print(o, PRINT_REPR);
            std::printf("\n");
        }
    }
    std::fflush(stdout);
    std::abort();
}

// The bytes of a str or bytes object.
inline bool text_contains(kr_obj_t text, const char *needle) {
    size_t len;
    const char *data = kr_obj_str_get_data(text, &len);
    std::string_view view(data, len);
    return view.find(needle) != std::string_view::npos;
}

}  // namespace fuzz
