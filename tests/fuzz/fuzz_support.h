// Shared set-up of the data-format fuzz targets: each input runs in a fresh
// interpreter on the low-memory main thread; a Python exception is an
// accepted outcome, anything else (crash, sanitizer report) is a defect.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace fuzz
