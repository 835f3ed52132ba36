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

// Slots an exception handler's code starts with above the depth at its
// SETUP_EXCEPT (the exception), a finally block above its SETUP_FINALLY (the
// exception, or a pending return's two words), and the slots a for loop's
// iterator occupies.
constexpr int EXCEPT_ENTRY_SLOTS = 1;
constexpr int FINALLY_ENTRY_SLOTS = 2;
constexpr int FOR_ITER_SLOTS = 4;
// Walks of one function's code before its loops must have settled; more
// nesting than this is refused.
constexpr int MAX_WALK_PASSES = 64;
// WITH_CLEANUP also releases the four slots of its with block.
constexpr int WITH_BLOCK_SLOTS = 4;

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

// Checks the prelude; returns the first instruction.
const uint8_t *verify_prelude(const verify_t *v, kr_bc_signature_t *sig) {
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
        check_index(*p++, sig->n_state);
    }
    return p;
}

bool is_local_opcode(uint8_t op) {
    return op == KR_BC_LOAD_FAST_N || op == KR_BC_STORE_FAST_N || op == KR_BC_LOAD_DEREF ||
           op == KR_BC_STORE_DEREF || op == KR_BC_DELETE_FAST || op == KR_BC_DELETE_DEREF;
}

bool ends_flow(uint8_t op) {
    return op == KR_BC_JUMP || op == KR_BC_UNWIND_JUMP || op == KR_BC_POP_EXCEPT_JUMP ||
           op == KR_BC_RETURN_VALUE || op == KR_BC_RAISE_LAST || op == KR_BC_RAISE_OBJ || op == KR_BC_RAISE_FROM;
}

// The depth a jump's target starts with, given the depth [d] before the
// instruction and [after] on its fall-through path.
int jump_target_depth(const kr_bc_insn_t *insn, int d, int after) {
    switch (insn->op) {
        case KR_BC_JUMP_IF_TRUE_OR_POP:
        case KR_BC_JUMP_IF_FALSE_OR_POP: return d;  // the value stays on the jump
        case KR_BC_SETUP_WITH: return after;  // __exit__ and the pushed None or exception
        case KR_BC_SETUP_EXCEPT: return after + EXCEPT_ENTRY_SLOTS;
        case KR_BC_SETUP_FINALLY: return after + FINALLY_ENTRY_SLOTS;
        case KR_BC_FOR_ITER: return d - FOR_ITER_SLOTS;
        case KR_BC_UNWIND_JUMP: return (insn->extra & KR_BC_UNWIND_FLAG_FOR) ? d - FOR_ITER_SLOTS : d;
        default: return after;
    }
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

// What the walk knows at one code offset.
struct walk_state_t {
    int depth;     // value-stack depth
    int handlers;  // active handler entries
};

// Walks the instructions in order, following the value-stack depth and the
// number of active handler entries. At a jump target the state is the one
// the first jump to it brings, or the fall-through's when that is smaller
// (the normal path into a merge is exact; a handler's path may overstate).
// Both must stay within the frame the prelude describes.
void verify_code(const verify_t *v, const kr_bc_signature_t *sig, const uint8_t *code) {
    size_t code_len = (size_t)(v->end - code);
    if (code_len == 0) {
        raise_incompatible();
    }
    // Per code byte: the state recorded for a jump target (depth -1: none),
    // and whether an instruction starts there, walked with a state or not.
    constexpr uint8_t STARTS_REACHED = 1;
    constexpr uint8_t STARTS_UNREACHED = 2;
    walk_state_t *target = m_new(walk_state_t, code_len);
    uint8_t *starts = m_new0(uint8_t, code_len);
    for (size_t i = 0; i < code_len; i++) {
        target[i] = walk_state_t{-1, 0};
    }
    int limit = (int)sig->n_state;
    int handler_limit = (int)sig->n_exc_stack;
    // A loop body placed before its condition is first met unreached and
    // learns its state from the backward jump after it; the walk is repeated
    // until no such jump brings news (one more time per level of nesting).
    bool reachable = true;
    for (int pass = 0;; pass++) {
        if (pass == MAX_WALK_PASSES) {
            raise_incompatible();
        }
        bool news = false;
        walk_state_t st{0, 0};
        reachable = true;
        for (size_t i = 0; i < code_len; i++) {
            starts[i] = 0;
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
            if (is_local_opcode(insn.op)) {
                check_index(insn.arg, sig->n_state);
            } else if (insn.op >= KR_BC_LOAD_FAST_MULTI && insn.op < KR_BC_LOAD_FAST_MULTI + KR_BC_MULTI_LOCALS) {
                check_index(insn.op - KR_BC_LOAD_FAST_MULTI, sig->n_state);
            } else if (insn.op >= KR_BC_STORE_FAST_MULTI && insn.op < KR_BC_STORE_FAST_MULTI + KR_BC_MULTI_LOCALS) {
                check_index(insn.op - KR_BC_STORE_FAST_MULTI, sig->n_state);
            }

            walk_state_t &here = target[pos];
            if (!reachable && here.depth < 0) {
                // No path reaches this instruction so far: it runs only if a
                // later jump comes back to it, which makes the walk repeat.
                starts[pos] = STARTS_UNREACHED;
                pos += len;
                continue;
            }
            if (!reachable) {
                st = here;
            } else if (here.depth < 0) {
                here = st;
            } else {
                st.depth = here.depth < st.depth ? here.depth : st.depth;
                st.handlers = here.handlers < st.handlers ? here.handlers : st.handlers;
            }
            starts[pos] = STARTS_REACHED;
            walk_state_t after{st.depth + kr_bc_opcode_stack_effect(insn.op, insn.arg, insn.extra),
                               st.handlers + handler_effect(&insn)};
            if (st.depth > limit || after.depth > limit || after.handlers > handler_limit || after.handlers < 0) {
                raise_incompatible();  // more than the frame the prelude asks for
            }
            if (insn.op == KR_BC_WITH_CLEANUP) {
                after.depth -= WITH_BLOCK_SLOTS;
            }
            if (after.depth < 0) {
                after.depth = 0;
            }
            if (info->operand == KR_BC_OPK_SLABEL || info->operand == KR_BC_OPK_ULABEL ||
                info->operand == KR_BC_OPK_SLABEL_BYTE) {
                long t = (long)(insn.jump_target - code);
                if (t < 0 || t >= (long)code_len) {
                    raise_incompatible();
                }
                int td = jump_target_depth(&insn, st.depth, after.depth);
                td = td < 0 ? 0 : td;
                if (target[t].depth < 0) {
                    news |= starts[t] == STARTS_UNREACHED;
                    target[t] = walk_state_t{td, after.handlers};
                } else if ((size_t)t < pos && (td > target[t].depth || after.handlers > target[t].handlers)) {
                    // A loop must not come back deeper than it started, or
                    // each turn would grow the stack.
                    raise_incompatible();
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
        if (target[i].depth >= 0 && !starts[i]) {
            ok = false;
        }
    }
    m_del(walk_state_t, target, code_len);
    m_del(uint8_t, starts, code_len);
    if (!ok) {
        raise_incompatible();
    }
}

void verify_fun_data(const loader_t *ld, const uint8_t *fun_data, size_t len, size_t n_children) {
    verify_t v{fun_data, fun_data + len, ld->n_qstr, ld->n_obj, n_children};
    kr_bc_signature_t sig;
    const uint8_t *code = verify_prelude(&v, &sig);
    verify_code(&v, &sig, code);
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
