// The bytecode machine on tight loops and calls: ns per loop iteration or call,
// with the program compiled once and its function called per benchmark round.
#include <benchmark/benchmark.h>

#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/krstate.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"

namespace {

// Times Python functions run by the bytecode machine. For each benchmark setup starts the
// interpreter afresh over these static buffers, runs the program once and returns one of its
// functions, which the timed loop then calls. The benchmark ends with gc_deinit, after which the
// function object must not be used.
alignas(16) uint8_t g_heap[1024 * 1024];
alignas(8) uint8_t g_pystack[16 * 1024];

const char *const kProgram =
    "def count_while(n):\n"
    "    i = 0\n"
    "    while i < n:\n"
    "        i += 1\n"
    "    return i\n"
    "def sum_for(n):\n"
    "    s = 0\n"
    "    for i in range(n):\n"
    "        s += i\n"
    "    return s\n"
    "def fib(n):\n"
    "    return n if n < 2 else fib(n - 1) + fib(n - 2)\n";

// Sets up a run, compiles the program and returns the named function.
kr_obj_t setup(const char *name) {
    kr_stack_set_top(rtos_main_stack_end());
    kr_stack_set_limit(256 * 1024);
    kr_pystack_init(g_pystack, g_pystack + sizeof(g_pystack));
    gc_init(g_heap, g_heap + sizeof(g_heap));
    kr_init();
    kr_lexer_t *lex = kr_lexer_new_from_str_len(KR_QSTR__lt_string_gt_, kProgram, strlen(kProgram), 0);
    kr_parse_tree_t tree = kr_parse(lex, KR_PARSE_FILE_INPUT);
    // Calling the compiled module executes its def statements, which store the functions as
    // globals; the lookup below depends on that.
    kr_call_function_0(kr_compile(&tree, KR_QSTR__lt_string_gt_, false));
    return kr_load_global(qstr_from_str(name));
}

void run_loop(benchmark::State &state, const char *name, kr_int_t n) {
    kr_obj_t fun = setup(name);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kr_call_function_1(fun, KR_OBJ_NEW_SMALL_INT(n)));
    }
    // Counting n items per call makes the reported rate one per Python loop iteration.
    state.SetItemsProcessed(state.iterations() * n);
    gc_deinit();
}

void BM_WhileLoop(benchmark::State &state) { run_loop(state, "count_while", 100000); }
BENCHMARK(BM_WhileLoop)->Unit(benchmark::kMillisecond);

void BM_ForRangeLoop(benchmark::State &state) { run_loop(state, "sum_for", 100000); }
BENCHMARK(BM_ForRangeLoop)->Unit(benchmark::kMillisecond);

// fib(20) makes 21,891 calls.
void BM_RecursiveCalls(benchmark::State &state) {
    kr_obj_t fun = setup("fib");
    for (auto _ : state) {
        benchmark::DoNotOptimize(kr_call_function_1(fun, KR_OBJ_NEW_SMALL_INT(20)));
    }
    // A call tree of calls(n) = 1 + calls(n - 1) + calls(n - 2) gives 2 * 10946 - 1 for n = 20, so
    // this number must change together with the argument above.
    state.SetItemsProcessed(state.iterations() * 21891);
    gc_deinit();
}
BENCHMARK(BM_RecursiveCalls)->Unit(benchmark::kMillisecond);

}  // namespace
