// The regular-expression compiler: pattern text to byte program in two passes,
// sizing (nothing written) then emitting into storage of exactly that size.
// Quantifiers and alternation insert code in place, moving what follows.
#include <cstring>

#include "lib/re1.5/re1.5.h"
#include "py/cstack.h"

namespace {

// Bytes of the frame around the pattern's code: search prefix and Save 0
// before it, Save 1 and Match after it.
constexpr int FRAME_BEFORE = 7;
constexpr int FRAME_AFTER = 3;

// Stores [val] at code[at] in the emitting pass; flags [err] when it does not
// fit one signed byte (in both passes, so sizing sees every overflow).
void _emit_checked(int at, char *code, int val, bool *err) {
    if (val < -128 || val > 127) {
        *err = true;
    }
    if (code) {
        code[at] = (char)val;
    }
}

void emit(char *code, int at, int val) {
    if (code) {
        code[at] = (char)val;
    }
}

// Moves code[at..pc) up by [num] bytes (emitting pass) and grows pc.
void insert_code(char *code, int at, int num, int32_t *pc) {
    if (code) {
        memmove(code + at + num, code + at, (size_t)(*pc - at));
    }
    *pc += num;
}

bool is_named_class(char c) {
    return c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W';
}

// The byte a backslash before [c] stands for.
char unescape(char c) {
    switch (c) {
        case 'a': return '\a';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'v': return '\v';
        default: return c;
    }
}

// A bracket class; [re] at the "[". Returns the position of the closing "]",
// or null when the pattern ends inside the class.
const char *compile_class(const char *re, ByteProg *prog, char *code, bool *err) {
    int32_t &pc = prog->bytelen;
    re++;
    if (*re == '^') {
        emit(code, pc++, ClassNot);
        re++;
    } else {
        emit(code, pc++, Class);
    }
    int count_at = pc++;
    prog->len++;
    int cnt = 0;
    for (; *re != ']'; re++, cnt++) {
        char c = *re;
        if (c == '\\') {
            c = *++re;
            if (is_named_class(c)) {
                emit(code, pc++, 0);
                emit(code, pc++, c);
                continue;
            }
            c = unescape(c);
        }
        if (c == '\0') {
            return nullptr;
        }
        char hi = c;
        if (re[1] == '-' && re[2] != ']') {
            if (re[2] == '\0') {
                return nullptr;
            }
            // The high end is taken literally.
            hi = re[2];
            re += 2;
        }
        emit(code, pc++, c);
        emit(code, pc++, hi);
    }
    _emit_checked(count_at, code, cnt, err);
    return re;
}

// One nesting level (the pattern or a group body) from [re]; returns where it
// ended (the terminating zero or a ")"), or null on failure.
const char *_compilecode(const char *re, ByteProg *prog, int sizecode) {
    kr_cstack_check();
    char *code = sizecode ? nullptr : prog->insts;
    int32_t &pc = prog->bytelen;
    int start = pc;
    int term = pc;
    int alt_label = 0;
    bool err = false;

    for (; *re && *re != ')'; re++) {
        switch (*re) {
            case '\\':
                re++;
                if (*re == '\0') {
                    return nullptr;
                }
                term = pc;
                if (is_named_class(*re)) {
                    emit(code, pc++, NamedClass);
                    emit(code, pc++, *re);
                } else {
                    emit(code, pc++, Char);
                    emit(code, pc++, unescape(*re));
                }
                prog->len++;
                break;
            default:
                term = pc;
                emit(code, pc++, Char);
                emit(code, pc++, *re);
                prog->len++;
                break;
            case '.':
                term = pc;
                emit(code, pc++, Any);
                prog->len++;
                break;
            case '[':
                term = pc;
                re = compile_class(re, prog, code, &err);
                if (re == nullptr) {
                    return nullptr;
                }
                break;
            case '(': {
                term = pc;
                int sub = 0;
                bool capture = !(re[1] == '?' && re[2] == ':');
                if (!capture) {
                    re += 2;
                } else {
                    sub = ++prog->sub;
                    emit(code, pc++, Save);
                    _emit_checked(pc++, code, 2 * sub, &err);
                    prog->len++;
                }
                re = _compilecode(re + 1, prog, sizecode);
                if (re == nullptr || *re != ')') {
                    return nullptr;
                }
                if (capture) {
                    emit(code, pc++, Save);
                    _emit_checked(pc++, code, 2 * sub + 1, &err);
                    prog->len++;
                }
                break;
            }
            case '?':
            case '*':
            case '+': {
                int n = pc - term;
                if (n == 0) {
                    return nullptr;
                }
                char q = *re;
                bool greedy = true;
                if (re[1] == '?') {
                    greedy = false;
                    re++;
                }
                if (q == '*') {
                    insert_code(code, term, 2, &pc);
                    emit(code, pc, Jmp);
                    _emit_checked(pc + 1, code, -(n + 4), &err);
                    pc += 2;
                    emit(code, term, greedy ? Split : RSplit);
                    _emit_checked(term + 1, code, n + 2, &err);
                    prog->len += 2;
                } else if (q == '+') {
                    emit(code, pc, greedy ? RSplit : Split);
                    _emit_checked(pc + 1, code, -(n + 2), &err);
                    pc += 2;
                    prog->len++;
                } else {
                    insert_code(code, term, 2, &pc);
                    emit(code, term, greedy ? Split : RSplit);
                    _emit_checked(term + 1, code, n, &err);
                    prog->len++;
                }
                term = pc;
                break;
            }
            case '|':
                if (alt_label) {
                    _emit_checked(alt_label, code, pc - alt_label - 1, &err);
                }
                insert_code(code, start, 2, &pc);
                emit(code, pc++, Jmp);
                alt_label = pc++;
                emit(code, start, Split);
                _emit_checked(start + 1, code, pc - start - 2, &err);
                prog->len += 2;
                term = pc;
                break;
            case '^':
                emit(code, pc++, Bol);
                prog->len++;
                term = pc;
                break;
            case '$':
                emit(code, pc++, Eol);
                prog->len++;
                term = pc;
                break;
        }
    }
    if (alt_label) {
        _emit_checked(alt_label, code, pc - alt_label - 1, &err);
    }
    return err ? nullptr : re;
}

}  // namespace

int re1_5_sizecode(const char *re) {
    // A program record without instruction storage: the sizing pass writes nothing.
    ByteProg dummyprog{FRAME_BEFORE + FRAME_AFTER, 0, 0};
    if (_compilecode(re, &dummyprog, 1) == nullptr) {
        return -1;
    }
    return dummyprog.bytelen;
}

int re1_5_compilecode(ByteProg *prog, const char *re) {
    prog->len = 0;
    prog->bytelen = 0;
    prog->sub = 0;
    char *code = prog->insts;
    // Search prefix: try here (offset 5), else consume a byte and loop.
    code[0] = (char)RSplit;
    code[1] = 3;
    code[2] = (char)Any;
    code[3] = (char)Jmp;
    code[4] = -5;
    code[5] = (char)Save;
    code[6] = 0;
    prog->bytelen = FRAME_BEFORE;
    prog->len = 4;
    re = _compilecode(re, prog, 0);
    if (re == nullptr || *re) {
        return 1;
    }
    code[prog->bytelen++] = (char)Save;
    code[prog->bytelen++] = 1;
    code[prog->bytelen++] = (char)Match;
    prog->len += 2;
    return 0;
}
