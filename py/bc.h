// The codec of function data: varints, the prelude (signature, size field,
// code info with its line-number table, cell list), jump offsets and one
// instruction at a time. Frame set-up and argument binding belong to the
// bytecode machine (bc_setup.cpp, declared in py/vm.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc0.h"
#include "py/misc.h"

// Scope flags stored in a signature (the low five bits of a scope's flags).
#define SCOPE_FLAG_GENERATOR (0x01)
#define SCOPE_FLAG_DBL_STAR_PARAM (0x02)
#define SCOPE_FLAG_STAR_PARAM (0x04)
#define SCOPE_FLAG_KW_DEFAULTS (0x08)
#define SCOPE_FLAG_ASYNC (0x10)
#define KR_BC_SCOPE_FLAGS_STORED (0x1f)

// Longest encodings: a 32-bit unsigned or signed varint; a signature and a size
// field whose counts are 16-bit (a signature continuation byte carries one bit
// of K, D and F, so 16 of them plus byte 0).
#define KR_ENCODE_UINT_MAX_BYTES (5)
#define KR_BC_SIGNATURE_MAX_BYTES (17)
#define KR_BC_SIZE_FIELD_MAX_BYTES (16)
#define KR_BC_LINEINFO_ENTRY_MAX_BYTES (2)

// Limits of the format (one raw byte, 7 bits, one byte of a packed operand).
#define KR_BC_MAX_CLOSED_OVER (255)     // cells of one MAKE_CLOSURE(_DEFARGS)
#define KR_BC_MAX_CELL_LOCAL_NUM (255)  // a local number in the cell list
#define KR_BC_MAX_UNWIND_DEPTH (127)    // handler entries of one UNWIND_JUMP
#define KR_BC_UNWIND_FLAG_FOR (0x80)    // UNWIND_JUMP byte: also drop a for loop's iterator
#define KR_BC_MAX_CALL_ARGS (255)       // positional, or keyword, arguments of one call
#define KR_BC_MAX_UNPACK_EX_SIDE (255)  // targets before, or after, a starred target
#define KR_BC_MAX_STACK_DEPTH (0xffff)  // a scope records its deepest stack in 16 bits

// Jump-offset ranges of the one- and two-byte forms.
#define KR_BC_JUMP_SHORT_SIGNED_MIN (-64)
#define KR_BC_JUMP_SHORT_SIGNED_MAX (63)
#define KR_BC_JUMP_SHORT_UNSIGNED_MAX (127)
#define KR_BC_JUMP_SIGNED_BIAS_SHORT (0x40)
#define KR_BC_JUMP_SIGNED_BIAS_LONG (0x4000)
#define KR_BC_JUMP_LONG_MAX_VALUE (0x7fff)

// --- varints ------------------------------------------------------------------------------------
// Where to write [n] bytes, or null to write nothing.
typedef uint8_t *(*kr_encode_uint_allocator_t)(void *env, size_t n);

// Number of bytes of [val] as an unsigned varint (1 to 5).
size_t kr_encode_uint_len(kr_uint_t val);
// Writes [val] as an unsigned varint, fewest bytes, at the place [allocator]
// gives for its length; a null place writes nothing.
void kr_encode_uint(void *env, kr_encode_uint_allocator_t allocator, kr_uint_t val);
// Writes [val] as an unsigned varint at [out] (room for 5); returns the length.
size_t kr_encode_uint_to(uint8_t *out, kr_uint_t val);
// The unsigned varint at [*ptr]; moves [*ptr] past it.
inline kr_uint_t kr_decode_uint(const uint8_t **ptr) {
    // One byte, the commonest (a parameter name's index, most counts), without the loop.
    if (!(**ptr & 0x80)) {
        return *(*ptr)++;
    }
    kr_uint_t val = 0;
    uint8_t b;
    do {
        b = *(*ptr)++;
        val = (val << 7) | (b & 0x7f);
    } while (b & 0x80);
    return val;
}
// The unsigned varint at [ptr].
inline kr_uint_t kr_decode_uint_value(const uint8_t *ptr) { return kr_decode_uint(&ptr); }
// The address just past the unsigned varint at [ptr].
inline const uint8_t *kr_decode_uint_skip(const uint8_t *ptr) {
    while (*ptr++ & 0x80) {
    }
    return ptr;
}

