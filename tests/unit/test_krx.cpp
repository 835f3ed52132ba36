// Compiled modules: a .krx writer for tests (serialising this compiler's raw
// code), round trips through the loader that must run, and malformed files
// (bad headers, truncations, bad indexes, jumps and stack sizes, byte flips)
// that the loader must refuse with an exception, never crash on.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "run_budget.h"
#include "runtime_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- the writer ----------------------------------------------------------------------------

void put_uint(Bytes &out, kr_uint_t v) {
    uint8_t buf[KR_ENCODE_UINT_MAX_BYTES];
    size_t n = kr_encode_uint_to(buf, v);
    out.insert(out.end(), buf, buf + n);
}

void put_text(Bytes &out, const char *data, size_t len) {
    put_uint(out, (kr_uint_t)len);
    out.insert(out.end(), data, data + len);
}

// What the writer learns of one raw code by walking its instructions.
struct FunInfo {
    size_t len = 0;         // function data in bytes, through the last reachable instruction
    size_t n_children = 0;  // one more than the highest child index used
};

// Walks [fun_data]; the code ends after the first flow-ending instruction
// that no jump seen so far reaches beyond. Raises the used table sizes in
// [n_qstr]/[n_obj].
FunInfo scan_fun(const uint8_t *fun_data, size_t *n_qstr, size_t *n_obj) {
    kr_bc_prelude_t prelude;
    kr_bc_read_prelude(fun_data, &prelude);
    *n_qstr = std::max(*n_qstr, (size_t)prelude.name_index + 1);
    const uint8_t *p = prelude.arg_names;
    for (size_t i = 0; i < prelude.sig.n_pos_args + prelude.sig.n_kwonly_args; i++) {
        *n_qstr = std::max(*n_qstr, (size_t)kr_decode_uint(&p) + 1);
    }
    FunInfo info;
    const uint8_t *ip = prelude.code;
    const uint8_t *furthest = ip;
    for (;;) {
        kr_bc_insn_t insn;
        EXPECT_TRUE(kr_bc_decode_insn(ip, &insn));
        switch (insn.operand) {
            case KR_BC_OPK_QSTR: *n_qstr = std::max(*n_qstr, (size_t)insn.arg + 1); break;
            case KR_BC_OPK_OBJ: *n_obj = std::max(*n_obj, (size_t)insn.arg + 1); break;
            case KR_BC_OPK_CHILD:
            case KR_BC_OPK_CHILD_BYTE: info.n_children = std::max(info.n_children, (size_t)insn.arg + 1); break;
            case KR_BC_OPK_SLABEL:
            case KR_BC_OPK_ULABEL:
            case KR_BC_OPK_SLABEL_BYTE: furthest = std::max(furthest, insn.jump_target); break;
            default: break;
        }
        ip += insn.len;
        bool ends = insn.op == KR_BC_JUMP || insn.op == KR_BC_UNWIND_JUMP || insn.op == KR_BC_POP_EXCEPT_JUMP ||
                    insn.op == KR_BC_RETURN_VALUE || insn.op == KR_BC_RAISE_LAST || insn.op == KR_BC_RAISE_OBJ ||
                    insn.op == KR_BC_RAISE_FROM;
        if (ends && furthest < ip) {
            break;
        }
    }
    info.len = (size_t)(ip - fun_data);
    return info;
}

void scan_tree(const kr_raw_code_t *rc, size_t *n_qstr, size_t *n_obj) {
    FunInfo info = scan_fun(rc->fun_data, n_qstr, n_obj);
    for (size_t i = 0; i < info.n_children; i++) {
        scan_tree(rc->children[i], n_qstr, n_obj);
    }
}

// Hook that lets a test change a function's data as it is written; [depth]
// is 0 for the module's top-level code.
using FunEdit = void (*)(Bytes &fun_data, int depth, void *ctx);

void put_raw_code(Bytes &out, const kr_raw_code_t *rc, FunEdit edit, void *edit_ctx, int depth) {
    size_t ignore_q = 0, ignore_o = 0;
    FunInfo info = scan_fun(rc->fun_data, &ignore_q, &ignore_o);
    Bytes data(rc->fun_data, rc->fun_data + info.len);
    if (edit != nullptr) {
        edit(data, depth, edit_ctx);
    }
    put_uint(out, (kr_uint_t)(data.size() << 3 | (info.n_children > 0 ? 4 : 0)));
    out.insert(out.end(), data.begin(), data.end());
    if (info.n_children > 0) {
        put_uint(out, (kr_uint_t)info.n_children);
        for (size_t i = 0; i < info.n_children; i++) {
            put_raw_code(out, rc->children[i], edit, edit_ctx, depth + 1);
        }
    }
}

