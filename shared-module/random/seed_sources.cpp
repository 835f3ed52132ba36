// Stand-ins for the random source and the millisecond clock until the os and
// time modules provide them: weak definitions, replaced by theirs at link time.
#include <sys/random.h>

#include "shared-module/random/seed_sources.h"

__attribute__((weak)) bool common_hal_os_urandom(uint8_t *buffer, kr_uint_t length) {
    return getrandom(buffer, length, 0) == (ssize_t)length;
}

// Without a clock the fallback seed is fixed; it is used only when the random
// source fails.
__attribute__((weak)) uint64_t common_hal_time_monotonic_ms(void) { return 0; }