// Writes the small integer [val] as a signed varint at [out] (room for 5;
// bit 6 of the first byte is the sign); returns the length.
size_t kr_encode_sint_to(uint8_t *out, kr_int_t val);
// The signed varint at [*ptr]; moves [*ptr] past it.
kr_int_t kr_decode_sint(const uint8_t **ptr);

// --- prelude ------------------------------------------------------------------------------------
// The six counts of a signature.
struct kr_bc_signature_t {
    uint32_t n_state;        // frame slots, at least 1
    uint32_t n_exc_stack;    // exception-handler entries
    uint32_t scope_flags;    // low five bits stored
    uint32_t n_pos_args;     // positional parameters, closed-over cells included
    uint32_t n_kwonly_args;  // keyword-only parameters
    uint32_t n_def_pos_args; // positional parameters with defaults
};

// Writes the signature of [sig] at [out] (room for KR_BC_SIGNATURE_MAX_BYTES);
// returns its length. n_state must be at least 1; each count fits 16 bits and
// only the stored scope flags are written.
size_t kr_bc_encode_signature(uint8_t *out, const kr_bc_signature_t *sig);
// kr_bc_decode_signature for a signature of more than one byte.
const uint8_t *kr_bc_decode_signature_long(const uint8_t *p, kr_bc_signature_t *sig);
// Reads the signature at [p] into [sig], stepping through every signature
// byte; returns the address just past it.
inline const uint8_t *kr_bc_decode_signature(const uint8_t *p, kr_bc_signature_t *sig) {
    uint8_t z = *p;
    if (z & 0x80) {
        return kr_bc_decode_signature_long(p, sig);
    }
    sig->n_state = ((z >> 3) & 0xf) + 1;
    sig->n_exc_stack = (z >> 2) & 1;
    sig->scope_flags = 0;
    sig->n_pos_args = z & 3;
    sig->n_kwonly_args = 0;
    sig->n_def_pos_args = 0;
    return p + 1;
}

// --- signature memo -----------------------------------------------------------------------------
// Decoded signatures of recently called function data, by address, so that a
// call does not step through the signature bytes again. An entry holds while
// the epoch is the one it was made in; the epoch moves whenever function data
// is made (kr_bc_signature_memo_invalidate), as new data may take the address
// of freed data. Function data never changes once made.
struct kr_bc_signature_memo_t {
    uintptr_t fun_data;
    uint32_t epoch;
    uint32_t len;  // signature bytes
    kr_bc_signature_t sig;
};
#define KR_BC_SIGNATURE_MEMO_BITS (8)
extern kr_bc_signature_memo_t kr_bc_signature_memo[1u << KR_BC_SIGNATURE_MEMO_BITS];
extern uint32_t kr_bc_signature_memo_epoch;
// Every entry ends; the memo is emptied when the epoch wraps.
void kr_bc_signature_memo_invalidate(void);
// kr_bc_decode_signature for [entry], the slot of [fun_data], that did not match: decodes and fills it.
const uint8_t *kr_bc_signature_memo_fill(const uint8_t *fun_data, kr_bc_signature_memo_t *entry,
                                         kr_bc_signature_t *sig);
// kr_bc_decode_signature of the signature at the start of [fun_data]; one of
// more than one byte through the memo.
static inline const uint8_t *kr_bc_decode_signature_memo(const uint8_t *fun_data, kr_bc_signature_t *sig) {
    if (!(*fun_data & 0x80)) {
        return kr_bc_decode_signature(fun_data, sig);
    }
    uintptr_t a = (uintptr_t)fun_data;
    uint32_t h = ((uint32_t)a ^ (uint32_t)(a >> 32)) * 0x9E3779B1u;
    kr_bc_signature_memo_t *entry = &kr_bc_signature_memo[h >> (32 - KR_BC_SIGNATURE_MEMO_BITS)];
    if (entry->fun_data == a && entry->epoch == kr_bc_signature_memo_epoch) {
        *sig = entry->sig;
        return fun_data + entry->len;
    }
    return kr_bc_signature_memo_fill(fun_data, entry, sig);
}

