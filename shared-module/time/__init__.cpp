// The time module's monotonic millisecond clock, read from the supervisor's
// tick count.
#include "shared-bindings/time/__init__.h"

#include "supervisor/shared/tick.h"

uint64_t common_hal_time_monotonic_ms(void) { return supervisor_ticks_ms64(); }
