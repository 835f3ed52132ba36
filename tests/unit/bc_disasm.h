// Test disassembler of function data: the prelude's counts and one line per
// instruction, built from the opcode list through the codec's decoder, so a
// test reads the emitted code by name instead of by byte.
#pragma once

#include <cstdio>
#include <string>

#include "py/bc.h"

namespace bcdis {

// "op arg" text of the instruction at [ip]; [code] is the first instruction
// (jump targets print as offsets from it).
inline std::string insn_text(const uint8_t *code, const uint8_t *ip, kr_bc_insn_t *insn) {
    char buf[96];
    if (!kr_bc_decode_insn(ip, insn)) {
        snprintf(buf, sizeof(buf), "?? 0x%02x", insn->op);
        return buf;
    }
    const kr_bc_opcode_info_t *info = kr_bc_opcode_info(insn->op);
    std::string text = info->name;
    switch (insn->operand) {
        case KR_BC_OPK_NONE:
            if (info->first != info->last) {
                snprintf(buf, sizeof(buf), " %d", (int)insn->op - (int)info->first);
                text += buf;
            }
            break;
        case KR_BC_OPK_SINT:
            snprintf(buf, sizeof(buf), " %d", (int)insn->sint);
            text += buf;
            break;
        case KR_BC_OPK_CHILD_BYTE:
            snprintf(buf, sizeof(buf), " %u %u", insn->arg, insn->extra);
            text += buf;
            break;
        case KR_BC_OPK_SLABEL:
        case KR_BC_OPK_ULABEL:
            snprintf(buf, sizeof(buf), " ->%ld", (long)(insn->jump_target - code));
            text += buf;
            break;
        case KR_BC_OPK_SLABEL_BYTE:
            snprintf(buf, sizeof(buf), " ->%ld 0x%02x", (long)(insn->jump_target - code), insn->extra);
            text += buf;
            break;
        default:
            snprintf(buf, sizeof(buf), " %u", insn->arg);
            text += buf;
            break;
    }
    return text;
}

// The instructions from [code] to [top], one per line ("offset: op arg").
inline std::string disassemble_code(const uint8_t *code, const uint8_t *top) {
    std::string out;
    for (const uint8_t *ip = code; ip < top;) {
        kr_bc_insn_t insn;
        char head[16];
        snprintf(head, sizeof(head), "%ld: ", (long)(ip - code));
        out += head + insn_text(code, ip, &insn) + "\n";
        ip += insn.len;
    }
    return out;
}

// The prelude counts, then the instructions, of [len] bytes of function data.
inline std::string disassemble(const uint8_t *fun_data, size_t len) {
    kr_bc_prelude_t pre;
    kr_bc_read_prelude(fun_data, &pre);
    char head[160];
    snprintf(head, sizeof(head), "n_state=%u n_exc=%u flags=0x%x pos=%u kwonly=%u def=%u name=%u cells=%zu\n",
             pre.sig.n_state, pre.sig.n_exc_stack, pre.sig.scope_flags, pre.sig.n_pos_args, pre.sig.n_kwonly_args,
             pre.sig.n_def_pos_args, pre.name_index, pre.n_cell);
    return head + disassemble_code(pre.code, fun_data + len);
}

}  // namespace bcdis
