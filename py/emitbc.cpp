// The bytecode emitter: measures a scope's prelude and code in the early
// passes, writes them in the emit pass, and sizes jumps from the label offsets
// of the previous pass. Encodings and stack changes come from the codec and
// the opcode list (py/bc.h, py/bc0.h); table indexes from the emit-common
// record (py/emitcommon.cpp).

#include "py/emitbc.h"

#include <cassert>
#include <cstdlib>

#include "py/krstate.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// Invariants whose failure would write outside the function-data buffer or
// produce code the machine misreads: checked in every build.
#define EMIT_CHECK(cond)   \
    do {                   \
        if (!(cond)) {     \
            std::abort();  \
        }                  \
    } while (0)

// Line numbers are dropped from this optimisation level on.
#define EMIT_OPT_LEVEL_NO_LINES (3)

// Number of stack slots a for loop's iterator occupies.
#define EMIT_FOR_ITER_SLOTS (4)

// --- life cycle -----------------------------------------------------------------------------

emit_t *emit_bc_new(kr_emit_common_t *emit_common) {
    // Zeroed, so max_num_labels is 0 until emit_bc_set_max_num_labels runs; assigning a label in a
    // later pass than the scope pass would abort before that.
    emit_t *emit = m_new0(emit_t, 1);
    emit->emit_common = emit_common;
    return emit;
}

// Has to run after the scope pass has counted the labels and before the stack-size pass. The table
// starts uninitialised: that pass fills it, and jumps read it from the code-size pass on.
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    emit->label_offsets = (size_t *)m_malloc_without_collect(max_num_labels * sizeof(size_t));
}

// The emit-common record belongs to the caller, and the code buffer was handed on at the end of
// the emit pass, so neither is freed here.
void emit_bc_free(emit_t *emit) {
    m_free(emit->label_offsets);
    m_free(emit);
}

// Raises SyntaxError for a program that exceeds a limit of the format, with a
// traceback entry for the scope and the latest line announced.
[[noreturn]] static void emit_raise_limit(emit_t *emit, kr_rom_error_text_t msg) {
    kr_obj_t exc = kr_obj_new_exception_msg(&kr_type_SyntaxError, msg);
    kr_map_t *map = &emit->emit_common->qstr_map;
    qstr source_file = 0;
    // The map goes from qstr to table index, so finding the name with index 0, taken as the source
    // file, needs a scan over the slots.
    for (size_t i = 0; i < map->alloc; ++i) {
        if (kr_map_slot_is_filled(map, i) && map->table[i].value == KR_OBJ_NEW_SMALL_INT(0)) {
            source_file = KR_OBJ_QSTR_VALUE(map->table[i].key);
        }
    }
    kr_obj_exception_add_traceback(exc, source_file, emit->last_source_line, emit->scope->simple_name);
    nlr_raise(exc);
}

// --- reserving and writing bytes ----------------------------------------------------------

static uint8_t *emit_get_cur_to_write_code_info(emit_t *emit, size_t n) {
    // Before the emit pass only the length is counted. Callers still write their bytes, into a
    // scratch area that is overwritten each time, so they need no test for the pass.
    if (emit->pass < KR_PASS_EMIT) {
        emit->code_info_offset += n;
        return emit->dummy_data;
    }
    // The buffer was sized by an earlier run, and a run that wants more aborts before it writes
    // past the end.
    EMIT_CHECK(emit->code_info_offset + n <= emit->code_info_size);
    uint8_t *c = emit->code_base + emit->code_info_offset;
    emit->code_info_offset += n;
    return c;
}

static uint8_t *emit_get_cur_to_write_bytecode(emit_t *emit, size_t n) {
    // Dead code takes no space in any pass. The test comes before the count, so measured and
    // written lengths agree.
    if (emit->suppress) {
        return emit->dummy_data;
    }
    if (emit->pass < KR_PASS_EMIT) {
        emit->bytecode_offset += n;
        return emit->dummy_data;
    }
    EMIT_CHECK(emit->bytecode_offset + n <= emit->bytecode_size);
    // The code starts right behind the code info and the cell list, at the size recorded for them.
    // If that size changes, the whole run has to be repeated.
    uint8_t *c = emit->code_base + emit->code_info_size + emit->bytecode_offset;
    emit->bytecode_offset += n;
    return c;
}

// Adapts the reserving function to the callback form kr_encode_uint expects.
static uint8_t *code_info_allocator(void *env, size_t n) {
    return emit_get_cur_to_write_code_info((emit_t *)env, n);
}

static uint8_t *bytecode_allocator(void *env, size_t n) {
    return emit_get_cur_to_write_bytecode((emit_t *)env, n);
}

static void emit_write_code_info_byte(emit_t *emit, uint8_t val) {
    *emit_get_cur_to_write_code_info(emit, 1) = val;
}

static void emit_write_code_info_bytes(emit_t *emit, const uint8_t *bytes, size_t n) {
    // Bytes are requested one at a time, so a long run never needs more than one byte of the
    // scratch area.
    for (size_t i = 0; i < n; ++i) {
        emit_write_code_info_byte(emit, bytes[i]);
    }
}