// --- source position memo -----------------------------------------------------------------------
// The source line and block name of instructions that recently raised, by
// address: an exception raised and caught in a loop would step through the
// same prelude and line table at every raise. Entries hold while the
// signature memo's epoch does (function data never changes once made, and
// the epoch moves when new data may take the address of freed data).
struct kr_bc_position_memo_t {
    uint32_t ip;  // the instruction's address (function data lies below 4 GiB); 0 for none
    uint32_t epoch;
    uint32_t line;
    uint32_t name_index;  // of the block's name in the module's interned-string table
};
#define KR_BC_POSITION_MEMO_BITS (8)
extern kr_bc_position_memo_t kr_bc_position_memo[1u << KR_BC_POSITION_MEMO_BITS];
// kr_bc_source_position past the memo: decodes and fills [entry].
void kr_bc_source_position_fill(const uint8_t *fun_data, const uint8_t *ip, kr_bc_position_memo_t *entry);
// The source line of the instruction at [ip] of the function data [fun_data]
// (as the line table gives it) and the index of its function's name in the
// module's interned-string table.
static inline void kr_bc_source_position(const uint8_t *fun_data, const uint8_t *ip, size_t *line,
                                         size_t *name_index) {
    uint32_t a = (uint32_t)(uintptr_t)ip;
    kr_bc_position_memo_t *entry = &kr_bc_position_memo[(a * 0x9E3779B1u) >> (32 - KR_BC_POSITION_MEMO_BITS)];
    if (entry->ip != a || entry->epoch != kr_bc_signature_memo_epoch) {
        kr_bc_source_position_fill(fun_data, ip, entry);
    }
    *line = entry->line;
    *name_index = entry->name_index;
}

// Writes the size field of ([n_info], [n_cell]) at [out] (room for
// KR_BC_SIZE_FIELD_MAX_BYTES; n_info fits 32 bits, n_cell 16); returns its length.
size_t kr_bc_encode_size(uint8_t *out, size_t n_info, size_t n_cell);
// kr_bc_decode_size for a size field of more than one byte.
const uint8_t *kr_bc_decode_size_long(const uint8_t *p, size_t *n_info, size_t *n_cell);
// Reads the size field at [p]; returns the address just past it (the code info).
static inline KR_ALWAYSINLINE const uint8_t *kr_bc_decode_size(const uint8_t *p, size_t *n_info, size_t *n_cell) {
    // One byte (code info under 64 bytes, at most one cell) without the
    // loop: every frame set-up reads this field.
    if (!(p[0] & 0x80)) {
        *n_info = (p[0] >> 1) & 0x3f;
        *n_cell = p[0] & 1;
        return p + 1;
    }
    return kr_bc_decode_size_long(p, n_info, n_cell);
}

// A decoded prelude: pointers into the function data.
struct kr_bc_prelude_t {
    kr_bc_signature_t sig;
    size_t n_info;
    size_t n_cell;
    const uint8_t *code_info;     // the name index; n_info bytes to line_info_top
    kr_uint_t name_index;         // module qstr index of the scope's name
    const uint8_t *arg_names;     // n_pos_args + n_kwonly_args uints
    const uint8_t *line_info;     // first line-number-table entry
    const uint8_t *line_info_top; // end of the code info
    const uint8_t *cells;         // n_cell local numbers
    const uint8_t *code;          // first instruction
};
// Decodes the prelude of the function data at [fun_data].
void kr_bc_read_prelude(const uint8_t *fun_data, kr_bc_prelude_t *prelude);

