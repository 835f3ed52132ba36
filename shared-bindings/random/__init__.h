// The C interface of the random module's generator: seeding, draws of k bits,
// ranges and floats. One generator for the whole process, in static storage.
#pragma once

#include "py/obj.h"

void shared_modules_random_seed(kr_uint_t seed);
// The k (1..32) low bits of one draw.
kr_uint_t shared_modules_random_getrandbits(uint8_t n);
// The number of values start, start + step, ... on the way from start to stop
// (stop excluded); zero or negative when there is none. step != 0.
int64_t shared_modules_random_range_count(kr_int_t start, kr_int_t stop, kr_int_t step);
// start + step * r for r drawn below the number of values on the way from
// start to stop (stop excluded), that number being at least 1; modulo 2^32.
kr_int_t shared_modules_random_randrange(kr_int_t start, kr_int_t stop, kr_int_t step);
// A value in [a, b], a <= b; the whole 32-bit range takes one draw.
kr_int_t shared_modules_random_randint(kr_int_t a, kr_int_t b);
// A multiple of 2^-23 in [0, 1 - 2^-23].
kr_float_t shared_modules_random_random(void);
// (b - a) * random() + a, each step rounded to single precision.
kr_float_t shared_modules_random_uniform(kr_float_t a, kr_float_t b);
