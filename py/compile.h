// The compiler: turns a parse tree into the raw codes of a module (its body and
// every function, lambda, class body and comprehension nested in it) through
// the scope, stack-size, code-size and emit passes. The entry points come
// first; the rest is shared by the compiler's own units (compile*.cpp).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "py/emitbc.h"
#include "py/emitcommon.h"
#include "py/emitglue.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/scope.h"
#include "supervisor/shared/translate/translate.h"

// Emitter options of a scope; every scope is compiled to bytecode whatever
// the option says.
enum : uint8_t {
    KR_EMIT_OPT_NONE = 0,
    KR_EMIT_OPT_BYTECODE = 1,
    KR_EMIT_OPT_NATIVE_PYTHON = 2,
    KR_EMIT_OPT_VIPER = 3,
    KR_EMIT_OPT_ASM = 4,
};

// The compiled form of one module: the context (supplied by the caller) and
// the raw code of the module's top-level code (filled by the compiler).
struct kr_compiled_module_t {
    kr_module_context_t *context;
    kr_raw_code_t *rc;
};

// Compiles [parse_tree] (consumed: its chunks are freed) as the module whose
// source is [source_file]; [is_repl] echoes each top-level expression
// statement. Returns a function that runs the module's code with the globals
// current now. SyntaxError (with one traceback entry: file, line, scope name)
// for an error in the source or a count the bytecode cannot encode;
// RuntimeError "maximum recursion depth exceeded" for source nested too deeply
// (the compiler never overflows the native stack); RuntimeError "bytecode
// overflow"; MemoryError.
kr_obj_t kr_compile(kr_parse_tree_t *parse_tree, qstr source_file, bool is_repl);
// The driver proper: fills [cm]->rc and, when compiling succeeded, the tables
// of [cm]->context. Raises as kr_compile.
void kr_compile_to_raw_code(kr_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                            kr_compiled_module_t *cm);

// --- the compiler's own interface --------------------------------------------------------

// The state of one compilation (zero-filled at its start).
struct compiler_t {
    uint8_t is_repl;
    pass_kind_t pass;
    uint8_t have_star;  // a * parameter was met in the list being processed
    kr_obj_t compile_error;  // first recorded SyntaxError, or KR_OBJ_NULL
    size_t compile_error_line;  // 0 while unknown
    kr_uint_t next_label;
    uint16_t num_dict_params;     // keyword-only defaults of the list being compiled
    uint16_t num_default_params;  // positional defaults of that list
    uint16_t break_label;         // LABEL_NONE outside loops
    uint16_t continue_label;
    uint16_t cur_except_level;    // handler blocks open here
    uint16_t break_continue_except_level;  // handler blocks open at the innermost loop
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    kr_emit_common_t emit_common;
};

// Modes of an assignment target.
typedef enum : uint8_t {
    ASSIGN_STORE = 0,      // store the value on top of the stack
    ASSIGN_AUG_LOAD = 1,   // first half of an augmented assignment
    ASSIGN_AUG_STORE = 2,  // second half: store the result
} assign_kind_t;

// A rule compiler: (compiler, structure node of its rule).
typedef void (*compile_function_t)(compiler_t *comp, kr_parse_node_struct_t *pns);
// What apply_to_single_or_list applies.
typedef void (*apply_list_fun_t)(compiler_t *comp, kr_parse_node_t pn);

// The rule compilers, indexed by rule id 0 (PN_file_input) to 58 (PN_const_object).
extern const compile_function_t compile_function[PN_const_object + 1];

// Compiles any node in the current pass (null: nothing; a constant leaf: its
// load; an identifier: a name load; a structure node: its rule compiler).
// Checks the native stack first: source nested too deeply raises before the
// stack runs out.
void compile_node(compiler_t *comp, kr_parse_node_t pn);