static void emit_write_code_info_qstr(emit_t *emit, qstr qst) {
    // Stores the index in the module's qstr table, not the qstr itself.
    kr_encode_uint(emit, code_info_allocator, kr_emit_common_use_qstr(emit->emit_common, qst));
}

static void emit_write_code_info_bytes_lines(emit_t *emit, size_t bytes_to_skip, size_t lines_to_skip) {
    // A distance too large for one entry is split: each call takes its share off both counters,
    // and the loop ends when nothing is left of either.
    while (bytes_to_skip != 0 || lines_to_skip != 0) {
        uint8_t entry[KR_BC_LINEINFO_ENTRY_MAX_BYTES];
        size_t n = kr_bc_encode_lineinfo_entry(entry, &bytes_to_skip, &lines_to_skip);
        emit_write_code_info_bytes(emit, entry, n);
    }
}

static void emit_write_bytecode_raw_byte(emit_t *emit, uint8_t b) {
    *emit_get_cur_to_write_bytecode(emit, 1) = b;
}

// Every instruction writer first applies the stack change that the opcode
// list gives for the opcode and its operands, even when the bytes themselves
// are suppressed.
static void emit_account(emit_t *emit, uint8_t b, kr_uint_t arg, kr_uint_t extra) {
    kr_emit_bc_adjust_stack_size(emit, kr_bc_opcode_stack_effect(b, arg, extra));
}

static void emit_write_bytecode_byte(emit_t *emit, uint8_t b) {
    emit_account(emit, b, 0, 0);
    emit_write_bytecode_raw_byte(emit, b);
}

static void emit_write_bytecode_byte_int(emit_t *emit, uint8_t b, kr_int_t num) {
    // Accounts for the opcode and writes it; the operand bytes below change no depth.
    emit_write_bytecode_byte(emit, b);
    uint8_t buf[KR_ENCODE_UINT_MAX_BYTES];
    size_t n = kr_encode_sint_to(buf, num);
    uint8_t *c = emit_get_cur_to_write_bytecode(emit, n);
    memcpy(c, buf, n);
}

// Opcode and unsigned operand; [extra] is the count byte the caller writes next.
static void emit_write_bytecode_byte_uint_extra(emit_t *emit, uint8_t b, kr_uint_t val, kr_uint_t extra) {
    emit_account(emit, b, val, extra);
    emit_write_bytecode_raw_byte(emit, b);
    kr_encode_uint(emit, bytecode_allocator, val);
}

static void emit_write_bytecode_byte_uint(emit_t *emit, uint8_t b, kr_uint_t val) {
    emit_write_bytecode_byte_uint_extra(emit, b, val, 0);
}

static void emit_write_bytecode_byte_const(emit_t *emit, uint8_t b, kr_uint_t n) {
    emit_write_bytecode_byte_uint(emit, b, n);
}

static void emit_write_bytecode_byte_qstr(emit_t *emit, uint8_t b, qstr qst) {
    // The qstr is entered in the table even when the instruction itself is suppressed.
    emit_write_bytecode_byte_const(emit, b, kr_emit_common_use_qstr(emit->emit_common, qst));
}

static void emit_write_bytecode_byte_obj(emit_t *emit, uint8_t b, kr_obj_t obj) {
    emit_write_bytecode_byte_const(emit, b, kr_emit_common_use_const_obj(emit->emit_common, obj));
}

static void emit_write_bytecode_byte_child(emit_t *emit, uint8_t b, kr_raw_code_t *rc, kr_uint_t extra) {
    emit_write_bytecode_byte_uint_extra(emit, b, kr_emit_common_alloc_const_child(emit->emit_common, rc), extra);
}

// A jump to [label]: the two-byte form with offset 0 until label offsets are
// known, then the shortest form that reaches the label's offset in the
// previous pass (never later than its final one).
static void emit_write_bytecode_byte_label(emit_t *emit, uint8_t b, kr_uint_t label) {
    emit_account(emit, b, 0, 0);
    // The stack change is already applied, but a dead jump has no meaningful distance, so it
    // leaves before the checks below.
    if (emit->suppress) {
        return;
    }
    bool is_signed = kr_bc_opcode_is_signed_jump(b);
    uint8_t buf[3] = {b, 0, 0};
    size_t n;
    if (emit->pass < KR_PASS_CODE_SIZE) {
        // Three bytes is the widest form, so the first offsets are upper bounds and later runs can
        // only shorten the code.
        n = 3;
    } else {
        EMIT_CHECK(label < emit->max_num_labels);
        // The distance counts from the end of the form with one offset byte: a jump at offset 10
        // to a label at 20 gives 8, because 10 + 2 + 8 = 20.
        long d = (long)emit->label_offsets[label] - (long)emit->bytecode_offset - 2;
        EMIT_CHECK(is_signed || d >= 0);  // unsigned jumps only go forward
        bool overflow = false;
        n = 1 + kr_bc_encode_jump_offset(buf + 1, is_signed, d, &overflow);
        // Earlier passes measure with offsets that may still shrink, so a distance too large there
        // is not yet an error.
        if (overflow && emit->pass == KR_PASS_EMIT) {
            // Only noted here. kr_emit_bc_end_pass raises once the sizes have settled, and a
            // repeated run starts with the flag cleared.
            emit->overflow = true;
        }
    }
    memcpy(emit_get_cur_to_write_bytecode(emit, n), buf, n);
}

