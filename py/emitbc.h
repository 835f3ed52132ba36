// The bytecode emitter: turns the compiler's abstract operations into the
// function data of one scope at a time, measuring in the early passes and
// writing in the emit pass (repeated until the jump sizes settle).
// Table indexes come from the emit-common record (py/emitcommon.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"
#include "py/emitcommon.h"
#include "py/lexer.h"
#include "py/obj.h"
#include "py/scope.h"

// Handler-block kinds of kr_emit_bc_setup_block (the opcode is SETUP_WITH + kind).
enum : uint8_t {
    SETUP_BLOCK_WITH = 0,
    SETUP_BLOCK_EXCEPT = 1,
    SETUP_BLOCK_FINALLY = 2,
};
// Loop-label values: no enclosing loop; break label of a for loop whose
// iterator holds four stack slots.
#define LABEL_NONE (0xffff)
#define LABEL_FLAG_BREAK_FROM_FOR (0x8000)

// Kinds of the load/store/delete operations.
enum : uint8_t {
    KR_EMIT_SUBSCR_LOAD = 0,
    KR_EMIT_SUBSCR_STORE = 1,
    KR_EMIT_SUBSCR_DELETE = 2,
};
enum : uint8_t {
    KR_EMIT_IDOP_LOCAL_FAST = 0,   // local operations: the slot itself
    KR_EMIT_IDOP_LOCAL_DEREF = 1,  // through the cell in the slot
    KR_EMIT_IDOP_GLOBAL_NAME = 0,  // global operations: by name
    KR_EMIT_IDOP_GLOBAL_GLOBAL = 1,
};
enum : uint8_t {
    KR_EMIT_IMPORT_NAME = 0,
    KR_EMIT_IMPORT_FROM = 1,
    KR_EMIT_IMPORT_STAR = 2,
};
enum : uint8_t {
    KR_EMIT_BUILD_TUPLE = 0,
    KR_EMIT_BUILD_LIST = 1,
    KR_EMIT_BUILD_MAP = 2,
    KR_EMIT_BUILD_SET = 3,
    KR_EMIT_BUILD_SLICE = 4,
};
enum : uint8_t {
    KR_EMIT_YIELD_VALUE = 0,
    KR_EMIT_YIELD_FROM = 1,
};

// The longest single write: a 32-bit varint.
#define KR_EMIT_DUMMY_DATA_SIZE (5)

struct emit_t {
    uint8_t dummy_data[KR_EMIT_DUMMY_DATA_SIZE];  // absorbs measured and suppressed writes
    pass_kind_t pass;
    bool suppress;  // after an unconditional transfer, until the next label
    int stack_size; // depth here
    kr_emit_common_t *emit_common;
    scope_t *scope;
    kr_uint_t last_source_line_offset;
    kr_uint_t last_source_line;
    size_t max_num_labels;
    size_t *label_offsets;
    size_t code_info_offset;  // prelude bytes so far in this pass
    size_t code_info_size;    // prelude length fixed by the previous pass
    size_t bytecode_offset;   // instruction bytes so far in this pass
    size_t bytecode_size;     // instruction length fixed by the previous pass
    uint8_t *code_base;
    bool overflow;  // a jump did not fit its two-byte form in this emit run
    size_t n_info;  // during a pass: start of the code info; after the pass: its length
    size_t n_cell;
};

// --- life cycle -----------------------------------------------------------------------------
// A new zeroed emitter bound to the compilation's tables. MemoryError.
emit_t *emit_bc_new(kr_emit_common_t *emit_common);
// Allocates the label table for the largest label count any scope used.
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
// Frees the label table and the emitter; function data stays with the raw codes.
void emit_bc_free(emit_t *emit);
// Begins [pass] over [scope]: writes the signature, the size field (from the
// code-size pass on), the name and the argument names.
void kr_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
// Ends the pass. False (only in KR_PASS_EMIT) when the sizes changed and the
// emit pass must run again. When the final emit run is stable the function data
// goes to the scope's raw code; RuntimeError "bytecode overflow" when a jump
// did not fit; SyntaxError when a cell's local number exceeds 255.
bool kr_emit_bc_end_pass(emit_t *emit);

// --- bookkeeping ----------------------------------------------------------------------------
void kr_emit_bc_adjust_stack_size(emit_t *emit, int delta);
// The code emitted from here on comes from [source_line] (ignored unless it is
// greater than the last line recorded).
void kr_emit_bc_set_source_line(emit_t *emit, kr_uint_t source_line);
// Places label [l] here and ends suppression.
void kr_emit_bc_label_assign(emit_t *emit, kr_uint_t l);
// True while code is unreachable (after a jump, return or raise, before a label).
static inline bool kr_emit_bc_is_suppressed(const emit_t *emit) { return emit->suppress; }