void put_obj(Bytes &out, kr_obj_t o) {
    if (o == kr_const_none) {
        out.push_back(1);
    } else if (o == kr_const_false) {
        out.push_back(2);
    } else if (o == kr_const_true) {
        out.push_back(3);
    } else if (o == KR_OBJ_FROM_PTR(&kr_const_ellipsis_obj)) {
        out.push_back(4);
    } else if (kr_obj_is_qstr(o) || kr_obj_is_exact_type(o, &kr_type_str) || kr_obj_is_exact_type(o, &kr_type_bytes)) {
        out.push_back(kr_obj_is_exact_type(o, &kr_type_bytes) ? 6 : 5);
        size_t len;
        const char *data = kr_obj_str_get_data(o, &len);
        put_text(out, data, len);
        out.push_back(0);
    } else if (kr_obj_is_exact_type(o, &kr_type_tuple)) {
        kr_obj_tuple_t *t = (kr_obj_tuple_t *)KR_OBJ_TO_PTR(o);
        out.push_back(10);
        put_uint(out, (kr_uint_t)t->len);
        for (size_t i = 0; i < t->len; i++) {
            put_obj(out, t->items[i]);
        }
    } else {
        // Numbers travel as their text.
        bool is_float = kr_obj_is_float(o);
        EXPECT_TRUE(is_float || kr_obj_is_small_int(o) || kr_obj_is_exact_type(o, &kr_type_int)) << kr_obj_get_type_str(o);
        out.push_back(is_float ? 8 : 7);
        std::string text = rt::str_text(kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_str), o));
        put_text(out, text.data(), text.size());
    }
}

// The .krx image of a compiled module; [edit] may change function data.
Bytes write_krx(const kr_compiled_module_t *cm, FunEdit edit = nullptr, void *edit_ctx = nullptr) {
    size_t n_qstr = 1, n_obj = 0;
    scan_tree(cm->rc, &n_qstr, &n_obj);
    Bytes out = {'F', 6, 3, 31};
    put_uint(out, (kr_uint_t)n_qstr);
    put_uint(out, (kr_uint_t)n_obj);
    for (size_t i = 0; i < n_qstr; i++) {
        qstr q = cm->context->constants.qstr_table[i];
        if (q < KR_QSTRnumber_of_static) {
            put_uint(out, (kr_uint_t)(q << 1 | 1));
        } else {
            size_t len;
            const uint8_t *data = qstr_data(q, &len);
            put_uint(out, (kr_uint_t)(len << 1));
            out.insert(out.end(), data, data + len);
            out.push_back(0);
        }
    }
    for (size_t i = 0; i < n_obj; i++) {
        put_obj(out, cm->context->constants.obj_table[i]);
    }
    put_raw_code(out, cm->rc, edit, edit_ctx, 0);
    return out;
}

// --- compiling, loading and running --------------------------------------------------------

struct CompileCtx {
    const char *src;
    kr_compiled_module_t cm;
};

void compile_src(void *p) {
    auto *c = static_cast<CompileCtx *>(p);
    kr_lexer_t *lex = kr_lexer_new_from_str_len(qstr_from_str("prog.py"), c->src, strlen(c->src), 0);
    kr_parse_tree_t tree = kr_parse(lex, KR_PARSE_FILE_INPUT);
    c->cm.context = m_new0(kr_module_context_t, 1);
    kr_compile_to_raw_code(&tree, qstr_from_str("prog.py"), false, &c->cm);
}

struct LoadCtx {
    const Bytes *file;
    kr_compiled_module_t cm;
    bool closed;
    bool run;
    kr_obj_t result;
};

LoadCtx *g_load;  // the load in progress, for the close hook
// Jumps a loaded module may take before it is interrupted.
constexpr long RUN_BUDGET = 100000;

void close_hook(void *data) {
    g_load->closed = true;
    kr_reader_mem_close(data);
}

