// The colour wheel in single precision: the wrap of the position into one
// turn, then the fade between two primaries of the position's third.
#include <cmath>

#include "shared-bindings/rainbowio/__init__.h"

namespace {

constexpr kr_float_t WHEEL_STEPS = 256.0f;
constexpr kr_float_t THIRD = 85.0f;
constexpr kr_float_t TWO_THIRDS = 170.0f;

// The floored remainder of [pos] by 256. From a magnitude of 2^31 up every
// float is a multiple of 256, so its remainder is 0; NaN and the infinities
// are given 0 too. Below that the quotient and i * 256 fit 32 bits, and the
// float-to-integer conversion is defined.
kr_float_t wrap(kr_float_t pos) {
    if (!(std::fabs(pos) < 2147483648.0f)) {
        return 0.0f;
    }
    int32_t i = (int32_t)(pos / WHEEL_STEPS);
    kr_float_t p = pos - (kr_float_t)(i * 256);
    if (p < 0.0f) {
        p = p + WHEEL_STEPS;
    }
    return p;
}

// 3 * [p] truncated to an integer, at most 255; p is in [0, 86).
int32_t fade(kr_float_t p) {
    int32_t v = (int32_t)(3.0f * p);
    return v > 255 ? 255 : v;
}

}  // namespace

int32_t colorwheel(kr_float_t pos) {
    kr_float_t p = wrap(pos);
    if (p < THIRD) {
        int32_t v = fade(p);
        return (255 - v) << 16 | v << 8;
    }
    if (p < TWO_THIRDS) {
        int32_t v = fade(p - THIRD);
        return (255 - v) << 8 | v;
    }
    int32_t v = fade(p - TWO_THIRDS);
    return v << 16 | (255 - v);
}
