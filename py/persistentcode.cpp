// The compiled-module loader: reads a .krx file's header, interned-string
// table, constant table and raw-code tree. The file comes from outside (the
// drive is writable from a host), so every count, index and kind is checked
// against the file's own tables before anything runs, and running off the end
// of the file is an error, never an endless read.
#include "py/persistentcode.h"

#include "extmod/vfs_reader.h"
#include "py/bc.h"
#include "py/emitcommon.h"
#include "py/emitglue.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

// Header values this build accepts.
constexpr uint8_t KRX_MAGIC = 'F';
constexpr uint8_t KRX_FOREIGN_MAGIC = 'K';
constexpr uint8_t KRX_VERSION = 6;
constexpr uint8_t KRX_SUB_VERSION = 3;
constexpr uint8_t KRX_SMALL_INT_BITS_MAX = 31;
constexpr uint8_t KRX_ARCH_FLAGS_BIT = 0x40;

// Persistent object kinds.
enum : uint8_t {
    KR_PERSISTENT_OBJ_FUN_TABLE = 0,
    KR_PERSISTENT_OBJ_NONE = 1,
    KR_PERSISTENT_OBJ_FALSE = 2,
    KR_PERSISTENT_OBJ_TRUE = 3,
    KR_PERSISTENT_OBJ_ELLIPSIS = 4,
    KR_PERSISTENT_OBJ_STR = 5,
    KR_PERSISTENT_OBJ_BYTES = 6,
    KR_PERSISTENT_OBJ_INT = 7,
    KR_PERSISTENT_OBJ_FLOAT = 8,
    KR_PERSISTENT_OBJ_COMPLEX = 9,
    KR_PERSISTENT_OBJ_TUPLE = 10,
};

// Raw-code entry bits.
constexpr kr_uint_t RC_KIND_MASK = 3;
constexpr kr_uint_t RC_HAS_CHILDREN = 4;
constexpr unsigned RC_LEN_SHIFT = 3;

// Tuples nest depth first; deeper nesting than this is refused rather than
// allowed to exhaust the native stack.
constexpr int MAX_TUPLE_NESTING = 32;

[[noreturn]] void raise_incompatible() { kr_raise_ValueError(KR_ERROR_TEXT("incompatible .krx file")); }

struct loader_t {
    kr_reader_t *reader;
    kr_module_context_t *context;
    size_t n_qstr;
    size_t n_obj;
};

uint8_t read_byte(loader_t *ld) {
    kr_uint_t b = ld->reader->readbyte(ld->reader->data);
    if (b == KR_READER_EOF) {
        raise_incompatible();  // the file ended inside a field
    }
    return (uint8_t)b;
}

void read_bytes(loader_t *ld, uint8_t *buf, size_t len) {
    for (size_t i = 0; i < len; i++) {
        buf[i] = read_byte(ld);
    }
}

kr_uint_t read_uint(loader_t *ld) {
    kr_uint_t unum = 0;
    for (;;) {
        uint8_t b = read_byte(ld);
        unum = (unum << 7) | (b & 0x7f);
        if ((b & 0x80) == 0) {
            return unum;
        }
    }
}

qstr load_qstr(loader_t *ld) {
    kr_uint_t len = read_uint(ld);
    if (len & 1) {
        // A number of the static pool, whose order is part of the format.
        qstr q = len >> 1;
        if (q >= KR_QSTRnumber_of_static) {
            raise_incompatible();
        }
        return q;
    }
    len >>= 1;
    char *str = (char *)m_malloc_without_collect(len + 1);
    read_bytes(ld, (uint8_t *)str, len);
    read_byte(ld);  // terminator
    qstr q = qstr_from_strn(str, len);
    m_free(str);
    // The module's table keeps 16-bit numbers.
    if (q > 0xffff) {
        raise_incompatible();
    }
    return q;
}