// --- passes ---------------------------------------------------------------------------------

void kr_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    // Resets what belongs to one run. The label offsets stay, because forward jumps read them from
    // the run before.
    emit->pass = pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->overflow = false;

    kr_bc_signature_t sig;
    // The frame holds the locals and the deepest stack seen: 3 locals and a depth of 4 give 7
    // slots. The depth is known once the stack-size pass has run.
    sig.n_state = (uint32_t)scope->num_locals + scope->stack_size;
    if (sig.n_state == 0) {
        sig.n_state = 1;  // a frame hands an exception back in slot 0
    }
    sig.n_exc_stack = scope->exc_stack_size;
    // Only the flags the format has room for are stored.
    sig.scope_flags = scope->scope_flags & KR_BC_SCOPE_FLAGS_STORED;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    uint8_t buf[KR_BC_SIGNATURE_MAX_BYTES];
    emit_write_code_info_bytes(emit, buf, kr_bc_encode_signature(buf, &sig));

    // The two lengths come from the end of the previous run, so the field is first written in the
    // code-size pass and may be out of date in the emit pass; emit_size_field_agrees checks that.
    if (pass >= KR_PASS_CODE_SIZE) {
        emit_write_code_info_bytes(emit, buf, kr_bc_encode_size(buf, emit->n_info, emit->n_cell));
    }

    // Holds the start position during the run. kr_emit_bc_end_pass turns it into a length: a start
    // of 5 and an end of 23 give 18. It must be set after the size field above has used the old
    // length.
    emit->n_info = emit->code_info_offset;
    emit_write_code_info_qstr(emit, scope->simple_name);
    // Argument slots without a named parameter are the closed-over cells,
    // named "*" so that no keyword argument can bind to them.
    for (kr_uint_t i = 0; i < (kr_uint_t)scope->num_pos_args + scope->num_kwonly_args; ++i) {
        qstr qst = KR_QSTR__star_;
        for (size_t j = 0; j < scope->id_info_len; ++j) {
            id_info_t *id = &scope->id_info[j];
            // Parameters are found by slot number, since the order of id_info need not be the
            // order of the slots.
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
                qst = id->qst;
                break;
            }
        }
        emit_write_code_info_qstr(emit, qst);
    }
}

// True when the size field written at the head of the buffer in this run
// holds the code-info and cell-list lengths this run produced.
static bool emit_size_field_agrees(const emit_t *emit) {
    kr_bc_signature_t sig;
    size_t n_info, n_cell;
    // Reads the lengths back from the finished buffer, as a reader of the code would.
    kr_bc_decode_size(kr_bc_decode_signature(emit->code_base, &sig), &n_info, &n_cell);
    return n_info == emit->n_info && n_cell == emit->n_cell;
}

// Returns false when the emit pass has to be run again, because the buffer just written was laid
// out for other sizes than the run produced.
bool kr_emit_bc_end_pass(emit_t *emit) {
    // The scope pass tracks neither stack nor labels, so there is nothing to settle.
    if (emit->pass == KR_PASS_SCOPE) {
        return true;
    }
    // The pushes and pops counted over a whole scope must cancel out; a compile function that
    // forgets a manual adjustment shows up here.
    assert(emit->stack_size == 0);
    // Taken before the cell list is written, so the length covers the names and the source line
    // entries but not the cells.
    emit->n_info = emit->code_info_offset - emit->n_info;

    scope_t *scope = emit->scope;
    emit->n_cell = 0;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            // A cell is stored as a single byte, so a higher slot number cannot be expressed.
            if (id->local_num > KR_BC_MAX_CELL_LOCAL_NUM) {
                emit_raise_limit(emit, KR_ERROR_TEXT("too many local variables"));
            }
            emit_write_code_info_byte(emit, (uint8_t)id->local_num);
            emit->n_cell++;
        }
    }

    if (emit->pass == KR_PASS_CODE_SIZE) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        // One block holds both parts, sized by this pass. Repeated emit runs reuse it, which works
        // because they never need more.
        emit->code_base = (uint8_t *)m_malloc_without_collect(emit->code_info_size + emit->bytecode_size);
    } else if (emit->pass == KR_PASS_EMIT) {
        // Code only shrinks from one run to the next.
        EMIT_CHECK(emit->code_info_offset <= emit->code_info_size && emit->bytecode_offset <= emit->bytecode_size);
        // If 120 bytes were measured and 118 written, jumps were computed from labels that have
        // since moved, so the smaller sizes are adopted and another run is requested. The size
        // field is tested too, as its lengths can be stale while the totals match.
        if (emit->code_info_offset != emit->code_info_size || emit->bytecode_offset != emit->bytecode_size ||
            !emit_size_field_agrees(emit)) {
            emit->code_info_size = emit->code_info_offset;
            emit->bytecode_size = emit->bytecode_offset;
            return false;
        }
        // Tested only after the sizes have settled, when a distance that still does not fit can no
        // longer shrink.
        if (emit->overflow) {
            kr_raise_RuntimeError(KR_ERROR_TEXT("bytecode overflow"));
        }
        // Reached only by a run whose layout is consistent; from here on the raw code refers to
        // the buffer.
        kr_emit_glue_assign_bytecode(scope->raw_code, emit->code_base, emit->emit_common->children,
                                     scope->scope_flags);
    }
    return true;
}

