// The float type: values live boxed in the object word (see obj.h).
#include "py/obj.h"

kr_int_t kr_float_hash(kr_float_t val) {
    // Integral floats hash like the equal int. NaN, infinities and values whose
    // truncation leaves the 32-bit range are written out, since C++ leaves
    // their conversion undefined.
    if (!(val >= -2147483648.0f && val < 2147483648.0f)) {
        return INT32_MIN;
    }
    return (kr_int_t)val;
}
