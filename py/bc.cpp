// The function-data codec: varints, signature and size field, line-number
// table entries, jump offsets and instruction decoding from the opcode list.
// Frame set-up and argument binding are the machine's (bc_setup.cpp).

#include "py/bc.h"

#include <array>
#include <cassert>
#include <cstring>

// --- varints ------------------------------------------------------------------------------------

size_t kr_encode_uint_len(kr_uint_t val) {
    // Counting starts at one because zero still needs a byte. 127 takes one byte and 128 takes
    // two.
    size_t n = 1;
    while ((val >>= 7) != 0) {
        ++n;
    }
    return n;
}

size_t kr_encode_uint_to(uint8_t *out, kr_uint_t val) {
    // The length is needed first because the bytes are filled from the back: the most significant
    // group comes first in the output.
    size_t n = kr_encode_uint_len(val);
    for (size_t i = n; i-- > 0;) {
        // Every byte but the last carries the continuation bit. 300 splits into groups 2 and 0x2c
        // and is stored as 0x82 0x2c.
        out[i] = (uint8_t)((val & 0x7f) | (i + 1 < n ? 0x80 : 0));
        val >>= 7;
    }
    return n;
}

void kr_encode_uint(void *env, kr_encode_uint_allocator_t allocator, kr_uint_t val) {
    uint8_t buf[KR_ENCODE_UINT_MAX_BYTES];
    // Encoding into a local buffer first lets the allocator be asked for the exact length. If it
    // returns null, nothing is written.
    size_t n = kr_encode_uint_to(buf, val);
    uint8_t *p = allocator(env, n);
    if (p != nullptr) {
        memcpy(p, buf, n);
    }
}