void load_and_maybe_run(void *p) {
    auto *c = static_cast<LoadCtx *>(p);
    kr_reader_t reader;
    kr_reader_new_mem(&reader, c->file->data(), c->file->size(), 0);
    reader.close = close_hook;
    c->cm.context = m_new0(kr_module_context_t, 1);
    c->cm.context->module.base.type = &kr_type_module;
    kr_raw_code_load(&reader, &c->cm);
    if (!c->run) {
        return;
    }
    kr_obj_t globals = kr_obj_new_dict(0);
    c->cm.context->module.globals = (kr_obj_dict_t *)KR_OBJ_TO_PTR(globals);
    kr_obj_t fun = kr_make_function_from_proto_fun(c->cm.rc, c->cm.context, nullptr);
    kr_globals_set((kr_obj_dict_t *)KR_OBJ_TO_PTR(globals));
    kr_locals_set((kr_obj_dict_t *)KR_OBJ_TO_PTR(globals));
    // A changed jump may loop for ever: the run is interrupted after a while.
    run_budget::start(RUN_BUDGET);
    kr_call_function_0(fun);
    c->result = kr_obj_dict_get(globals, KR_OBJ_NEW_QSTR(qstr_from_str("result")));
}

class Krx : public rt::Env {
protected:
    kr_compiled_module_t compile(const char *src) {
        CompileCtx ctx{src, {}};
        kr_obj_t exc = rt::catch_exc(compile_src, &ctx);
        EXPECT_EQ(exc, KR_OBJ_NULL) << src << ": " << rt::message_of(exc);
        return ctx.cm;
    }
    // "ok" or "Type: message" of loading [file] (and running it when [run]).
    std::string load(const Bytes &file, bool run = false, kr_obj_t *result = nullptr) {
        LoadCtx ctx{&file, {}, false, run, KR_OBJ_NULL};
        g_load = &ctx;
        kr_obj_t exc = rt::catch_exc(load_and_maybe_run, &ctx);
        run_budget::stop();
        EXPECT_TRUE(ctx.closed) << "the reader was not closed";
        if (result != nullptr) {
            *result = ctx.result;
        }
        if (exc == KR_OBJ_NULL) {
            return "ok";
        }
        return std::string(kr_obj_get_type_str(exc)) + ": " + rt::message_of(exc);
    }
};

// Programs covering every construct that shapes control flow and the stack;
// each leaves `result` equal to the expected number.
const struct {
    const char *src;
    int expected;
} kPrograms[] = {
    {"result = 6 * 7\n", 42},
    {"def f(a, b=2, *args, k=3, **kw):\n    return a + b + k + len(args) + len(kw)\nresult = f(1, 1, 9, 9, z=0)\n", 8},
    {"def outer(n):\n    def inner(m):\n        return n * m\n    return inner\nresult = outer(6)(7)\n", 42},
    {"class A:\n    def __init__(self, v):\n        self.v = v\n    def get(self):\n        return self.v\n"
     "class B(A):\n    def get(self):\n        return super().get() + 1\nresult = B(41).get()\n",
     42},
    {"def g(n):\n    for i in range(n):\n        yield i\nresult = sum(g(10))\n", 45},
    {"result = sum([x * x for x in range(5) if x % 2]) + len({k: k for k in range(3)}) + len({1, 2})\n", 15},
    {"t = 0\nfor i in range(10):\n    if i == 2:\n        continue\n    if i == 8:\n        break\n    t += i\nresult = t\n", 26},
    {"def f():\n    t = 0\n    for i in range(5):\n        try:\n            if i == 3:\n                break\n            t += i\n"
     "        finally:\n            t += 10\n    return t\nresult = f()\n",
     43},
    {"try:\n    1 / 0\nexcept ZeroDivisionError as e:\n    r = 1\nelse:\n    r = 2\nfinally:\n    r += 40\nresult = r + 1\n",
     42},
    {"class M:\n    def __enter__(self):\n        return 40\n    def __exit__(self, *a):\n        return True\n"
     "with M() as v:\n    raise ValueError\nresult = v + 2\n",
     42},
    {"x = 5\nwhile x > 0:\n    x -= 1\nresult = (1 if x == 0 else 2) + (x or 41)\n", 42},
    {"a, *b, c = (1, 2, 3, 4)\nresult = a + len(b) + c + len('ab') + len(b'xyz') + (3 if 1.5 > 1 else 0) + "
     "(1 if None is None else 0) + len(((1, 2), 'x'))\n",
     18},
    {"def f():\n    try:\n        return 1\n    finally:\n        pass\nresult = f() + (lambda: 2)() + 10**20 // 10**19\n",
     13},
    {"class E(Exception):\n    pass\ntry:\n    raise E\nexcept E as x:\n    r = 1\nresult = 2\n", 2},
    {"def f():\n    i = t = 0\n    while i < 6:\n        i += 1\n        try:\n            if i % 2:\n                continue\n"
     "            t += i\n        except KeyError:\n            pass\n        j = 0\n        while j < 2:\n            j += 1\n"
     "            t += 1\n    else:\n        t += 100\n    return t\nresult = f()\n",
     118},
    {"def f():\n    for i in range(3):\n        with open_ctx() as v:\n            if i == 1:\n                continue\n"
     "    return [[a * b for a in range(2)] for b in range(3)][2][1]\nclass open_ctx:\n"
     "    def __enter__(self):\n        return 1\n    def __exit__(self, *a):\n        pass\nresult = f()\n",
     2},
    {"async def co():\n    return 1\nresult = 2\n", 2},
};