kr_obj_t load_obj(loader_t *ld, int depth) {
    uint8_t kind = read_byte(ld);
    switch (kind) {
        case KR_PERSISTENT_OBJ_NONE: return kr_const_none;
        case KR_PERSISTENT_OBJ_FALSE: return kr_const_false;
        case KR_PERSISTENT_OBJ_TRUE: return kr_const_true;
        case KR_PERSISTENT_OBJ_ELLIPSIS: return KR_OBJ_FROM_PTR(&kr_const_ellipsis_obj);
        case KR_PERSISTENT_OBJ_TUPLE: {
            if (depth >= MAX_TUPLE_NESTING) {
                raise_incompatible();
            }
            kr_uint_t n = read_uint(ld);
            kr_obj_t tuple = kr_obj_new_tuple(n, nullptr);
            kr_obj_tuple_t *t = KR_OBJ_TO_PTR(tuple);
            for (size_t i = 0; i < n; i++) {
                t->items[i] = load_obj(ld, depth + 1);
            }
            return tuple;
        }
        case KR_PERSISTENT_OBJ_STR:
        case KR_PERSISTENT_OBJ_BYTES:
        case KR_PERSISTENT_OBJ_INT:
        case KR_PERSISTENT_OBJ_FLOAT:
        case KR_PERSISTENT_OBJ_COMPLEX: {
            kr_uint_t len = read_uint(ld);
            if (len == 0 && kind == KR_PERSISTENT_OBJ_BYTES) {
                read_byte(ld);
                return KR_OBJ_FROM_PTR(&kr_const_empty_bytes_obj);
            }
            vstr_t vstr;
            vstr_init_len(&vstr, len);
            read_bytes(ld, (uint8_t *)vstr.buf, len);
            if (kind == KR_PERSISTENT_OBJ_STR || kind == KR_PERSISTENT_OBJ_BYTES) {
                read_byte(ld);  // terminator
                return kind == KR_PERSISTENT_OBJ_STR ? kr_obj_new_str_from_utf8_vstr(&vstr)
                                                     : kr_obj_new_bytes_from_vstr(&vstr);
            }
            kr_obj_t o;
            if (kind == KR_PERSISTENT_OBJ_INT) {
                o = kr_parse_num_integer(vstr.buf, vstr.len, 10, nullptr);
            } else {
                o = kr_parse_num_float(vstr.buf, vstr.len, kind == KR_PERSISTENT_OBJ_COMPLEX, nullptr);
            }
            vstr_clear(&vstr);
            return o;
        }
        default:
            // The table of native functions and unknown kinds are refused.
            raise_incompatible();
    }
}

// Scope flags from the signature: bit k of the flags is bit 6 of the k-th
// continuation byte.
uint16_t scope_flags_of(const uint8_t *fun_data, size_t len) {
    uint16_t flags = 0;
    size_t i = 0;
    uint8_t b = fun_data[i];
    for (unsigned k = 0; (b & 0x80) && k < 16; k++) {
        if (++i >= len) {
            raise_incompatible();
        }
        b = fun_data[i];
        flags |= (uint16_t)(((b >> 6) & 1) << k);
    }
    return flags;
}

// --- bytecode verification -------------------------------------------------------------
// A loaded function's data is checked before anything can run it: every
// field the bytecode machine decodes must lie inside the data, every index it
// follows must name an entry of the file's own tables, every jump must land on
// an instruction, and the value stack must fit the frame the prelude asks for.

// The for loop's slots under the running loop (FOR_ITER reads them).
constexpr int FOR_ITER_SLOTS = 4;
// Walks of one function's code before its loops must have settled; more
// nesting than this is refused.
constexpr int MAX_WALK_PASSES = 64;
// Counts and packed counts in unsigned operands stay below this (the frame's
// counts fit 16 bits), so the stack arithmetic on them cannot overflow.
constexpr uint32_t MAX_UINT_OPERAND = 0xFFFFFF;

struct verify_t {
    const uint8_t *data;
    const uint8_t *end;
    size_t n_qstr;
    size_t n_obj;
    size_t n_children;
};

// The address just past a run of bytes ended by the first one with bit 7
// clear (varints, the signature, the size field); refuses a run that would
// go past the end of the data.
const uint8_t *run_end(const verify_t *v, const uint8_t *p) {
    while (p < v->end) {
        if ((*p++ & 0x80) == 0) {
            return p;
        }
    }
    raise_incompatible();
}

kr_uint_t checked_uint(const verify_t *v, const uint8_t **p, const uint8_t *limit) {
    const uint8_t *after = run_end(v, *p);
    if (after > limit) {
        raise_incompatible();
    }
    return kr_decode_uint(p);
}