// --- bookkeeping ----------------------------------------------------------------------------

void kr_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (emit->pass == KR_PASS_SCOPE) {
        return;
    }
    emit->stack_size += delta;
    assert(emit->stack_size >= 0);
    // Reported as a SyntaxError in the program being compiled, since a deeply nested expression
    // can reach it.
    if (emit->stack_size > KR_BC_MAX_STACK_DEPTH) {
        emit_raise_limit(emit, KR_ERROR_TEXT("expression too complex"));
    }
    // The maximum only grows and is kept in the scope between passes, so room reserved for a
    // moment still counts in the frame size.
    if (emit->stack_size > emit->scope->stack_size) {
        emit->scope->stack_size = (uint16_t)emit->stack_size;
    }
}

void kr_emit_bc_set_source_line(emit_t *emit, kr_uint_t source_line) {
    if (KR_STATE_VM(kr_optimise_value) >= EMIT_OPT_LEVEL_NO_LINES) {
        return;
    }
    // Only forward moves are recorded: code for an earlier line, as can occur in a multi-line
    // expression, is counted to the latest line announced.
    if (source_line > emit->last_source_line) {
        size_t bytes_to_skip = emit->bytecode_offset - emit->last_source_line_offset;
        size_t lines_to_skip = source_line - emit->last_source_line;
        emit_write_code_info_bytes_lines(emit, bytes_to_skip, lines_to_skip);
        emit->last_source_line_offset = (kr_uint_t)emit->bytecode_offset;
        emit->last_source_line = source_line;
    }
}

// Makes code live again after a jump, return or raise, whether or not something jumps to the
// label.
void kr_emit_bc_label_assign(emit_t *emit, kr_uint_t l) {
    emit->suppress = false;
    if (emit->pass == KR_PASS_SCOPE) {
        return;
    }
    EMIT_CHECK(l < emit->max_num_labels);
    // From the code-size pass on, labels only ever move earlier.
    EMIT_CHECK(emit->pass == KR_PASS_STACK_SIZE || emit->bytecode_offset <= emit->label_offsets[l]);
    // Replaces the offset from the previous run. A backward jump therefore sees this run's
    // position, and a forward jump still the old one.
    emit->label_offsets[l] = emit->bytecode_offset;
}

// --- loads and stores -----------------------------------------------------------------------

void kr_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    if (kind == KR_EMIT_IMPORT_NAME) {
        emit_write_bytecode_byte_qstr(emit, KR_BC_IMPORT_NAME, qst);
    } else if (kind == KR_EMIT_IMPORT_FROM) {
        emit_write_bytecode_byte_qstr(emit, KR_BC_IMPORT_FROM, qst);
    } else {
        // The star form carries no name operand.
        emit_write_bytecode_byte(emit, KR_BC_IMPORT_STAR);
    }
}

void kr_emit_bc_load_const_tok(emit_t *emit, kr_token_kind_t tok) {
    static_assert(KR_TOKEN_KW_NONE == KR_TOKEN_KW_FALSE + 1 && KR_TOKEN_KW_TRUE == KR_TOKEN_KW_FALSE + 2,
                  "the constant tokens are consecutive, like their opcodes");
    if (tok == KR_TOKEN_ELLIPSIS) {
        // Ellipsis has no place among the consecutive constant opcodes and goes through the
        // constant table.
        kr_emit_bc_load_const_obj(emit, kr_const_ellipsis);
    } else {
        assert(tok >= KR_TOKEN_KW_FALSE && tok <= KR_TOKEN_KW_TRUE);
        // The distance from the False token is the distance between the opcodes: 1 for None, 2 for
        // True.
        emit_write_bytecode_byte(emit, (uint8_t)(KR_BC_LOAD_CONST_FALSE + (tok - KR_TOKEN_KW_FALSE)));
    }
}

void kr_emit_bc_load_const_small_int(emit_t *emit, kr_int_t arg) {
    EMIT_CHECK(KR_SMALL_INT_FITS(arg));
    if (arg >= KR_BC_LOAD_CONST_SMALL_INT_MULTI_MIN && arg <= KR_BC_LOAD_CONST_SMALL_INT_MULTI_MAX) {
        // The value is part of the opcode, so no operand follows. The excess is added because the
        // argument may be negative.
        emit_write_bytecode_byte(emit,
                                 (uint8_t)(KR_BC_LOAD_CONST_SMALL_INT_MULTI + KR_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + arg));
    } else {
        emit_write_bytecode_byte_int(emit, KR_BC_LOAD_CONST_SMALL_INT, arg);
    }
}