// The loader accepts every program this compiler writes, rebuilds the same
// function data, and the loaded module runs. With KRX_SEED_DIR set the files
// are also written there (the fuzz target's seeds, tests/fuzz/make_seeds.py).
TEST_F(Krx, CompilerOutputRoundTripsAndRuns) {
    const char *seed_dir = getenv("KRX_SEED_DIR");
    for (const auto &p : kPrograms) {
        SCOPED_TRACE(p.src);
        kr_compiled_module_t cm = compile(p.src);
        Bytes file = write_krx(&cm);
        if (seed_dir != nullptr) {
            std::ofstream(std::string(seed_dir) + "/prog" + std::to_string(&p - kPrograms) + ".krx", std::ios::binary)
                .write((const char *)file.data(), (std::streamsize)file.size());
        }
        kr_obj_t result;
        ASSERT_EQ(load(file, true, &result), "ok");
        EXPECT_EQ(result, KR_OBJ_NEW_SMALL_INT(p.expected));
    }
}

// Every Python test program of the tree compiles to a file the loader accepts.
TEST_F(Krx, TestSuiteProgramsAccepted) {
    std::string root = std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/unit/")) + "/py";
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() == ".py") {
            paths.push_back(entry.path().string());
        }
    }
    ASSERT_GT(paths.size(), 10u);
    for (const auto &path : paths) {
        // Each program in a fresh heap: its objects and the names it interns
        // (kept for the run) would otherwise fill the heap as the tree grows.
        TearDown();
        SetUp();
        std::ifstream in(path);
        std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CompileCtx ctx{src.c_str(), {}};
        if (rt::catch_exc(compile_src, &ctx) != KR_OBJ_NULL) {
            continue;  // programs that test compile errors
        }
        EXPECT_EQ(load(write_krx(&ctx.cm)), "ok") << path;
    }
}

// --- refused files -------------------------------------------------------------------------

TEST_F(Krx, HeaderChecks) {
    kr_compiled_module_t cm = compile("def g():\n    yield 1\nresult = 1\n");
    Bytes good = write_krx(&cm);
    ASSERT_EQ(load(good), "ok");
    const struct {
        size_t offset;
        uint8_t value;
        const char *expected;
    } cases[] = {
        {0, 'K', "ValueError: Korrin .krx file; use Ferrolite krx-cross"},
        {0, 'X', "ValueError: incompatible .krx file"},
        {1, 5, "ValueError: incompatible .krx file"},
        {1, 7, "ValueError: incompatible .krx file"},
        {2, 0x00, "ok"},
        {2, 0x03, "ok"},
        {2, 0x04, "ValueError: incompatible .krx file"},
        {2, 0x07, "ValueError: native code in .krx unsupported"},
        {2, 0x40, "ValueError: incompatible .krx file"},
        {3, 31, "ok"},
        {3, 32, "ValueError: incompatible .krx file"},
    };
    for (const auto &c : cases) {
        Bytes file = good;
        file[c.offset] = c.value;
        EXPECT_EQ(load(file), c.expected) << "offset " << c.offset << " value " << (int)c.value;
    }
}

// Every proper prefix of a good file ends inside a field and is refused.
TEST_F(Krx, TruncatedFilesRefused) {
    kr_compiled_module_t cm = compile(kPrograms[3].src);
    Bytes good = write_krx(&cm);
    for (size_t n = 0; n < good.size(); n++) {
        Bytes file(good.begin(), good.begin() + (long)n);
        EXPECT_EQ(load(file), "ValueError: incompatible .krx file") << "prefix " << n;
    }
}

// Edits of the top-level function's data, each of which must be refused.
struct Edit {
    const char *what;
    uint8_t op;       // the instruction to change (first of its opcode), or 0 for the prelude
    int operand_add;  // added to the first operand byte
    bool truncate_last;
    uint8_t replace_op;
};
// Sets the first operand byte instead of adding to it.
constexpr int SET_0x7F = 1000;

