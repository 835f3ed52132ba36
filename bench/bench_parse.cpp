// Lexing and parsing a 2,000-line program: the front end's cost per compile.
#include <benchmark/benchmark.h>

#include <string>

#include "py/gc.h"
#include "py/krstate.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"

namespace {

alignas(16) uint8_t g_heap[4 * 1024 * 1024];
alignas(8) uint8_t g_pystack[8192];

// A program of plain statements, functions, classes and literals, 2,000 lines.
std::string make_program() {
    // Each pass adds one ten-line class, blank line included, so the loop ends after 200 classes,
    // C0 to C199. The body mixes argument forms, operator precedence, both quote styles, a
    // comprehension and an f-string, to reach many grammar rules.
    std::string s;
    int lines = 0;
    for (int i = 0; lines < 2000; i++) {
        s += "class C" + std::to_string(i) + "(Base):\n";
        s += "    def method(self, a, b=2, *args, key=None, **kw):\n";
        s += "        total = 0\n";
        s += "        for x in range(a, b * 10):\n";
        s += "            if x % 3 == 0 and x > 5 or not key:\n";
        s += "                total += x ** 2 - (x // 7)\n";
        s += "            elif x in {1: 'one', 2: \"two\"}:\n";
        s += "                total -= len([y for y in args if y])\n";
        s += "        return f'{total:>8} done', [1.5, 2e3, 0x1f], (self.attr, kw.get('k'))\n";
        s += "\n";
        lines += 10;
    }
    return s;
}

void BM_LexAndParse2000Lines(benchmark::State &state) {
    // The stack bounds, Python stack and heap must be in place before kr_init and the first parse,
    // which rely on them.
    kr_stack_set_top(rtos_main_stack_end());
    kr_stack_set_limit(1024 * 1024);
    kr_pystack_init(g_pystack, g_pystack + sizeof(g_pystack));
    gc_init(g_heap, g_heap + sizeof(g_heap));
    kr_init();
    std::string src = make_program();
    for (auto _ : state) {
        // A lexer reads its text once, so each pass makes a new one over the same src, which must
        // outlive the loop.
        kr_lexer_t *lex = kr_lexer_new_from_str_len(KR_QSTR__lt_string_gt_, src.data(), src.size(), 0);
        kr_parse_tree_t tree = kr_parse(lex, KR_PARSE_FILE_INPUT);
        benchmark::DoNotOptimize(tree.root);
        kr_parse_tree_clear(&tree);
        // Collecting after the tree is cleared keeps garbage from building up in the 4 MiB heap
        // across passes. The collection is part of the measured time.
        gc_collect();
    }
    state.counters["bytes"] = (double)src.size();
    gc_deinit();
}
BENCHMARK(BM_LexAndParse2000Lines)->Unit(benchmark::kMillisecond);

}  // namespace