// --- instructions ---------------------------------------------------------------------------
void kr_emit_bc_import(emit_t *emit, qstr qst, int kind);
// False, None, True as one-byte loads; ... as the Ellipsis constant.
void kr_emit_bc_load_const_tok(emit_t *emit, kr_token_kind_t tok);
// [arg] must fit a small integer; -16..47 take one byte.
void kr_emit_bc_load_const_small_int(emit_t *emit, kr_int_t arg);
void kr_emit_bc_load_const_str(emit_t *emit, qstr qst);
void kr_emit_bc_load_const_obj(emit_t *emit, kr_obj_t obj);
void kr_emit_bc_load_null(emit_t *emit);
void kr_emit_bc_load_local(emit_t *emit, qstr qst, kr_uint_t local_num, int kind);
void kr_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void kr_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void kr_emit_bc_load_build_class(emit_t *emit);
void kr_emit_bc_subscr(emit_t *emit, int kind);
void kr_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void kr_emit_bc_store_local(emit_t *emit, qstr qst, kr_uint_t local_num, int kind);
void kr_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void kr_emit_bc_delete_local(emit_t *emit, qstr qst, kr_uint_t local_num, int kind);
void kr_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);
void kr_emit_bc_dup_top(emit_t *emit);
void kr_emit_bc_dup_top_two(emit_t *emit);
void kr_emit_bc_pop_top(emit_t *emit);
void kr_emit_bc_rot_two(emit_t *emit);
void kr_emit_bc_rot_three(emit_t *emit);
void kr_emit_bc_jump(emit_t *emit, kr_uint_t label);
void kr_emit_bc_pop_jump_if(emit_t *emit, bool cond, kr_uint_t label);
void kr_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, kr_uint_t label);
// break/continue out of [except_depth] handler blocks; bit 15 of [label]
// (LABEL_FLAG_BREAK_FROM_FOR) also drops a for loop's four iterator slots.
// SyntaxError when the depth exceeds 127.
void kr_emit_bc_unwind_jump(emit_t *emit, kr_uint_t label, kr_uint_t except_depth);
void kr_emit_bc_setup_block(emit_t *emit, kr_uint_t label, int kind);
void kr_emit_bc_with_cleanup(emit_t *emit, kr_uint_t label);
void kr_emit_bc_end_finally(emit_t *emit);
void kr_emit_bc_get_iter(emit_t *emit, bool use_stack);
void kr_emit_bc_for_iter(emit_t *emit, kr_uint_t label);
void kr_emit_bc_for_iter_end(emit_t *emit);
void kr_emit_bc_pop_except_jump(emit_t *emit, kr_uint_t label, bool within_exc_handler);
void kr_emit_bc_unary_op(emit_t *emit, kr_unary_op_t op);
// Codes 0..34, or KR_BINARY_OP_NOT_IN / KR_BINARY_OP_IS_NOT (IN/IS then NOT).
void kr_emit_bc_binary_op(emit_t *emit, kr_binary_op_t op);
void kr_emit_bc_build(emit_t *emit, kr_uint_t n_args, int kind);
void kr_emit_bc_store_map(emit_t *emit);
void kr_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, kr_uint_t collection_stack_index);
void kr_emit_bc_unpack_sequence(emit_t *emit, kr_uint_t n_args);
// SyntaxError when either side exceeds 255 targets.
void kr_emit_bc_unpack_ex(emit_t *emit, kr_uint_t n_left, kr_uint_t n_right);
void kr_emit_bc_make_function(emit_t *emit, scope_t *scope, kr_uint_t n_pos_defaults, kr_uint_t n_kw_defaults);
// SyntaxError when more than 255 cells are closed over.
void kr_emit_bc_make_closure(emit_t *emit, scope_t *scope, kr_uint_t n_closed_over, kr_uint_t n_pos_defaults,
                             kr_uint_t n_kw_defaults);
// SyntaxError when more than 255 positional or 255 keyword arguments are passed.
void kr_emit_bc_call_function(emit_t *emit, kr_uint_t n_positional, kr_uint_t n_keyword, kr_uint_t star_flags);
void kr_emit_bc_call_method(emit_t *emit, kr_uint_t n_positional, kr_uint_t n_keyword, kr_uint_t star_flags);
void kr_emit_bc_return_value(emit_t *emit);
void kr_emit_bc_raise_varargs(emit_t *emit, kr_uint_t n_args);
// Also marks the scope a generator, in every pass.
void kr_emit_bc_yield(emit_t *emit, int kind);
void kr_emit_bc_start_except_handler(emit_t *emit);
void kr_emit_bc_end_except_handler(emit_t *emit);

// The name-operation tables routed by kr_emit_common_id_op.
extern const kr_emit_method_table_id_ops_t kr_emit_bc_method_table_load_id_ops;
extern const kr_emit_method_table_id_ops_t kr_emit_bc_method_table_store_id_ops;
extern const kr_emit_method_table_id_ops_t kr_emit_bc_method_table_delete_id_ops;