// The offset of the first instruction with opcode [op] in [data].
size_t find_insn(const Bytes &data, uint8_t op) {
    kr_bc_prelude_t prelude;
    kr_bc_read_prelude(data.data(), &prelude);
    const uint8_t *ip = prelude.code;
    while (ip < data.data() + data.size()) {
        kr_bc_insn_t insn;
        kr_bc_decode_insn(ip, &insn);
        if (insn.op == op) {
            return (size_t)(ip - data.data());
        }
        ip += insn.len;
    }
    ADD_FAILURE() << "no opcode " << (int)op;
    return 0;
}

void apply_edit(Bytes &data, int depth, void *ctx) {
    const Edit *e = static_cast<const Edit *>(ctx);
    if (depth != 0) {
        return;
    }
    if (e->truncate_last) {
        data.pop_back();  // the final RETURN_VALUE goes: control runs off the end
        return;
    }
    if (e->op == 0) {
        data[0] = 0x00;  // signature: n_state 1, far below what the code needs
        return;
    }
    size_t at = find_insn(data, e->op);
    if (e->replace_op != 0) {
        data[at] = e->replace_op;
    } else {
        data[at + 1] = e->operand_add == SET_0x7F ? 0x7f : (uint8_t)(data[at + 1] + e->operand_add);
    }
}