size_t kr_encode_sint_to(uint8_t *out, kr_int_t val) {
    // Groups from the least significant end until only sign bits remain; one
    // more group when bit 6 of the top group would read as the wrong sign.
    uint8_t groups[KR_ENCODE_UINT_MAX_BYTES + 1];
    size_t n = 0;
    // The right shift keeps the sign, so the value settles at 0 or -1. Running the body at least
    // once gives 0 and -1 a group of their own.
    do {
        groups[n++] = (uint8_t)(val & 0x7f);
        val >>= 7;
    } while (val != 0 && val != -1);
    bool top_negative = (groups[n - 1] & 0x40) != 0;
    // The decoder takes the sign from bit 6 of the first byte. 64 leaves the group 0x40, which
    // would read as negative, so a zero group is added and it becomes 0x80 0x40; -65 becomes 0xff
    // 0x3f.
    if (val == -1 && !top_negative) {
        groups[n++] = 0x7f;
    } else if (val == 0 && top_negative) {
        groups[n++] = 0x00;
    }
    for (size_t i = 0; i < n; ++i) {
        out[i] = (uint8_t)(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    }
    return n;
}

kr_int_t kr_decode_sint(const uint8_t **ptr) {
    // Starting from all ones makes the bits above the stored groups come out as sign bits: 0xff
    // 0x3f yields -1, then -128 + 63 = -65. The work is done unsigned so that shifting a negative
    // value stays well defined.
    kr_uint_t val = (**ptr & 0x40) ? ~(kr_uint_t)0 : 0;
    uint8_t b;
    do {
        b = *(*ptr)++;
        val = (val << 7) | (b & 0x7f);
    } while (b & 0x80);
    return (kr_int_t)val;
}

// --- prelude ------------------------------------------------------------------------------------

size_t kr_bc_encode_signature(uint8_t *out, const kr_bc_signature_t *sig) {
    // The state size is stored less one, so zero could not be represented and would wrap around.
    assert(sig->n_state >= 1);
    uint32_t S = sig->n_state - 1;
    uint32_t E = sig->n_exc_stack;
    uint32_t A = sig->n_pos_args;
    uint32_t F = sig->scope_flags & KR_BC_SCOPE_FLAGS_STORED;
    uint32_t K = sig->n_kwonly_args;
    uint32_t D = sig->n_def_pos_args;
    assert(S <= 0xffff && E <= 0xffff && A <= 0xffff && K <= 0xffff && D <= 0xffff);
    size_t n = 0;
    // The first byte holds four bits of S, one of E and two of A, enough for a small function
    // without flags, keyword-only arguments or defaults to need no second byte.
    uint8_t z = (uint8_t)(((S & 0xf) << 3) | ((E & 1) << 2) | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    // A byte is held in z until it is known whether another follows, as only then can its top bit
    // be set. With n_state 18 and one positional argument, S is 17 and the output is 0x89 0x10.
    while (S | E | A | F | K | D) {
        out[n++] = z | 0x80;
        // From bit 6 down, a continuation byte holds one bit of F, two of S, then one each of K,
        // A, E and D. The decoders below must keep to this layout.
        z = (uint8_t)(((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2) | ((E & 1) << 1) | (D & 1));
        S >>= 2;
        E >>= 1;
        A >>= 1;
        F >>= 1;
        K >>= 1;
        D >>= 1;
    }
    out[n++] = z;
    return n;
}

const uint8_t *kr_bc_decode_signature_long(const uint8_t *p, kr_bc_signature_t *sig) {
    uint8_t z = *p++;
    uint32_t S = (z >> 3) & 0xf;
    uint32_t E = (z >> 2) & 1;
    uint32_t A = z & 3;
    uint32_t F = 0, K = 0, D = 0;
    unsigned k = 0;
    // Up to the fourteenth continuation byte every field's shift is in range.
    for (; (z & 0x80) && k < 14; ++k) {
        z = *p++;
        F |= (uint32_t)((z >> 6) & 1) << k;
        K |= (uint32_t)((z >> 3) & 1) << k;
        D |= (uint32_t)(z & 1) << k;
        // The first byte already gave four bits of S, and each further byte gives two. At k = 13
        // the shift is 30, the last that fits a 32-bit field.
        S |= (uint32_t)((z >> 4) & 3) << (4 + 2 * k);
        A |= (uint32_t)((z >> 2) & 1) << (2 + k);
        E |= (uint32_t)((z >> 1) & 1) << (1 + k);
    }
    // Bytes past that point are still consumed, even when their bits no longer count, so that the
    // returned pointer lands just after the signature.
    for (; z & 0x80; ++k) {
        z = *p++;
        // Bits beyond a 32-bit count can only come from a corrupt prelude; they are dropped.
        if (k < 32) {
            F |= (uint32_t)((z >> 6) & 1) << k;
            K |= (uint32_t)((z >> 3) & 1) << k;
            D |= (uint32_t)(z & 1) << k;
        }
        if (4 + 2 * k < 32) {
            S |= (uint32_t)((z >> 4) & 3) << (4 + 2 * k);
        }
        if (2 + k < 32) {
            A |= (uint32_t)((z >> 2) & 1) << (2 + k);
        }
        if (1 + k < 32) {
            E |= (uint32_t)((z >> 1) & 1) << (1 + k);
        }
    }
    // Undoes the subtraction made by the encoder.
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = F;
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
    return p;
}

size_t kr_bc_encode_size(uint8_t *out, size_t n_info, size_t n_cell) {
    assert(n_info <= 0xffffffffu && n_cell <= 0xffff);
    size_t n = 0;
    for (;;) {
        // Each byte takes six bits of n_info and one of n_cell, lowest bits first, the reverse of
        // the varint order. 100 and 1 are stored as 0xc9 0x02.
        uint8_t z = (uint8_t)(((n_info & 0x3f) << 1) | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if ((n_info | n_cell) == 0) {
            out[n++] = z;
            return n;
        }
        out[n++] = z | 0x80;
    }
}

const uint8_t *kr_bc_decode_size_long(const uint8_t *p, size_t *n_info, size_t *n_cell) {
    size_t info = 0, cell = 0;
    unsigned k = 0;
    uint8_t z;
    do {
        z = *p++;
        // Bits beyond the widths can only come from a corrupt prelude; they are dropped.
        if (6 * k < 8 * sizeof(size_t)) {
            info |= (size_t)((z >> 1) & 0x3f) << (6 * k);
        }
        if (k < 32) {
            cell |= (size_t)(z & 1) << k;
        }
        ++k;
    } while (z & 0x80);
    *n_info = info;
    *n_cell = cell;
    return p;
}

// --- signature memo -----------------------------------------------------------------------------

kr_bc_signature_memo_t kr_bc_signature_memo[1u << KR_BC_SIGNATURE_MEMO_BITS];
// Entries start at epoch 0, which is never current.
uint32_t kr_bc_signature_memo_epoch = 1;

void kr_bc_signature_memo_invalidate(void) {
    // Raising the epoch drops every entry of both memos without touching the tables, since an
    // entry counts only while its stamp is current. When the counter wraps, old stamps could match
    // again, so the tables are cleared and 0 stays reserved for empty entries.
    if (++kr_bc_signature_memo_epoch == 0) {
        memset(kr_bc_signature_memo, 0, sizeof(kr_bc_signature_memo));
        memset(kr_bc_position_memo, 0, sizeof(kr_bc_position_memo));
        kr_bc_signature_memo_epoch = 1;
    }
}

const uint8_t *kr_bc_signature_memo_fill(const uint8_t *fun_data, kr_bc_signature_memo_t *entry,
                                         kr_bc_signature_t *sig) {
    const uint8_t *after = kr_bc_decode_signature(fun_data, sig);
    entry->fun_data = (uintptr_t)fun_data;
    entry->epoch = kr_bc_signature_memo_epoch;
    // Keeping the encoded length allows the position after the signature to be recovered from
    // fun_data without decoding again.
    entry->len = (uint32_t)(after - fun_data);
    entry->sig = *sig;
    return after;
}

// --- source position memo -----------------------------------------------------------------------

kr_bc_position_memo_t kr_bc_position_memo[1u << KR_BC_POSITION_MEMO_BITS];

void kr_bc_source_position_fill(const uint8_t *fun_data, const uint8_t *ip, kr_bc_position_memo_t *entry) {
    // The prelude fields the position needs, read as kr_bc_read_prelude reads
    // them: of the signature only the count of argument names.
    const uint8_t *p = fun_data;
    // Follows the signature layout but gathers only A and K. Their bits are added straight into
    // one sum: positional bits continue from weight 4, and keyword-only bits start at weight 1.
    uint8_t z = *p++;
    uint32_t n_names = z & 3;
    for (unsigned k = 0; z & 0x80; ++k) {
        z = *p++;
        if (k < 32) {
            n_names += (uint32_t)((z >> 3) & 1) << k;
        }
        if (2 + k < 32) {
            n_names += (uint32_t)((z >> 2) & 1) << (2 + k);
        }
    }
    size_t n_info, n_cell;
    p = kr_bc_decode_size(p, &n_info, &n_cell);
    const uint8_t *line_info_top = p + n_info;
    // The line table counts from the first instruction, which lies after the info block and one
    // byte per cell.
    size_t offset = (size_t)(ip - (line_info_top + n_cell));
    // The info block opens with the function's name index, then the argument names. The names are
    // varints of unknown length, so each must be stepped over to reach the line table.
    kr_uint_t name_index = kr_decode_uint(&p);
    for (uint32_t i = 0; i < n_names; i++) {
        p = kr_decode_uint_skip(p);
    }
    entry->ip = (uint32_t)(uintptr_t)ip;
    // Stamped with the signature memo's epoch, so one invalidation covers this table as well.
    entry->epoch = kr_bc_signature_memo_epoch;
    entry->line = (uint32_t)kr_bytecode_get_source_line(p, line_info_top, offset);
    entry->name_index = (uint32_t)name_index;
}

void kr_bc_read_prelude(const uint8_t *fun_data, kr_bc_prelude_t *prelude) {
    const uint8_t *p = kr_bc_decode_signature(fun_data, &prelude->sig);
    p = kr_bc_decode_size(p, &prelude->n_info, &prelude->n_cell);
    // n_info counts from here, so the name index, argument names and line table all lie inside it.
    // The cells follow, then the code.
    prelude->code_info = p;
    prelude->line_info_top = p + prelude->n_info;
    prelude->cells = prelude->line_info_top;
    prelude->code = prelude->cells + prelude->n_cell;
    prelude->name_index = kr_decode_uint(&p);
    prelude->arg_names = p;
    for (uint32_t i = 0; i < prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; ++i) {
        p = kr_decode_uint_skip(p);
    }
    prelude->line_info = p;
}

// --- line-number table ----------------------------------------------------------------------

// Field widths of the two entry forms.
#define LINEINFO_SHORT_MAX_BYTES (31)
// The short form is one byte: five bits of byte count and two of line count, with the top bit
// clear.
#define LINEINFO_SHORT_MAX_LINES (3)
#define LINEINFO_LONG_MAX_BYTES (15)
// Eleven bits: three in the first byte and eight in the second. The other four bits of the first
// byte hold the byte count.
#define LINEINFO_LONG_MAX_LINES (2047)
#define LINEINFO_SHORT_PREFERRED_LINES (6)  // two short entries beat one long one up to here

// Emits a single entry and lowers both counters by what it covered, so a caller repeats it until
// both are zero.
size_t kr_bc_encode_lineinfo_entry(uint8_t *out, size_t *bytes_to_skip, size_t *lines_to_skip) {
    size_t bytes = *bytes_to_skip, lines = *lines_to_skip;
    size_t b, l, n;
    if (lines <= LINEINFO_SHORT_PREFERRED_LINES || bytes > LINEINFO_LONG_MAX_BYTES) {
        b = bytes < LINEINFO_SHORT_MAX_BYTES ? bytes : LINEINFO_SHORT_MAX_BYTES;
        // Lines wait until the remaining bytes fit in one entry, so the line changes only after
        // all bytes are skipped. 40 bytes and 2 lines give 0x1f (31 bytes, no lines), then 0x49 (9
        // bytes, 2 lines).
        l = b < bytes ? 0 : (lines < LINEINFO_SHORT_MAX_LINES ? lines : LINEINFO_SHORT_MAX_LINES);
        out[0] = (uint8_t)(b | (l << 5));
        n = 1;
    } else {
        b = bytes < LINEINFO_LONG_MAX_BYTES ? bytes : LINEINFO_LONG_MAX_BYTES;
        l = lines < LINEINFO_LONG_MAX_LINES ? lines : LINEINFO_LONG_MAX_LINES;
        // Bits 8 to 10 of the line count move to bits 4 to 6 here, and the low eight go in the
        // next byte. 5 bytes and 300 lines become 0x95 0x2c.
        out[0] = (uint8_t)(0x80 | b | ((l >> 4) & 0x70));
        out[1] = (uint8_t)(l & 0xff);
        n = 2;
    }
    *bytes_to_skip = bytes - b;
    *lines_to_skip = lines - l;
    return n;
}

// --- jumps ----------------------------------------------------------------------------------

size_t kr_bc_encode_jump_offset(uint8_t *out, bool is_signed, long d, bool *overflow) {
    if (is_signed ? (d >= KR_BC_JUMP_SHORT_SIGNED_MIN && d <= KR_BC_JUMP_SHORT_SIGNED_MAX)
                  : (d >= 0 && d <= KR_BC_JUMP_SHORT_UNSIGNED_MAX)) {
        // The bias makes a signed offset non-negative. The short form must leave bit 7 clear,
        // because the decoder tells the two forms apart by it.
        out[0] = (uint8_t)(is_signed ? d + KR_BC_JUMP_SIGNED_BIAS_SHORT : d);
        return 1;
    }
    // d counts from the end of a one-byte field. The long form ends one byte later, so the
    // distance shrinks by one, and the decoder does not add it back. An unsigned 301 is stored as
    // 300, in bytes 0xac 0x02.
    long v = (d - 1) + (is_signed ? KR_BC_JUMP_SIGNED_BIAS_LONG : 0);
    // The flag is only ever set, never cleared, so a caller can gather it over many jumps but must
    // initialise it. Two bytes are written even on overflow, which keeps the length predictable.
    if (v < 0 || v > KR_BC_JUMP_LONG_MAX_VALUE) {
        *overflow = true;
    }
    out[0] = (uint8_t)((v & 0x7f) | 0x80);
    out[1] = (uint8_t)((v >> 7) & 0xff);
    return 2;
}

long kr_bc_decode_jump_offset(const uint8_t **ptr, bool is_signed) {
    long v = *(*ptr)++;
    if ((v & 0x80) == 0) {
        return is_signed ? v - KR_BC_JUMP_SIGNED_BIAS_SHORT : v;
    }
    // The first byte gives the low seven bits and the second the eight above them, fifteen in all.
    v = (v & 0x7f) | ((long)*(*ptr)++ << 7);
    return is_signed ? v - KR_BC_JUMP_SIGNED_BIAS_LONG : v;
}

// --- instructions ---------------------------------------------------------------------------

namespace {

constexpr std::array<kr_bc_opcode_info_t, 256> make_opcode_table() {
    std::array<kr_bc_opcode_info_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        // Bytes that no row of the opcode list claims keep a null name, which is how
        // kr_bc_decode_insn recognises them.
        t[i] = kr_bc_opcode_info_t{nullptr, (uint8_t)i, (uint8_t)i, KR_BC_OPK_NONE, nullptr};
    }
#define KR_BC_X_INFO(name, first, last, operand, stack, synopsis)                                     \
    for (unsigned i = (first); i <= (last); ++i) {                                                     \
        t[i] = kr_bc_opcode_info_t{#name, (uint8_t)(first), (uint8_t)(last), KR_BC_OPK_##operand, synopsis}; \
    }
    // Each opcode of a range gets the same first and last, so first identifies the whole family
    // whichever member was met.
    KR_BC_OPCODE_LIST(KR_BC_X_INFO)
#undef KR_BC_X_INFO
    return t;
}

constexpr std::array<kr_bc_opcode_info_t, 256> opcode_table = make_opcode_table();

}  // namespace

const kr_bc_opcode_info_t *kr_bc_opcode_info(uint8_t op) { return &opcode_table[op]; }

int kr_bc_opcode_stack_effect(uint8_t op, uint32_t arg, uint32_t extra) {
    (void)arg;
    (void)extra;
// The list's stack column is pasted in as an expression evaluated here, so it can use arg and
// extra by name. An opcode outside every range falls through to 0.
#define KR_BC_X_STACK(name, first, last, operand, stack, synopsis) \
    if (op >= (first) && op <= (last)) {                           \
        return (stack);                                            \
    }
    KR_BC_OPCODE_LIST(KR_BC_X_STACK)
#undef KR_BC_X_STACK
    return 0;
}

int kr_bc_opcode_pops(uint8_t op, uint32_t arg, uint32_t extra) {
    // Instructions that read or replace more slots than their net change shows.
    switch (kr_bc_opcode_info(op)->first) {
        case KR_BC_LOAD_ATTR:
        case KR_BC_LOAD_METHOD:
        case KR_BC_IMPORT_FROM:
        case KR_BC_UNPACK_SEQUENCE:
        case KR_BC_UNPACK_EX:
        case KR_BC_SETUP_WITH:
        case KR_BC_DUP_TOP:
        case KR_BC_GET_ITER:
        case KR_BC_GET_ITER_STACK:
        case KR_BC_YIELD_VALUE:
        case KR_BC_UNARY_OP_MULTI:
            return 1;
        case KR_BC_LOAD_SUPER_METHOD: return 3;
        case KR_BC_IMPORT_NAME:
        case KR_BC_DUP_TOP_TWO:
        case KR_BC_ROT_TWO:
        case KR_BC_MAKE_FUNCTION_DEFARGS:
        case KR_BC_YIELD_FROM:
        case KR_BC_LOAD_SUBSCR:
            return 2;
        case KR_BC_ROT_THREE:
        case KR_BC_STORE_MAP:
            return 3;
        case KR_BC_BINARY_OP_MULTI: return 2;
        case KR_BC_MAKE_CLOSURE: return (int)extra;
        case KR_BC_MAKE_CLOSURE_DEFARGS: return 2 + (int)extra;
        case KR_BC_BUILD_TUPLE:
        case KR_BC_BUILD_LIST:
        case KR_BC_BUILD_SET:
        case KR_BC_BUILD_SLICE:
            return (int)arg;
        case KR_BC_STORE_COMP: {
            // The collection lies (arg >> 2) slots below the top.
            int below = (int)(arg >> 2) + 1;
            // Two slots are taken when the low bits are 1, otherwise one, and the reach must also
            // cover the collection. For arg 13 the collection is three below the top, so the
            // answer is 4; for arg 1 it is 2.
            int taken = (arg & 3) == 1 ? 2 : 1;
            return below > taken ? below : taken;
        }
        case KR_BC_CALL_FUNCTION:
        case KR_BC_CALL_FUNCTION_VAR_KW:
        case KR_BC_CALL_METHOD:
        case KR_BC_CALL_METHOD_VAR_KW:
            // A call leaves one result, so its net effect is one minus what it consumes. A net
            // change of -2 therefore means three slots were used.
            return 1 - kr_bc_opcode_stack_effect(op, arg, extra);
        case KR_BC_FOR_ITER: return 4;  // the loop's four slots
        case KR_BC_WITH_CLEANUP: return 4;  // at most the marker, its data and __exit__'s pair
        default: break;
    }
    // For the rest, a net loss is taken as the number of slots popped, and an instruction that
    // grows the stack or leaves it level counts as popping none.
    int effect = kr_bc_opcode_stack_effect(op, arg, extra);
    return effect < 0 ? -effect : 0;
}

bool kr_bc_decode_insn(const uint8_t *ip, kr_bc_insn_t *insn) {
    const uint8_t *start = ip;
    const kr_bc_opcode_info_t *info = kr_bc_opcode_info(*ip);
    *insn = kr_bc_insn_t{};
    insn->op = *ip++;
    insn->operand = info->operand;
    // An unassigned byte still reports a length of 1, so a caller can step past it after the false
    // return.
    if (info->name == nullptr) {
        insn->len = 1;
        return false;
    }
    switch (info->operand) {
        case KR_BC_OPK_NONE:
            break;
        case KR_BC_OPK_SINT:
            insn->sint = kr_decode_sint(&ip);
            // The low 32 bits are repeated in arg, so code that looks only at arg sees signed
            // operands too.
            insn->arg = (uint32_t)insn->sint;
            break;
        case KR_BC_OPK_UINT:
        case KR_BC_OPK_QSTR:
        case KR_BC_OPK_OBJ:
        case KR_BC_OPK_CHILD:
            insn->arg = kr_decode_uint(&ip);
            break;
        case KR_BC_OPK_CHILD_BYTE:
            insn->arg = kr_decode_uint(&ip);
            insn->extra = *ip++;
            break;
        case KR_BC_OPK_SLABEL:
        case KR_BC_OPK_ULABEL:
        case KR_BC_OPK_SLABEL_BYTE: {
            // The offset counts from the byte after the offset field, which for
            // UNWIND_JUMP is its extra byte.
            insn->jump_offset = kr_bc_decode_jump_offset(&ip, kr_bc_opcode_is_signed_jump(insn->op));
            // Must be computed before the extra byte is read, while ip still stands right after
            // the offset field.
            insn->jump_target = ip + insn->jump_offset;
            if (info->operand == KR_BC_OPK_SLABEL_BYTE) {
                insn->extra = *ip++;
            }
            break;
        }
    }
    // Covers the opcode, its operand and any extra byte, so start plus len is the next
    // instruction.
    insn->len = (size_t)(ip - start);
    return true;
}