void check_index(kr_uint_t index, size_t count) {
    if (index >= count) {
        raise_incompatible();
    }
}

// The length of the instruction at [ip], with every operand byte inside the data.
size_t checked_insn_len(const verify_t *v, const uint8_t *ip) {
    const kr_bc_opcode_info_t *info = kr_bc_opcode_info(*ip);
    if (info->name == nullptr) {
        raise_incompatible();
    }
    const uint8_t *p = ip + 1;
    switch (info->operand) {
        case KR_BC_OPK_NONE: break;
        case KR_BC_OPK_UINT:
        case KR_BC_OPK_SINT:
        case KR_BC_OPK_QSTR:
        case KR_BC_OPK_OBJ:
        case KR_BC_OPK_CHILD: p = run_end(v, p); break;
        case KR_BC_OPK_CHILD_BYTE: p = run_end(v, p) + 1; break;
        case KR_BC_OPK_SLABEL:
        case KR_BC_OPK_ULABEL:
        case KR_BC_OPK_SLABEL_BYTE:
            if (p >= v->end) {
                raise_incompatible();
            }
            p += (*p & 0x80) ? 2 : 1;
            p += info->operand == KR_BC_OPK_SLABEL_BYTE;
            break;
    }
    if (p > v->end) {
        raise_incompatible();
    }
    return (size_t)(p - ip);
}

size_t count_locals(const verify_t *v, const kr_bc_signature_t *sig, size_t n_params, const uint8_t *cells,
                    size_t n_cell, const uint8_t *code);

// Checks the prelude; returns the first instruction, with the number of
// local slots the code uses in *n_locals.
const uint8_t *verify_prelude(const verify_t *v, kr_bc_signature_t *sig, size_t *n_locals) {
    const uint8_t *p = v->data;
    if ((size_t)(run_end(v, p) - p) > KR_BC_SIGNATURE_MAX_BYTES) {
        raise_incompatible();
    }
    p = kr_bc_decode_signature(p, sig);
    // Frame set-up writes every parameter into a local and takes defaults for
    // the last positional ones.
    size_t n_params = (size_t)sig->n_pos_args + sig->n_kwonly_args +
                      ((sig->scope_flags & SCOPE_FLAG_STAR_PARAM) != 0) +
                      ((sig->scope_flags & SCOPE_FLAG_DBL_STAR_PARAM) != 0);
    if (n_params > sig->n_state || sig->n_def_pos_args > sig->n_pos_args) {
        raise_incompatible();
    }
    if ((size_t)(run_end(v, p) - p) > KR_BC_SIZE_FIELD_MAX_BYTES) {
        raise_incompatible();
    }
    size_t n_info, n_cell;
    p = kr_bc_decode_size(p, &n_info, &n_cell);
    if (n_info > (size_t)(v->end - p) || n_cell > (size_t)(v->end - p) - n_info) {
        raise_incompatible();
    }
    const uint8_t *info_top = p + n_info;
    check_index(checked_uint(v, &p, info_top), v->n_qstr);  // the scope's name
    for (size_t i = 0; i < (size_t)sig->n_pos_args + sig->n_kwonly_args; i++) {
        check_index(checked_uint(v, &p, info_top), v->n_qstr);
    }
    // Line-number entries are one or two bytes and must end inside the code info.
    while (p < info_top) {
        p += (*p & 0x80) ? 2 : 1;
    }
    if (p != info_top) {
        raise_incompatible();
    }
    for (size_t i = 0; i < n_cell; i++) {
        check_index(p[i], sig->n_state);
    }
    *n_locals = count_locals(v, sig, n_params, p, n_cell, p + n_cell);
    return p + n_cell;
}

bool is_local_opcode(uint8_t op) {
    return op == KR_BC_LOAD_FAST_N || op == KR_BC_STORE_FAST_N || op == KR_BC_LOAD_DEREF ||
           op == KR_BC_STORE_DEREF || op == KR_BC_DELETE_FAST || op == KR_BC_DELETE_DEREF;
}

bool ends_flow(uint8_t op) {
    return op == KR_BC_JUMP || op == KR_BC_UNWIND_JUMP || op == KR_BC_POP_EXCEPT_JUMP ||
           op == KR_BC_RETURN_VALUE || op == KR_BC_RAISE_LAST || op == KR_BC_RAISE_OBJ || op == KR_BC_RAISE_FROM;
}