void kr_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_write_bytecode_byte_qstr(emit, KR_BC_LOAD_CONST_STRING, qst);
}

void kr_emit_bc_load_const_obj(emit_t *emit, kr_obj_t obj) {
    emit_write_bytecode_byte_obj(emit, KR_BC_LOAD_CONST_OBJ, obj);
}

void kr_emit_bc_load_null(emit_t *emit) { emit_write_bytecode_byte(emit, KR_BC_LOAD_NULL); }

// Loads and stores of locals 0..15 have one-byte forms; deletes do not.
static void emit_local_op(emit_t *emit, kr_uint_t local_num, int kind, uint8_t multi_op,
                          uint8_t fast_op, uint8_t deref_op) {
    // A multi_op of 0 means there is no one-byte form. Local 3 becomes the base opcode plus 3,
    // while local 20 needs the fast opcode with 20 as its operand.
    if (kind == KR_EMIT_IDOP_LOCAL_FAST && multi_op != 0 && local_num < KR_BC_MULTI_LOCALS) {
        emit_write_bytecode_byte(emit, (uint8_t)(multi_op + local_num));
    } else {
        emit_write_bytecode_byte_uint(emit, kind == KR_EMIT_IDOP_LOCAL_FAST ? fast_op : deref_op,
                                      local_num);
    }
}

void kr_emit_bc_load_local(emit_t *emit, qstr qst, kr_uint_t local_num, int kind) {
    (void)qst;
    // Locals are addressed by slot, so the name plays no part here.
    emit_local_op(emit, local_num, kind, KR_BC_LOAD_FAST_MULTI, KR_BC_LOAD_FAST_N, KR_BC_LOAD_DEREF);
}

void kr_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    // The NAME kind selects the opcode for class and module style lookup by name, other kinds the
    // global one.
    emit_write_bytecode_byte_qstr(emit, kind == KR_EMIT_IDOP_GLOBAL_NAME ? KR_BC_LOAD_NAME : KR_BC_LOAD_GLOBAL,
                                  qst);
}

void kr_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    if (is_super) {
        emit_write_bytecode_byte_qstr(emit, KR_BC_LOAD_SUPER_METHOD, qst);
    } else {
        emit_write_bytecode_byte_qstr(emit, KR_BC_LOAD_METHOD, qst);
    }
}

void kr_emit_bc_load_build_class(emit_t *emit) { emit_write_bytecode_byte(emit, KR_BC_LOAD_BUILD_CLASS); }

void kr_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == KR_EMIT_SUBSCR_LOAD) {
        emit_write_bytecode_byte(emit, KR_BC_LOAD_SUBSCR);
    } else {
        // A delete is a store of the null value. From [base, index] the push and rotation give
        // [null, base, index], the order in which a store expects value, base and index.
        if (kind == KR_EMIT_SUBSCR_DELETE) {
            kr_emit_bc_load_null(emit);
            kr_emit_bc_rot_three(emit);
        }
        emit_write_bytecode_byte(emit, KR_BC_STORE_SUBSCR);
    }
}

void kr_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == KR_EMIT_SUBSCR_LOAD) {
        emit_write_bytecode_byte_qstr(emit, KR_BC_LOAD_ATTR, qst);
    } else {
        // Same scheme with one word less: [object] becomes [null, object].
        if (kind == KR_EMIT_SUBSCR_DELETE) {
            kr_emit_bc_load_null(emit);
            kr_emit_bc_rot_two(emit);
        }
        emit_write_bytecode_byte_qstr(emit, KR_BC_STORE_ATTR, qst);
    }
}

void kr_emit_bc_store_local(emit_t *emit, qstr qst, kr_uint_t local_num, int kind) {
    (void)qst;
    emit_local_op(emit, local_num, kind, KR_BC_STORE_FAST_MULTI, KR_BC_STORE_FAST_N, KR_BC_STORE_DEREF);
}

void kr_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit,
                                  kind == KR_EMIT_IDOP_GLOBAL_NAME ? KR_BC_STORE_NAME : KR_BC_STORE_GLOBAL, qst);
}

void kr_emit_bc_delete_local(emit_t *emit, qstr qst, kr_uint_t local_num, int kind) {
    (void)qst;
    // The 0 rules out the one-byte form, so a delete always takes the slot as an operand.
    emit_local_op(emit, local_num, kind, 0, KR_BC_DELETE_FAST, KR_BC_DELETE_DEREF);
}

void kr_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit,
                                  kind == KR_EMIT_IDOP_GLOBAL_NAME ? KR_BC_DELETE_NAME : KR_BC_DELETE_GLOBAL, qst);
}