// --- line-number table ----------------------------------------------------------------------
// Writes one entry of the step ([*bytes_to_skip], [*lines_to_skip]) (not both 0)
// at [out] and subtracts what it covers; returns the entry's length (1 or 2).
// Callers loop until both are 0. Short form while the lines fit 6 or the bytes
// exceed 15 (lines are added only once the bytes are covered), else long form.
size_t kr_bc_encode_lineinfo_entry(uint8_t *out, size_t *bytes_to_skip, size_t *lines_to_skip);
// Decodes the entry at [*ip] into its byte count [*bc] and line count [*line];
// moves [*ip] past it.
inline void kr_bytecode_decode_lineinfo(const uint8_t **ip, size_t *bc, size_t *line) {
    uint8_t b = *(*ip)++;
    if ((b & 0x80) == 0) {
        *bc = b & 0x1f;
        *line = (b >> 5) & 3;
    } else {
        *bc = b & 0xf;
        *line = ((size_t)(b & 0x70) << 4) | *(*ip)++;
    }
}
// The source line of the instruction [bc_offset] bytes after the first one, by
// the table from [line_info] to [line_info_top]; 1 when the table is empty.
inline size_t kr_bytecode_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset) {
    size_t source_line = 1;
    while (line_info < line_info_top) {
        size_t bc, line;
        kr_bytecode_decode_lineinfo(&line_info, &bc, &line);
        if (bc_offset < bc) {
            break;
        }
        bc_offset -= bc;
        source_line += line;
    }
    return source_line;
}

// --- jumps ----------------------------------------------------------------------------------
static inline bool kr_bc_opcode_is_signed_jump(uint8_t op) { return op <= KR_BC_LAST_SIGNED_JUMP; }
// Writes the offset field of a jump at [out] (room for 2); [d] is the distance
// from the end of the one-byte form (target minus the address after opcode and
// one offset byte). One byte when it fits, else two bytes holding d - 1.
// Sets [*overflow] (leaving it alone otherwise) when the two-byte value does
// not fit 0..0x7FFF, or an unsigned jump goes backwards. Returns 1 or 2.
size_t kr_bc_encode_jump_offset(uint8_t *out, bool is_signed, long d, bool *overflow);
// The jump offset at [*ptr] (relative to the byte after the field); moves past it.
long kr_bc_decode_jump_offset(const uint8_t **ptr, bool is_signed);

// --- instructions ---------------------------------------------------------------------------
// The row of the opcode list that an opcode byte belongs to.
struct kr_bc_opcode_info_t {
    const char *name;   // without the KR_BC_ prefix; null for an unassigned byte
    uint8_t first;      // first byte of the row
    uint8_t last;       // last byte of the row (MULTI runs)
    kr_bc_operand_kind_t operand;
    const char *synopsis;
};
// Information on every opcode byte; name is null for the 49 unassigned bytes.
const kr_bc_opcode_info_t *kr_bc_opcode_info(uint8_t op);
// The stack change that the opcode list gives for [op] with main operand [arg]
// and extra byte [extra].
int kr_bc_opcode_stack_effect(uint8_t op, uint32_t arg, uint32_t extra);
// The number of value-stack slots the instruction reads (and may replace):
// the depth it needs before it runs. Never negative.
int kr_bc_opcode_pops(uint8_t op, uint32_t arg, uint32_t extra);

// One decoded instruction.
struct kr_bc_insn_t {
    uint8_t op;
    kr_bc_operand_kind_t operand;
    uint32_t arg;         // uint/qstr/obj/child operand, or the sint's bits
    kr_int_t sint;        // the small integer of an SINT operand
    uint32_t extra;       // the extra count byte (CHILD_BYTE, SLABEL_BYTE)
    long jump_offset;     // relative to the byte after the offset field
    const uint8_t *jump_target;
    size_t len;           // whole instruction, in bytes
};
// Decodes the instruction at [ip]; returns false for an unassigned opcode (len 1).
bool kr_bc_decode_insn(const uint8_t *ip, kr_bc_insn_t *insn);