bool is_jump(const kr_bc_opcode_info_t *info) {
    return info->operand == KR_BC_OPK_SLABEL || info->operand == KR_BC_OPK_ULABEL ||
           info->operand == KR_BC_OPK_SLABEL_BYTE;
}

// The change an instruction makes to the number of active handler entries
// (SETUP_* push one, POP_EXCEPT_JUMP and END_FINALLY drop one, UNWIND_JUMP
// drops the count in its byte).
int handler_effect(const kr_bc_insn_t *insn) {
    switch (insn->op) {
        case KR_BC_SETUP_WITH:
        case KR_BC_SETUP_EXCEPT:
        case KR_BC_SETUP_FINALLY: return 1;
        case KR_BC_POP_EXCEPT_JUMP:
        case KR_BC_END_FINALLY: return -1;
        case KR_BC_UNWIND_JUMP: return -(int)(insn->extra & ~KR_BC_UNWIND_FLAG_FOR);
        default: return 0;
    }
}

// What the walk knows at one code offset, over every path that reaches it.
// A finally block's code (also a with block's clean-up) starts with one
// marker slot, over which the machine may keep one more word (a pending
// return's value or jump's destination): `hidden` counts such blocks whose
// code may be running, and the frame must hold their words too.
struct walk_state_t {
    int16_t lo, hi;   // least and greatest value-stack depth; lo -1: no path yet
    uint8_t hlo, hhi;  // least and greatest number of active handler entries
    uint8_t hidden;    // running finally blocks that may hold a hidden word
    uint8_t flags;     // WALK_* below
};
static_assert(sizeof(walk_state_t) == 8, "one state per code byte");
// The state was given by a block-leaving jump and stands in until a path brings one.
constexpr uint8_t WALK_STAND_IN = 1;
// An instruction starts here: walked with a state in this pass, or passed over unreached.
constexpr uint8_t WALK_REACHED = 2;
constexpr uint8_t WALK_UNREACHED = 4;
constexpr uint8_t WALK_STARTS = WALK_REACHED | WALK_UNREACHED;
// Depths and handler counts stay within the fields above.
constexpr int MAX_WALK_DEPTH = INT16_MAX - 16;
constexpr int MAX_WALK_HANDLERS = UINT8_MAX;

bool contains(const walk_state_t &outer, const walk_state_t &inner) {
    return inner.lo >= outer.lo && inner.hi <= outer.hi && inner.hlo >= outer.hlo && inner.hhi <= outer.hhi &&
           inner.hidden <= outer.hidden;
}

void widen(walk_state_t *s, const walk_state_t &in) {
    if (s->flags & WALK_STAND_IN) {
        uint8_t starts = s->flags & WALK_STARTS;
        *s = in;
        s->flags = starts;
        return;
    }
    s->lo = in.lo < s->lo ? in.lo : s->lo;
    s->hi = in.hi > s->hi ? in.hi : s->hi;
    s->hlo = in.hlo < s->hlo ? in.hlo : s->hlo;
    s->hhi = in.hhi > s->hhi ? in.hhi : s->hhi;
    s->hidden = in.hidden > s->hidden ? in.hidden : s->hidden;
}

walk_state_t shifted(walk_state_t s, int lo_by, int hi_by) {
    s.flags = 0;
    s.lo = (int16_t)(s.lo + lo_by);
    s.hi = (int16_t)(s.hi + hi_by);
    return s;
}

// Slots above the depth before the instruction that it writes while it
// runs: more than its net change for the with-statement instructions and
// for UNWIND_JUMP, which pushes its destination and state first.
int peak_slots(uint8_t op, int effect) {
    switch (op) {
        case KR_BC_SETUP_WITH: return 3;     // __exit__ pair and __enter__ pair over the manager's slot
        case KR_BC_WITH_CLEANUP: return 2;   // the three arguments of __exit__ over its pair
        case KR_BC_UNWIND_JUMP: return 2;
        default: return effect > 0 ? effect : 0;
    }
}