// --- support -----------------------------------------------------------------------------
// Records the first syntax error [msg] at [pn]; later ones are dropped. Never raises.
void compile_syntax_error(compiler_t *comp, kr_parse_node_t pn, kr_rom_error_text_t msg);
// Gives the recorded error the line of [pn] when no line is known yet and
// [pn] is a structure node.
void compile_error_set_line(compiler_t *comp, kr_parse_node_t pn);
// A new label number (from 0 in every pass of every scope).
kr_uint_t comp_next_label(compiler_t *comp);
void compile_increase_except_level(compiler_t *comp, kr_uint_t label, int kind);
void compile_decrease_except_level(compiler_t *comp);
// A new scope of [kind] for [pn], nested in the current scope and appended
// to the compilation's scope list.
scope_t *scope_new_and_link(compiler_t *comp, scope_kind_t kind, kr_parse_node_t pn, kr_uint_t emit_options);
void apply_to_single_or_list(compiler_t *comp, kr_parse_node_t pn, size_t pn_list_kind, apply_list_fun_t f);
void compile_generic_all_nodes(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_generic_tuple(compiler_t *comp, kr_parse_node_struct_t *pns);
// Name operations: enter the name in the scope pass, emit by its kind later.
void compile_load_id(compiler_t *comp, qstr qst);
void compile_store_id(compiler_t *comp, qstr qst);
void compile_delete_id(compiler_t *comp, qstr qst);

// --- conditions, targets, definitions, declarations ----------------------------------------
void c_if_cond(compiler_t *comp, kr_parse_node_t pn, bool jump_if, kr_uint_t label);
void c_assign(compiler_t *comp, kr_parse_node_t pn, assign_kind_t kind);
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, int n_pos_defaults, int n_kw_defaults);
void compile_funcdef_lambdef(compiler_t *comp, scope_t *scope, kr_parse_node_t pn_params, size_t pn_list_kind);
qstr compile_funcdef_helper(compiler_t *comp, kr_parse_node_struct_t *pns, kr_uint_t emit_options);
qstr compile_classdef_helper(compiler_t *comp, kr_parse_node_struct_t *pns, kr_uint_t emit_options);
void compile_declare_global_or_nonlocal(compiler_t *comp, kr_parse_node_t pn, id_info_t *id_info, bool is_global);

// --- expressions, calls and displays (compile_expr.cpp) -------------------------------------
void compile_namedexpr_helper(compiler_t *comp, kr_parse_node_t pn_name, kr_parse_node_t pn_expr);
void compile_trailer_paren_helper(compiler_t *comp, kr_parse_node_t pn_arglist, bool is_method_call,
                                  int n_positional_extra);
void compile_comprehension(compiler_t *comp, kr_parse_node_struct_t *pns, scope_kind_t kind);
void compile_atom_brace_helper(compiler_t *comp, kr_parse_node_struct_t *pns, bool create_map);
// Awaiting (compile_stmt.cpp): drive the awaitable or iterable on top of the
// stack to its end; await method() of the object on top of the stack.
void compile_yield_from(compiler_t *comp);
void compile_await_object_method(compiler_t *comp, qstr method);

// --- rule compilers ---------------------------------------------------------------------------
// compile.cpp: statements of the simple kinds, imports, declarations, definitions.
void compile_decorated(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_funcdef(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_del_stmt(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_break_cont_stmt(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_return_stmt(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_yield_stmt(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_raise_stmt(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_import_name(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_import_from(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_global_nonlocal_stmt(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_const_object(compiler_t *comp, kr_parse_node_struct_t *pns);
// compile_stmt.cpp: compound and asynchronous statements.
void compile_assert_stmt(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_if_stmt(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_while_stmt(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_for_stmt(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_try_stmt(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_with_stmt(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_async_stmt(compiler_t *comp, kr_parse_node_struct_t *pns);
// compile_expr.cpp: expressions, calls, displays, comprehensions, classes, yield, await.
void compile_expr_stmt(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_namedexpr(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_test_if_expr(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_lambdef(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_or_and_test(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_not_test_2(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_comparison(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_star_expr(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_binary_op(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_term(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_factor_2(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_power(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_atom_expr_await(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_atom_expr_normal(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_atom_paren(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_atom_bracket(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_atom_brace(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_trailer_paren(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_trailer_bracket(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_trailer_period(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_subscript(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_dictorsetmaker_item(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_classdef(compiler_t *comp, kr_parse_node_struct_t *pns);
void compile_yield_expr(compiler_t *comp, kr_parse_node_struct_t *pns);

// Node helpers shared by the units.
static inline kr_parse_node_struct_t *pn_struct(kr_parse_node_t pn) { return KR_PARSE_NODE_TO_STRUCT(pn); }
static inline size_t pns_num_nodes(const kr_parse_node_struct_t *pns) { return KR_PARSE_NODE_STRUCT_NUM_NODES(pns); }
static inline size_t pns_kind(const kr_parse_node_struct_t *pns) { return KR_PARSE_NODE_STRUCT_KIND(pns); }
static inline qstr pn_id(kr_parse_node_t pn) { return (qstr)KR_PARSE_NODE_LEAF_ARG(pn); }

// A nested scope lives in a spare child slot of its defining node from the
// scope pass on. Scope records come from the collected heap, below 4 GiB, so
// the address fits the node word (and the chunk, which is scanned, keeps the
// record alive).
static inline void set_scope_slot(kr_parse_node_t *slot, scope_t *scope) {
    uintptr_t p = (uintptr_t)scope;
    assert(p <= UINT32_MAX);
    *slot = (kr_parse_node_t)p;
}
static inline scope_t *get_scope_slot(kr_parse_node_t slot) { return (scope_t *)(uintptr_t)slot; }
