// The 32 bits of a single-precision float and back, for tests.
#pragma once

#include <cstdint>
#include <cstring>

inline uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}
inline float float_of(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof(f));
    return f;
}