// The initialisers are positional: the local function comes first, then the global one, in this
// table and the two below.
const kr_emit_method_table_id_ops_t kr_emit_bc_method_table_load_id_ops = {kr_emit_bc_load_local,
                                                                           kr_emit_bc_load_global};
const kr_emit_method_table_id_ops_t kr_emit_bc_method_table_store_id_ops = {kr_emit_bc_store_local,
                                                                            kr_emit_bc_store_global};
const kr_emit_method_table_id_ops_t kr_emit_bc_method_table_delete_id_ops = {kr_emit_bc_delete_local,
                                                                             kr_emit_bc_delete_global};

// --- stack shuffles -------------------------------------------------------------------------

void kr_emit_bc_dup_top(emit_t *emit) { emit_write_bytecode_byte(emit, KR_BC_DUP_TOP); }
void kr_emit_bc_dup_top_two(emit_t *emit) { emit_write_bytecode_byte(emit, KR_BC_DUP_TOP_TWO); }
void kr_emit_bc_pop_top(emit_t *emit) { emit_write_bytecode_byte(emit, KR_BC_POP_TOP); }
void kr_emit_bc_rot_two(emit_t *emit) { emit_write_bytecode_byte(emit, KR_BC_ROT_TWO); }
void kr_emit_bc_rot_three(emit_t *emit) { emit_write_bytecode_byte(emit, KR_BC_ROT_THREE); }

// --- jumps and blocks -----------------------------------------------------------------------

void kr_emit_bc_jump(emit_t *emit, kr_uint_t label) {
    emit_write_bytecode_byte_label(emit, KR_BC_JUMP, label);
    // What follows an unconditional jump cannot be reached until a label is assigned, so its bytes
    // are dropped meanwhile.
    emit->suppress = true;
}

void kr_emit_bc_pop_jump_if(emit_t *emit, bool cond, kr_uint_t label) {
    // Code after a conditional jump stays live, as control falls through when the test fails.
    emit_write_bytecode_byte_label(emit, cond ? KR_BC_POP_JUMP_IF_TRUE : KR_BC_POP_JUMP_IF_FALSE, label);
}

void kr_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, kr_uint_t label) {
    emit_write_bytecode_byte_label(emit, cond ? KR_BC_JUMP_IF_TRUE_OR_POP : KR_BC_JUMP_IF_FALSE_OR_POP, label);
}

// Leaves a loop from inside except_depth open blocks. With none open a plain jump is enough;
// otherwise the machine unwinds the blocks on the way.
void kr_emit_bc_unwind_jump(emit_t *emit, kr_uint_t label, kr_uint_t except_depth) {
    bool from_for = (label & LABEL_FLAG_BREAK_FROM_FOR) != 0;
    // The flag is not part of the number and would put it outside the label table.
    label &= ~(kr_uint_t)LABEL_FLAG_BREAK_FROM_FOR;
    if (except_depth == 0) {
        if (from_for) {
            for (int i = 0; i < EMIT_FOR_ITER_SLOTS; ++i) {
                // Written without accounting: the pops happen only on the break path, while the
                // code after the next label still runs with the iterator on the stack.
                emit_write_bytecode_raw_byte(emit, KR_BC_POP_TOP);
            }
        }
        emit_write_bytecode_byte_label(emit, KR_BC_JUMP, label);
    } else {
        // The depth shares one byte with the flag, so it is limited.
        if (except_depth > KR_BC_MAX_UNWIND_DEPTH) {
            emit_raise_limit(emit, KR_ERROR_TEXT("too many nested blocks"));
        }
        emit_write_bytecode_byte_label(emit, KR_BC_UNWIND_JUMP, label);
        // The extra byte follows the jump offset. A break out of a for loop through two blocks
        // stores 2 together with the flag, and the machine drops the iterator itself.
        emit_write_bytecode_raw_byte(emit, (uint8_t)(except_depth | (from_for ? KR_BC_UNWIND_FLAG_FOR : 0)));
    }
    emit->suppress = true;
}

void kr_emit_bc_setup_block(emit_t *emit, kr_uint_t label, int kind) {
    static_assert(KR_BC_SETUP_EXCEPT == (int)KR_BC_SETUP_WITH + (int)SETUP_BLOCK_EXCEPT &&
                      KR_BC_SETUP_FINALLY == (int)KR_BC_SETUP_WITH + (int)SETUP_BLOCK_FINALLY,
                  "setup opcodes follow the block kinds");
    assert(kind >= SETUP_BLOCK_WITH && kind <= SETUP_BLOCK_FINALLY);
    // The block kind is added to the first setup opcode, which the assertion above the call ties
    // to the opcode order.
    emit_write_bytecode_byte_label(emit, (uint8_t)(KR_BC_SETUP_WITH + kind), label);
}

void kr_emit_bc_with_cleanup(emit_t *emit, kr_uint_t label) {
    // The body's normal end supplies None as its marker. The label comes after it, so a path
    // entering there brings a state of its own.
    emit_write_bytecode_byte(emit, KR_BC_LOAD_CONST_NONE);
    kr_emit_bc_label_assign(emit, label);
    emit_write_bytecode_byte(emit, KR_BC_WITH_CLEANUP);
    // Taken off by hand, on top of the change the opcode list gives for the clean-up instruction.
    kr_emit_bc_adjust_stack_size(emit, -4);
}

