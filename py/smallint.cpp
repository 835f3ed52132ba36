// Floor division and modulo of small-integer operands, rounding toward minus
// infinity as Python does. Callers test the result's fit and the zero divisor.
#include "py/obj.h"

kr_int_t kr_small_int_floor_divide(kr_int_t num, kr_int_t denom) {
    // Shift the dividend so that C's truncating division rounds downward.
    if (num < 0 && denom >= 0) {
        num += 1 - denom;
    } else if (num >= 0 && denom < 0) {
        num += -denom - 1;
    }
    return num / denom;
}

kr_int_t kr_small_int_modulo(kr_int_t dividend, kr_int_t divisor) {
    kr_int_t r = dividend % divisor;
    if ((r < 0 && divisor > 0) || (r > 0 && divisor < 0)) {
        r += divisor;
    }
    return r;
}