TEST_F(Krx, MalformedBytecodeRefused) {
    // Loads a constant, a name, a local, makes a child, jumps: every checked kind.
    kr_compiled_module_t cm = compile(
        "def f(a):\n    b = a\n    return b\nx = (1, 2)\nif x:\n    y = [x, x, x, x, x, x]\nresult = f(3)\n");
    ASSERT_EQ(load(write_krx(&cm), true), "ok");
    const Edit edits[] = {
        {"constant index past the table", KR_BC_LOAD_CONST_OBJ, 100, false, 0},
        {"name index past the table", KR_BC_STORE_NAME, 100, false, 0},
        {"child index past the table", KR_BC_MAKE_FUNCTION, 5, false, 0},
        {"jump into the middle of an instruction", KR_BC_POP_JUMP_IF_FALSE, 1, false, 0},
        {"jump past the end", KR_BC_POP_JUMP_IF_FALSE, SET_0x7F, false, 0},
        {"unassigned opcode", KR_BC_LOAD_CONST_OBJ, 0, false, 0x01},
        {"varint past the end of the data", 0, 0, true, 0},
        {"stack deeper than the frame", 0, 0, false, 0},
    };
    for (const auto &e : edits) {
        Edit edit = e;
        Bytes file = write_krx(&cm, apply_edit, &edit);
        EXPECT_EQ(load(file), "ValueError: incompatible .krx file") << e.what;
    }
    // A local number at or past the frame size.
    kr_compiled_module_t cm2 = compile("def f(a):\n    return a\nresult = f(1)\n");
    Bytes file = write_krx(&cm2, [](Bytes &data, int depth, void *) {
        if (depth != 1) {
            return;
        }
        kr_bc_prelude_t prelude;
        kr_bc_read_prelude(data.data(), &prelude);
        size_t at = (size_t)(prelude.code - data.data());
        ASSERT_EQ(data[at], KR_BC_LOAD_FAST_MULTI);
        // LOAD_FAST_N with a local number far beyond n_state, same length + 1.
        data[at] = KR_BC_LOAD_FAST_N;
        data.insert(data.begin() + (long)at + 1, 0x7f);
    }, nullptr);
    EXPECT_EQ(load(file), "ValueError: incompatible .krx file");

    // A loop that comes back one slot deeper each turn (LOAD_CONST_NONE, JUMP
    // back) is refused; the balanced loop (with a POP_TOP) loads.
    auto loop_code = [](Bytes &data, bool balanced) {
        uint8_t size[KR_BC_SIZE_FIELD_MAX_BYTES];
        size_t n = kr_bc_encode_size(size, 1, 0);
        data = {0x08};  // n_state 2
        data.insert(data.end(), size, size + n);
        data.insert(data.end(), {0x00, KR_BC_LOAD_CONST_NONE});
        if (balanced) {
            data.push_back(KR_BC_POP_TOP);
        }
        data.insert(data.end(), {KR_BC_JUMP, (uint8_t)(0x40 - (balanced ? 4 : 3))});
    };
    static void (*s_loop_code)(Bytes &, bool);
    s_loop_code = loop_code;
    Bytes growing = write_krx(&cm2, [](Bytes &data, int depth, void *) {
        if (depth == 0) {
            s_loop_code(data, false);
        }
    }, nullptr);
    EXPECT_EQ(load(growing), "ValueError: incompatible .krx file");
    Bytes balanced = write_krx(&cm2, [](Bytes &data, int depth, void *) {
        if (depth == 0) {
            s_loop_code(data, true);
        }
    }, nullptr);
    EXPECT_EQ(load(balanced), "ok");

    // Signatures whose parameters do not fit the frame, or with more defaults
    // than positional parameters.
    for (int which = 0; which < 2; which++) {
        static int s_which;
        s_which = which;
        Bytes bad_sig = write_krx(&cm2, [](Bytes &data, int depth, void *) {
            if (depth != 1) {
                return;
            }
            kr_bc_signature_t sig;
            const uint8_t *end = kr_bc_decode_signature(data.data(), &sig);
            if (s_which == 0) {
                sig.n_pos_args = sig.n_state + 1;
            } else {
                sig.n_def_pos_args = sig.n_pos_args + 1;
            }
            uint8_t buf[KR_BC_SIGNATURE_MAX_BYTES];
            size_t n = kr_bc_encode_signature(buf, &sig);
            data.erase(data.begin(), data.begin() + (end - data.data()));
            data.insert(data.begin(), buf, buf + n);
        }, nullptr);
        EXPECT_EQ(load(bad_sig), "ValueError: incompatible .krx file") << which;
    }

    // A frame whose state count leaves the value stack no room beside the
    // locals: the stack would overwrite a local slot.
    kr_compiled_module_t cm4 = compile("def f(a):\n    b = a\n    return a + b\nresult = f(1)\n");
    ASSERT_EQ(load(write_krx(&cm4), true), "ok");
    Bytes overlapping = write_krx(&cm4, [](Bytes &data, int depth, void *) {
        if (depth != 1) {
            return;
        }
        kr_bc_signature_t sig;
        const uint8_t *end = kr_bc_decode_signature(data.data(), &sig);
        ASSERT_EQ(sig.n_state, 4u);  // two locals, two stack slots
        sig.n_state = 3;
        uint8_t buf[KR_BC_SIGNATURE_MAX_BYTES];
        size_t n = kr_bc_encode_signature(buf, &sig);
        data.erase(data.begin(), data.begin() + (end - data.data()));
        data.insert(data.begin(), buf, buf + n);
    }, nullptr);
    EXPECT_EQ(load(overlapping), "ValueError: incompatible .krx file");

    // More nested handlers than the frame has entries for.
    kr_compiled_module_t cm3 = compile("try:\n    x = 1\nexcept:\n    pass\nresult = 1\n");
    ASSERT_EQ(load(write_krx(&cm3), true), "ok");
    Bytes no_handlers = write_krx(&cm3, [](Bytes &data, int depth, void *) {
        if (depth == 0) {
            ASSERT_TRUE(data[0] & 0x04);  // handler entries: bit 0 of the count
            data[0] &= (uint8_t)~0x04;
        }
    }, nullptr);
    EXPECT_EQ(load(no_handlers), "ValueError: incompatible .krx file");
}

// Flipping any single byte of a good file gives a file that is refused with
// an exception, or that loads and then runs to an end or an exception: the
// loader's checks leave nothing the bytecode machine could crash on.
TEST_F(Krx, ByteFlipsNeverCrash) {
    const uint8_t values[] = {0x00, 0x01, 0x7f, 0x80, 0xff};
    for (size_t p : {7, 8, 9, 15}) {
        SCOPED_TRACE(kPrograms[p].src);
        kr_compiled_module_t cm = compile(kPrograms[p].src);
        Bytes good = write_krx(&cm);
        size_t refused = 0;
        for (size_t i = 0; i < good.size(); i++) {
            for (uint8_t v : values) {
                Bytes file = good;
                file[i] = v;
                refused += load(file, true) != "ok";
            }
        }
        EXPECT_GT(refused, good.size());
    }
}

// --- crafted function data ----------------------------------------------------------------

// Top-level function data: a frame of 8 slots and 2 handler entries, no
// parameters, the name index 0, then [code].
Bytes crafted_fun_data(const Bytes &code) {
    kr_bc_signature_t sig{8, 2, 0, 0, 0, 0};
    uint8_t buf[KR_BC_SIGNATURE_MAX_BYTES + KR_BC_SIZE_FIELD_MAX_BYTES];
    size_t n = kr_bc_encode_signature(buf, &sig);
    n += kr_bc_encode_size(buf + n, 1, 0);
    Bytes data(buf, buf + n);
    data.push_back(0);  // the scope's name
    data.insert(data.end(), code.begin(), code.end());
    return data;
}

