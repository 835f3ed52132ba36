// Base prefixes of integer text.
#include "py/parsenumbase.h"

// Settles an automatic base from the first two characters and returns how many of them to skip.
size_t kr_parse_num_base(const char *str, size_t len, int *base) {
    if (len <= 1 || str[0] != '0') {
        if (*base == 0) {
            *base = 10;
        }
        return 0;
    }
    // Setting bit 0x20 folds case: 'X' (0x58) becomes 'x' (0x78).
    char c = (char)(str[1] | 0x20);
    if (c == 'x' && (*base == 0 || *base == 16)) {
        *base = 16;
        return 2;
    }
    if (c == 'o' && (*base == 0 || *base == 8)) {
        *base = 8;
        return 2;
    }
    if (c == 'b' && (*base == 0 || *base == 2)) {
        *base = 2;
        return 2;
    }
    if (*base == 0) {
        *base = 1;
    }
    // "0b1" under base 16 ends here, so its b is left as a digit.
    return 0;
}
