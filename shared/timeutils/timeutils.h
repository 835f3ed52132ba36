// Calendar helpers: seconds since 1970-01-01 00:00:00 UTC to broken-down time
// and back, days of months and years, normalisation of out-of-range fields.
// Leap years follow the four-year rule alone (2100 is a leap year here), so
// results match the Gregorian calendar up to 2100-02-28 and run one day behind
// from 2100-03-01 on. Second counts are unsigned 32-bit and wrap.
#pragma once

#include <cstdint>

#include "py/misc.h"

typedef kr_uint_t timeutils_timestamp_t;
typedef kr_uint_t kr_timestamp_t;

// Broken-down UTC time.
typedef struct {
    uint16_t tm_year;  // full year, such as 2016
    uint8_t tm_mon;    // 1..12
    uint8_t tm_mday;   // 1..31
    uint8_t tm_hour;   // 0..23
    uint8_t tm_min;    // 0..59
    uint8_t tm_sec;    // 0..59
    uint8_t tm_wday;   // 0 = Monday .. 6 = Sunday
    uint16_t tm_yday;  // 1 = 1 January
} timeutils_struct_time_t;

// Every year divisible by 4.
bool timeutils_is_leap_year(kr_uint_t year);
// Days of [month] (1..12) of [year]. Every argument is defined: a month past
// 12 or below 1 is counted on from [year]'s January (0 is the December
// before, 13 the January after).
kr_uint_t timeutils_days_in_month(kr_uint_t year, kr_uint_t month);
// 1-based day of the year of [year]-[month]-[date]. Out-of-range fields
// count on as a calendar does (day 0 is the last day of the month before;
// month 13 lies in the next year, giving a day past the year's length),
// modulo 2^32 like the second counts built on it.
kr_uint_t timeutils_year_day(kr_uint_t year, kr_uint_t month, kr_uint_t date);
// Fills *[tm] from a second count.
void timeutils_seconds_since_1970_to_struct_time(timeutils_timestamp_t seconds, timeutils_struct_time_t *tm);
// Second count of the fields (years before 1970 wrap); out-of-range fields
// carry into the larger ones as in timeutils_year_day.
timeutils_timestamp_t timeutils_seconds_since_1970(kr_uint_t year, kr_uint_t month, kr_uint_t date,
    kr_uint_t hour, kr_uint_t minute, kr_uint_t second);
// Second count of fields that may be out of range or negative: they carry
// into (or borrow from) the next larger field first.
timeutils_timestamp_t timeutils_mktime_1970(kr_uint_t year, kr_int_t month, kr_int_t mday,
    kr_int_t hours, kr_int_t minutes, kr_int_t seconds);

// The epoch of this build is 1970: the epoch-named entries are these aliases.
static inline timeutils_timestamp_t timeutils_seconds_since_epoch(kr_uint_t year, kr_uint_t month,
    kr_uint_t date, kr_uint_t hour, kr_uint_t minute, kr_uint_t second) {
    return timeutils_seconds_since_1970(year, month, date, hour, minute, second);
}

static inline void timeutils_seconds_since_epoch_to_struct_time(timeutils_timestamp_t t,
    timeutils_struct_time_t *tm) {
    timeutils_seconds_since_1970_to_struct_time(t, tm);
}

static inline kr_timestamp_t timeutils_mktime(kr_uint_t year, kr_int_t month, kr_int_t mday,
    kr_int_t hours, kr_int_t minutes, kr_int_t seconds) {
    return timeutils_mktime_1970(year, month, mday, hours, minutes, seconds);
}

// [ns] / 1e9, truncating toward zero, taken modulo 2^32.
static inline kr_timestamp_t timeutils_seconds_since_epoch_from_nanoseconds_since_1970(int64_t ns) {
    return (kr_timestamp_t)(ns / 1000000000LL);
}

static inline int64_t timeutils_nanoseconds_since_epoch_to_nanoseconds_since_1970(int64_t ns) {
    return ns;
}
