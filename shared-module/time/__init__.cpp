// The time module's native layer: the monotonic clock in milliseconds and
// nanoseconds, read from the port's raw ticks, and the millisecond delay.
#include "shared-bindings/time/__init__.h"

#include "ports/zephyr-fl/supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {
// One 1/1024-s tick is 976562.5 ns: the whole part, the half added by a shift.
constexpr uint64_t NS_PER_TICK_WHOLE = 976562;
// One 1/32768-s subtick, rounded up from 30517.578 ns.
constexpr uint32_t NS_PER_SUBTICK = 30518;
}  // namespace

uint64_t common_hal_time_monotonic_ms(void) { return supervisor_ticks_ms64(); }

uint64_t time_ns_from_raw_ticks(uint64_t ticks, uint8_t subticks) {
    return NS_PER_TICK_WHOLE * ticks + (ticks >> 1) + (uint32_t)(NS_PER_SUBTICK * (uint32_t)subticks);
}

uint64_t common_hal_time_monotonic_ns(void) {
    uint8_t subticks = 0;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    return time_ns_from_raw_ticks(ticks, subticks);
}

void common_hal_time_delay_ms(uint32_t delay) { kr_hal_delay_ms(delay); }
