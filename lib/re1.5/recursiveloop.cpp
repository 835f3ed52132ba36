// The regular-expression matcher: a recursive backtracking interpreter of the
// byte program. The preferred branch of every choice recurses; the other
// continues in the same frame. Depth is bounded by the native-stack guard;
// time (backtracking is exponential on some patterns) by the pending check.
#include "lib/re1.5/re1.5.h"

#include <cstring>

#include "py/cstack.h"
#include "py/scheduler.h"

namespace {

// Offset of the anchored entry: the first instruction after the search prefix.
constexpr int ANCHORED_START = 5;
// Choices tried between two background passes: the pass moves the board's
// clock and serves the console, so a Ctrl-C stops a match that backtracks
// without end.
constexpr uint32_t CHOICES_PER_PASS = 256;
uint32_t choices_left = CHOICES_PER_PASS;

// At each choice: now and then a background pass, which raises a pending
// exception (a keyboard interrupt, a reload) out of the match.
inline void count_choice() {
    if (--choices_left == 0) {
        choices_left = CHOICES_PER_PASS;
        kr_event_handle_nowait();
    }
}

int recursiveloop(const char *pc, const char *sp, Subject *input, const char **subp, int nsubp) {
    kr_cstack_check();
    for (;;) {
        uint8_t op = (uint8_t)*pc;
        if (op < ASSERTS && sp >= input->end) {
            return 0;
        }
        pc++;
        switch (op) {
            case Char:
                if (*sp != *pc) {
                    return 0;
                }
                pc++;
                sp++;
                break;
            case Any:
                sp++;
                break;
            case Class:
            case ClassNot:
                if (!_re1_5_classmatch(pc, sp)) {
                    return 0;
                }
                pc += (uint8_t)*pc * 2 + 1;
                sp++;
                break;
            case NamedClass:
                if (!_re1_5_namedclassmatch(pc, sp)) {
                    return 0;
                }
                pc++;
                sp++;
                break;
            case Bol:
                if (sp != input->begin_line) {
                    return 0;
                }
                break;
            case Eol:
                if (sp != input->end) {
                    return 0;
                }
                break;
            case Jmp: {
                int off = (signed char)*pc++;
                pc += off;
                break;
            }
            case Split: {
                int off = (signed char)*pc++;
                count_choice();
                if (recursiveloop(pc, sp, input, subp, nsubp)) {
                    return 1;
                }
                pc += off;
                break;
            }
            case RSplit: {
                int off = (signed char)*pc++;
                count_choice();
                if (recursiveloop(pc + off, sp, input, subp, nsubp)) {
                    return 1;
                }
                break;
            }
            case Save: {
                int k = (uint8_t)*pc++;
                if (k >= nsubp) {
                    break;
                }
                const char *old = subp[k];
                subp[k] = sp;
                if (recursiveloop(pc, sp, input, subp, nsubp)) {
                    return 1;
                }
                subp[k] = old;
                return 0;
            }
            case Match:
                return 1;
            default:
                // A compiled program places an opcode at every position a jump can
                // reach; anything else is a corrupt program, which fails to match.
                return 0;
        }
    }
}

// The pattern's first instruction after the Save instructions that lead it.
const char *first_step(const char *pc) {
    while ((uint8_t)*pc == Save) {
        pc += 2;
    }
    return pc;
}

// Positions tried one by one before a table of first bytes is made: the
// table costs as much as a few hundred bytes of skipping saves, and searches
// that find a match soon (each step of a substitution) never need it.
constexpr int FIRST_BYTE_TABLE_AFTER = 48;

// Whether [step] consumes one byte whatever came before it, with [can_start]
// then set to the bytes it accepts (every match from a position begins by
// consuming that position's byte through it).
bool first_bytes(const char *step, bool can_start[256]) {
    uint8_t op = (uint8_t)*step;
    if (op != Char && op != Class && op != ClassNot && op != NamedClass) {
        return false;
    }
    for (int b = 0; b < 256; b++) {
        char c = (char)b;
        can_start[b] = op == Char ? step[1] == c
                     : op == NamedClass ? _re1_5_namedclassmatch(step + 1, &c) != 0
                                        : _re1_5_classmatch(step + 1, &c) != 0;
    }
    return true;
}

}  // namespace

int re1_5_recursiveloopprog(ByteProg *prog, Subject *input, const char **subp, int nsubp, int is_anchored) {
    const char *anchored = prog->insts + ANCHORED_START;
    if (is_anchored) {
        return recursiveloop(anchored, input->begin, input, subp, nsubp);
    }
    // The search prefix's loop, run here: the anchored program is tried at
    // each position from begin to end in turn, and where every match begins
    // by consuming one byte of a known set, positions holding another byte
    // are passed over at once (the program would fail there at its first
    // step, which consumes).
    const char *step = first_step(anchored);
    bool can_start[256];
    bool skip = false;
    int tried = 0;
    for (const char *sp = input->begin;; sp++) {
        if (++tried == FIRST_BYTE_TABLE_AFTER && (uint8_t)*step != Char) {
            skip = first_bytes(step, can_start);
        }
        if ((uint8_t)*step == Char) {
            sp = (const char *)std::memchr(sp, step[1], (size_t)(input->end - sp));
            if (sp == nullptr) {
                return 0;
            }
        } else if (skip) {
            while (sp < input->end && !can_start[(uint8_t)*sp]) {
                sp++;
            }
            if (sp == input->end) {
                return 0;
            }
        }
        count_choice();
        if (recursiveloop(anchored, sp, input, subp, nsubp)) {
            return 1;
        }
        if (sp >= input->end) {
            return 0;
        }
    }
}
