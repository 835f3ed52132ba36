// The bytecode emitter and the module tables, driven directly as the compiler
// driver drives them: whole functions against the format's worked examples,
// single operations, jump sizing across passes, the line table, suppression
// of unreachable code, refusal of counts the format cannot hold, constant
// sharing and the module context.

#include "runtime_fixture.h"

#include <vector>

#include "bc_disasm.h"
#include "py/emitbc.h"
#include "py/emitcommon.h"
#include "py/emitglue.h"
#include "py/objtuple.h"
#include "py/scope.h"

using Bytes = std::vector<uint8_t>;

namespace {

using Body = void (*)(emit_t *e, void *ctx);

// One compilation of one hand-built scope: the tables, the emitter and the
// scope live on the (scanned) native stack of the test.
struct Unit {
    // The emitter is built over the address of this member and scope.id_info points into ids, so a
    // Unit has to stay where it was constructed: do not copy it, return it by value or keep it in
    // a vector.
    kr_emit_common_t common;
    emit_t *emit;
    scope_t scope;
    // Backing store for scope.id_info. The constructor leaves the entries unset; a test fills the
    // first few and sets id_info_len to match, and entries past that count mean nothing.
    id_info_t ids[8];
    // An inner function to be named by make_function and make_closure. It is not compiled itself;
    // only its raw_code pointer matters, because that is what should turn up in the parent's child
    // table.
    scope_t child;
    // Set to zero by the constructor and not by run(), so both the count and the cap of 50 cover
    // the whole life of a Unit. The tests run each Unit once.
    int emit_runs;

    // The tables must exist before the emitter that is created over them. The source file name
    // takes qstr index 0 here and the scope's name takes index 1 during the passes, which is why
    // the expected bytes refer to operation names from index 2 on.
    explicit Unit(scope_kind_t kind = SCOPE_MODULE, qstr name = KR_QSTR__lt_module_gt_) {
        kr_emit_common_init(&common, qstr_from_str("test.py"));
        emit = emit_bc_new(&common);
        // Clearing the whole scope first means that counts, flags and stack maxima start at zero,
        // so a test sets only the fields its case depends on.
        scope = scope_t{};
        scope.kind = kind;
        scope.simple_name = (uint16_t)name;
        scope.raw_code = kr_emit_glue_new_raw_code();
        scope.id_info = ids;
        child = scope_t{};
        child.kind = SCOPE_LAMBDA;
        child.raw_code = kr_emit_glue_new_raw_code();
        emit_runs = 0;
    }

    // Every pass, as the driver runs them; the emit pass until it is stable.
    void run(Body body, void *ctx = nullptr, size_t n_labels = 8) {
        // The maxima are cleared before the first pass because they are a result:
        // LambdaWorkedExample reads stack_size back once run() has returned.
        scope.stack_size = 0;
        scope.exc_stack_size = 0;
        // In each pass the shared tables are started before the emitter. The body is then replayed
        // from the start, so it has to make the same calls every time and keep no state of its own
        // between passes.
        kr_emit_common_start_pass(&common, KR_PASS_SCOPE);
        kr_emit_bc_start_pass(emit, KR_PASS_SCOPE, &scope);
        body(emit, ctx);
        EXPECT_TRUE(kr_emit_bc_end_pass(emit));
        // Label numbers must stay below n_labels. The count is given after the scope pass and
        // before the passes that measure code; a body with more than eight labels has to pass its
        // own number, as the jump chain does with 40.
        emit_bc_set_max_num_labels(emit, n_labels);
        for (pass_kind_t pass : {KR_PASS_STACK_SIZE, KR_PASS_CODE_SIZE}) {
            kr_emit_common_start_pass(&common, pass);
            kr_emit_bc_start_pass(emit, pass, &scope);
            body(emit, ctx);
            // Each body must give back every stack slot it takes, by real pops or by a negative
            // kr_emit_bc_adjust_stack_size, which alters the accounting and writes no byte. The
            // check is made in both measuring passes.
            EXPECT_EQ(emit->stack_size, 0) << "unbalanced accounting in pass " << (int)pass;
            EXPECT_TRUE(kr_emit_bc_end_pass(emit));
        }
        bool done;
        do {
            kr_emit_common_start_pass(&common, KR_PASS_EMIT);
            kr_emit_bc_start_pass(emit, KR_PASS_EMIT, &scope);
            body(emit, ctx);
            // A false answer means that sizes moved during this pass, so offsets taken from the
            // pass before are stale and the body must be emitted again. The cap keeps an emitter
            // that never settles from hanging the test.
            done = kr_emit_bc_end_pass(emit);
            ++emit_runs;
        } while (!done && emit_runs < 50);
    }

