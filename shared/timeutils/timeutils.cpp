// Calendar conversions on the four-year leap rule: a few divisions per
// conversion, no loops over years (see timeutils.h for the range).
#include "shared/timeutils/timeutils.h"

namespace {

// Days of a common year before each month, then the year's length.
constexpr uint16_t days_since_jan1[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Month lengths from March, so that the leap day is the last day of the cycle year.
constexpr uint8_t days_from_march[12] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};

// 1968-03-01, the day after a leap day, to 1970-01-01.
constexpr kr_uint_t kDaysMarch1968To1970 = 671;
constexpr kr_uint_t kDaysPerFourYears = 365 * 4 + 1;
constexpr kr_uint_t kSecondsPerDay = 86400;

// Brings [*value] into 0..[span)-1, carrying whole spans into [*carry].
void normalise(kr_int_t *value, kr_int_t *carry, kr_int_t span) {
    *carry += *value / span;
    *value %= span;
    if (*value < 0) {
        *value += span;
        *carry -= 1;
    }
}

}  // namespace

bool timeutils_is_leap_year(kr_uint_t year) {
    return year % 4 == 0;
}

namespace {

int64_t floor_div(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// A month of [year] that may lie outside 1..12 (0 is the December before, 13
// the January after): the year it falls in, its 0-based index there, and the
// days from [year]'s 1 January to that year's 1 January (negative before).
struct carried_month_t {
    int64_t year;
    unsigned index;
    int64_t days_to_year;
};

carried_month_t carry_month(kr_uint_t year, kr_uint_t month) {
    int64_t years = floor_div((int64_t)month - 1, 12);
    carried_month_t c;
    c.year = (int64_t)year + years;
    c.index = (unsigned)((int64_t)month - 1 - 12 * years);
    // Years divisible by 4 before y, counted from 0 (a signed count below 0).
    auto leaps_before = [](int64_t y) { return floor_div(y + 3, 4); };
    c.days_to_year = 365 * years + leaps_before(c.year) - leaps_before((int64_t)year);
    return c;
}

bool is_leap(int64_t year) {
    return (year & 3) == 0;
}

}  // namespace

kr_uint_t timeutils_days_in_month(kr_uint_t year, kr_uint_t month) {
    carried_month_t c = carry_month(year, month);
    kr_uint_t days = days_since_jan1[c.index + 1] - days_since_jan1[c.index];
    if (c.index == 1 && is_leap(c.year)) {
        days += 1;
    }
    return days;
}

kr_uint_t timeutils_year_day(kr_uint_t year, kr_uint_t month, kr_uint_t date) {
    carried_month_t c = carry_month(year, month);
    int64_t yday = c.days_to_year + days_since_jan1[c.index] + (int64_t)date;
    if (c.index >= 2 && is_leap(c.year)) {
        yday += 1;
    }
    // Taken modulo 2^32, as the second counts built on it are.
    return (kr_uint_t)yday;
}

void timeutils_seconds_since_1970_to_struct_time(timeutils_timestamp_t seconds, timeutils_struct_time_t *tm) {
    kr_uint_t days = seconds / kSecondsPerDay;
    kr_uint_t rest = seconds % kSecondsPerDay;
    tm->tm_hour = (uint8_t)(rest / 3600);
    tm->tm_min = (uint8_t)((rest / 60) % 60);
    tm->tm_sec = (uint8_t)(rest % 60);
    tm->tm_wday = (uint8_t)((days + 3) % 7);  // 1970-01-01 was a Thursday

    days += kDaysMarch1968To1970;
    kr_uint_t cycles = days / kDaysPerFourYears;
    days %= kDaysPerFourYears;
    kr_uint_t years = days / 365;
    if (years == 4) {
        years = 3;  // 29 February, the cycle's last day
    }
    days -= years * 365;
    kr_uint_t year = 1968 + years + 4 * cycles;

    kr_uint_t month = 0;
    while (month < 11 && days >= days_from_march[month]) {
        days -= days_from_march[month];
        month++;
    }
    month += 2;  // 0-based from January
    if (month >= 12) {
        month -= 12;
        year += 1;
    }
    tm->tm_mday = (uint8_t)(days + 1);
    tm->tm_mon = (uint8_t)(month + 1);
    tm->tm_year = (uint16_t)year;
    tm->tm_yday = (uint16_t)timeutils_year_day(tm->tm_year, tm->tm_mon, tm->tm_mday);
}

timeutils_timestamp_t timeutils_seconds_since_1970(kr_uint_t year, kr_uint_t month, kr_uint_t date,
    kr_uint_t hour, kr_uint_t minute, kr_uint_t second) {
    kr_uint_t days = (year - 1970) * 365 + (year - 1969) / 4 + timeutils_year_day(year, month, date) - 1;
    return days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

timeutils_timestamp_t timeutils_mktime_1970(kr_uint_t year, kr_int_t month, kr_int_t mday,
    kr_int_t hours, kr_int_t minutes, kr_int_t seconds) {
    normalise(&seconds, &minutes, 60);
    normalise(&minutes, &hours, 60);
    normalise(&hours, &mday, 24);
    month -= 1;
    kr_int_t year_carry = 0;
    normalise(&month, &year_carry, 12);
    year += year_carry;
    month += 1;
    while (mday < 1) {
        if (--month == 0) {
            month = 12;
            year -= 1;
        }
        mday += timeutils_days_in_month(year, month);
    }
    while ((kr_uint_t)mday > timeutils_days_in_month(year, month)) {
        mday -= timeutils_days_in_month(year, month);
        if (++month == 13) {
            month = 1;
            year += 1;
        }
    }
    return timeutils_seconds_since_1970(year, month, mday, hours, minutes, seconds);
}
