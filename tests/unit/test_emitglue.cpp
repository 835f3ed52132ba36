// Raw codes and the function and closure objects made from them: the kind of
// function each scope flag gives, defaults carried into the function, and
// sharing of the compiled code between functions made from one raw code.

#include "runtime_fixture.h"

#include <utility>
#include <vector>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/objcell.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objtuple.h"

namespace {

struct Env : rt::Env {};

// Minimal function data (a scope with one slot that returns None).
const uint8_t fun_data[] = {0x00, 0x02, 0x01, 0x51, 0x63};

// The same with a signature of [n_pos] positional parameters, the last
// [n_def] with defaults, and one keyword-only parameter with a default when [kw].
std::vector<uint8_t> fun_data_with_defaults(uint32_t n_pos, uint32_t n_def, bool kw) {
    kr_bc_signature_t sig{n_pos + 2, 0, kw ? (uint32_t)SCOPE_FLAG_KW_DEFAULTS : 0u, n_pos, kw ? 1u : 0u, n_def};
    uint8_t buf[KR_BC_SIGNATURE_MAX_BYTES];
    size_t n = kr_bc_encode_signature(buf, &sig);
    std::vector<uint8_t> data(buf, buf + n);
    data.insert(data.end(), fun_data + 1, fun_data + sizeof(fun_data));
    return data;
}

kr_raw_code_t *raw_code_of(const uint8_t *data, kr_raw_code_t **children = nullptr) {
    kr_raw_code_t *rc = kr_emit_glue_new_raw_code();
    kr_emit_glue_assign_bytecode(rc, data, children, 0);
    return rc;
}

void make_function(void *ctx) {
    auto *args = static_cast<std::pair<kr_raw_code_t *, const kr_obj_t *> *>(ctx);
    kr_module_context_t context = {};
    kr_make_function_from_proto_fun(args->first, &context, args->second);
}

TEST_F(Env, RawCodeLifeCycle) {
    kr_raw_code_t *rc = kr_emit_glue_new_raw_code();
    EXPECT_EQ(rc->kind, KR_CODE_RESERVED);
    EXPECT_EQ(rc->proto_fun_indicator[0], 0);
    EXPECT_EQ(rc->proto_fun_indicator[1], 0);
    EXPECT_EQ(rc->fun_data, nullptr);
    kr_raw_code_t *children[1] = {rc};
    kr_raw_code_t *parent = kr_emit_glue_new_raw_code();
    kr_emit_glue_assign_bytecode(parent, fun_data, children, SCOPE_FLAG_GENERATOR | SCOPE_FLAG_ASYNC);
    EXPECT_EQ(parent->kind, KR_CODE_BYTECODE);
    EXPECT_TRUE(parent->is_generator);
    EXPECT_TRUE(parent->is_async);
    EXPECT_EQ(parent->fun_data, fun_data);
    EXPECT_EQ(parent->children, children);
}

// The scope flags choose the function's type: async wins over generator.
TEST_F(Env, FunctionKindFollowsFlags) {
    struct {
        uint16_t flags;
        const kr_obj_type_t *type;
    } cases[] = {
        {0, &kr_type_fun_bc},
        {SCOPE_FLAG_GENERATOR, &kr_type_gen_wrap},
        {SCOPE_FLAG_GENERATOR | SCOPE_FLAG_ASYNC, &kr_type_coro_wrap},
    };
    kr_module_context_t context = {};
    for (const auto &c : cases) {
        kr_raw_code_t *rc = kr_emit_glue_new_raw_code();
        kr_emit_glue_assign_bytecode(rc, fun_data, nullptr, c.flags);
        kr_obj_t f = kr_make_function_from_proto_fun(rc, &context, nullptr);
        EXPECT_EQ(rt::type_of(f), c.type) << c.flags;
        kr_obj_fun_bc_t *fun = KR_OBJ_TO_PTR(f);
        EXPECT_EQ(fun->bytecode, fun_data);
        EXPECT_EQ(fun->context, &context);
    }
}

TEST_F(Env, DefaultsAreCarriedIntoTheFunction) {
    kr_module_context_t context = {};
    std::vector<uint8_t> kw_only_data = fun_data_with_defaults(0, 0, true);
    std::vector<uint8_t> both_data = fun_data_with_defaults(2, 2, true);
    kr_raw_code_t *rc_kw = raw_code_of(kw_only_data.data());
    kr_raw_code_t *children[1] = {rc_kw};
    kr_raw_code_t *rc_both = raw_code_of(both_data.data(), children);
    kr_obj_t items[] = {KR_OBJ_NEW_SMALL_INT(1), KR_OBJ_NEW_SMALL_INT(2)};
    kr_obj_t kw = kr_obj_new_dict(1);

    // Only a keyword-only default: no positional defaults are kept.
    kr_obj_t only_kw[2] = {KR_OBJ_NULL, kw};
    kr_obj_fun_bc_t *f1 = KR_OBJ_TO_PTR(kr_make_function_from_proto_fun(rc_kw, &context, only_kw));
    EXPECT_EQ(f1->extra_args[0], kw);

    kr_obj_t both[2] = {kr_obj_new_tuple(2, items), kw};
    kr_obj_fun_bc_t *f2 = KR_OBJ_TO_PTR(kr_make_function_from_proto_fun(rc_both, &context, both));
    EXPECT_EQ(f2->extra_args[0], items[0]);
    EXPECT_EQ(f2->extra_args[1], items[1]);
    EXPECT_EQ(f2->extra_args[2], kw);

    // Two functions from one raw code share its function data and child table.
    kr_obj_fun_bc_t *f3 = KR_OBJ_TO_PTR(kr_make_function_from_proto_fun(rc_both, &context, both));
    EXPECT_NE(f2, f3);
    EXPECT_EQ(f2->bytecode, f3->bytecode);
    EXPECT_EQ(f2->child_table, f3->child_table);
    EXPECT_EQ(f2->child_table, (kr_raw_code_t *const *)children);

    // Frame set-up takes what the signature declares: other defaults (a
    // compiled module's bad code) are refused, not read past their end.
    kr_obj_t one[2] = {kr_obj_new_tuple(1, items), kw};
    kr_obj_t no_kw[2] = {kr_obj_new_tuple(2, items), KR_OBJ_NULL};
    const struct {
        kr_raw_code_t *rc;
        const kr_obj_t *defaults;
    } refused[] = {
        {rc_both, one},            // fewer positional defaults
        {rc_both, no_kw},          // keyword defaults declared, none given
        {rc_both, nullptr},        // no defaults at all
        {rc_kw, both},             // more positional defaults
    };
    for (const auto &r : refused) {
        std::pair<kr_raw_code_t *, const kr_obj_t *> args{r.rc, r.defaults};
        kr_obj_t exc = rt::catch_exc(make_function, &args);
        ASSERT_NE(exc, KR_OBJ_NULL);
        EXPECT_EQ(rt::type_of(exc), &kr_type_TypeError);
    }
}

TEST_F(Env, ClosuresTakeDefaultsThenCells) {
    kr_module_context_t context = {};
    kr_raw_code_t *rc = raw_code_of(fun_data);
    std::vector<uint8_t> one_default = fun_data_with_defaults(1, 1, false);
    kr_raw_code_t *rc_def = raw_code_of(one_default.data());
    kr_obj_t cell = kr_obj_new_cell(KR_OBJ_NEW_SMALL_INT(7));
    kr_obj_t items[] = {KR_OBJ_NEW_SMALL_INT(1)};
    kr_obj_t plain_args[] = {cell};
    kr_obj_t c1 = kr_make_closure_from_proto_fun(rc, &context, 1, plain_args);
    EXPECT_EQ(rt::type_of(c1), &kr_type_closure);
    kr_obj_t with_defaults[] = {kr_obj_new_tuple(1, items), KR_OBJ_NULL, cell};
    kr_obj_t c2 = kr_make_closure_from_proto_fun(rc_def, &context, 1 | KR_CLOSURE_HAS_DEFARGS, with_defaults);
    EXPECT_EQ(rt::type_of(c2), &kr_type_closure);
    EXPECT_NE(c1, c2);
}

}  // namespace