    // The code info and the bytecode lie back to back in one block, so their two sizes added give
    // its length. Valid only after run(), since the sizes come from the emitter's last pass.
    Bytes fun_data() const {
        const uint8_t *p = scope.raw_code->fun_data;
        return Bytes(p, p + emit->code_info_size + emit->bytecode_size);
    }
    // Leaves out the code info, so that tests of single operations do not depend on names, line
    // entries or the signature.
    Bytes code() const {
        const uint8_t *p = scope.raw_code->fun_data + emit->code_info_size;
        return Bytes(p, p + emit->bytecode_size);
    }
    std::string disassembly() const {
        const uint8_t *p = scope.raw_code->fun_data + emit->code_info_size;
        return bcdis::disassemble_code(p, p + emit->bytecode_size);
    }
};

struct Env : rt::Env {};

// --- whole functions ------------------------------------------------------------------------

struct LambdaCtx {
    // Interned by the test before run(), so that every pass sees the same name.
    qstr x;
    kr_uint_t line;
};

// The accounting goes 1 after the local, 2 after the constant, 1 after the addition and 0 after
// the return. The peak of 2 is the stack_size the test expects.
void lambda_body(emit_t *e, void *ctx) {
    LambdaCtx *c = (LambdaCtx *)ctx;
    kr_emit_bc_set_source_line(e, c->line);
    kr_emit_bc_load_local(e, c->x, 0, KR_EMIT_IDOP_LOCAL_FAST);
    kr_emit_bc_load_const_small_int(e, 1);
    kr_emit_bc_binary_op(e, KR_BINARY_OP_ADD);
    kr_emit_bc_return_value(e);
}

// lambda x: x+1, on line 1 and on line 3 (N = 1 "<lambda>", X = 2 "x").
TEST_F(Env, LambdaWorkedExample) {
    struct {
        kr_uint_t line;
        Bytes bytes;
    } cases[] = {
        {1, {0x11, 0x04, 0x01, 0x02, 0xB0, 0x81, 0xF2, 0x63}},
        {3, {0x11, 0x06, 0x01, 0x02, 0x40, 0xB0, 0x81, 0xF2, 0x63}},
    };
    for (const auto &c : cases) {
        Unit u(SCOPE_LAMBDA, KR_QSTR__lt_lambda_gt_);
        LambdaCtx ctx = {qstr_from_str("x"), c.line};
        // The slot number 0 here, the slot passed to load_local in the body and the counts below
        // must agree, because the prelude is written from the scope and the code from the body.
        u.ids[0] = id_info_t{ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM, 0, ctx.x};
        u.scope.id_info_len = 1;
        u.scope.num_pos_args = 1;
        u.scope.num_locals = 1;
        u.run(lambda_body, &ctx);
        EXPECT_EQ(u.fun_data(), c.bytes) << "line " << c.line;
        EXPECT_EQ(u.scope.raw_code->kind, KR_CODE_BYTECODE);
        EXPECT_EQ(u.scope.raw_code->children, nullptr);
        EXPECT_EQ(u.scope.stack_size, 2);
    }
}

void return_param_body(emit_t *e, void *ctx) {
    kr_emit_bc_set_source_line(e, 2);
    kr_emit_bc_load_local(e, *(qstr *)ctx, 0, KR_EMIT_IDOP_LOCAL_FAST);
    kr_emit_bc_return_value(e);
    // The implicit return None that follows is unreachable and never written.
    kr_emit_bc_load_const_tok(e, KR_TOKEN_KW_NONE);
    // The unreachable load and return cancel out, so the zero-stack check in run() holds whether
    // or not suppressed calls are counted.
    kr_emit_bc_return_value(e);
}

// def f(a): return a  (body on line 2): 09 06 F A 20 B0 63.
TEST_F(Env, FunctionWorkedExampleDropsImplicitReturn) {
    Unit u(SCOPE_FUNCTION, qstr_from_str("f"));
    qstr a = qstr_from_str("a");
    u.ids[0] = id_info_t{ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM, 0, a};
    u.scope.id_info_len = 1;
    u.scope.num_pos_args = 1;
    u.scope.num_locals = 1;
    u.run(return_param_body, &a);
    EXPECT_EQ(u.fun_data(), (Bytes{0x09, 0x06, 0x01, 0x02, 0x20, 0xB0, 0x63}));
}

// Writes no instruction, so whatever fun_data holds afterwards is prelude alone.
void empty_body(emit_t *, void *) {}

// A scope without locals: n_state 1 even with no stack use.
TEST_F(Env, EmptyScopeHasOneSlot) {
    Unit u;
    u.run(empty_body);
    EXPECT_EQ(u.fun_data(), (Bytes{0x00, 0x02, 0x01}));
}

// Closed-over slots are named "*", parameters by name; cells are listed by local number.
TEST_F(Env, PreludeArgumentNamesAndCells) {
    // The closed-over c1 and c2 take slots 0 and 1 ahead of the parameter y in slot 2, and all
    // three count as positional arguments. With z in slot 3 there are four locals, which gives
    // n_state 4 although the body uses no stack.
    Unit u(SCOPE_FUNCTION, qstr_from_str("g"));
    qstr y = qstr_from_str("y"), c1 = qstr_from_str("c1"), c2 = qstr_from_str("c2"), z = qstr_from_str("z");
    u.ids[0] = id_info_t{ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM, 2, y};
    u.ids[1] = id_info_t{ID_INFO_KIND_FREE, 0, 0, c1};
    u.ids[2] = id_info_t{ID_INFO_KIND_FREE, 0, 1, c2};
    u.ids[3] = id_info_t{ID_INFO_KIND_CELL, 0, 3, z};
    u.scope.id_info_len = 4;
    u.scope.num_pos_args = 3;
    u.scope.num_locals = 4;
    u.run(empty_body);
    Bytes data = u.fun_data();
    kr_bc_prelude_t pre;
    kr_bc_read_prelude(data.data(), &pre);
    EXPECT_EQ(pre.sig.n_pos_args, 3u);
    EXPECT_EQ(pre.sig.n_state, 4u);
    // Indexes: 0 test.py, 1 g, 2 "*", 3 y.
    const uint8_t *p = pre.arg_names;
    // Each call moves p on, so the three reads are slots 0, 1 and 2. Both closed-over slots share
    // the one "*" entry. Although y comes first in ids it gets the later index 3, since names are
    // taken in slot order.
    EXPECT_EQ(kr_decode_uint(&p), 2u);
    EXPECT_EQ(kr_decode_uint(&p), 2u);
    EXPECT_EQ(kr_decode_uint(&p), 3u);
    EXPECT_EQ(pre.n_cell, 1u);
    EXPECT_EQ(pre.cells[0], 3);
    // With an empty body the code pointer must land exactly on the end of the data, which shows
    // that the reader stepped over every prelude section by its right length.
    EXPECT_EQ(pre.code, data.data() + data.size());
}

// --- single operations ----------------------------------------------------------------------

struct OpCase {
    const char *what;
    // Body is a plain function pointer, so the lambdas in the table cannot capture; anything they
    // need goes through the ctx argument.
    Body body;
    Bytes code;
};

// Label 0 is placed by the bodies that jump; qstr index 1 is the scope's
// name, so the first name an operation uses gets index 2.
TEST_F(Env, OperationEncodings) {
    // Bodies push nulls as operands and pop or adjust afterwards only to balance the accounting.
    // Those helpers show up in the expected bytes as 0x53 for load_null and 0x59 for pop_top.
    static const OpCase cases[] = {
        {"load local 15", [](emit_t *e, void *) { kr_emit_bc_load_local(e, 0, 15, 0); kr_emit_bc_pop_top(e); },
         {0xBF, 0x59}},
        {"load local 16", [](emit_t *e, void *) { kr_emit_bc_load_local(e, 0, 16, 0); kr_emit_bc_pop_top(e); },
         {0x24, 0x10, 0x59}},
        {"load deref 2", [](emit_t *e, void *) { kr_emit_bc_load_local(e, 0, 2, 1); kr_emit_bc_pop_top(e); },
         {0x25, 0x02, 0x59}},
        {"store local 3", [](emit_t *e, void *) { kr_emit_bc_load_null(e); kr_emit_bc_store_local(e, 0, 3, 0); },
         {0x53, 0xC3}},
        {"store local 20", [](emit_t *e, void *) { kr_emit_bc_load_null(e); kr_emit_bc_store_local(e, 0, 20, 0); },
         {0x53, 0x26, 0x14}},
        {"store deref 2", [](emit_t *e, void *) { kr_emit_bc_load_null(e); kr_emit_bc_store_local(e, 0, 2, 1); },
         {0x53, 0x27, 0x02}},
        {"delete local 3", [](emit_t *e, void *) { kr_emit_bc_delete_local(e, 0, 3, 0); }, {0x28, 0x03}},
        {"delete deref 3", [](emit_t *e, void *) { kr_emit_bc_delete_local(e, 0, 3, 1); }, {0x29, 0x03}},
        {"delete attr",
         [](emit_t *e, void *) { kr_emit_bc_load_null(e); kr_emit_bc_attr(e, KR_QSTR___name__, KR_EMIT_SUBSCR_DELETE); },
         {0x53, 0x53, 0x5A, 0x18, 0x02}},
        {"delete subscr",
         [](emit_t *e, void *) {
             // These two nulls play the container and the index. The third 0x53 in the expected
             // bytes is written by the delete itself.
             kr_emit_bc_load_null(e);
             kr_emit_bc_load_null(e);
             kr_emit_bc_subscr(e, KR_EMIT_SUBSCR_DELETE);
         },
         {0x53, 0x53, 0x53, 0x5B, 0x56}},
        {"not in",
         [](emit_t *e, void *) {
             // One call writes two bytes here. The negated identity test in the next case ends in
             // the same second byte, 0xD3, after a different first one.
             kr_emit_bc_load_null(e);
             kr_emit_bc_load_null(e);
             kr_emit_bc_binary_op(e, KR_BINARY_OP_NOT_IN);
             kr_emit_bc_pop_top(e);
         },
         {0x53, 0x53, 0xDD, 0xD3, 0x59}},
        {"is not",
         [](emit_t *e, void *) {
             kr_emit_bc_load_null(e);
             kr_emit_bc_load_null(e);
             kr_emit_bc_binary_op(e, KR_BINARY_OP_IS_NOT);
             kr_emit_bc_pop_top(e);
         },
         {0x53, 0x53, 0xDE, 0xD3, 0x59}},
        {"small ints",
         [](emit_t *e, void *) {
             // The values sit on both sides of each size limit. From -16 to 47 a single byte of
             // 0x80 plus the value is enough: 47 gives 0xAF and -16 gives 0x70. 48 and -17 need an
             // opcode and an operand. 63 still fits one operand byte, while 64 and -65 need two
             // because the top bit of a seven-bit group carries the sign.
             for (kr_int_t v : {64, 63, -65, -16, 47, 48, -17}) {
                 kr_emit_bc_load_const_small_int(e, v);
             }
             // Seven constants were pushed and nothing pops them, so only the accounting is put
             // back.
             kr_emit_bc_adjust_stack_size(e, -7);
         },
         {0x22, 0x80, 0x40, 0x22, 0x3F, 0x22, 0xFF, 0x3F, 0x70, 0xAF, 0x22, 0x30, 0x22, 0x6F}},
        {"constant tokens",
         [](emit_t *e, void *) {
             kr_emit_bc_load_const_tok(e, KR_TOKEN_KW_FALSE);
             kr_emit_bc_load_const_tok(e, KR_TOKEN_KW_NONE);
             kr_emit_bc_load_const_tok(e, KR_TOKEN_KW_TRUE);
             kr_emit_bc_load_const_tok(e, KR_TOKEN_ELLIPSIS);
             kr_emit_bc_adjust_stack_size(e, -4);
         },
         {0x50, 0x51, 0x52, 0x23, 0x00}},
        {"builds",
         [](emit_t *e, void *) {
             // The accounting runs 3, then 1 once the tuple replaces its items, then 2 because a
             // map starts empty and takes nothing from the stack. The 2 in the map call only ends
             // up in the operand.
             kr_emit_bc_adjust_stack_size(e, 3);
             kr_emit_bc_build(e, 3, KR_EMIT_BUILD_TUPLE);
             kr_emit_bc_build(e, 2, KR_EMIT_BUILD_MAP);
             kr_emit_bc_adjust_stack_size(e, -2);
         },
         {0x2A, 0x03, 0x2C, 0x02}},
        {"comprehension stores",
         [](emit_t *e, void *) {
             // The four slots are used up exactly: the list store takes one value, the dict store
             // takes a key and a value, and the last store takes one.
             kr_emit_bc_adjust_stack_size(e, 4);
             kr_emit_bc_store_comp(e, SCOPE_LIST_COMP, 2);
             kr_emit_bc_store_comp(e, SCOPE_DICT_COMP, 1);
             kr_emit_bc_store_comp(e, SCOPE_GEN_EXPR, 2);
         },
         {0x2F, 0x08, 0x2F, 0x09, 0x2F, 0x0A}},
        {"method call with stars",
         [](emit_t *e, void *) {
             // The call lowers the stack by six: method and self, two positionals, one keyword
             // pair and one slot for the stars go, and one result comes back. The operand is 1 *
             // 256 + 2 = 258, written in seven-bit groups as 0x82 0x02.
             kr_emit_bc_adjust_stack_size(e, 6);
             kr_emit_bc_call_method(e, 2, 1, 1);
         },
         {0x37, 0x82, 0x02}},
        {"starred unpack",
         [](emit_t *e, void *) {
             // One sequence becomes two targets, the starred list and three more targets, so 1
             // turns into 6. The operand packs the counts as 3 * 256 + 2 = 770, which is written
             // as 0x86 0x02.
             kr_emit_bc_adjust_stack_size(e, 1);
             kr_emit_bc_unpack_ex(e, 2, 3);
             kr_emit_bc_adjust_stack_size(e, -6);
         },
         {0x31, 0x86, 0x02}},
        {"raise from", [](emit_t *e, void *) { kr_emit_bc_adjust_stack_size(e, 2); kr_emit_bc_raise_varargs(e, 2); },
         {0x66}},
        {"break out of a for loop",
         [](emit_t *e, void *) {
             // The label stands at offset 0, so the jump goes backward. Leaving the for loop first
             // drops its iterator, which fills four stack slots, with four pops. The jump then
             // ends at offset 6, and its operand is 64 - 6 = 0x3A.
             kr_emit_bc_label_assign(e, 0);
             kr_emit_bc_unwind_jump(e, 0 | LABEL_FLAG_BREAK_FROM_FOR, 0);
         },
         {0x59, 0x59, 0x59, 0x59, 0x42, 0x3A}},
        {"break out of a try inside a for loop",
         [](emit_t *e, void *) {
             // With a handler to unwind, no pops are written. The distance is counted from offset
             // 2, before the trailing byte, giving 64 - 2 = 0x3E. That last byte holds the depth 1
             // with 0x80 added for the for loop, which leaves seven bits for the depth.
             kr_emit_bc_label_assign(e, 0);
             kr_emit_bc_unwind_jump(e, 0 | LABEL_FLAG_BREAK_FROM_FOR, 1);
         },
         {0x40, 0x3E, 0x81}},
        {"with cleanup",
         [](emit_t *e, void *) {
             // The one slot belongs to the context manager and is consumed by the cleanup, which
             // writes a load of None, 0x51, ahead of its own opcode.
             kr_emit_bc_adjust_stack_size(e, 1);
             kr_emit_bc_with_cleanup(e, 0);
         },
         {0x51, 0x5C}},
    };
    for (const auto &c : cases) {
        // A fresh Unit for each case restarts the name indexes and labels, so no case depends on
        // those before it.
        Unit u;
        u.run(c.body);
        EXPECT_EQ(u.code(), c.code) << c.what << "\n" << u.disassembly();
        EXPECT_EQ(u.scope.raw_code->kind, KR_CODE_BYTECODE) << c.what;
    }
}

struct ChildCtx {
    scope_t *child;
};

// Functions and closures name their child by index; the child table is handed
// to the raw code with the code.
TEST_F(Env, MakeFunctionAndClosureFillTheChildTable) {
    Unit u;
    ChildCtx ctx = {&u.child};
    u.run(
        [](emit_t *e, void *c) {
            scope_t *child = ((ChildCtx *)c)->child;
            // Naming a child adds a table entry on each use, even for the same scope, so this call
            // gets index 0 and the closure below gets index 1.
            kr_emit_bc_make_function(e, child, 0, 0);
            kr_emit_bc_adjust_stack_size(e, 4);  // the defaults pair and two cells
            kr_emit_bc_make_closure(e, child, 2, 1, 0);
            // Gives back the two function objects. The accounting was 1, then 5 with the closure's
            // operands, then 2 after make_closure replaced those four by one.
            kr_emit_bc_adjust_stack_size(e, -2);
        },
        &ctx);
    EXPECT_EQ(u.code(), (Bytes{0x32, 0x00, 0x21, 0x01, 0x02}));
    ASSERT_NE(u.scope.raw_code->children, nullptr);
    EXPECT_EQ(u.scope.raw_code->children[0], u.child.raw_code);
    EXPECT_EQ(u.scope.raw_code->children[1], u.child.raw_code);
}

// A yield anywhere, even unreachable, makes the scope a generator.
TEST_F(Env, UnreachableYieldStillMarksGenerator) {
    Unit u(SCOPE_FUNCTION, qstr_from_str("gen"));
    u.run([](emit_t *e, void *) {
        kr_emit_bc_load_const_tok(e, KR_TOKEN_KW_NONE);
        kr_emit_bc_return_value(e);
        kr_emit_bc_load_const_tok(e, KR_TOKEN_KW_NONE);
        kr_emit_bc_yield(e, KR_EMIT_YIELD_VALUE);
        kr_emit_bc_pop_top(e);
    });
    EXPECT_EQ(u.code(), (Bytes{0x51, 0x63}));
    // The scope, the raw code and the encoded signature each carry the generator mark, and all
    // three have to agree even though no yield byte was written.
    EXPECT_TRUE(u.scope.scope_flags & SCOPE_FLAG_GENERATOR);
    EXPECT_TRUE(u.scope.raw_code->is_generator);
    kr_bc_signature_t sig;
    kr_bc_decode_signature(u.scope.raw_code->fun_data, &sig);
    EXPECT_EQ(sig.scope_flags, (uint32_t)SCOPE_FLAG_GENERATOR);
}

// Unreachable code writes nothing but still names its strings, and a label
// after it receives the offset of the next written instruction.
TEST_F(Env, SuppressedCodeStillUsesTables) {
    Unit u;
    u.run([](emit_t *e, void *) {
        kr_emit_bc_jump(e, 0);
        kr_emit_bc_load_global(e, qstr_from_str("unreached"), KR_EMIT_IDOP_GLOBAL_NAME);
        kr_emit_bc_pop_top(e);
        kr_emit_bc_label_assign(e, 0);
        kr_emit_bc_load_global(e, qstr_from_str("reached"), KR_EMIT_IDOP_GLOBAL_NAME);
        kr_emit_bc_pop_top(e);
    });
    // unreached is index 2, reached 3.
    EXPECT_EQ(u.code(), (Bytes{0x42, 0x40, 0x11, 0x03, 0x59}));
    // The four are test.py, the module's name, unreached and reached. Skipping the suppressed name
    // in only some of the passes would shift the index of every name after it.
    EXPECT_EQ(u.common.qstr_map.used, 4u);
}

// --- jump sizing ----------------------------------------------------------------------------

struct FillCtx {
    int n;
};

// The rot_two calls are filler of one byte each with no net stack effect, so n is the number of
// bytes between the label and the jump.
void backward_jump_body(emit_t *e, void *ctx) {
    kr_emit_bc_label_assign(e, 0);
    for (int i = 0; i < ((FillCtx *)ctx)->n; ++i) {
        kr_emit_bc_rot_two(e);
    }
    kr_emit_bc_jump(e, 0);
}

// The handler lies ahead of the setup instruction, so the operand is unsigned and the n filler
// bytes are the whole distance: 126 is written as 0x7E.
void forward_unsigned_body(emit_t *e, void *ctx) {
    kr_emit_bc_setup_block(e, 0, SETUP_BLOCK_EXCEPT);
    for (int i = 0; i < ((FillCtx *)ctx)->n; ++i) {
        kr_emit_bc_rot_two(e);
    }
    kr_emit_bc_label_assign(e, 0);
}

void forward_signed_body(emit_t *e, void *ctx) {
    // Stands for the condition that pop_jump_if consumes.
    kr_emit_bc_adjust_stack_size(e, 1);
    kr_emit_bc_pop_jump_if(e, true, 0);
    for (int i = 0; i < ((FillCtx *)ctx)->n; ++i) {
        kr_emit_bc_rot_two(e);
    }
    kr_emit_bc_label_assign(e, 0);
}

// Backward jumps know their distance exactly. Forward jumps are sized from
// the previous pass, which counted them at three bytes, so the short form is
// taken while distance + 1 fits it; the sizes then hold steady.
TEST_F(Env, JumpFormsAcrossPasses) {
    // Signed operands carry a bias: 64 in the short form, so 62 is written as 126 = 0x7E and -64
    // as 0x00. With 63 filler bytes the short form would need -65, which does not fit. The long
    // form is a byte longer, so the distance becomes -66, and with a bias of 16384 that is 0xBE
    // 0x7F.
    struct {
        const char *what;
        Body body;
        int n;
        Bytes jump;  // the jump instruction's bytes
        // The offset where the jump starts: after all the filler for a backward jump, 0 for a
        // forward one.
        size_t jump_at;
    } cases[] = {
        {"back -64", backward_jump_body, 62, {0x42, 0x00}, 62},
        {"back -65", backward_jump_body, 63, {0x42, 0xBE, 0x7F}, 63},
        {"forward unsigned 126", forward_unsigned_body, 126, {0x48, 0x7E}, 0},
        {"forward unsigned 127", forward_unsigned_body, 127, {0x48, 0xFF, 0x00}, 0},
        {"forward signed 62", forward_signed_body, 62, {0x43, 0x7E}, 0},
        {"forward signed 63", forward_signed_body, 63, {0x43, 0xBF, 0x80}, 0},
    };
    for (const auto &c : cases) {
        Unit u;
        FillCtx ctx = {c.n};
        u.run(c.body, &ctx);
        Bytes code = u.code();
        // Has to stop the test, as the slice below would otherwise run past the end of the vector.
        ASSERT_GE(code.size(), c.jump_at + c.jump.size()) << c.what;
        EXPECT_EQ(Bytes(code.begin() + c.jump_at, code.begin() + c.jump_at + c.jump.size()), c.jump) << c.what;
        EXPECT_EQ(code.size(), (size_t)c.n + c.jump.size()) << c.what;
        kr_bc_insn_t insn;
        ASSERT_TRUE(kr_bc_decode_insn(code.data() + c.jump_at, &insn));
        // Compares the target worked out by the decoder with the offset the emitter recorded for
        // the label, so the check does not lean on the byte strings above.
        EXPECT_EQ((size_t)(insn.jump_target - code.data()), u.emit->label_offsets[0]) << c.what;
    }
}

struct ChainCtx {
    int n_jumps;
    // Number of one-byte fillers written before each label.
    int fill;
};

// Many forward jumps to labels at the end: as later jumps shrink, earlier
// ones come within the short range, so the emit pass runs several times.
void jump_chain_body(emit_t *e, void *ctx) {
    ChainCtx *c = (ChainCtx *)ctx;
    for (int i = 0; i < c->n_jumps; ++i) {
        kr_emit_bc_adjust_stack_size(e, 1);
        kr_emit_bc_pop_jump_if(e, false, (kr_uint_t)i);
    }
    // Labels are placed in reverse, so jump 0 has the farthest target and the last jump the
    // nearest. Every jump also spans all the jumps after it, which is how shrinking one shortens
    // the distance of those before it.
    for (int i = c->n_jumps - 1; i >= 0; --i) {
        for (int k = 0; k < c->fill; ++k) {
            kr_emit_bc_rot_two(e);
        }
        kr_emit_bc_label_assign(e, (kr_uint_t)i);
    }
}

TEST_F(Env, JumpChainSettlesAndEveryJumpLands) {
    Unit u;
    ChainCtx ctx = {40, 1};
    u.run(jump_chain_body, &ctx, 40);
    // If the sizes were final at once, the chain would not exercise the repeated emit pass at all.
    EXPECT_GT(u.emit_runs, 1);
    Bytes code = u.code();
    const uint8_t *ip = code.data();
    std::vector<size_t> lens;
    for (int i = 0; i < ctx.n_jumps; ++i) {
        kr_bc_insn_t insn;
        // These checks must stop the walk, because ip moves on by the decoded length and one bad
        // instruction would misplace all later ones.
        ASSERT_TRUE(kr_bc_decode_insn(ip, &insn));
        ASSERT_EQ(insn.op, KR_BC_POP_JUMP_IF_FALSE);
        EXPECT_EQ((size_t)(insn.jump_target - code.data()), u.emit->label_offsets[i]) << "jump " << i;
        lens.push_back(insn.len);
        ip += insn.len;
    }
    // The first jumps stay long, the last ones are short.
    EXPECT_EQ(lens.front(), 3u);
    EXPECT_EQ(lens.back(), 2u);
}

struct OverflowCtx {
    Body body;
    int n;
    // Owned by the test and not by run_overflow, so the raw code can still be examined after the
    // exception has left run().
    Unit *u;
};

void run_overflow(void *p) {
    OverflowCtx *c = (OverflowCtx *)p;
    FillCtx fill = {c->n};
    c->u->run(c->body, &fill);
}

// The widest distances that fit, and one past them: RuntimeError, and the raw
// code keeps no code.
TEST_F(Env, JumpOverflowIsRefused) {
    struct {
        Body body;
        // The long form has seven low bits and eight high bits, 15 in all: up to 32767 unsigned,
        // or up to 16383 when half the range is given to backward distances.
        int fits;
    } cases[] = {
        {forward_unsigned_body, 32767},
        {forward_signed_body, 16383},
    };
    for (const auto &c : cases) {
        for (int extra = 0; extra <= 1; ++extra) {
            Unit u;
            OverflowCtx ctx = {c.body, c.fits + extra, &u};
            kr_obj_t exc = rt::catch_exc(run_overflow, &ctx);
            if (extra == 0) {
                EXPECT_EQ(exc, KR_OBJ_NULL) << rt::message_of(exc);
                EXPECT_EQ(u.scope.raw_code->kind, KR_CODE_BYTECODE);
            } else {
                ASSERT_NE(exc, KR_OBJ_NULL);
                EXPECT_EQ(rt::type_of(exc), &kr_type_RuntimeError);
                EXPECT_EQ(rt::message_of(exc), "bytecode overflow");
                EXPECT_EQ(u.scope.raw_code->kind, KR_CODE_RESERVED);
            }
            // A round can build some 32 KB of code, so a collection here gives buffers of earlier
            // rounds a chance to be reclaimed.
            gc_collect();
        }
    }
}

// --- counts the format cannot hold ------------------------------------------------------------

struct LimitCase {
    const char *what;
    Body body;
    const char *message;  // null: accepted
};

void run_limit(void *p) {
    // Lives inside the call, unlike the Unit of run_overflow, because only the exception is looked
    // at afterwards.
    Unit u;
    u.run((Body)p);
}

TEST_F(Env, OverLargeCountsAreRefused) {
    // Most limits come as a pair, the last accepted count and the first refused. The adjustments
    // supply the operands: 256 slots are a callable and 255 arguments, and 514 are method, self
    // and 256 keyword pairs. The unpack case gives back 257, the starred list and 256 targets
    // after it.
    static const LimitCase cases[] = {
        {"255 positional", [](emit_t *e, void *) { kr_emit_bc_adjust_stack_size(e, 256); kr_emit_bc_call_function(e, 255, 0, 0); kr_emit_bc_pop_top(e); }, nullptr},
        {"256 positional", [](emit_t *e, void *) { kr_emit_bc_adjust_stack_size(e, 257); kr_emit_bc_call_function(e, 256, 0, 0); kr_emit_bc_pop_top(e); }, "too many arguments"},
        {"256 keywords", [](emit_t *e, void *) { kr_emit_bc_adjust_stack_size(e, 514); kr_emit_bc_call_method(e, 0, 256, 0); kr_emit_bc_pop_top(e); }, "too many arguments"},
        {"127 handlers", [](emit_t *e, void *) { kr_emit_bc_label_assign(e, 0); kr_emit_bc_unwind_jump(e, 0, 127); }, nullptr},
        {"128 handlers", [](emit_t *e, void *) { kr_emit_bc_label_assign(e, 0); kr_emit_bc_unwind_jump(e, 0, 128); }, "too many nested blocks"},
        {"stack of 65535", [](emit_t *e, void *) { kr_emit_bc_adjust_stack_size(e, 65535); kr_emit_bc_adjust_stack_size(e, -65535); }, nullptr},
        {"stack of 65536", [](emit_t *e, void *) { kr_emit_bc_adjust_stack_size(e, 65536); kr_emit_bc_adjust_stack_size(e, -65536); }, "expression too complex"},
        {"256 after star", [](emit_t *e, void *) { kr_emit_bc_adjust_stack_size(e, 1); kr_emit_bc_unpack_ex(e, 0, 256); kr_emit_bc_adjust_stack_size(e, -257); }, "too many targets in starred assignment"},
    };
    for (const auto &c : cases) {
        kr_obj_t exc = rt::catch_exc(run_limit, (void *)c.body);
        if (c.message == nullptr) {
            EXPECT_EQ(exc, KR_OBJ_NULL) << c.what << ": " << rt::message_of(exc);
        } else {
            ASSERT_NE(exc, KR_OBJ_NULL) << c.what;
            EXPECT_EQ(rt::type_of(exc), &kr_type_SyntaxError) << c.what;
            EXPECT_EQ(rt::message_of(exc), c.message) << c.what;
        }
    }
}

void run_closure_limit(void *p) {
    Unit *u = (Unit *)p;
    ChildCtx ctx = {&u->child};
    u->run(
        [](emit_t *e, void *c) {
            // One slot for each closed-over cell. Nothing balances the accounting afterwards,
            // because the closure call is expected to raise before run() checks it.
            kr_emit_bc_adjust_stack_size(e, 256);
            kr_emit_bc_make_closure(e, ((ChildCtx *)c)->child, 256, 0, 0);
        },
        &ctx);
}

void run_cell_limit(void *p) {
    Unit *u = (Unit *)p;
    // No instruction is needed: the refusal comes from listing the cells in the prelude.
    u->run(empty_body);
}

TEST_F(Env, TooManyCellsAreRefused) {
    {
        Unit u;
        kr_obj_t exc = rt::catch_exc(run_closure_limit, &u);
        ASSERT_NE(exc, KR_OBJ_NULL);
        EXPECT_EQ(rt::type_of(exc), &kr_type_SyntaxError);
        EXPECT_EQ(rt::message_of(exc), "too many variables closed over");
    }
    // The prelude lists a cell by its local number in one byte, so slot 255 is the last that can
    // be named. num_locals is one more than the slot so that the slot exists.
    for (uint16_t local : {255, 256}) {
        Unit u(SCOPE_FUNCTION, qstr_from_str("f"));
        u.ids[0] = id_info_t{ID_INFO_KIND_CELL, 0, local, qstr_from_str("c")};
        u.scope.id_info_len = 1;
        u.scope.num_locals = (uint16_t)(local + 1);
        kr_obj_t exc = rt::catch_exc(run_cell_limit, &u);
        if (local == 255) {
            EXPECT_EQ(exc, KR_OBJ_NULL);
            kr_bc_prelude_t pre;
            kr_bc_read_prelude(u.scope.raw_code->fun_data, &pre);
            EXPECT_EQ(pre.n_cell, 1u);
            EXPECT_EQ(pre.cells[0], 255);
        } else {
            ASSERT_NE(exc, KR_OBJ_NULL);
            EXPECT_EQ(rt::type_of(exc), &kr_type_SyntaxError);
            EXPECT_EQ(rt::message_of(exc), "too many local variables");
        }
    }
}

// --- line table -----------------------------------------------------------------------------

struct LineCtx {
    kr_uint_t first, second;
    // Filler bytes that belong to the first line; 0 makes both lines start at the same offset.
    int bytes_between;
};

void two_lines_body(emit_t *e, void *ctx) {
    LineCtx *c = (LineCtx *)ctx;
    kr_emit_bc_set_source_line(e, c->first);
    for (int i = 0; i < c->bytes_between; ++i) {
        kr_emit_bc_rot_two(e);
    }
    kr_emit_bc_set_source_line(e, c->first - 1 > 0 ? c->first - 1 : c->first);  // earlier lines are ignored
    kr_emit_bc_set_source_line(e, c->second);
    // One byte after the last line change, so that the second line owns an offset to look up.
    kr_emit_bc_rot_two(e);
}

TEST_F(Env, LineTableSteps) {
    struct {
        LineCtx ctx;
        Bytes entries;
    } cases[] = {
        {{1, 1000, 4}, {0xB4, 0xE7}},
        {{11, 11, 2}, {0x80, 0x0A}},  // a scope starting on line 11
        {{1, 3001, 0}, {0xF0, 0xFF, 0xB0, 0xB9}},
        {{2, 3, 5}, {0x20, 0x25}},
    };
    // Not const, because the context goes to run() as a plain void pointer.
    for (auto &c : cases) {
        Unit u;
        u.run(two_lines_body, &c.ctx);
        kr_bc_prelude_t pre;
        kr_bc_read_prelude(u.scope.raw_code->fun_data, &pre);
        EXPECT_EQ(Bytes(pre.line_info, pre.line_info_top), c.entries) << c.ctx.second;
        size_t last = (size_t)c.ctx.bytes_between;
        EXPECT_EQ(kr_bytecode_get_source_line(pre.line_info, pre.line_info_top, last), c.ctx.second);
        // Offset 0 belongs to the first line only if bytes were written under it. With none
        // between, the second line takes over the same offset.
        EXPECT_EQ(kr_bytecode_get_source_line(pre.line_info, pre.line_info_top, 0),
                  c.ctx.bytes_between ? c.ctx.first : c.ctx.second);
    }
}

// --- module tables --------------------------------------------------------------------------

TEST_F(Env, ConstantsShareOnlyStrictlyEqualObjects) {
    kr_emit_common_t common;
    kr_emit_common_init(&common, qstr_from_str("m.py"));
    kr_obj_t t12[] = {KR_OBJ_NEW_SMALL_INT(1), KR_OBJ_NEW_SMALL_INT(2)};
    // Equal to t12 under the language's own comparison, since 1.0 == 1, yet it must get its own
    // entry: sharing them would turn an integer into a float in the program.
    kr_obj_t tf2[] = {kr_obj_new_float(1.0f), KR_OBJ_NEW_SMALL_INT(2)};
    struct {
        kr_obj_t obj;
        // Indexes follow the order of first use, so the order of the rows matters. Repeated values
        // are built as new objects, which shows that sharing goes by type and value and not by
        // address. The 1.0 inside a tuple gets no entry until it is used by itself.
        kr_uint_t index;
    } uses[] = {
        {kr_obj_new_float(0.0f), 0},
        {kr_obj_new_float(-0.0f), 1},
        {kr_obj_new_float(2.5f), 2},
        {kr_obj_new_float(2.5f), 2},
        {kr_obj_new_tuple(2, t12), 3},
        {kr_obj_new_tuple(2, t12), 3},
        {kr_obj_new_tuple(2, tf2), 4},
        {kr_obj_new_str("ab", 2), 5},
        {kr_obj_new_bytes((const uint8_t *)"ab", 2), 6},
        {kr_obj_new_float(1.0f), 7},
        {KR_OBJ_NEW_SMALL_INT(1), 8},
        {kr_obj_new_str("ab", 2), 5},
    };
    for (size_t i = 0; i < KR_ARRAY_SIZE(uses); ++i) {
        EXPECT_EQ(kr_emit_common_use_const_obj(&common, uses[i].obj), uses[i].index) << "use " << i;
    }
    // Twelve uses leave nine entries; the second 2.5, the second tuple and the second "ab" string
    // were shared.
    EXPECT_EQ(common.const_obj_list.len, 9u);
}

TEST_F(Env, ModuleContextTables) {
    kr_emit_common_t common;
    qstr file = qstr_from_str("m.py");
    kr_emit_common_init(&common, file);
    {
        // A module that names nothing still has its file at index 0.
        kr_module_context_t ctx = {};
        kr_emit_common_populate_module_context(&common, file, &ctx);
        EXPECT_EQ(ctx.constants.qstr_table[0], file);
    }
    qstr a = qstr_from_str("a"), b = qstr_from_str("b");
    EXPECT_EQ(kr_emit_common_use_qstr(&common, a), 1u);
    EXPECT_EQ(kr_emit_common_use_qstr(&common, b), 2u);
    EXPECT_EQ(kr_emit_common_use_qstr(&common, a), 1u);
    // The file name was entered when the tables were set up, so asking for it returns 0 and adds
    // nothing.
    EXPECT_EQ(kr_emit_common_use_qstr(&common, file), 0u);
    kr_obj_t f = kr_obj_new_float(1.5f);
    kr_emit_common_use_const_obj(&common, f);
    kr_module_context_t ctx = {};
    kr_emit_common_populate_module_context(&common, file, &ctx);
    EXPECT_EQ(ctx.constants.qstr_table[0], file);
    EXPECT_EQ(ctx.constants.qstr_table[1], a);
    EXPECT_EQ(ctx.constants.qstr_table[2], b);
    // Three 16-bit numbers padded to 8 bytes, then the object words.
    EXPECT_EQ((uint8_t *)ctx.constants.obj_table - (uint8_t *)ctx.constants.qstr_table, 8);
    // Three names take 6 bytes; this fourth slot is the 2 bytes of padding that align the object
    // words, and it must read as zero.
    EXPECT_EQ(ctx.constants.qstr_table[3], 0);
    EXPECT_EQ(ctx.constants.obj_table[0], f);
}

// The child table is sized by the stack-size pass and filled in the emit pass.
TEST_F(Env, ChildTableLifeCycle) {
    kr_emit_common_t common;
    kr_emit_common_init(&common, qstr_from_str("m.py"));
    kr_raw_code_t *rc = kr_emit_glue_new_raw_code();
    kr_emit_common_start_pass(&common, KR_PASS_STACK_SIZE);
    // In this pass the calls only count the children; there is no table to store into yet.
    kr_emit_common_alloc_const_child(&common, rc);
    kr_emit_common_alloc_const_child(&common, rc);
    kr_emit_common_start_pass(&common, KR_PASS_CODE_SIZE);
    ASSERT_NE(common.children, nullptr);
    EXPECT_EQ(common.children[0], nullptr);
    // Numbering starts again from 0 with every pass, so a child keeps its index as long as the
    // passes name children in the same order. The slot stays null because only the emit pass
    // stores the raw code.
    EXPECT_EQ(kr_emit_common_alloc_const_child(&common, rc), 0u);
    EXPECT_EQ(common.children[0], nullptr);
    kr_emit_common_start_pass(&common, KR_PASS_EMIT);
    EXPECT_EQ(kr_emit_common_alloc_const_child(&common, rc), 0u);
    EXPECT_EQ(kr_emit_common_alloc_const_child(&common, rc), 1u);
    EXPECT_EQ(common.children[1], rc);
    // A scope without children gets no table.
    kr_emit_common_start_pass(&common, KR_PASS_STACK_SIZE);
    // The stack-size pass just before counted no children, so the table left from the earlier run
    // must not survive.
    kr_emit_common_start_pass(&common, KR_PASS_CODE_SIZE);
    EXPECT_EQ(common.children, nullptr);
}

// Name operations follow the identifier's kind.
TEST_F(Env, IdentifierRouting) {
    struct {
        uint8_t kind;
        uint16_t local_num;
        // For the three global kinds the operand 0x02 is the qstr index of the name. For locals,
        // cells and free variables it is the slot number, folded into the opcode byte where a
        // short form exists.
        Bytes load, store, del;
    } cases[] = {
        {ID_INFO_KIND_GLOBAL_IMPLICIT, 0, {0x11, 0x02}, {0x16, 0x02}, {0x19, 0x02}},
        {ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED, 0, {0x11, 0x02}, {0x16, 0x02}, {0x19, 0x02}},
        {ID_INFO_KIND_GLOBAL_EXPLICIT, 0, {0x12, 0x02}, {0x17, 0x02}, {0x1A, 0x02}},
        {ID_INFO_KIND_LOCAL, 3, {0xB3}, {0xC3}, {0x28, 0x03}},
        {ID_INFO_KIND_CELL, 3, {0x25, 0x03}, {0x27, 0x03}, {0x29, 0x03}},
        {ID_INFO_KIND_FREE, 1, {0x25, 0x01}, {0x27, 0x01}, {0x29, 0x01}},
    };
    for (const auto &c : cases) {
        Unit u(SCOPE_FUNCTION, qstr_from_str("f"));
        qstr n = qstr_from_str("n");
        u.ids[0] = id_info_t{c.kind, 0, c.local_num, n};
        u.scope.id_info_len = 1;
        // Enough for slot 3, the highest local_num in the table.
        u.scope.num_locals = 4;
        struct Ctx {
            scope_t *scope;
            qstr n;
        } ctx = {&u.scope, n};
        u.run(
            [](emit_t *e, void *p) {
                Ctx *c = (Ctx *)p;
                // The load pushes one value, the store takes it and the delete needs none, so the
                // sequence balances without any adjustment.
                kr_emit_common_id_op(e, &kr_emit_bc_method_table_load_id_ops, c->scope, c->n);
                kr_emit_common_id_op(e, &kr_emit_bc_method_table_store_id_ops, c->scope, c->n);
                kr_emit_common_id_op(e, &kr_emit_bc_method_table_delete_id_ops, c->scope, c->n);
            },
            &ctx);
        Bytes want = c.load;
        want.insert(want.end(), c.store.begin(), c.store.end());
        want.insert(want.end(), c.del.begin(), c.del.end());
        EXPECT_EQ(u.code(), want) << "kind " << (int)c.kind;
    }
}

TEST_F(Env, ModificationMakesAssignedOrLocal) {
    for (scope_kind_t kind : {SCOPE_MODULE, SCOPE_CLASS, SCOPE_FUNCTION, SCOPE_LIST_COMP}) {
        Unit u(kind, qstr_from_str("s"));
        // Matches the length of ids. The names added below go straight into that array, which is
        // part of the Unit and not a heap block that could be grown, so the two sizes must be kept
        // equal.
        u.scope.id_info_alloc = 8;
        qstr x = qstr_from_str("x"), y = qstr_from_str("y");
        // The load comes first on purpose: it enters the name as an implicit global, and the
        // modification below must then change the kind of that entry.
        EXPECT_EQ(kr_emit_common_get_id_for_load(&u.scope, x)->kind, ID_INFO_KIND_GLOBAL_IMPLICIT);
        uint8_t want = (kind == SCOPE_MODULE || kind == SCOPE_CLASS) ? ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED
                                                                     : ID_INFO_KIND_LOCAL;
        EXPECT_EQ(kr_emit_common_get_id_for_modification(&u.scope, x)->kind, want);
        // Declared kinds are kept.
        id_info_t *gy = scope_find_or_add_id(&u.scope, y, ID_INFO_KIND_GLOBAL_EXPLICIT);
        // Comparing pointers shows that the declared entry itself comes back and no second one was
        // added for the same name.
        EXPECT_EQ(kr_emit_common_get_id_for_modification(&u.scope, y), gy);
        EXPECT_EQ(gy->kind, ID_INFO_KIND_GLOBAL_EXPLICIT);
        // A later load must not turn the name back into a plain implicit global.
        EXPECT_EQ(kr_emit_common_get_id_for_load(&u.scope, x)->kind, want);
    }
}

}  // namespace