void kr_emit_bc_end_finally(emit_t *emit) { emit_write_bytecode_byte(emit, KR_BC_END_FINALLY); }

void kr_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    if (use_stack) {
        // The stack form spreads the iterator over several slots, while the other form leaves one
        // object, as compile_yield_from needs.
        emit_write_bytecode_byte(emit, KR_BC_GET_ITER_STACK);
    } else {
        emit_write_bytecode_byte(emit, KR_BC_GET_ITER);
    }
}

void kr_emit_bc_for_iter(emit_t *emit, kr_uint_t label) {
    emit_write_bytecode_byte_label(emit, KR_BC_FOR_ITER, label);
}

// Writes no byte. The depth falls at the place FOR_ITER jumps to, so the instruction has dropped
// the slots by then.
void kr_emit_bc_for_iter_end(emit_t *emit) { kr_emit_bc_adjust_stack_size(emit, -EMIT_FOR_ITER_SLOTS); }

void kr_emit_bc_pop_except_jump(emit_t *emit, kr_uint_t label, bool within_exc_handler) {
    (void)within_exc_handler;
    // The same opcode serves for leaving the body and for leaving a handler, so the flag is not
    // used.
    emit_write_bytecode_byte_label(emit, KR_BC_POP_EXCEPT_JUMP, label);
    emit->suppress = true;
}

// Reserves four slots for the state of a handler in the count only; kr_emit_bc_end_except_handler
// gives back three of them.
void kr_emit_bc_start_except_handler(emit_t *emit) { kr_emit_bc_adjust_stack_size(emit, 4); }
void kr_emit_bc_end_except_handler(emit_t *emit) { kr_emit_bc_adjust_stack_size(emit, -3); }

// --- operators and builds -------------------------------------------------------------------

void kr_emit_bc_unary_op(emit_t *emit, kr_unary_op_t op) {
    assert(op <= KR_UNARY_OP_NOT);
    // The operator is added to the base opcode, so the order of the operators up to NOT is part of
    // the format.
    emit_write_bytecode_byte(emit, (uint8_t)((int)KR_BC_UNARY_OP_MULTI + (int)op));
}

void kr_emit_bc_binary_op(emit_t *emit, kr_binary_op_t op) {
    bool invert = false;
    // The negated forms have no opcode of their own: "a not in b" is emitted as IN followed by
    // NOT, and "a is not b" as IS followed by NOT.
    if (op == KR_BINARY_OP_NOT_IN) {
        invert = true;
        op = KR_BINARY_OP_IN;
    } else if (op == KR_BINARY_OP_IS_NOT) {
        invert = true;
        op = KR_BINARY_OP_IS;
    }
    // Operators after POWER in the list have no opcode and must not arrive here.
    assert(op <= KR_BINARY_OP_POWER);
    emit_write_bytecode_byte(emit, (uint8_t)((int)KR_BC_BINARY_OP_MULTI + (int)op));
    if (invert) {
        emit_write_bytecode_byte(emit, (uint8_t)((int)KR_BC_UNARY_OP_MULTI + (int)KR_UNARY_OP_NOT));
    }
}

void kr_emit_bc_build(emit_t *emit, kr_uint_t n_args, int kind) {
    static_assert(KR_BC_BUILD_LIST == (int)KR_BC_BUILD_TUPLE + (int)KR_EMIT_BUILD_LIST &&
                      KR_BC_BUILD_SLICE == (int)KR_BC_BUILD_TUPLE + (int)KR_EMIT_BUILD_SLICE,
                  "build opcodes follow the build kinds");
    assert(kind != KR_EMIT_BUILD_SLICE || n_args == 2 || n_args == 3);  // read as one byte
    // The build kind selects the opcode by its distance from the tuple form.
    emit_write_bytecode_byte_uint(emit, (uint8_t)(KR_BC_BUILD_TUPLE + kind), n_args);
}

void kr_emit_bc_store_map(emit_t *emit) { emit_write_bytecode_byte(emit, KR_BC_STORE_MAP); }

void kr_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, kr_uint_t collection_stack_index) {
    kr_uint_t t, n = 0;
    if (kind == SCOPE_LIST_COMP) {
        t = 0;
    } else if (kind == SCOPE_DICT_COMP) {
        t = 1;
        // A dict item has both key and value above the collection, so the collection lies one slot
        // deeper.
        n = 1;
    } else {
        t = 2;
    }
    // The low two bits hold the type and the rest the stack index: an index of 3 gives 12 for a
    // list, 17 for a dict and 14 for a set.
    emit_write_bytecode_byte_uint(emit, KR_BC_STORE_COMP, ((collection_stack_index + n) << 2) | t);
}

