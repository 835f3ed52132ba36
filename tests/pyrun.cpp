// Test runner: runs one Python file in a fresh interpreter run, with the heap
// and frame stack taken from the port heap as on the board, and exits 1 when
// the program ends with an uncaught exception (its traceback printed to
// standard output), 0 otherwise.
//   pyrun [--heap BYTES] [--pystack BYTES] [--port-heap BYTES] FILE.py
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "ports/zephyr-fl/supervisor/port_stack.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/krprint.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"

namespace {

// The board's defaults for the frame stack and the first heap area.
constexpr size_t DEFAULT_PYSTACK = 2048;
constexpr size_t DEFAULT_HEAP = 8192;
// Stack kept back below the limit the port reports, as the supervisor does.
constexpr size_t STACK_RESERVE = 1024;

struct Options {
    size_t heap = DEFAULT_HEAP;
    size_t pystack = DEFAULT_PYSTACK;
    size_t port_heap = 0;
    const char *file = nullptr;
    std::string source;
    int status = 0;
};

bool read_file(const char *path, std::string *out) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        out->append(buf, n);
    }
    std::fclose(f);
    return true;
}

// Parses, compiles and runs the source as __main__.
void run_source(Options *opt) {
    const char *name = std::strrchr(opt->file, '/');
    name = name ? name + 1 : opt->file;
    qstr source_name = qstr_from_str(name);
    kr_lexer_t *lex = kr_lexer_new_from_str_len(source_name, opt->source.data(), opt->source.size(), 0);
    kr_parse_tree_t tree = kr_parse(lex, KR_PARSE_FILE_INPUT);
    kr_obj_t fun = kr_compile(&tree, source_name, false);
    kr_call_function_0(fun);
}

int run_main(void *arg) {
    auto *opt = static_cast<Options *>(arg);
    if (opt->port_heap != 0) {
        port_heap_set_region_size(opt->port_heap);
    }
    port_heap_init();
    kr_stack_ctrl_init();
    char *top = (char *)port_stack_get_top();
    kr_stack_set_top(top);
    kr_stack_set_limit((kr_uint_t)(top - (char *)port_stack_get_limit()) - STACK_RESERVE);
    auto *pystack = (uint8_t *)port_malloc(opt->pystack, false);
    auto *heap = (uint8_t *)port_malloc(opt->heap, false);
    if (pystack == nullptr || heap == nullptr) {
        std::fprintf(stderr, "pyrun: the port heap cannot hold the frame stack and heap\n");
        return 2;
    }
    kr_pystack_init(pystack, pystack + opt->pystack);
    gc_init(heap, heap + opt->heap);
    kr_init();

    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        run_source(opt);
        nlr_pop();
    } else {
        kr_obj_print_exception(&kr_plat_print, (kr_obj_t)(uintptr_t)nlr.ret_val);
        opt->status = 1;
    }
    qstr_reset();
    gc_deinit();
    port_free(heap);
    port_free(pystack);
    return opt->status;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: pyrun [--heap BYTES] [--pystack BYTES] [--port-heap BYTES] FILE.py\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    for (int i = 1; i < argc; i++) {
        auto size_arg = [&](size_t *dst) {
            if (i + 1 >= argc) {
                usage();
            }
            *dst = std::strtoull(argv[++i], nullptr, 0);
        };
        if (std::strcmp(argv[i], "--heap") == 0) {
            size_arg(&opt.heap);
        } else if (std::strcmp(argv[i], "--pystack") == 0) {
            size_arg(&opt.pystack);
        } else if (std::strcmp(argv[i], "--port-heap") == 0) {
            size_arg(&opt.port_heap);
        } else if (argv[i][0] == '-' || opt.file != nullptr) {
            usage();
        } else {
            opt.file = argv[i];
        }
    }
    if (opt.file == nullptr) {
        usage();
    }
    if (!read_file(opt.file, &opt.source)) {
        std::fprintf(stderr, "pyrun: cannot read %s\n", opt.file);
        return 2;
    }
    return rtos_run_main_thread(run_main, &opt);
}
