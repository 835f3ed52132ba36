// libFuzzer target: random bytes through the lexer and parser must never crash
// the process; any outcome but a Python exception or a tree is a defect.
#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"

namespace {

alignas(16) uint8_t g_heap[256 * 1024];
alignas(8) uint8_t g_pystack[4096];

struct Input {
    const uint8_t *data;
    size_t size;
};

int parse_one(void *arg) {
    auto *in = static_cast<Input *>(arg);
    kr_stack_set_top(rtos_main_stack_end());
    kr_stack_set_limit(1024 * 1024);
    kr_pystack_init(g_pystack, g_pystack + sizeof(g_pystack));
    gc_init(g_heap, g_heap + sizeof(g_heap));
    kr_init();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_lexer_t *lex = kr_lexer_new_from_str_len(KR_QSTR__lt_string_gt_, (const char *)in->data, in->size, 0);
        kr_parse_tree_t tree = kr_parse(lex, KR_PARSE_FILE_INPUT);
        kr_parse_tree_clear(&tree);
        nlr_pop();
    }
    gc_deinit();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    return rtos_run_main_thread(parse_one, &in);
}
