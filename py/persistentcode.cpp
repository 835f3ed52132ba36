// The compiled-module loader: reads a .krx file's header, interned-string
// table, constant table and raw-code tree. The file comes from outside (the
// drive is writable from a host), so every count, index and kind is checked
// against the file's own tables before anything runs, and running off the end
// of the file is an error, never an endless read.
#include "py/persistentcode.h"

#include <algorithm>
#include <cstring>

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
// an instruction, the value stack must fit the frame the prelude asks for,
// and every slot an instruction reads must hold the kind of word it expects
// (an object, a null, a for loop's iterator, a finally block's marker).

// The for loop's slots under the running loop (FOR_ITER reads them).
constexpr int FOR_ITER_SLOTS = 4;
// Value-stack depths stay within this.
constexpr int MAX_WALK_DEPTH = INT16_MAX - 16;
// Counts and packed counts in unsigned operands stay below this (the frame's
// counts fit 16 bits), so the stack arithmetic on them cannot overflow.
constexpr uint32_t MAX_UINT_OPERAND = 0xFFFFFF;

struct verify_t {
    const uint8_t *data;
    const uint8_t *end;
    size_t n_qstr;
    size_t n_obj;
    size_t n_children;
    kr_raw_code_t *const *children;  // loaded and checked already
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

bool is_jump(const kr_bc_opcode_info_t *info) {
    return info->operand == KR_BC_OPK_SLABEL || info->operand == KR_BC_OPK_ULABEL ||
           info->operand == KR_BC_OPK_SLABEL_BYTE;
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

// --- the typed walk --------------------------------------------------------------------
// The walk follows every path through the code with the kind of every value-
// stack slot and the list of active handler entries. Paths that meet at a
// jump target must agree on the depth and the entries; their slot kinds are
// joined (a slot that may be null on one path may be null after the merge).

// What a value-stack slot holds.
enum : uint8_t {
    SLOT_OBJ,     // an object
    SLOT_NONE,    // None (an object; a finally marker may start as it)
    SLOT_NULL,    // KR_OBJ_NULL (LOAD_NULL)
    SLOT_MAYBE,   // an object or KR_OBJ_NULL (the self word of a method pair)
    SLOT_ITER0,   // the four slots of a for loop's iterator, bottom to top
    SLOT_ITER3 = SLOT_ITER0 + FOR_ITER_SLOTS - 1,
    SLOT_MARKER,  // SLOT_MARKER + i: the marker of handler entry i while its code runs;
                  // one logical slot, which may hide a second word below it
};
constexpr int MAX_VERIFY_HANDLERS = UINT8_MAX - SLOT_MARKER;

bool is_value(uint8_t k) { return k <= SLOT_MAYBE; }
bool is_object(uint8_t k) { return k == SLOT_OBJ || k == SLOT_NONE; }
bool is_marker(uint8_t k) { return k >= SLOT_MARKER; }

// Handler entry kinds, in the order of their SETUP opcodes.
enum : uint8_t { ENTRY_WITH, ENTRY_EXCEPT, ENTRY_FINALLY };
static_assert(KR_BC_SETUP_EXCEPT == KR_BC_SETUP_WITH + (int)ENTRY_EXCEPT &&
                  KR_BC_SETUP_FINALLY == KR_BC_SETUP_WITH + (int)ENTRY_FINALLY,
              "entry kinds follow the SETUP opcodes");

struct ventry_t {
    uint32_t handler;  // code offset of the handler
    uint16_t level;    // value-stack depth the handler starts from
    uint8_t kind;
    uint8_t running;   // the handler's code runs: the handler is at or before the instruction
};

// The depth finally-type code of [e] leaves when its END_FINALLY resumes a
// jump or return: a with block's clean-up drops the __exit__ pair.
int resume_depth(const ventry_t &e) { return e.kind == ENTRY_WITH ? e.level - 2 : e.level; }

struct vstate_t {
    int depth;
    int n_entries;
    uint8_t *kinds;     // depth slots
    ventry_t *entries;  // n_entries
};

// A jump target's recorded state.
struct vtarget_t {
    uint32_t pos;
    int32_t depth;  // -1: no path has reached it yet
    uint16_t n_entries;
    bool queued;
    uint8_t *kinds;
    ventry_t *entries;
};

struct walker_t {
    const verify_t *v;
    const uint8_t *code;
    size_t code_len;
    int limit;          // value-stack words the frame holds beside the locals
    int handler_limit;  // handler entries it holds
    uint8_t *starts;    // per code byte: an instruction starts here
    vtarget_t *targets;  // sorted by position
    size_t n_targets;
    uint32_t *queue;    // target indices still to walk
    size_t n_queued;
    vstate_t st;        // the working state (room for limit slots and handler_limit entries)
    int markers;        // markers in it: each may hide a word
};

vtarget_t *target_at(walker_t *w, size_t pos) {
    size_t lo = 0, hi = w->n_targets;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (w->targets[mid].pos < pos) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < w->n_targets && w->targets[lo].pos == pos ? &w->targets[lo] : nullptr;
}

int count_markers(const vstate_t *s) {
    int n = 0;
    for (int i = 0; i < s->depth; i++) {
        n += is_marker(s->kinds[i]);
    }
    return n;
}

// The lowest slot the instruction may overwrite: the level of the innermost
// handler entry whose code is not running. The handler finds its slots below
// that level as they were when the entry was pushed.
int stack_floor(const vstate_t *s) {
    for (int i = s->n_entries - 1; i >= 0; i--) {
        if (!s->entries[i].running) {
            return s->entries[i].level;
        }
    }
    return 0;
}

// Checks that [n] slots can be taken (popped or overwritten) from the top.
void take(const vstate_t *s, int n) {
    if (n > s->depth || s->depth - n < stack_floor(s)) {
        raise_incompatible();
    }
}

uint8_t kind_at(const vstate_t *s, int from_top) {
    if (from_top >= s->depth) {
        raise_incompatible();
    }
    return s->kinds[s->depth - 1 - from_top];
}

void need_object(const vstate_t *s, int from_top) {
    if (!is_object(kind_at(s, from_top))) {
        raise_incompatible();
    }
}

void need_value(const vstate_t *s, int from_top) {
    if (!is_value(kind_at(s, from_top))) {
        raise_incompatible();
    }
}

void need_objects(const vstate_t *s, int from_top, int n) {
    for (int i = 0; i < n; i++) {
        need_object(s, from_top + i);
    }
}

void push(walker_t *w, uint8_t kind) {
    if (w->st.depth >= w->limit) {
        raise_incompatible();
    }
    w->st.kinds[w->st.depth++] = kind;
}

// Pops the innermost handler entry; no marker of it may stay behind.
void pop_entry(vstate_t *s) {
    s->n_entries -= 1;
    uint8_t mine = (uint8_t)(SLOT_MARKER + s->n_entries);
    for (int i = 0; i < s->depth; i++) {
        if (s->kinds[i] == mine) {
            raise_incompatible();
        }
    }
}

// Brings the handler entries of [s] to what they are at code offset [pos]:
// an entry's code runs from its handler on, and once running it stays so. An
// entry may start running only where no finally-type entry lies above it
// (that code would resume a jump or return with other entries than it was
// started with), and finally-type code is entered from above only at its
// handler, with the None that becomes its marker on top of the block's level.
void settle_entries(vstate_t *s, size_t pos) {
    bool finally_above = false;
    for (int i = s->n_entries - 1; i >= 0; i--) {
        ventry_t &e = s->entries[i];
        bool running = e.handler <= pos;
        if (running != (bool)e.running) {
            // Back into the protected code, the handler would find slots its
            // running code may have changed below the level.
            if (finally_above || !running) {
                raise_incompatible();
            }
            if (running && e.kind != ENTRY_EXCEPT && i == s->n_entries - 1) {
                if (pos != e.handler || s->depth != e.level + 1 || s->kinds[e.level] != SLOT_NONE) {
                    raise_incompatible();
                }
                s->kinds[e.level] = (uint8_t)(SLOT_MARKER + i);
            }
            e.running = running;
        }
        finally_above |= e.kind != ENTRY_EXCEPT;
    }
}

// The join of two slot kinds, or 0xFF when paths disagree.
uint8_t join_kinds(uint8_t a, uint8_t b) {
    if (a == b) {
        return a;
    }
    if (is_value(a) && is_value(b)) {
        return is_object(a) && is_object(b) ? SLOT_OBJ : SLOT_MAYBE;
    }
    if (is_marker(a) && b == SLOT_NONE) {
        return a;
    }
    if (is_marker(b) && a == SLOT_NONE) {
        return b;
    }
    return 0xFF;
}

// Whether the top four slots are a for loop's iterator: as GET_ITER_STACK
// leaves them, or laid out by hand (a generator expression's): null, then
// the iterator object, then two words the machine does not read.
bool is_iter_record(const vstate_t *s) {
    if (s->depth < FOR_ITER_SLOTS) {
        return false;
    }
    const uint8_t *k = s->kinds + s->depth - FOR_ITER_SLOTS;
    bool made = true;
    for (int j = 0; j < FOR_ITER_SLOTS; j++) {
        made &= k[j] == SLOT_ITER0 + j;
    }
    return made || (k[0] == SLOT_NULL && is_object(k[1]) && is_value(k[2]) && is_value(k[3]));
}

// Brings state [in] to code offset [pos] along a jump or a fall-through.
void flow_to(walker_t *w, vstate_t in, size_t pos) {
    vtarget_t *t = target_at(w, pos);
    if (t == nullptr || !w->starts[pos]) {
        raise_incompatible();  // not an instruction
    }
    settle_entries(&in, pos);
    bool changed = false;
    if (t->depth < 0) {
        t->depth = in.depth;
        t->n_entries = (uint16_t)in.n_entries;
        t->kinds = m_new(uint8_t, in.depth > 0 ? in.depth : 1);
        t->entries = m_new(ventry_t, in.n_entries > 0 ? in.n_entries : 1);
        memcpy(t->kinds, in.kinds, in.depth);
        memcpy(t->entries, in.entries, sizeof(ventry_t) * in.n_entries);
        changed = true;
    } else {
        if (t->depth != in.depth || t->n_entries != in.n_entries ||
            memcmp(t->entries, in.entries, sizeof(ventry_t) * in.n_entries) != 0) {
            raise_incompatible();
        }
        for (int i = 0; i < in.depth; i++) {
            uint8_t k = join_kinds(t->kinds[i], in.kinds[i]);
            if (k == 0xFF) {
                raise_incompatible();
            }
            changed |= k != t->kinds[i];
            t->kinds[i] = k;
        }
    }
    if (changed && !t->queued) {
        t->queued = true;
        w->queue[w->n_queued++] = (uint32_t)(t - w->targets);
    }
}

// A copy of the working state in the walker's second buffer (for edges that
// change it away from the fall-through).
struct scratch_t {
    uint8_t *kinds;
    ventry_t *entries;
};

vstate_t copy_state(const vstate_t &s, scratch_t *buf) {
    memcpy(buf->kinds, s.kinds, s.depth);
    memcpy(buf->entries, s.entries, sizeof(ventry_t) * s.n_entries);
    return vstate_t{s.depth, s.n_entries, buf->kinds, buf->entries};
}

// The state at the handler of the entry just pushed: the slots below its
// level, then the exception (an except block) or the marker (finally code).
void flow_to_handler(walker_t *w, scratch_t *buf) {
    vstate_t h = copy_state(w->st, buf);
    ventry_t &e = h.entries[h.n_entries - 1];
    h.depth = e.level;
    h.kinds[h.depth++] = e.kind == ENTRY_EXCEPT ? (uint8_t)SLOT_OBJ : (uint8_t)(SLOT_MARKER + h.n_entries - 1);
    e.running = 1;
    flow_to(w, h, e.handler);
}

void push_entry(walker_t *w, uint8_t kind, size_t handler, scratch_t *buf) {
    if (w->st.n_entries >= w->handler_limit) {
        raise_incompatible();
    }
    w->st.entries[w->st.n_entries++] = ventry_t{(uint32_t)handler, (uint16_t)w->st.depth, kind, 0};
    flow_to_handler(w, buf);
}

// RETURN_VALUE: the machine leaves every entry, running the finally code of
// those not yet running (each from its level, with the value kept) and
// cancelling the running ones (the marker under the value goes).
void check_return(const walker_t *w) {
    const vstate_t &s = w->st;
    need_object(&s, 0);
    int top = s.depth - 1;  // where the value is
    bool exact = true;      // the slots under the value are as the walk says
    for (int i = s.n_entries - 1; i >= 0; i--) {
        const ventry_t &e = s.entries[i];
        if (e.kind == ENTRY_EXCEPT) {
            continue;
        }
        if (!e.running) {
            top = resume_depth(e);
            exact = true;
        } else if (exact && top >= 1 && s.kinds[top - 1] == SLOT_MARKER + i) {
            top -= 1;
        } else if (exact && top >= 2) {
            // Not the marker (a loop inside finally code): the machine drops
            // one or two words that are not its own, which no later step reads
            // unless another running finally follows.
            exact = false;
        } else {
            raise_incompatible();
        }
    }
}

// UNWIND_JUMP: leaves [n] entries, then jumps (dropping a for loop's slots
// with the flag); each finally code not yet running runs from its level and
// resumes the jump where it ends, each running one is cancelled.
void check_unwind(walker_t *w, const kr_bc_insn_t *insn, scratch_t *buf) {
    vstate_t s = copy_state(w->st, buf);
    int n = (int)(insn->extra & ~KR_BC_UNWIND_FLAG_FOR);
    if (n > s.n_entries) {
        raise_incompatible();
    }
    for (int k = 0; k < n; k++) {
        int i = s.n_entries - 1;
        const ventry_t e = s.entries[i];
        if (e.kind != ENTRY_EXCEPT) {
            if (!e.running) {
                if (s.depth != e.level) {
                    raise_incompatible();
                }
                s.depth = resume_depth(e);
            } else if (s.depth >= 1 && s.kinds[s.depth - 1] == SLOT_MARKER + i) {
                s.depth -= 1;
            } else {
                raise_incompatible();
            }
        }
        pop_entry(&s);
    }
    if (insn->extra & KR_BC_UNWIND_FLAG_FOR) {
        if (!is_iter_record(&s)) {
            raise_incompatible();
        }
        s.depth -= FOR_ITER_SLOTS;
        if (s.depth < stack_floor(&s)) {
            raise_incompatible();
        }
    }
    flow_to(w, s, (size_t)(insn->jump_target - w->code));
}

// The checks of pass one over every instruction: operands inside the data and
// the tables, counts bounded, jump targets collected.
size_t scan_code(walker_t *w, bool collect) {
    size_t n = 0;
    for (size_t pos = 0; pos < w->code_len;) {
        const uint8_t *ip = w->code + pos;
        size_t len = checked_insn_len(w->v, ip);
        kr_bc_insn_t insn;
        kr_bc_decode_insn(ip, &insn);
        const kr_bc_opcode_info_t *info = kr_bc_opcode_info(insn.op);
        switch (info->operand) {
            case KR_BC_OPK_QSTR: check_index(insn.arg, w->v->n_qstr); break;
            case KR_BC_OPK_OBJ: check_index(insn.arg, w->v->n_obj); break;
            case KR_BC_OPK_CHILD:
            case KR_BC_OPK_CHILD_BYTE: check_index(insn.arg, w->v->n_children); break;
            case KR_BC_OPK_UINT:
                if (insn.arg > MAX_UINT_OPERAND) {
                    raise_incompatible();
                }
                break;
            default: break;
        }
        // The machine reads BUILD_SLICE's count as one raw byte.
        if (insn.op == KR_BC_BUILD_SLICE && (len != 2 || (insn.arg != 2 && insn.arg != 3))) {
            raise_incompatible();
        }
        if (collect) {
            w->starts[pos] = 1;
        }
        if (is_jump(info)) {
            long t = (long)(insn.jump_target - w->code);
            if (t < 0 || t >= (long)w->code_len) {
                raise_incompatible();
            }
            if (collect) {
                w->targets[n] = vtarget_t{(uint32_t)t, -1, 0, false, nullptr, nullptr};
            }
            n += 1;
        }
        pos += len;
    }
    return n;
}

// The machine writes this many slots above the depth before the instruction
// (besides its net change) while it runs.
int peak_slots(uint8_t op, int depth_before, int depth_after) {
    int extra = 0;
    switch (op) {
        case KR_BC_SETUP_WITH: extra = 3; break;     // __exit__ pair and __enter__ pair over the manager's slot
        case KR_BC_WITH_CLEANUP: extra = 2; break;   // three arguments over the pair (its own word aside)
        case KR_BC_UNWIND_JUMP: extra = 2; break;    // destination and state
        default: break;
    }
    int after = depth_after - depth_before;
    return extra > after ? extra : after;
}

// A function made without defaults: its child must declare none (frame
// set-up would read them).
void no_declared_defaults(const verify_t *v, uint32_t child) {
    kr_bc_signature_t sig;
    kr_bc_decode_signature(v->children[child]->fun_data, &sig);
    if (sig.n_def_pos_args != 0 || (sig.scope_flags & SCOPE_FLAG_KW_DEFAULTS)) {
        raise_incompatible();
    }
}

// Walks one instruction at [pos] with the working state; returns false when
// control does not fall through to the next one.
bool step(walker_t *w, size_t pos, scratch_t *buf) {
    const uint8_t *ip = w->code + pos;
    kr_bc_insn_t insn;
    kr_bc_decode_insn(ip, &insn);
    vstate_t &s = w->st;
    const kr_bc_opcode_info_t *info = kr_bc_opcode_info(insn.op);
    int depth_before = s.depth;
    int markers = w->markers;
    uint32_t arg = insn.arg;
    bool falls = true;
    size_t target = is_jump(info) ? (size_t)(insn.jump_target - w->code) : 0;

    switch (info->first) {
        case KR_BC_MAKE_FUNCTION:
            no_declared_defaults(w->v, arg);
            push(w, SLOT_OBJ);
            break;
        case KR_BC_LOAD_CONST_STRING:
        case KR_BC_LOAD_NAME:
        case KR_BC_LOAD_GLOBAL:
        case KR_BC_LOAD_CONST_SMALL_INT:
        case KR_BC_LOAD_CONST_OBJ:
        case KR_BC_LOAD_FAST_N:
        case KR_BC_LOAD_DEREF:
        case KR_BC_LOAD_CONST_FALSE:
        case KR_BC_LOAD_CONST_TRUE:
        case KR_BC_LOAD_BUILD_CLASS:
        case KR_BC_LOAD_CONST_SMALL_INT_MULTI:
        case KR_BC_LOAD_FAST_MULTI:
        case KR_BC_BUILD_MAP:
            push(w, SLOT_OBJ);
            break;
        case KR_BC_LOAD_CONST_NONE: push(w, SLOT_NONE); break;
        case KR_BC_LOAD_NULL: push(w, SLOT_NULL); break;
        case KR_BC_DELETE_NAME:
        case KR_BC_DELETE_GLOBAL:
        case KR_BC_DELETE_FAST:
        case KR_BC_DELETE_DEREF:
            break;
        case KR_BC_LOAD_ATTR:
        case KR_BC_GET_ITER:
        case KR_BC_YIELD_VALUE:
        case KR_BC_UNARY_OP_MULTI:
            need_object(&s, 0);
            take(&s, 1);
            s.kinds[s.depth - 1] = SLOT_OBJ;
            break;
        case KR_BC_LOAD_METHOD:
            need_object(&s, 0);
            take(&s, 1);
            s.kinds[s.depth - 1] = SLOT_OBJ;
            push(w, SLOT_MAYBE);
            break;
        case KR_BC_LOAD_SUPER_METHOD:
            need_objects(&s, 0, 2);
            need_value(&s, 2);
            take(&s, 3);
            s.depth -= 1;
            s.kinds[s.depth - 2] = SLOT_OBJ;
            s.kinds[s.depth - 1] = SLOT_MAYBE;
            break;
        case KR_BC_STORE_NAME:
        case KR_BC_STORE_GLOBAL:
        case KR_BC_STORE_FAST_N:
        case KR_BC_STORE_DEREF:
        case KR_BC_STORE_FAST_MULTI:
        case KR_BC_IMPORT_STAR:
            need_object(&s, 0);
            take(&s, 1);
            s.depth -= 1;
            break;
        case KR_BC_STORE_ATTR:
            need_object(&s, 0);
            need_value(&s, 1);  // null deletes
            take(&s, 2);
            s.depth -= 2;
            break;
        case KR_BC_IMPORT_NAME:
        case KR_BC_LOAD_SUBSCR:
        case KR_BC_BINARY_OP_MULTI:
            need_objects(&s, 0, 2);
            take(&s, 2);
            s.depth -= 1;
            s.kinds[s.depth - 1] = SLOT_OBJ;
            break;
        case KR_BC_IMPORT_FROM:
            need_object(&s, 0);
            push(w, SLOT_OBJ);
            break;
        case KR_BC_MAKE_CLOSURE:
        case KR_BC_MAKE_CLOSURE_DEFARGS: {
            int defaults = info->first == KR_BC_MAKE_CLOSURE_DEFARGS ? 2 : 0;
            if (defaults == 0) {
                no_declared_defaults(w->v, arg);
            }
            need_objects(&s, 0, (int)insn.extra);
            for (int i = 0; i < defaults; i++) {
                need_value(&s, (int)insn.extra + i);  // a null default pair is none
            }
            take(&s, (int)insn.extra + defaults);
            s.depth -= (int)insn.extra + defaults;
            push(w, SLOT_OBJ);
            break;
        }
        case KR_BC_MAKE_FUNCTION_DEFARGS:
            need_value(&s, 0);
            need_value(&s, 1);
            take(&s, 2);
            s.depth -= 1;
            s.kinds[s.depth - 1] = SLOT_OBJ;
            break;
        case KR_BC_BUILD_TUPLE:
        case KR_BC_BUILD_LIST:
        case KR_BC_BUILD_SET:
        case KR_BC_BUILD_SLICE:
            need_objects(&s, 0, (int)arg);
            take(&s, (int)arg);
            s.depth -= (int)arg;
            push(w, SLOT_OBJ);
            break;
        case KR_BC_STORE_COMP: {
            int items = (arg & 3) == 1 ? 2 : 1;
            int below = (int)(arg >> 2);
            if (below < items) {
                raise_incompatible();
            }
            need_object(&s, below);  // the collection (read, not taken)
            need_objects(&s, 0, items);
            take(&s, items);
            s.depth -= items;
            break;
        }
        case KR_BC_UNPACK_SEQUENCE:
        case KR_BC_UNPACK_EX: {
            int n = info->first == KR_BC_UNPACK_SEQUENCE ? (int)arg : (int)(arg & 0xff) + (int)((arg >> 8) & 0xff) + 1;
            need_object(&s, 0);
            take(&s, 1);
            s.depth -= 1;
            for (int i = 0; i < n; i++) {
                push(w, SLOT_OBJ);
            }
            break;
        }
        case KR_BC_CALL_FUNCTION:
        case KR_BC_CALL_FUNCTION_VAR_KW:
        case KR_BC_CALL_METHOD:
        case KR_BC_CALL_METHOD_VAR_KW: {
            bool var = info->first == KR_BC_CALL_FUNCTION_VAR_KW || info->first == KR_BC_CALL_METHOD_VAR_KW;
            bool method = info->first == KR_BC_CALL_METHOD || info->first == KR_BC_CALL_METHOD_VAR_KW;
            int n_pos = (int)(arg & 0xff), n_kw = (int)((arg >> 8) & 0xff);
            int at = 0;  // from the top
            if (var) {
                need_value(&s, at++);  // the star bits, read as a small integer
            }
            for (int i = 0; i < n_kw; i++) {
                need_object(&s, at++);  // value
                if (var) {
                    need_value(&s, at++);  // key, null before a ** mapping
                } else {
                    need_object(&s, at++);
                }
            }
            need_objects(&s, at, n_pos);
            at += n_pos;
            if (method) {
                need_value(&s, at++);  // self, or null
            }
            need_object(&s, at++);
            take(&s, at);
            s.depth -= at;
            push(w, SLOT_OBJ);
            break;
        }
        case KR_BC_UNWIND_JUMP:
            check_unwind(w, &insn, buf);
            falls = false;
            break;
        case KR_BC_JUMP:
            flow_to(w, s, target);
            falls = false;
            break;
        case KR_BC_POP_JUMP_IF_TRUE:
        case KR_BC_POP_JUMP_IF_FALSE:
            need_object(&s, 0);
            take(&s, 1);
            s.depth -= 1;
            flow_to(w, copy_state(s, buf), target);
            break;
        case KR_BC_JUMP_IF_TRUE_OR_POP:
        case KR_BC_JUMP_IF_FALSE_OR_POP:
            need_object(&s, 0);
            take(&s, 1);
            flow_to(w, copy_state(s, buf), target);
            s.depth -= 1;
            break;
        case KR_BC_SETUP_WITH:
            need_object(&s, 0);
            take(&s, 1);
            s.kinds[s.depth - 1] = SLOT_OBJ;  // __exit__
            push(w, SLOT_MAYBE);              // its self word
            push_entry(w, ENTRY_WITH, target, buf);
            push(w, SLOT_OBJ);                // what __enter__ gave
            break;
        case KR_BC_SETUP_EXCEPT:
        case KR_BC_SETUP_FINALLY:
            push_entry(w, (uint8_t)(info->first - KR_BC_SETUP_WITH), target, buf);
            break;
        case KR_BC_POP_EXCEPT_JUMP:
            if (s.n_entries == 0) {
                raise_incompatible();
            }
            pop_entry(&s);
            flow_to(w, s, target);
            falls = false;
            break;
        case KR_BC_FOR_ITER:
            if (!is_iter_record(&s)) {
                raise_incompatible();
            }
            take(&s, FOR_ITER_SLOTS);
            {
                vstate_t done = copy_state(s, buf);
                done.depth -= FOR_ITER_SLOTS;
                flow_to(w, done, target);
            }
            push(w, SLOT_OBJ);
            break;
        case KR_BC_STORE_SUBSCR:
            need_objects(&s, 0, 2);
            need_value(&s, 2);  // null deletes
            take(&s, 3);
            s.depth -= 3;
            break;
        case KR_BC_DUP_TOP: {
            uint8_t k = kind_at(&s, 0);
            if (is_marker(k)) {
                k = SLOT_OBJ;  // the marker word itself is always an object
            } else if (!is_value(k)) {
                raise_incompatible();
            }
            push(w, k);
            break;
        }
        case KR_BC_DUP_TOP_TWO: {
            need_value(&s, 0);
            need_value(&s, 1);
            uint8_t a = kind_at(&s, 1), b = kind_at(&s, 0);
            push(w, a);
            push(w, b);
            break;
        }
        case KR_BC_POP_TOP:
            if (is_marker(kind_at(&s, 0))) {
                raise_incompatible();  // its hidden word would stay
            }
            take(&s, 1);
            s.depth -= 1;
            break;
        case KR_BC_ROT_TWO:
        case KR_BC_ROT_THREE: {
            int n = info->first == KR_BC_ROT_TWO ? 2 : 3;
            for (int i = 0; i < n; i++) {
                need_value(&s, i);
            }
            take(&s, n);
            uint8_t *k = s.kinds + s.depth - n;
            uint8_t top = k[n - 1];
            memmove(k + 1, k, (size_t)(n - 1));
            k[0] = top;
            break;
        }
        case KR_BC_WITH_CLEANUP: {
            // The with block's marker over its __exit__ pair become one marker.
            if (s.n_entries == 0) {
                raise_incompatible();
            }
            const ventry_t &e = s.entries[s.n_entries - 1];
            if (e.kind != ENTRY_WITH || s.depth != e.level + 1 || kind_at(&s, 0) != SLOT_MARKER + s.n_entries - 1) {
                raise_incompatible();
            }
            need_value(&s, 1);
            need_object(&s, 2);
            take(&s, 3);
            s.depth -= 2;
            s.kinds[s.depth - 1] = (uint8_t)(SLOT_MARKER + s.n_entries - 1);
            break;
        }
        case KR_BC_END_FINALLY: {
            if (s.n_entries == 0) {
                raise_incompatible();
            }
            const ventry_t e = s.entries[s.n_entries - 1];
            if (e.kind == ENTRY_EXCEPT) {
                need_object(&s, 0);
            } else if (kind_at(&s, 0) != SLOT_MARKER + s.n_entries - 1 || s.depth != resume_depth(e) + 1) {
                raise_incompatible();
            }
            take(&s, 1);
            s.depth -= 1;
            w->markers -= e.kind != ENTRY_EXCEPT;
            pop_entry(&s);
            break;
        }
        case KR_BC_GET_ITER_STACK:
            need_object(&s, 0);
            take(&s, 1);
            s.depth -= 1;
            for (int j = 0; j < FOR_ITER_SLOTS; j++) {
                push(w, (uint8_t)(SLOT_ITER0 + j));
            }
            break;
        case KR_BC_STORE_MAP:
            need_objects(&s, 0, 3);
            take(&s, 2);
            s.depth -= 2;
            break;
        case KR_BC_RETURN_VALUE:
            check_return(w);
            falls = false;
            break;
        case KR_BC_RAISE_LAST: falls = false; break;
        case KR_BC_RAISE_OBJ:
            need_object(&s, 0);
            falls = false;
            break;
        case KR_BC_RAISE_FROM:
            need_objects(&s, 0, 2);
            falls = false;
            break;
        case KR_BC_YIELD_FROM:
            need_objects(&s, 0, 2);
            take(&s, 2);
            s.depth -= 1;
            s.kinds[s.depth - 1] = SLOT_OBJ;
            break;
        default:
            raise_incompatible();
    }
    // The frame must hold what the instruction writes, hidden marker words included.
    int own = info->first == KR_BC_WITH_CLEANUP ? 1 : 0;  // its own hidden word lies under what it writes
    if (depth_before + peak_slots(info->first, depth_before, s.depth) + markers - own > w->limit ||
        s.depth + w->markers > w->limit) {
        raise_incompatible();
    }
    return falls;
}

// Walks every path from the first instruction; the state of each jump target
// is the join of the paths that reach it, and a target is walked again when
// its state changes.
void verify_code(const verify_t *v, const kr_bc_signature_t *sig, size_t n_locals, const uint8_t *code) {
    size_t code_len = (size_t)(v->end - code);
    if (code_len == 0) {
        raise_incompatible();
    }
    walker_t w{};
    w.v = v;
    w.code = code;
    w.code_len = code_len;
    int limit = (int)(sig->n_state - n_locals);
    w.limit = limit < MAX_WALK_DEPTH ? limit : MAX_WALK_DEPTH;
    w.handler_limit = sig->n_exc_stack < MAX_VERIFY_HANDLERS ? (int)sig->n_exc_stack : MAX_VERIFY_HANDLERS;
    w.starts = m_new0(uint8_t, code_len);
    size_t n_jumps = scan_code(&w, false);
    // Jump targets and the first instruction.
    w.targets = m_new(vtarget_t, n_jumps + 1);
    scan_code(&w, true);
    w.targets[n_jumps] = vtarget_t{0, -1, 0, false, nullptr, nullptr};
    std::sort(w.targets, w.targets + n_jumps + 1,
              [](const vtarget_t &a, const vtarget_t &b) { return a.pos < b.pos; });
    size_t n = 0;
    for (size_t i = 0; i <= n_jumps; i++) {
        if (n == 0 || w.targets[n - 1].pos != w.targets[i].pos) {
            w.targets[n++] = w.targets[i];
        }
    }
    w.n_targets = n;
    w.queue = m_new(uint32_t, n);
    int room = w.limit > 0 ? w.limit : 1;
    int hroom = w.handler_limit > 0 ? w.handler_limit : 1;
    w.st.kinds = m_new(uint8_t, room);
    w.st.entries = m_new(ventry_t, hroom);
    scratch_t buf{m_new(uint8_t, room), m_new(ventry_t, hroom)};

    flow_to(&w, vstate_t{0, 0, w.st.kinds, w.st.entries}, 0);
    while (w.n_queued > 0) {
        vtarget_t *t = &w.targets[w.queue[--w.n_queued]];
        t->queued = false;
        w.st.depth = t->depth;
        w.st.n_entries = t->n_entries;
        memcpy(w.st.kinds, t->kinds, t->depth);
        memcpy(w.st.entries, t->entries, sizeof(ventry_t) * t->n_entries);
        w.markers = count_markers(&w.st);
        size_t pos = t->pos;
        for (;;) {
            size_t next = pos + checked_insn_len(v, code + pos);
            if (!step(&w, pos, &buf)) {
                break;
            }
            if (next >= code_len) {
                raise_incompatible();  // control would run off the end
            }
            if (target_at(&w, next) != nullptr) {
                flow_to(&w, w.st, next);
                break;
            }
            pos = next;
        }
    }
    m_del(uint8_t, w.starts, code_len);
}

void verify_fun_data(const loader_t *ld, const uint8_t *fun_data, size_t len, kr_raw_code_t *const *children,
                     size_t n_children) {
    verify_t v{fun_data, fun_data + len, ld->n_qstr, ld->n_obj, n_children, children};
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
    verify_fun_data(ld, fun_data, fun_data_len, children, n_children);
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
