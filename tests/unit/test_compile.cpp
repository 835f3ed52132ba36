// The compiler: syntax-error texts with their lines and blocks, golden
// function data for small programs, scope analysis seen through the emitted
// code, and source nested too deeply to compile.
#include <cstring>
#include <string>
#include <vector>

#include "bc_disasm.h"
#include "py/compile.h"
#include "py/cstack.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "runtime_fixture.h"

namespace {

struct CompileCtx {
    const char *src;
    kr_parse_input_kind_t kind;
    bool is_repl;
    kr_compiled_module_t cm;
};

void parse_and_compile(void *p) {
    auto *c = static_cast<CompileCtx *>(p);
    kr_lexer_t *lex = kr_lexer_new_from_str_len(KR_QSTR__lt_stdin_gt_, c->src, strlen(c->src), 0);
    kr_parse_tree_t tree = kr_parse(lex, c->kind);
    c->cm.context = m_new0(kr_module_context_t, 1);
    kr_compile_to_raw_code(&tree, KR_QSTR__lt_stdin_gt_, c->is_repl, &c->cm);
}

class Compile : public rt::Env {
protected:
    CompileCtx ctx{};

    // "ok", or "Type: message @line in block" of what compiling raised.
    std::string compile(const char *src, kr_parse_input_kind_t kind = KR_PARSE_FILE_INPUT, bool is_repl = false) {
        ctx = CompileCtx{src, kind, is_repl, {}};
        kr_obj_t exc = rt::catch_exc(parse_and_compile, &ctx);
        if (exc == KR_OBJ_NULL) {
            return "ok";
        }
        std::string out = std::string(kr_obj_get_type_str(exc)) + ": " + rt::message_of(exc);
        size_t n;
        size_t *tb;
        kr_obj_exception_get_traceback(exc, &n, &tb);
        if (n >= 3) {
            out += " @" + std::to_string(tb[1]) + " in " + qstr_str(tb[2]);
        }
        return out;
    }

    // Module qstr index of [q] in the last compiled module's table.
    uint8_t qi(qstr q) {
        const kr_module_context_t *c = ctx.cm.context;
        for (size_t i = 0; i < 256; i++) {
            if (c->constants.qstr_table[i] == q) {
                return (uint8_t)i;
            }
        }
        ADD_FAILURE() << "qstr not in the module table: " << qstr_str(q);
        return 0xff;
    }

    // The raw code of child [path] of the module (each entry one level down).
    const kr_raw_code_t *rc(std::initializer_list<size_t> path = {}) {
        const kr_raw_code_t *r = ctx.cm.rc;
        for (size_t i : path) {
            r = r->children[i];
        }
        EXPECT_EQ(r->kind, KR_CODE_BYTECODE);
        return r;
    }

    // The first [expected.size()] bytes of [r]'s function data.
    static std::vector<uint8_t> head(const kr_raw_code_t *r, size_t n) {
        return std::vector<uint8_t>(r->fun_data, r->fun_data + n);
    }

    // Instructions of module-level code: it ends at its one RETURN_VALUE.
    static std::string module_code(const kr_raw_code_t *r) {
        kr_bc_prelude_t pre;
        kr_bc_read_prelude(r->fun_data, &pre);
        const uint8_t *ip = pre.code;
        for (;;) {
            kr_bc_insn_t insn;
            EXPECT_TRUE(kr_bc_decode_insn(ip, &insn));
            ip += insn.len;
            if (insn.op == KR_BC_RETURN_VALUE) {
                break;
            }
        }
        return bcdis::disassemble_code(pre.code, ip);
    }