void replace_top_level(Bytes &data, int depth, void *ctx) {
    if (depth == 0) {
        data = crafted_fun_data(*static_cast<const Bytes *>(ctx));
    }
}

// Opcode bytes for the tables below.
constexpr uint8_t SI0 = KR_BC_LOAD_CONST_SMALL_INT_MULTI + KR_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS;
constexpr uint8_t ADD = KR_BC_BINARY_OP_MULTI + KR_BINARY_OP_ADD;
constexpr uint8_t NONE = KR_BC_LOAD_CONST_NONE, RET = KR_BC_RETURN_VALUE, POP = KR_BC_POP_TOP;
// A signed jump offset byte (short form).
constexpr uint8_t back_or_fwd(int d) { return (uint8_t)(KR_BC_JUMP_SIGNED_BIAS_SHORT + d); }

// Each file forges a slot of one kind where another is read, or leaves a
// block in a state its handler code or an unwinding jump does not expect.
// Before the walk followed slot kinds most of them were accepted (the first
// three then crashed the machine). All are refused as malformed.
TEST_F(Krx, ForgedSlotKindsRefused) {
    kr_compiled_module_t cm = compile("result = 0\n");
    const struct {
        const char *what;
        Bytes code;
    } cases[] = {
        {"null as an operand", {KR_BC_LOAD_NULL, SI0 + 1, ADD, POP, NONE, RET}},
        {"loop slots as operands", {KR_BC_BUILD_LIST, 0, KR_BC_GET_ITER_STACK, ADD, POP, POP, POP, NONE, RET}},
        {"loop record forged from loads (null iterator)",
         {NONE, KR_BC_LOAD_NULL, NONE, NONE, KR_BC_FOR_ITER, 3, POP, KR_BC_JUMP, back_or_fwd(-5), NONE, RET}},
        {"loop record with a slot dropped",
         {KR_BC_BUILD_LIST, 0, KR_BC_GET_ITER_STACK, POP, NONE, KR_BC_FOR_ITER, 3, POP, KR_BC_JUMP, back_or_fwd(-5),
          NONE, RET}},
        {"paths bring a loop record and loads to one loop",
         {KR_BC_LOAD_CONST_TRUE, KR_BC_POP_JUMP_IF_FALSE, back_or_fwd(5), KR_BC_BUILD_LIST, 0, KR_BC_GET_ITER_STACK,
          KR_BC_JUMP, back_or_fwd(4), NONE, KR_BC_LOAD_NULL, NONE, NONE, KR_BC_FOR_ITER, 3, POP, KR_BC_JUMP,
          back_or_fwd(-5), NONE, RET}},
        {"comprehension store into a loop slot",
         {KR_BC_BUILD_LIST, 0, KR_BC_BUILD_LIST, 0, KR_BC_GET_ITER_STACK, SI0 + 1, KR_BC_STORE_COMP, 2 << 2, POP, POP,
          POP, POP, POP, NONE, RET}},
        {"return marker dropped and replaced by a small int",
         {KR_BC_SETUP_FINALLY, 2, NONE, RET, POP, SI0, KR_BC_END_FINALLY, NONE, RET}},
        {"jump marker duplicated for END_FINALLY",
         {KR_BC_SETUP_FINALLY, 3, KR_BC_UNWIND_JUMP, back_or_fwd(3), 0x01, KR_BC_DUP_TOP, KR_BC_END_FINALLY, NONE,
          RET}},
        {"jump out of running finally code over another word",
         {KR_BC_SETUP_FINALLY, 1, NONE, NONE, KR_BC_UNWIND_JUMP, back_or_fwd(1), 0x01, NONE, RET}},
        {"jump out of a with block above its level",
         {SI0, KR_BC_SETUP_WITH, 4, NONE, KR_BC_UNWIND_JUMP, back_or_fwd(3), 0x01, KR_BC_WITH_CLEANUP,
          KR_BC_END_FINALLY, NONE, RET}},
        {"with block ended before its clean-up", {SI0, KR_BC_SETUP_WITH, 2, POP, NONE, KR_BC_END_FINALLY, NONE, RET}},
        {"with clean-up of a finally block", {KR_BC_SETUP_FINALLY, 1, NONE, KR_BC_WITH_CLEANUP, KR_BC_END_FINALLY, NONE, RET}},
        {"finally block dropped with its marker left behind",
         {KR_BC_SETUP_FINALLY, 1, NONE, KR_BC_POP_EXCEPT_JUMP, 0, NONE, RET}},
        {"finally code entered from its body without the None marker",
         {KR_BC_SETUP_FINALLY, 2, KR_BC_JUMP, back_or_fwd(0), KR_BC_END_FINALLY, NONE, RET}},
        {"try body pops below its handler's level",
         {NONE, KR_BC_SETUP_EXCEPT, 3, POP, NONE, RET, POP, NONE, RET}},
        {"slice count in two bytes (the machine reads one)", {SI0, SI0, KR_BC_BUILD_SLICE, 0x80, 0x02, POP, NONE, RET}},
    };
    for (const auto &c : cases) {
        Bytes file = write_krx(&cm, replace_top_level, const_cast<Bytes *>(&c.code));
        EXPECT_EQ(load(file, true), "ValueError: incompatible .krx file") << c.what;
    }
    // A function made without the defaults its signature declares (frame
    // set-up read past them; found by the fuzz target).
    kr_compiled_module_t two = compile("def g():\n    pass\ndef f(a, b=5):\n    return b\nresult = f(1)\n");
    kr_obj_t five = KR_OBJ_NULL;
    EXPECT_EQ(load(write_krx(&two), true, &five), "ok");
    EXPECT_EQ(five, KR_OBJ_NEW_SMALL_INT(5));
    Bytes made_bare = write_krx(&two, [](Bytes &data, int depth, void *) {
        if (depth == 0) {
            data[find_insn(data, KR_BC_MAKE_FUNCTION) + 1] = 1;  // f instead of g
        }
    }, nullptr);
    EXPECT_EQ(load(made_bare, true), "ValueError: incompatible .krx file");
    // The same shapes built the way the compiler builds them load and run to
    // the end, where they store 1 into result.
    Bytes top(cm.rc->fun_data, cm.rc->fun_data + 64);
    const uint8_t result_q = top[find_insn(top, KR_BC_STORE_NAME) + 1];
    const Bytes store_result = {SI0 + 1, KR_BC_STORE_NAME, result_q, NONE, RET};
    const struct {
        const char *what;
        Bytes code;
        const char *outcome;
    } good[] = {
        {"None as an operand", {NONE, SI0 + 1, ADD}, "TypeError: unsupported types for __add__: 'NoneType', 'int'"},
        {"generator-style loop record",
         {KR_BC_LOAD_NULL, KR_BC_BUILD_LIST, 0, KR_BC_GET_ITER, NONE, NONE, KR_BC_FOR_ITER, 3, POP, KR_BC_JUMP,
          back_or_fwd(-5)},
         "ok"},
        {"finally code run by a jump",
         {KR_BC_SETUP_FINALLY, 3, KR_BC_UNWIND_JUMP, back_or_fwd(2), 0x01, KR_BC_END_FINALLY}, "ok"},
    };
    for (const auto &g : good) {
        Bytes code = g.code;
        code.insert(code.end(), store_result.begin(), store_result.end());
        Bytes file = write_krx(&cm, replace_top_level, &code);
        kr_obj_t result = KR_OBJ_NULL;
        EXPECT_EQ(load(file, true, &result), g.outcome) << g.what;
        if (std::string(g.outcome) == "ok") {
            EXPECT_EQ(result, KR_OBJ_NEW_SMALL_INT(1)) << g.what;
        }
    }
}

// Regression: a binary operator on an empty value stack (the walk once
// clamped a negative depth to zero) is refused.
TEST_F(Krx, StackUnderflowRefused) {
    const char *hex = "4606031f03000e70726f672e7079000b0c726573756c740040000201e116025163";
    Bytes evil;
    for (const char *p = hex; *p != 0; p += 2) {
        evil.push_back((uint8_t)std::stoi(std::string(p, 2), nullptr, 16));
    }
    EXPECT_EQ(load(evil, true), "ValueError: incompatible .krx file");
    // The same module with a constant loaded instead runs.
    Bytes good = evil;
    good[good.size() - 5] = KR_BC_LOAD_CONST_SMALL_INT_MULTI + KR_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + 5;
    kr_obj_t result;
    EXPECT_EQ(load(good, true, &result), "ok");
    EXPECT_EQ(result, KR_OBJ_NEW_SMALL_INT(5));
}

}  // namespace