void kr_emit_bc_unpack_sequence(emit_t *emit, kr_uint_t n_args) {
    emit_write_bytecode_byte_uint(emit, KR_BC_UNPACK_SEQUENCE, n_args);
}

void kr_emit_bc_unpack_ex(emit_t *emit, kr_uint_t n_left, kr_uint_t n_right) {
    // Both counts are packed into one operand, and the left one must stay below bit 8 or it would
    // run into the right one.
    if (n_left > KR_BC_MAX_UNPACK_EX_SIDE || n_right > KR_BC_MAX_UNPACK_EX_SIDE) {
        emit_raise_limit(emit, KR_ERROR_TEXT("too many targets in starred assignment"));
    }
    // For "a, b, *c, d" the counts are 2 and 1, and the operand is 2 + 256 = 258.
    emit_write_bytecode_byte_uint(emit, KR_BC_UNPACK_EX, n_left | (n_right << 8));
}

// --- functions, calls, returns --------------------------------------------------------------

void kr_emit_bc_make_function(emit_t *emit, scope_t *scope, kr_uint_t n_pos_defaults, kr_uint_t n_kw_defaults) {
    // Without defaults the shorter protocol applies: the machine then expects no default values on
    // the stack.
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, KR_BC_MAKE_FUNCTION, scope->raw_code, 0);
    } else {
        emit_write_bytecode_byte_child(emit, KR_BC_MAKE_FUNCTION_DEFARGS, scope->raw_code, 0);
    }
}

void kr_emit_bc_make_closure(emit_t *emit, scope_t *scope, kr_uint_t n_closed_over, kr_uint_t n_pos_defaults,
                             kr_uint_t n_kw_defaults) {
    // The count is written as one byte behind the table index and has to fit it.
    if (n_closed_over > KR_BC_MAX_CLOSED_OVER) {
        emit_raise_limit(emit, KR_ERROR_TEXT("too many variables closed over"));
    }
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, KR_BC_MAKE_CLOSURE, scope->raw_code, n_closed_over);
    } else {
        emit_write_bytecode_byte_child(emit, KR_BC_MAKE_CLOSURE_DEFARGS, scope->raw_code, n_closed_over);
    }
    // Written raw, since the count was already passed along for the stack change of the opcode.
    emit_write_bytecode_raw_byte(emit, (uint8_t)n_closed_over);
}

// Both call forms: the starred form is the next opcode and takes one more
// slot, the bitmap of starred positions the compiler pushes last.
static void emit_bc_call_function_method_helper(emit_t *emit, uint8_t bytecode_base,
                                                kr_uint_t n_positional, kr_uint_t n_keyword, kr_uint_t star_flags) {
    // Either count above the limit would spill into its neighbour's bits in the packed operand.
    if (n_positional > KR_BC_MAX_CALL_ARGS || n_keyword > KR_BC_MAX_CALL_ARGS) {
        emit_raise_limit(emit, KR_ERROR_TEXT("too many arguments"));
    }
    if (star_flags != 0) {
        bytecode_base += 1;
    }
    // Three positional and two keyword arguments give 3 + 512 = 515.
    emit_write_bytecode_byte_uint(emit, bytecode_base, n_positional | (n_keyword << 8));
}

void kr_emit_bc_call_function(emit_t *emit, kr_uint_t n_positional, kr_uint_t n_keyword, kr_uint_t star_flags) {
    emit_bc_call_function_method_helper(emit, KR_BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void kr_emit_bc_call_method(emit_t *emit, kr_uint_t n_positional, kr_uint_t n_keyword, kr_uint_t star_flags) {
    emit_bc_call_function_method_helper(emit, KR_BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

void kr_emit_bc_return_value(emit_t *emit) {
    emit_write_bytecode_byte(emit, KR_BC_RETURN_VALUE);
    // Statements after a return are compiled but leave no bytes until the next label.
    emit->suppress = true;
}

void kr_emit_bc_raise_varargs(emit_t *emit, kr_uint_t n_args) {
    static_assert(KR_BC_RAISE_OBJ == KR_BC_RAISE_LAST + 1 && KR_BC_RAISE_FROM == KR_BC_RAISE_LAST + 2,
                  "raise opcodes follow the argument count");
    assert(n_args <= 2);
    // The argument count is the distance from the first opcode: a bare raise gives 0, "raise x" 1
    // and "raise x from y" 2.
    emit_write_bytecode_byte(emit, (uint8_t)(KR_BC_RAISE_LAST + n_args));
    emit->suppress = true;
}

void kr_emit_bc_yield(emit_t *emit, int kind) {
    if (kind == KR_EMIT_YIELD_VALUE) {
        emit_write_bytecode_byte(emit, KR_BC_YIELD_VALUE);
    } else {
        emit_write_bytecode_byte(emit, KR_BC_YIELD_FROM);
    }
    // Set even when the yield itself is suppressed: a function is a generator if a yield appears
    // in it, reachable or not. It also happens in the early passes, so the signature written later
    // carries the flag.
    emit->scope->scope_flags |= SCOPE_FLAG_GENERATOR;
}