// The number of local slots the code uses: parameters, cells, and every local
// an instruction names. They sit at the far end of the frame's state, so the
// value stack may use what the prelude's state count leaves over.
size_t count_locals(const verify_t *v, const kr_bc_signature_t *sig, size_t n_params, const uint8_t *cells,
                    size_t n_cell, const uint8_t *code) {
    size_t n = n_params;
    for (size_t i = 0; i < n_cell; i++) {
        n = cells[i] + 1u > n ? cells[i] + 1u : n;
    }
    for (const uint8_t *ip = code; ip < v->end;) {
        size_t len = checked_insn_len(v, ip);
        kr_bc_insn_t insn;
        kr_bc_decode_insn(ip, &insn);
        size_t local = SIZE_MAX;
        if (is_local_opcode(insn.op)) {
            local = insn.arg;
        } else if (insn.op >= KR_BC_LOAD_FAST_MULTI && insn.op < KR_BC_LOAD_FAST_MULTI + KR_BC_MULTI_LOCALS) {
            local = insn.op - KR_BC_LOAD_FAST_MULTI;
        } else if (insn.op >= KR_BC_STORE_FAST_MULTI && insn.op < KR_BC_STORE_FAST_MULTI + KR_BC_MULTI_LOCALS) {
            local = insn.op - KR_BC_STORE_FAST_MULTI;
        }
        if (local != SIZE_MAX) {
            check_index(local, sig->n_state);
            n = local + 1 > n ? local + 1 : n;
        }
        ip += len;
    }
    return n;
}

// The state a jump brings to its target, given the state [st] before the
// instruction and [after] on its fall-through path.
walk_state_t jump_target_state(const kr_bc_insn_t *insn, const walk_state_t &st, const walk_state_t &after) {
    switch (insn->op) {
        case KR_BC_JUMP_IF_TRUE_OR_POP:
        case KR_BC_JUMP_IF_FALSE_OR_POP: return st;  // the value stays on the jump
        case KR_BC_SETUP_EXCEPT: return shifted(after, 1, 1);  // the exception over the saved depth
        case KR_BC_SETUP_FINALLY: {
            walk_state_t t = shifted(after, 1, 1);
            t.hidden += 1;
            return t;
        }
        case KR_BC_SETUP_WITH: {
            // The marker takes the place of the value __enter__ gave.
            walk_state_t t = after;
            t.hidden += 1;
            return t;
        }
        case KR_BC_FOR_ITER: return shifted(st, -FOR_ITER_SLOTS, -FOR_ITER_SLOTS);
        case KR_BC_UNWIND_JUMP: {
            // Only a jump that leaves no handler entry is exact: leaving a
            // with or finally block runs its code, which ends at the block's
            // own depth. The walk takes such a target's state from its other
            // paths (see verify_code).
            int loop = (insn->extra & KR_BC_UNWIND_FLAG_FOR) ? FOR_ITER_SLOTS : 0;
            return shifted(after, -loop, -loop);
        }
        default: return after;
    }
}