    static kr_bc_signature_t sig(const kr_raw_code_t *r) {
        kr_bc_prelude_t pre;
        kr_bc_read_prelude(r->fun_data, &pre);
        return pre.sig;
    }
};

// Every syntax error the compiler reports, with the line and block it names.
TEST_F(Compile, SyntaxErrorTexts) {
    std::string ok_args = "f(";
    for (int i = 0; i < 29; i++) {
        ok_args += "a, ";
    }
    std::string many_args = ok_args + "a, *r)";  // 30 plain, then *r
    ok_args += "*r)";                            // 29 plain, then *r
    struct Case {
        std::string src;
        const char *error;
    } cases[] = {
        {"x = 1\n1 = a", "SyntaxError: can't assign to expression @2 in <module>"},
        {"f() = 1", "SyntaxError: can't assign to expression @1 in <module>"},
        {"x = 1\n(a, b) += 1", "SyntaxError: can't assign to expression @2 in <module>"},
        {"x = 1\n() = v", "SyntaxError: can't assign to expression @2 in <module>"},
        {"x = 1\na, *b, *c = v", "SyntaxError: multiple *x in assignment @2 in <module>"},
        {"x = 1\ndef f(a=1, b): pass", "SyntaxError: non-default argument follows default argument @2 in <module>"},
        {"x = 1\nlambda a=1, b: 0", "SyntaxError: non-default argument follows default argument @2 in <module>"},
        {"@korrin.native\ndef f(): pass", "SyntaxError: invalid korrin decorator @1 in <module>"},
        {"@korrin.viper(optional=1)\ndef f(): pass", "SyntaxError: invalid korrin decorator @1 in <module>"},
        {"@korrin\ndef f(): pass", "SyntaxError: invalid korrin decorator @1 in <module>"},
        {"@korrin.bytecode.x\ndef f(): pass", "SyntaxError: invalid korrin decorator @1 in <module>"},
        {"x = 1\nbreak", "SyntaxError: 'break'/'continue' outside loop @2 in <module>"},
        {"while x:\n    def f():\n        continue", "SyntaxError: 'break'/'continue' outside loop @3 in f"},
        {"x = 1\nreturn 1", "SyntaxError: 'return' outside function @2 in <module>"},
        {"class C:\n    return", "SyntaxError: 'return' outside function @2 in C"},
        {"x = 1\ndel f()", "SyntaxError: can't delete expression @2 in <module>"},
        {"x = 1\ndel [a, b]", "SyntaxError: can't delete expression @2 in <module>"},
        {"def f():\n    from m import *", "SyntaxError: import * not at module level @2 in f"},
        {"def f():\n    x = 1\n    global x", "SyntaxError: identifier redefined as global @3 in f"},
        {"x = 1\nglobal x", "SyntaxError: identifier redefined as global @2 in <module>"},
        {"def f():\n    global x\n    nonlocal x", "SyntaxError: identifier redefined as nonlocal @3 in f"},
        {"def f():\n    nonlocal x", "SyntaxError: no binding for nonlocal found @2 in f"},
        {"class C:\n    nonlocal x", "SyntaxError: no binding for nonlocal found @2 in C"},
        {"x = 1\nnonlocal x", "SyntaxError: can't declare nonlocal in outer code @2 in <module>"},
        {"x = 1\ndef f(**a, b): pass", "SyntaxError: invalid syntax @2 in f"},
        {"x = 1\ndef f(*a, *b): pass", "SyntaxError: invalid syntax @2 in f"},
        {"x = 1\ndef f(a, a): pass", "SyntaxError: argument name reused @2 in f"},
        {"x = 1\nf = lambda a, a: 0", "SyntaxError: argument name reused @2 in <lambda>"},
        {"try:\n    pass\nexcept:\n    pass\nexcept E:\n    pass", "SyntaxError: default 'except' must be last @3 in <module>"},
        {"def f():\n    async with a: pass", "SyntaxError: async for/with outside async function @2 in f"},
        {"x = 1\nasync for a in b: pass", "SyntaxError: async for/with outside async function @2 in <module>"},
        {"x = 1\nx = [*a]", "SyntaxError: *x must be assignment target @2 in <module>"},
        {"def g():\n    super()", "SyntaxError: super() can't find self @2 in g"},
        {"x = 1\nf(**k, *a)", "SyntaxError: * arg after ** @2 in <module>"},
        {"x = 1\nf(a=1, *b)", "SyntaxError: * arg after kwarg @2 in <module>"},
        {many_args, "SyntaxError: too many args @1 in <module>"},
        {"x = 1\nf(a.b=1)", "SyntaxError: LHS of keyword arg must be an id @2 in <module>"},
        {"x = 1\nf(**k, a)", "SyntaxError: positional arg after ** @2 in <module>"},
        {"x = 1\nf(a=1, b)", "SyntaxError: positional arg after keyword arg @2 in <module>"},
        {"x = 1\nf(a=1, x for x in y)", "SyntaxError: positional arg after keyword arg @2 in <module>"},
        {"x = 1\nx = {1: 2, 3}", "SyntaxError: expecting key:value for dict @2 in <module>"},
        {"x = 1\nx = {1, 2: 3}", "SyntaxError: expecting just a value for set @2 in <module>"},
        {"x = 1\nyield 1", "SyntaxError: 'yield' outside function @2 in <module>"},
        {"x = 1\nx = [(yield) for y in z]", "SyntaxError: 'yield' outside function @2 in <listcomp>"},
        {"async def f():\n    yield from g()", "SyntaxError: 'yield from' inside async function @2 in f"},
        {"x = 1\nawait x", "SyntaxError: 'await' outside function @2 in <module>"},
        {"x = 1\n(a.b := 1)", "SyntaxError: can't assign to expression @2 in <module>"},
        {"x = 1\n[(y, y := x) for x in d]", "SyntaxError: identifier redefined as global @2 in <listcomp>"},
        // Only the first error counts, and the module's own errors come before its functions'.
        {"def f():\n    x = 1\n    1 = 2\nx = 1\nbreak\n1 = 2", "SyntaxError: 'break'/'continue' outside loop @5 in <module>"},
        // A leaf error in the only statement of a suite takes the compound statement's line.
        {"x = 1\nif a:\n    1 = b", "SyntaxError: can't assign to expression @2 in <module>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(compile(c.src.c_str()), c.error);
    }
    // 29 plain arguments then *r: bit 29 of the starred-positions bitmap.
    EXPECT_EQ(compile(ok_args.c_str()), "ok");
}

// Forms that must compile (the edges of the checks above).
TEST_F(Compile, AcceptedForms) {
    const char *cases[] = {
        "",
        "def f(a=1, *, b): pass",
        "def f(a=1, *args, b): pass",
        "def f(a, *args, b, c, **kw): pass",
        "@korrin.bytecode(1, x)\ndef f(): pass",
        "@korrin.native(optional=True)\ndef f(): pass",
        "f(**k, a=1)\nf(*a, b)\nf(*a, k=1)\nf(**k, **j)",
        "def f():\n    def g():\n        nonlocal x\n    x = 1",
        "def f():\n    global x, x\n    global x",
        "for x in y:\n    pass\nelse:\n    pass",
        "if 0:\n    break",
        "async def f():\n    async with a as b:\n        async for c in d:\n            await c\n",
        "lambda: (yield)",
        "class C(B, *m, metaclass=M):\n    def m(self):\n        return super().m(1)",
        "[y := f(x) for x in data]",
        "from . import x\nfrom ...a import *\nimport a.b.c as d",
        "try:\n    a\nexcept E as e:\n    b\nelse:\n    c\nfinally:\n    d",
        "with a as b, c:\n    pass",
        "del (a, (b, c)), d.e, f[1:2]",
        "x: int = 1\ndef f():\n    y: int",
        "a, b = b, a\na = b = c = f()\no.x += 1\no[i()] **= 2",
        "x = 1 < y < 10\nx = a not in b\nx = a is not b\nx = o[1:2, ::3]",
    };
    for (const char *src : cases) {
        SCOPED_TRACE(src);
        EXPECT_EQ(compile(src), "ok");
    }
    // One program mixing the statements, so every pass balances its stack
    // and handler levels over them together.
    const char *program =
        "import a.b as c\n"
        "from .m import (x, y as z,)\n"
        "@deco(1, k=2)\n"
        "@korrin.bytecode\n"
        "class K(Base, metaclass=M):\n"
        "    'doc'\n"
        "    n = 0\n"
        "    def __init__(self, a, b=2, *args, c, d=4, **kw):\n"
        "        super().__init__(a, *args, **kw)\n"
        "        self.items = {k: [v * a for v in vs if v] for k, vs in kw.items()}\n"
        "        self.n += len(args)\n"
        "    @property\n"
        "    def size(self):\n"
        "        return __class__.n\n"
        "def gen(seq, limit=10):\n"
        "    total = 0\n"
        "    def add(v, scale=lambda q, *, r=1: q * r):\n"
        "        nonlocal total\n"
        "        total += scale(v)\n"
        "        return total\n"
        "    for i, item in enumerate(seq):\n"
        "        try:\n"
        "            if i > limit:\n"
        "                break\n"
        "            elif not item:\n"
        "                continue\n"
        "            with open(item) as f, lock:\n"
        "                yield add(f.read()[1:-1:2])\n"
        "        except (OSError, ValueError) as e:\n"
        "            print(e)\n"
        "            raise RuntimeError('bad') from e\n"
        "        else:\n"
        "            del seq[i], item\n"
        "        finally:\n"
        "            total -= 1\n"
        "    else:\n"
        "        return total if total else None\n"
        "    while 0 < total <= limit:\n"
        "        a, *rest, b = yield from helper(total)\n"
        "        total >>= 1\n"
        "async def main(q):\n"
        "    async with q.lock() as held:\n"
        "        async for m in q:\n"
        "            if m is None:\n"
        "                break\n"
        "            await q.put(m)\n"
        "    return [n for n in q] if held else ()\n"
        "x = f'{K!r:>{10}} {gen}'\n"
        "assert x, 'message'\n";
    EXPECT_EQ(compile(program), "ok");

    EXPECT_EQ(compile("1 + x", KR_PARSE_EVAL_INPUT), "ok");
    EXPECT_EQ(compile("5\n", KR_PARSE_SINGLE_INPUT, true), "ok");
}

// Function data compared byte for byte with the worked examples.
TEST_F(Compile, GoldenFunctionData) {
    // A lambda of one parameter adding 1 to it, on line 1 and on line 3.
    ASSERT_EQ(compile("f = lambda x: x + 1"), "ok");
    EXPECT_EQ(head(rc({0}), 8), (std::vector<uint8_t>{0x11, 0x04, qi(KR_QSTR__lt_lambda_gt_), qi(KR_QSTR_x), 0xb0,
                                                       0x81, 0xf2, 0x63}));
    ASSERT_EQ(compile("\n\nf = lambda x: x + 1"), "ok");
    EXPECT_EQ(head(rc({0}), 9), (std::vector<uint8_t>{0x11, 0x06, qi(KR_QSTR__lt_lambda_gt_), qi(KR_QSTR_x), 0x40,
                                                       0xb0, 0x81, 0xf2, 0x63}));

    // A function returning its parameter: the implicit return None is never written.
    ASSERT_EQ(compile("def f(a):\n    return a"), "ok");
    EXPECT_EQ(head(rc({0}), 7), (std::vector<uint8_t>{0x09, 0x06, qi(KR_QSTR_f), qi(KR_QSTR_a), 0x20, 0xb0, 0x63}));

    // assert 1: a lone jump to the next instruction.
    ASSERT_EQ(compile("assert 1"), "ok");
    EXPECT_EQ(head(rc(), 7), (std::vector<uint8_t>{0x00, 0x02, 0x01, 0x42, 0x40, 0x51, 0x63}));

    // The counter loop over range(3).
    ASSERT_EQ(compile("for i in range(3): pass"), "ok");
    EXPECT_EQ(head(rc(), 19), (std::vector<uint8_t>{0x10, 0x02, 0x01, 0x80, 0x42, 0x45, 0x57, 0x16, qi(KR_QSTR_i), 0x81,
                                                     0xe5, 0x57, 0x83, 0xd7, 0x43, 0x36, 0x59, 0x51, 0x63}));

    // break straight out of a for loop: four pops and a jump.
    ASSERT_EQ(compile("for x in a: break"), "ok");
    EXPECT_EQ(head(rc(), 18), (std::vector<uint8_t>{0x20, 0x02, 0x01, 0x11, qi(KR_QSTR_a), 0x5f, 0x4b, 0x08, 0x16,
                                                     qi(KR_QSTR_x), 0x59, 0x59, 0x59, 0x59, 0x42, 0x40, 0x51, 0x63}));
}

// Instruction sequences of the forms the compiler rewrites or folds. Operands
// name module qstr indexes (given in order of first use in any pass); a MULTI
// opcode prints its offset in its run (a small integer n prints as n + 16).
TEST_F(Compile, InstructionSequences) {
    struct Case {
        const char *src;
        const char *code;
    } cases[] = {
        {"x", "0: LOAD_NAME 2\n2: POP_TOP\n3: LOAD_CONST_NONE\n4: RETURN_VALUE\n"},
        {"5\nNone\n'doc'", "0: LOAD_CONST_NONE\n1: RETURN_VALUE\n"},
        {"a, b = b, a",
         "0: LOAD_NAME 2\n2: LOAD_NAME 3\n4: ROT_TWO\n5: STORE_NAME 3\n7: STORE_NAME 2\n9: LOAD_CONST_NONE\n"
         "10: RETURN_VALUE\n"},
        {"o.x += 1",
         "0: LOAD_NAME 3\n2: DUP_TOP\n3: LOAD_ATTR 2\n5: LOAD_CONST_SMALL_INT_MULTI 17\n6: BINARY_OP_MULTI 14\n"
         "7: ROT_TWO\n8: STORE_ATTR 2\n10: LOAD_CONST_NONE\n11: RETURN_VALUE\n"},
        {"f(1, k=2)",
         "0: LOAD_NAME 3\n2: LOAD_CONST_SMALL_INT_MULTI 17\n3: LOAD_CONST_STRING 2\n5: LOAD_CONST_SMALL_INT_MULTI 18\n"
         "6: CALL_FUNCTION 257\n9: POP_TOP\n10: LOAD_CONST_NONE\n11: RETURN_VALUE\n"},
        {"f(x, *a, *b)",
         "0: LOAD_NAME 2\n2: LOAD_NAME 3\n4: LOAD_NAME 4\n6: LOAD_NAME 5\n8: LOAD_CONST_SMALL_INT_MULTI 22\n"
         "9: CALL_FUNCTION_VAR_KW 3\n11: POP_TOP\n12: LOAD_CONST_NONE\n13: RETURN_VALUE\n"},
        {"o.f(x)",
         "0: LOAD_NAME 3\n2: LOAD_METHOD 2\n4: LOAD_NAME 4\n6: CALL_METHOD 1\n8: POP_TOP\n9: LOAD_CONST_NONE\n"
         "10: RETURN_VALUE\n"},
        {"OrderedDict({'b': 1, 'a': 2})",
         "0: LOAD_NAME 4\n2: CALL_FUNCTION 0\n4: LOAD_CONST_SMALL_INT_MULTI 17\n5: LOAD_CONST_STRING 2\n7: STORE_MAP\n"
         "8: LOAD_CONST_SMALL_INT_MULTI 18\n9: LOAD_CONST_STRING 3\n11: STORE_MAP\n12: POP_TOP\n13: LOAD_CONST_NONE\n"
         "14: RETURN_VALUE\n"},
        {"OrderedDict({1, 2})",
         "0: LOAD_NAME 2\n2: LOAD_CONST_SMALL_INT_MULTI 17\n3: LOAD_CONST_SMALL_INT_MULTI 18\n4: BUILD_SET 2\n"
         "6: CALL_FUNCTION 1\n8: POP_TOP\n9: LOAD_CONST_NONE\n10: RETURN_VALUE\n"},
        {"x = a is not b",
         "0: LOAD_NAME 2\n2: LOAD_NAME 3\n4: BINARY_OP_MULTI 7\n5: UNARY_OP_MULTI 3\n6: STORE_NAME 4\n"
         "8: LOAD_CONST_NONE\n9: RETURN_VALUE\n"},
        {"import a.b.e as d",
         "0: LOAD_CONST_SMALL_INT_MULTI 16\n1: LOAD_CONST_NONE\n2: IMPORT_NAME 2\n4: LOAD_ATTR 3\n6: LOAD_ATTR 4\n"
         "8: STORE_NAME 5\n10: LOAD_CONST_NONE\n11: RETURN_VALUE\n"},
        {"from . import x",
         "0: LOAD_CONST_SMALL_INT_MULTI 17\n1: LOAD_CONST_STRING 2\n3: BUILD_TUPLE 1\n5: IMPORT_NAME 3\n"
         "7: IMPORT_FROM 2\n9: STORE_NAME 2\n11: POP_TOP\n12: LOAD_CONST_NONE\n13: RETURN_VALUE\n"},
        // global x in a function makes the module's own x a global too.
        {"x = 1\ndef f():\n    global x",
         "0: LOAD_CONST_SMALL_INT_MULTI 17\n1: STORE_GLOBAL 3\n3: MAKE_FUNCTION 0\n5: STORE_NAME 2\n"
         "7: LOAD_CONST_NONE\n8: RETURN_VALUE\n"},
        {"[x*x for x in d]",
         "0: MAKE_FUNCTION 0\n2: LOAD_NAME 3\n4: CALL_FUNCTION 1\n6: POP_TOP\n7: LOAD_CONST_NONE\n8: RETURN_VALUE\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.src);
        ASSERT_EQ(compile(c.src), "ok");
        EXPECT_EQ(module_code(rc()), c.code);
    }

    // A REPL line echoes its value through __repl_print__.
    ASSERT_EQ(compile("5\n", KR_PARSE_SINGLE_INPUT, true), "ok");
    EXPECT_EQ(module_code(rc()),
              "0: LOAD_NAME 2\n2: LOAD_CONST_SMALL_INT_MULTI 21\n3: CALL_FUNCTION 1\n5: POP_TOP\n6: LOAD_CONST_NONE\n"
              "7: RETURN_VALUE\n");
    EXPECT_EQ(ctx.cm.context->constants.qstr_table[2], KR_QSTR___repl_print__);
}

// A comprehension stores each value into its collection, 4 slots deeper per for level.
TEST_F(Compile, ComprehensionStoreDepth) {
    ASSERT_EQ(compile("[x for x in a]"), "ok");
    EXPECT_NE(module_code(rc({0})).find("STORE_COMP 20\n"), std::string::npos) << module_code(rc({0}));  // (5 << 2) | list
    ASSERT_EQ(compile("[x for x in a for y in b if y]"), "ok");
    EXPECT_NE(module_code(rc({0})).find("STORE_COMP 36\n"), std::string::npos) << module_code(rc({0}));  // (9 << 2) | list
    ASSERT_EQ(compile("{k: v for k, v in a}"), "ok");
    EXPECT_NE(module_code(rc({0})).find("STORE_COMP 25\n"), std::string::npos) << module_code(rc({0}));  // (6 << 2) | dict
}

// break and continue count the handler blocks between them and their loop.
TEST_F(Compile, UnwindCounts) {
    struct Case {
        const char *src;
        const char *needle;
    } cases[] = {
        {"for x in a:\n    try:\n        break\n    finally:\n        pass", "UNWIND_JUMP ->"},
        {"while a:\n    with b:\n        with c:\n            break", "UNWIND_JUMP ->"},
        {"while a:\n    try:\n        pass\n    except E as e:\n        break", "UNWIND_JUMP ->"},
    };
    const unsigned bytes[] = {0x81, 0x02, 0x02};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(cases[i].src);
        ASSERT_EQ(compile(cases[i].src), "ok");
        std::string code = module_code(rc());
        char expect[16];
        snprintf(expect, sizeof(expect), " 0x%02x\n", bytes[i]);
        size_t at = code.find(cases[i].needle);
        ASSERT_NE(at, std::string::npos) << code;
        EXPECT_EQ(code.substr(code.find('\n', at) - 5, 6), expect) << code;
    }
}

// Slots, closures and flags as the prelude and the make instructions show them.
TEST_F(Compile, ScopesAndClosures) {
    // def f(a, *args, b, c, **kw): 1 positional, 2 keyword-only, both star flags.
    ASSERT_EQ(compile("def f(a, *args, b, c, **kw): pass"), "ok");
    kr_bc_signature_t s = sig(rc({0}));
    EXPECT_EQ(s.n_pos_args, 1u);
    EXPECT_EQ(s.n_kwonly_args, 2u);
    EXPECT_EQ(s.scope_flags, (uint32_t)(SCOPE_FLAG_STAR_PARAM | SCOPE_FLAG_DBL_STAR_PARAM));

    // g closes over f's x: f makes a closure with one cell; g takes x as a leading argument.
    ASSERT_EQ(compile("def f():\n    x = 1\n    def g():\n        return x\n    return g"), "ok");
    EXPECT_EQ(sig(rc({0, 0})).n_pos_args, 1u);
    kr_bc_prelude_t pre;
    kr_bc_read_prelude(rc({0})->fun_data, &pre);
    EXPECT_EQ(pre.n_cell, 1u);
    EXPECT_NE(bcdis::disassemble_code(pre.code, pre.code + 12).find("MAKE_CLOSURE 0 1"), std::string::npos);

    // Three levels: g never names x but passes it through to h.
    ASSERT_EQ(compile("def f():\n    x = 1\n    def g():\n        def h():\n            return x"), "ok");
    EXPECT_EQ(sig(rc({0, 0})).n_pos_args, 1u);
    EXPECT_EQ(sig(rc({0, 0, 0})).n_pos_args, 1u);

    // A name bound in a class body is not closed over by its methods.
    ASSERT_EQ(compile("def f():\n    x = 1\n    class P:\n        x = 2\n        def m(self):\n            return x"),
              "ok");
    EXPECT_EQ(sig(rc({0, 0, 0})).n_pos_args, 1u);  // only self

    // async def is a generator and async function even without await.
    ASSERT_EQ(compile("async def f(): pass"), "ok");
    EXPECT_EQ(sig(rc({0})).scope_flags, (uint32_t)(SCOPE_FLAG_GENERATOR | SCOPE_FLAG_ASYNC));
    EXPECT_TRUE(rc({0})->is_async);

    // A yielding lambda is a generator.
    ASSERT_EQ(compile("f = lambda: (yield)"), "ok");
    EXPECT_TRUE(rc({0})->is_generator);

    // Keyword-only defaults set the flag and count no positional defaults.
    ASSERT_EQ(compile("def f(a=1, *, b=2): pass"), "ok");
    EXPECT_EQ(sig(rc({0})).scope_flags, (uint32_t)SCOPE_FLAG_KW_DEFAULTS);
    EXPECT_EQ(sig(rc({0})).n_def_pos_args, 1u);
}

// Counts the bytecode cannot encode are refused, never truncated.
TEST_F(Compile, LimitsRefused) {
    auto repeat = [](const char *fmt, int n, const char *sep) {
        std::string out;
        char buf[32];
        for (int i = 0; i < n; i++) {
            snprintf(buf, sizeof(buf), fmt, i);
            out += (i > 0 ? sep : "") + std::string(buf);
        }
        return out;
    };
    // 255 of a kind fit; 256 do not.
    EXPECT_EQ(compile(("f(" + repeat("a", 255, ", ") + ")").c_str()), "ok");
    EXPECT_EQ(compile(("f(" + repeat("a", 256, ", ") + ")").c_str()), "SyntaxError: too many arguments @1 in <module>");
    EXPECT_EQ(compile(("f(" + repeat("k%d=1", 256, ", ") + ")").c_str()),
              "SyntaxError: too many arguments @1 in <module>");
    EXPECT_EQ(compile((repeat("a", 256, ", ") + ", *b = c").c_str()),
              "SyntaxError: too many targets in starred assignment @1 in <module>");
    EXPECT_EQ(compile(("*b, " + repeat("a", 256, ", ") + " = c").c_str()),
              "SyntaxError: too many targets in starred assignment @1 in <module>");
    EXPECT_EQ(compile(("def f():\n    " + repeat("x%d", 256, " = ") + " = 1\n    def g():\n        return " +
                       repeat("x%d", 256, " + "))
                          .c_str())
,
              "SyntaxError: too many variables closed over @3 in f");
}

// Source nested too deeply raises RuntimeError instead of overflowing the stack.
void compile_nested(void *p) {
    auto *src = static_cast<std::string *>(p);
    kr_lexer_t *lex = kr_lexer_new_from_str_len(KR_QSTR__lt_stdin_gt_, src->c_str(), src->size(), 0);
    kr_parse_tree_t tree = kr_parse(lex, KR_PARSE_FILE_INPUT);
    // A tight budget, so the test needs neither a deep tree nor a big heap.
    kr_stack_set_limit(kr_cstack_usage() + 8 * 1024);
    kr_compiled_module_t cm{m_new0(kr_module_context_t, 1), nullptr};
    kr_compile_to_raw_code(&tree, KR_QSTR__lt_stdin_gt_, false, &cm);
}

TEST_F(Compile, DeepNestingRaises) {
    // prefix * n, "x", suffix * n, placed into a statement by the format.
    struct Case {
        const char *prefix;
        const char *suffix;
        const char *before;
        const char *after;
    } cases[] = {
        {"-", "", "y = ", ""},                            // expressions, through compile_node
        {"a and (b or (", "))", "if ", ":\n    pass"},   // conditions, through c_if_cond
        {"[", "]", "", " = y"},                           // targets, through c_assign
        {"(", ",)", "del ", ""},                          // del targets, through c_del_stmt
    };
    for (const auto &c : cases) {
        std::string src = c.before;
        for (int i = 0; i < 300; i++) {
            src += c.prefix;
        }
        src += "x";
        for (int i = 0; i < 300; i++) {
            src += c.suffix;
        }
        src += c.after;
        SCOPED_TRACE(src.substr(0, 24));
        kr_obj_t exc = rt::catch_exc(compile_nested, &src);
        kr_stack_set_limit(1024 * 1024);
        ASSERT_NE(exc, KR_OBJ_NULL);
        EXPECT_EQ(rt::type_of(exc), &kr_type_RuntimeError);
        EXPECT_EQ(rt::message_of(exc), "maximum recursion depth exceeded");
    }
    // A moderate depth compiles.
    std::string src = "y = ";
    for (int i = 0; i < 40; i++) {
        src += "-(";
    }
    src += "x";
    for (int i = 0; i < 40; i++) {
        src += ")";
    }
    EXPECT_EQ(compile(src.c_str()), "ok");
}

}  // namespace
