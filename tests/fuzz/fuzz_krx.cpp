// libFuzzer target: mutated compiled modules (.krx) are loaded and, when the
// loader accepts them, run with a budget of jumps. Any outcome but a Python
// exception or a normal end is a defect of the loader's checks.
#include <cstddef>
#include <cstdint>

#include "py/emitglue.h"
#include "py/gc.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/persistentcode.h"
#include "py/pystack.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"
#include "tests/unit/run_budget.h"

namespace {

alignas(16) uint8_t g_heap[256 * 1024];
alignas(8) uint8_t g_pystack[8192];
// Jumps a run may take before it is interrupted.
constexpr long RUN_BUDGET = 20000;

struct Input {
    const uint8_t *data;
    size_t size;
};

void load_and_run(const Input *in) {
    kr_reader_t reader;
    kr_reader_new_mem(&reader, in->data, in->size, 0);
    kr_compiled_module_t cm{};
    cm.context = m_new0(kr_module_context_t, 1);
    cm.context->module.base.type = &kr_type_module;
    kr_raw_code_load(&reader, &cm);
    kr_obj_t globals = kr_obj_new_dict(0);
    cm.context->module.globals = (kr_obj_dict_t *)KR_OBJ_TO_PTR(globals);
    kr_obj_t fun = kr_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
    kr_globals_set((kr_obj_dict_t *)KR_OBJ_TO_PTR(globals));
    kr_locals_set((kr_obj_dict_t *)KR_OBJ_TO_PTR(globals));
    run_budget::start(RUN_BUDGET);
    kr_call_function_0(fun);
}

int run_one(void *arg) {
    auto *in = static_cast<Input *>(arg);
    kr_stack_set_top(rtos_main_stack_end());
    kr_stack_set_limit(256 * 1024);
    kr_pystack_init(g_pystack, g_pystack + sizeof(g_pystack));
    gc_init(g_heap, g_heap + sizeof(g_heap));
    kr_init();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        load_and_run(in);
        nlr_pop();
    }
    run_budget::stop();
    background_callback_reset();
    gc_deinit();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    return rtos_run_main_thread(run_one, &in);
}
