// The random generator (three 32-bit words and a feedback byte), its seeding
// from the port's random source or the millisecond clock at the first draw,
// and the range arithmetic on 32-bit machine words.
#include <bit>
#include <cstring>

#include "shared-bindings/random/__init__.h"
#include "ports/zephyr-fl/common-hal/os/__init__.h"
#include "shared-bindings/time/__init__.h"

namespace {

// Static for the process: a program run after a soft reboot continues the
// sequence unless it seeds.
uint32_t yasmarang_pad;
uint32_t yasmarang_n = 69;
uint32_t yasmarang_d = 233;
uint8_t yasmarang_dat = 0;
bool yasmarang_seeded = false;

void seed_state(uint32_t seed) {
    yasmarang_pad = seed;
    yasmarang_n = 69;
    yasmarang_d = 233;
    yasmarang_dat = 0;
    yasmarang_seeded = true;
}

uint32_t yasmarang(void) {
    if (!yasmarang_seeded) {
        uint8_t bytes[4];
        uint32_t seed;
        if (common_hal_os_urandom(bytes, sizeof(bytes))) {
            std::memcpy(&seed, bytes, sizeof(seed));
        } else {
            seed = (uint32_t)common_hal_time_monotonic_ms();
        }
        seed_state(seed);
    }
    yasmarang_pad += yasmarang_dat + yasmarang_d * yasmarang_n;
    yasmarang_pad = std::rotl(yasmarang_pad, 3);
    yasmarang_n = yasmarang_pad | 2;
    yasmarang_d ^= std::rotr(yasmarang_pad, 1);
    yasmarang_dat = (uint8_t)(yasmarang_dat ^ yasmarang_pad ^ (yasmarang_d >> 8) ^ 1);
    return (yasmarang_d << 5) ^ yasmarang_pad ^ (yasmarang_pad >> 18) ^ ((uint32_t)yasmarang_dat << 1);
}

// A value in [0, n), n >= 1: draws masked to n's bit length until one is below n.
uint32_t yasmarang_randbelow(uint32_t n) {
    uint32_t mask = 1;
    while ((n & mask) < n) {
        mask = (mask << 1) | 1;
    }
    uint32_t r;
    do {
        r = yasmarang() & mask;
    } while (r >= n);
    return r;
}

// 23 random mantissa bits under the exponent of 1.0, minus 1.0.
kr_float_t yasmarang_float(void) {
    uint32_t bits = 0x3F800000u | (yasmarang() & 0x7FFFFFu);
    return std::bit_cast<kr_float_t>(bits) - 1.0f;
}

}  // namespace

void shared_modules_random_seed(kr_uint_t seed) { seed_state(seed); }

kr_uint_t shared_modules_random_getrandbits(uint8_t n) { return yasmarang() & (0xFFFFFFFFu >> (32 - n)); }

int64_t shared_modules_random_range_count(kr_int_t start, kr_int_t stop, kr_int_t step) {
    // Exact in 64 bits, so no span or step of 32-bit arguments can overflow;
    // the division truncates toward zero.
    int64_t span = (int64_t)stop - start;
    return step > 0 ? (span + step - 1) / step : (span + step + 1) / step;
}

kr_int_t shared_modules_random_randrange(kr_int_t start, kr_int_t stop, kr_int_t step) {
    uint32_t r = yasmarang_randbelow((uint32_t)shared_modules_random_range_count(start, stop, step));
    return (kr_int_t)((uint32_t)start + (uint32_t)step * r);
}

kr_int_t shared_modules_random_randint(kr_int_t a, kr_int_t b) {
    uint32_t span = (uint32_t)b - (uint32_t)a + 1;
    uint32_t r = span == 0 ? yasmarang() : yasmarang_randbelow(span);
    return (kr_int_t)((uint32_t)a + r);
}

kr_float_t shared_modules_random_random(void) { return yasmarang_float(); }

kr_float_t shared_modules_random_uniform(kr_float_t a, kr_float_t b) {
    kr_float_t d = b - a;
    kr_float_t r = yasmarang_float();
    return d * r + a;
}
