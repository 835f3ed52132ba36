// The C interface of the time module for other modules: the monotonic
// millisecond clock.
#pragma once

#include <cstdint>

// Milliseconds since the port began counting ticks (the supervisor's 64-bit
// millisecond count); never fails.
uint64_t common_hal_time_monotonic_ms(void);
