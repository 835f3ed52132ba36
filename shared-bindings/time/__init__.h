// The C interface of the time module for other modules: the monotonic clock in
// milliseconds and nanoseconds, the millisecond delay, and the converters
// between struct_time objects and the calendar record.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared/timeutils/timeutils.h"

// Milliseconds since the port began counting ticks (the supervisor's 64-bit
// millisecond count); never fails.
uint64_t common_hal_time_monotonic_ms(void);
// Nanoseconds since start from one read of the raw clock and its subticks.
uint64_t common_hal_time_monotonic_ns(void);
// Nanoseconds of [ticks] 1/1024-s ticks and [subticks] 1/32768-s subticks
// (0 to 31): a tick is 976562.5 ns exactly, a subtick 30518 ns; wraps mod 2^64.
uint64_t time_ns_from_raw_ticks(uint64_t ticks, uint8_t subticks);
// Waits [delay] ms through the port's delay: background work runs meanwhile
// and the wait ends early, without raising, once an exception is pending.
void common_hal_time_delay_ms(uint32_t delay);

// The class struct_time (a named tuple of 9 fields).
extern const kr_obj_type_t *const struct_time_type;
// A new struct_time from [tm]; rewrites tm_wday and tm_yday of [tm] from its date.
kr_obj_t struct_time_from_tm(timeutils_struct_time_t *tm);
// Fills [tm] from the first 8 items of [t], exactly a tuple or a struct_time of
// 9 items; TypeError otherwise. Items are cut to the field widths.
void struct_time_to_tm(kr_obj_t t, timeutils_struct_time_t *tm);
// The wall-clock time as a struct_time; this board has no real-time clock:
// raises RuntimeError "RTC is not supported on this board".
[[noreturn]] kr_obj_t rtc_get_time_source_time(void);