// Walks the instructions in order, following for every instruction the range
// of value-stack depths and active handler entries on the paths that reach
// it. Every instruction must find the slots it reads (no underflow), and the
// stack must stay clear of the local slots and the handler entries within
// the prelude's count. A backward jump must bring a state inside the one its
// target was walked with, so that no loop grows or shrinks the stack.
void verify_code(const verify_t *v, const kr_bc_signature_t *sig, size_t n_locals, const uint8_t *code) {
    size_t code_len = (size_t)(v->end - code);
    if (code_len == 0) {
        raise_incompatible();
    }
    // Per code byte: the state recorded for a jump target or a walked
    // instruction (lo -1: none), and whether an instruction starts there.
    walk_state_t *target = m_new(walk_state_t, code_len);
    for (size_t i = 0; i < code_len; i++) {
        target[i] = walk_state_t{-1, -1, 0, 0, 0, 0};
    }
    int limit = (int)(sig->n_state - n_locals);
    limit = limit < MAX_WALK_DEPTH ? limit : MAX_WALK_DEPTH;
    int handler_limit = sig->n_exc_stack < MAX_WALK_HANDLERS ? (int)sig->n_exc_stack : MAX_WALK_HANDLERS;
    // A loop body placed before its condition is first met unreached and
    // learns its state from the backward jump after it; the walk is repeated
    // until no such jump brings news (one more time per level of nesting).
    bool reachable = true;
    for (int pass = 0;; pass++) {
        if (pass == MAX_WALK_PASSES) {
            raise_incompatible();
        }
        bool news = false;
        walk_state_t st{0, 0, 0, 0, 0, 0};
        reachable = true;
        for (size_t i = 0; i < code_len; i++) {
            target[i].flags &= (uint8_t)~WALK_STARTS;
        }
        for (size_t pos = 0; pos < code_len;) {
            const uint8_t *ip = code + pos;
            size_t len = checked_insn_len(v, ip);
            kr_bc_insn_t insn;
            kr_bc_decode_insn(ip, &insn);
            const kr_bc_opcode_info_t *info = kr_bc_opcode_info(insn.op);
            switch (info->operand) {
                case KR_BC_OPK_QSTR: check_index(insn.arg, v->n_qstr); break;
                case KR_BC_OPK_OBJ: check_index(insn.arg, v->n_obj); break;
                case KR_BC_OPK_CHILD:
                case KR_BC_OPK_CHILD_BYTE: check_index(insn.arg, v->n_children); break;
                default: break;
            }

            walk_state_t &here = target[pos];
            if (!reachable && here.lo < 0) {
                // No path reaches this instruction so far: it runs only if a
                // later jump comes back to it, which makes the walk repeat.
                here.flags |= WALK_UNREACHED;
                pos += len;
                continue;
            }
            if (here.lo < 0) {
                here = st;
            } else if (reachable) {
                widen(&here, st);
            }
            st = here;
            st.flags = 0;
            here.flags = (uint8_t)((here.flags & ~WALK_STARTS) | WALK_REACHED);

            if (info->operand == KR_BC_OPK_UINT && insn.arg > MAX_UINT_OPERAND) {
                raise_incompatible();
            }
            int effect = insn.op == KR_BC_WITH_CLEANUP ? -2 : kr_bc_opcode_stack_effect(insn.op, insn.arg, insn.extra);
            int heffect = handler_effect(&insn);
            walk_state_t after = shifted(st, effect, effect);
            after.hlo = (uint8_t)(after.hlo + heffect);
            after.hhi = (uint8_t)(after.hhi + heffect);
            if (insn.op == KR_BC_END_FINALLY && after.hidden > 0) {
                after.hidden -= 1;
            }
            int pops = kr_bc_opcode_pops(insn.op, insn.arg, insn.extra);
            int hidden_under = st.hidden;
            if (insn.op == KR_BC_WITH_CLEANUP && st.hidden > 0) {
                // Its own block's hidden word is one of the four slots it reads
                // and lies under what it writes.
                pops -= 1;
                hidden_under -= 1;
            }
            if (st.lo < pops || st.hi + peak_slots(insn.op, effect) + hidden_under > limit ||
                st.hlo + heffect < 0 || st.hhi + heffect > handler_limit) {
                raise_incompatible();  // underflow, or more than the frame the prelude asks for
            }
            if (is_jump(info)) {
                long t = (long)(insn.jump_target - code);
                if (t < 0 || t >= (long)code_len) {
                    raise_incompatible();
                }
                walk_state_t ts = jump_target_state(&insn, st, after);
                if (ts.lo < 0 || ts.hi + ts.hidden > limit || ts.hhi > handler_limit) {
                    raise_incompatible();
                }
                walk_state_t &tt = target[t];
                if (insn.op == KR_BC_UNWIND_JUMP && heffect != 0) {
                    // Its target must be reached otherwise; the first such
                    // jump stands in for a target that nothing else reaches.
                    if (tt.lo < 0) {
                        news |= (tt.flags & WALK_UNREACHED) != 0;
                        uint8_t starts = tt.flags & WALK_STARTS;
                        tt = ts;
                        tt.flags = starts | WALK_STAND_IN;
                    }
                } else if (tt.lo < 0 || ((tt.flags & WALK_STAND_IN) && !(tt.flags & WALK_REACHED))) {
                    news |= (tt.flags & WALK_UNREACHED) != 0;
                    uint8_t starts = tt.flags & WALK_STARTS;
                    tt = ts;
                    tt.flags = starts;
                } else if (tt.flags & WALK_REACHED) {
                    // Already walked in this pass (a loop): the jump must not
                    // bring a state the walk did not check there.
                    if (!contains(tt, ts)) {
                        raise_incompatible();
                    }
                } else {
                    widen(&tt, ts);
                }
            }
            st = after;
            reachable = !ends_flow(insn.op);
            pos += len;
        }
        if (!news) {
            break;
        }
    }
    // Every jump lands on an instruction, and control never runs off the end.
    bool ok = !reachable;
    for (size_t i = 0; i < code_len; i++) {
        if (target[i].lo >= 0 && !(target[i].flags & WALK_STARTS)) {
            ok = false;
        }
    }
    m_del(walk_state_t, target, code_len);
    if (!ok) {
        raise_incompatible();
    }
}

