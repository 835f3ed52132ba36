// Character classes of the regular-expression matcher: bracket classes (pairs
// compared as signed bytes, named entries) and the named sets \d \s \w.
#include "lib/re1.5/re1.5.h"

int _re1_5_classmatch(const char *pc, const char *sp) {
    int is_positive = ((uint8_t)pc[-1] == Class);
    int cnt = (uint8_t)*pc++;
    signed char c = (signed char)*sp;
    while (cnt--) {
        if (pc[0] == 0) {
            if (_re1_5_namedclassmatch(pc + 1, sp)) {
                return is_positive;
            }
        } else if (c >= (signed char)pc[0] && c <= (signed char)pc[1]) {
            return is_positive;
        }
        pc += 2;
    }
    return !is_positive;
}

int _re1_5_namedclassmatch(const char *pc, const char *sp) {
    uint8_t c = (uint8_t)*sp;
    bool in_set;
    switch (*pc | 0x20) {
        case 'd':
            in_set = c >= '0' && c <= '9';
            break;
        case 's':
            in_set = c == ' ' || (c >= '\t' && c <= '\r');
            break;
        default:  // w
            in_set = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
            break;
    }
    // Lower-case letters name the set, upper-case its complement.
    return (*pc & 0x20) ? in_set : !in_set;
}
