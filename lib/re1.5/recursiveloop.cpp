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
inline void count_choice() { kr_event_handle_every(&choices_left, CHOICES_PER_PASS); }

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

void set_bit(uint64_t set[4], uint8_t b) { set[b >> 6] |= uint64_t{1} << (b & 63); }
bool has_bit(const uint64_t set[4], uint8_t b) { return (set[b >> 6] >> (b & 63)) & 1; }

// Adds to [set] the bytes that a match going on from [pc] can consume first;
// false when one can go on without consuming (to Match or an assertion) or
// the walk takes more than [budget] steps (jumps looping back).
bool add_first_bytes(const char *pc, uint64_t set[4], int *budget) {
    for (;;) {
        if (--*budget < 0) {
            return false;
        }
        uint8_t op = (uint8_t)*pc;
        switch (op) {
            case Save:
                pc += 2;
                break;
            case Jmp:
                pc += 2 + (signed char)pc[1];
                break;
            case Split:
            case RSplit:
                if (!add_first_bytes(pc + 2, set, budget)) {
                    return false;
                }
                pc += 2 + (signed char)pc[1];
                break;
            case Char:
                set_bit(set, (uint8_t)pc[1]);
                return true;
            case Any:
                for (int w = 0; w < 4; w++) {
                    set[w] = ~uint64_t{0};
                }
                return true;
            case Class:
            case ClassNot:
            case NamedClass:
                for (int b = 0; b < 256; b++) {
                    char c = (char)b;
                    if (op == NamedClass ? _re1_5_namedclassmatch(pc + 1, &c) : _re1_5_classmatch(pc + 1, &c)) {
                        set_bit(set, (uint8_t)b);
                    }
                }
                return true;
            default:
                return false;
        }
    }
}

// Steps the walk for the first bytes may take: enough for alternations of
// a few dozen branches.
constexpr int FIRST_BYTES_BUDGET = 128;

// A match attempt at [sp] from the anchored entry [entry], which is the
// program's leading Save 0 (done here, without the frame that instruction
// takes in the matcher) or the entry itself when the program has no such lead.
int attempt(const char *entry, bool leads_with_save0, const char *sp, Subject *input, const char **subp, int nsubp) {
    if (!leads_with_save0) {
        return recursiveloop(entry, sp, input, subp, nsubp);
    }
    if (nsubp > 0) {
        subp[0] = sp;
    }
    return recursiveloop(entry + 2, sp, input, subp, nsubp);
}

}  // namespace

void re1_5_start_info(const ByteProg *prog, ReStart *start) {
    *start = ReStart{};
    const char *step = first_step(prog->insts + ANCHORED_START);
    if ((uint8_t)*step == Bol) {
        start->at_line_start = true;
        return;
    }
    // Consecutive Char instructions from the entry run straight through,
    // whatever jumps into them later: every match begins with their bytes.
    for (const char *pc = step; start->prefix_len < ReStart::PREFIX_MAX;) {
        if ((uint8_t)*pc == Save) {
            pc += 2;
        } else if ((uint8_t)*pc == Char) {
            start->prefix[start->prefix_len++] = pc[1];
            pc += 2;
        } else {
            break;
        }
    }
    if (start->prefix_len > 0) {
        return;
    }
    int budget = FIRST_BYTES_BUDGET;
    if (add_first_bytes(step, start->set, &budget)) {
        start->has_set = (start->set[0] & start->set[1] & start->set[2] & start->set[3]) != ~uint64_t{0};
    }
}

int re1_5_searchprog(ByteProg *prog, const ReStart *start, Subject *input, const char **subp, int nsubp) {
    // The anchored program is tried at each position from begin to end in
    // turn (the search prefix's loop, run here), except where no match can
    // begin: positions before the next occurrence of the bytes every match
    // begins with, or holding a byte no match begins with.
    const char *entry = prog->insts + ANCHORED_START;
    bool save0 = (uint8_t)entry[0] == Save && entry[1] == 0;
    const char *old0 = nsubp > 0 ? subp[0] : nullptr;
    const char *end = input->end;
    if (start->at_line_start) {
        // ^ matches only at begin_line, which a search starting later never reaches.
        if (input->begin == input->begin_line) {
            count_choice();
            if (attempt(entry, save0, input->begin, input, subp, nsubp)) {
                return 1;
            }
        }
    } else {
        size_t plen = start->prefix_len;
        for (const char *sp = input->begin;; sp++) {
            if (plen > 0) {
                size_t room = (size_t)(end - sp);
                if (room < plen) {
                    break;
                }
                sp = (const char *)(plen == 1 ? std::memchr(sp, start->prefix[0], room)
                                              : memmem(sp, room, start->prefix, plen));
                if (sp == nullptr) {
                    break;
                }
            } else if (start->has_set) {
                while (sp < end && !has_bit(start->set, (uint8_t)*sp)) {
                    sp++;
                }
                if (sp == end) {
                    break;
                }
            }
            count_choice();
            if (attempt(entry, save0, sp, input, subp, nsubp)) {
                return 1;
            }
            if (sp >= end) {
                break;
            }
        }
    }
    if (nsubp > 0 && save0) {
        subp[0] = old0;
    }
    return 0;
}

int re1_5_recursiveloopprog(ByteProg *prog, Subject *input, const char **subp, int nsubp, int is_anchored) {
    if (is_anchored) {
        return recursiveloop(prog->insts + ANCHORED_START, input->begin, input, subp, nsubp);
    }
    ReStart start;
    re1_5_start_info(prog, &start);
    return re1_5_searchprog(prog, &start, input, subp, nsubp);
}