void verify_fun_data(const loader_t *ld, const uint8_t *fun_data, size_t len, size_t n_children) {
    verify_t v{fun_data, fun_data + len, ld->n_qstr, ld->n_obj, n_children};
    kr_bc_signature_t sig;
    size_t n_locals;
    const uint8_t *code = verify_prelude(&v, &sig, &n_locals);
    verify_code(&v, &sig, n_locals, code);
}

kr_raw_code_t *load_raw_code(loader_t *ld, int depth) {
    if (depth >= MAX_TUPLE_NESTING * 8) {
        raise_incompatible();
    }
    kr_uint_t kind_len = read_uint(ld);
    if ((kind_len & RC_KIND_MASK) != 0) {
        raise_incompatible();  // machine code is refused before its data is read
    }
    size_t fun_data_len = kind_len >> RC_LEN_SHIFT;
    if (fun_data_len == 0) {
        raise_incompatible();
    }
    auto *fun_data = (uint8_t *)m_malloc_without_collect(fun_data_len);
    read_bytes(ld, fun_data, fun_data_len);
    kr_raw_code_t **children = nullptr;
    size_t n_children = 0;
    if (kind_len & RC_HAS_CHILDREN) {
        n_children = read_uint(ld);
        children = m_new0(kr_raw_code_t *, n_children);
        for (size_t i = 0; i < n_children; i++) {
            children[i] = load_raw_code(ld, depth + 1);
        }
    }
    verify_fun_data(ld, fun_data, fun_data_len, n_children);
    kr_raw_code_t *rc = kr_emit_glue_new_raw_code();
    kr_emit_glue_assign_bytecode(rc, fun_data, children, scope_flags_of(fun_data, fun_data_len));
    return rc;
}

}  // namespace

void kr_raw_code_load(kr_reader_t *reader, kr_compiled_module_t *cm) {
    nlr_jump_callback_node_call_function_1_t ctx;
    ctx.func = reader->close;
    ctx.arg = reader->data;
    nlr_push_jump_callback(&ctx.callback, kr_call_function_1_from_nlr_jump_callback);

    loader_t ld{reader, cm->context, 0, 0};
    uint8_t header[4];
    read_bytes(&ld, header, sizeof(header));
    uint8_t arch = (header[2] >> 2) & 0x2f;
    uint8_t sub_version = header[2] & 3;
    if (header[0] == KRX_FOREIGN_MAGIC) {
        kr_raise_ValueError(KR_ERROR_TEXT("Korrin .krx file; use Ferrolite krx-cross"));
    }
    if (header[0] != KRX_MAGIC || header[1] != KRX_VERSION || (arch != 0 && sub_version != KRX_SUB_VERSION) ||
        header[3] > KRX_SMALL_INT_BITS_MAX) {
        raise_incompatible();
    }
    if (arch != 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("native code in .krx unsupported"));
    }
    if (header[2] & KRX_ARCH_FLAGS_BIT) {
        raise_incompatible();
    }

    ld.n_qstr = read_uint(&ld);
    ld.n_obj = read_uint(&ld);
    kr_module_context_alloc_tables(cm->context, ld.n_qstr, ld.n_obj);
    for (size_t i = 0; i < ld.n_qstr; i++) {
        cm->context->constants.qstr_table[i] = (qstr_short_t)load_qstr(&ld);
    }
    for (size_t i = 0; i < ld.n_obj; i++) {
        cm->context->constants.obj_table[i] = load_obj(&ld, 0);
    }
    cm->rc = load_raw_code(&ld, 0);

    nlr_pop_jump_callback(true);
}

void kr_raw_code_load_file(qstr filename, kr_compiled_module_t *cm) {
    kr_reader_t reader;
    kr_reader_new_file(&reader, filename);
    kr_raw_code_load(&reader, cm);
}
