// Calendar helpers and the FAT clock: every day 1970..2100-02-28 against
// CPython's datetime, the four-year-rule values after that, normalisation of
// out-of-range fields, and packed FAT times.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "shared/timeutils/timeutils.h"
#include "supervisor/shared/fatfs.h"

namespace {

struct Date {
    unsigned year, mon, mday, hour, min, sec, wday, yday;
};

void expect_time(timeutils_timestamp_t t, const Date &d) {
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(t, &tm);
    EXPECT_EQ(tm.tm_year, d.year) << t;
    EXPECT_EQ(tm.tm_mon, d.mon) << t;
    EXPECT_EQ(tm.tm_mday, d.mday) << t;
    EXPECT_EQ(tm.tm_hour, d.hour) << t;
    EXPECT_EQ(tm.tm_min, d.min) << t;
    EXPECT_EQ(tm.tm_sec, d.sec) << t;
    EXPECT_EQ(tm.tm_wday, d.wday) << t;
    EXPECT_EQ(tm.tm_yday, d.yday) << t;
}

// One line per day from 1970-01-01 to 2100-02-28 at a time of day that moves
// with the day: seconds, then the fields as CPython's datetime gives them.
TEST(Calendar, EveryDayAgainstCPythonDatetime) {
    const char *script =
        "import datetime as d\n"
        "t=d.datetime(1970,1,1)\n"
        "end=d.datetime(2100,2,28,23,59,59)\n"
        "i=0\n"
        "while t<=end:\n"
        "  u=t+d.timedelta(seconds=(i*3607)%86400)\n"
        "  s=int((u-d.datetime(1970,1,1)).total_seconds())\n"
        "  print(s,u.year,u.month,u.day,u.hour,u.minute,u.second,u.weekday(),u.timetuple().tm_yday)\n"
        "  t+=d.timedelta(days=1); i+=1\n";
    std::string cmd = "/usr/bin/python3 -c '" + std::string(script) + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    unsigned long s;
    Date d;
    unsigned days = 0;
    while (fscanf(p, "%lu %u %u %u %u %u %u %u %u", &s, &d.year, &d.mon, &d.mday, &d.hour, &d.min, &d.sec,
                  &d.wday, &d.yday) == 9) {
        expect_time((timeutils_timestamp_t)s, d);
        ASSERT_EQ(timeutils_seconds_since_1970(d.year, d.mon, d.mday, d.hour, d.min, d.sec), s);
        ASSERT_EQ(timeutils_mktime(d.year, d.mon, d.mday, d.hour, d.min, d.sec), s);
        ASSERT_EQ(timeutils_year_day(d.year, d.mon, d.mday), d.yday);
        days++;
    }
    pclose(p);
    EXPECT_EQ(days, 47541u);  // 1970-01-01 .. 2100-02-28 inclusive: the whole range was compared
}

TEST(Calendar, FixedValues) {
    expect_time(0, {1970, 1, 1, 0, 0, 0, 3, 1});
    expect_time(1600000000, {2020, 9, 13, 12, 26, 40, 6, 257});
    expect_time(0xFFFFFFFF, {2106, 2, 6, 6, 28, 15, 6, 37});
    EXPECT_EQ(timeutils_seconds_since_1970(2016, 9, 1, 16, 43, 34), 1472748214u);
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(timeutils_seconds_since_1970(2000, 2, 29, 0, 0, 0), &tm);
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_mday, 29);
}

// From 2100-03-01 the four-year rule runs one day behind the Gregorian
// calendar: 2100 has a 29 February here.
TEST(Calendar, FourYearRuleAfter2100) {
    EXPECT_TRUE(timeutils_is_leap_year(2100));
    EXPECT_EQ(timeutils_days_in_month(2100, 2), 29u);
    EXPECT_EQ(timeutils_days_in_month(2024, 2), 29u);
    EXPECT_EQ(timeutils_days_in_month(2023, 2), 28u);
    timeutils_timestamp_t feb29 = timeutils_mktime_1970(2100, 3, 0, 0, 0, 0);
    EXPECT_EQ(feb29, timeutils_seconds_since_1970(2100, 2, 29, 0, 0, 0));
    // 2100-02-28 is Gregorian-exact (4107456000); the next day here is 29 February.
    EXPECT_EQ(timeutils_seconds_since_1970(2100, 2, 28, 0, 0, 0), 4107456000u);
    EXPECT_EQ(feb29, 4107456000u + 86400);
    expect_time(4107456000u + 86400, {2100, 2, 29, 0, 0, 0, 0, 60});
    // The Gregorian 2100-03-01 (4107542400) reads as 29 February here; the
    // date 2100-03-01 maps to the second count of the Gregorian 2 March.
    expect_time(4107542400u + 86400, {2100, 3, 1, 0, 0, 0, 1, 61});
    EXPECT_EQ(timeutils_seconds_since_1970(2100, 3, 1, 0, 0, 0), 4107542400u + 86400);
}

TEST(Calendar, MktimeNormalises) {
    struct Case {
        kr_uint_t year;
        kr_int_t mon, mday, hour, min, sec;
        kr_uint_t y, m, d, hh, mm, ss;
    } cases[] = {
        {2024, 1, 0, 0, 0, 0, 2023, 12, 31, 0, 0, 0},
        {2024, 13, 1, 0, 0, 0, 2025, 1, 1, 0, 0, 0},
        {2024, 3, 1, 0, 0, -1, 2024, 2, 29, 23, 59, 59},
        {2000, 1, 1, 0, 0, 86400, 2000, 1, 2, 0, 0, 0},
        {2000, 3, 0, 0, 0, 0, 2000, 2, 29, 0, 0, 0},
        {2000, 1, 1, 0, 0, -1, 1999, 12, 31, 23, 59, 59},
        {2021, 0, 1, -25, 61, 0, 2020, 11, 30, 0, 1, 0},
        {2021, 1, 400, 0, 0, 0, 2022, 2, 4, 0, 0, 0},
        {2021, -13, -1, 0, 0, 0, 2019, 10, 30, 0, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(timeutils_mktime(c.year, c.mon, c.mday, c.hour, c.min, c.sec),
                  timeutils_seconds_since_1970(c.y, c.m, c.d, c.hh, c.mm, c.ss))
            << c.year << "-" << c.mon << "-" << c.mday << " " << c.hour << ":" << c.min << ":" << c.sec;
    }
    EXPECT_EQ(timeutils_mktime(1970, 1, 1, 0, 0, 0), 0u);
    EXPECT_EQ(timeutils_mktime(2000, 1, 1, 0, 0, 0), 946684800u);
    EXPECT_EQ(timeutils_mktime(2001, 1, 1, 0, 0, 0), 978307200u);
    EXPECT_EQ(timeutils_mktime(2000, 3, 0, 0, 0, 0), 951782400u);
}

TEST(Calendar, NanosecondsTruncateTowardZero) {
    EXPECT_EQ(timeutils_seconds_since_epoch_from_nanoseconds_since_1970(-1), 0u);
    EXPECT_EQ(timeutils_seconds_since_epoch_from_nanoseconds_since_1970(-1000000001), 0xFFFFFFFFu);
    EXPECT_EQ(timeutils_seconds_since_epoch_from_nanoseconds_since_1970(1999999999), 1u);
    EXPECT_EQ(timeutils_nanoseconds_since_epoch_to_nanoseconds_since_1970(-5), -5);
}

uint32_t pack(unsigned year_field, unsigned mon, unsigned day, unsigned h, unsigned m, unsigned s) {
    return year_field << 25 | mon << 21 | day << 16 | h << 11 | m << 5 | s / 2;
}

TEST(FatClock, DefaultOverrideAndPacking) {
    EXPECT_EQ(get_fattime(), pack(2016 - 1980, 9, 1, 16, 43, 34));
    EXPECT_EQ(get_fattime(), 0x49218571u);
    override_fattime(0x12345678);
    EXPECT_EQ(get_fattime(), 0x12345678u);
    override_fattime(0);
    EXPECT_EQ(get_fattime(), 0x49218571u);
    // The 7-bit year field keeps the low bits of year - 1980: 1970 gives 118.
    EXPECT_EQ(fattime_from_ns(0), pack(118, 1, 1, 0, 0, 0));
    EXPECT_EQ(fattime_from_ns(1600000000ull * 1000000000ull), pack(40, 9, 13, 12, 26, 40));
    // Years before 1980 wrap in the 7-bit field; odd seconds lose their lowest bit.
    uint64_t t1979 = timeutils_seconds_since_1970(1979, 12, 31, 23, 59, 59);
    EXPECT_EQ(fattime_from_ns(t1979 * 1000000000ull), pack(127, 12, 31, 23, 59, 58));
    EXPECT_EQ(fattime_from_ns((t1979 + 1) * 1000000000ull), pack(0, 1, 1, 0, 0, 0));
}

// Every field a FAT entry can hold (month 0..15, day 0..31, hour 0..31,
// minute 0..63, second 0..62) gives the time the calendar's normalisation
// gives, never a read past the month table (a new entry's zero date once did).
TEST(Calendar, OutOfRangeFieldsCarryLikeMktime) {
    const kr_uint_t hours[] = {0, 23, 24, 31}, minutes[] = {0, 59, 60, 63}, seconds[] = {0, 58, 60, 62};
    for (kr_uint_t year : {1980u, 1983u, 1984u, 2107u}) {
        for (kr_uint_t mon = 0; mon <= 15; mon++) {
            for (kr_uint_t day = 0; day <= 31; day++) {
                for (size_t i = 0; i < 4; i++) {
                    kr_uint_t hour = hours[i], min = minutes[i], sec = seconds[i];
                    ASSERT_EQ(timeutils_seconds_since_1970(year, mon, day, hour, min, sec),
                              timeutils_mktime(year, (kr_int_t)mon, (kr_int_t)day, (kr_int_t)hour, (kr_int_t)min,
                                               (kr_int_t)sec))
                        << year << "-" << mon << "-" << day << " " << hour << ":" << min << ":" << sec;
                }
            }
        }
    }
    // 1980-00-00 is 1979-11-30.
    EXPECT_EQ(timeutils_seconds_since_1970(1980, 0, 0, 0, 0, 0), timeutils_seconds_since_1970(1979, 11, 30, 0, 0, 0));
}

TEST(Calendar, MonthsOutsideTheYearAreTotal) {
    // Each month number against the normalised month and year it names.
    for (kr_uint_t year : {1970u, 2023u, 2024u, 2100u}) {
        for (kr_int_t mon = 0; mon <= 40; mon++) {
            kr_int_t m0 = mon - 1;
            kr_int_t carry = m0 >= 0 ? m0 / 12 : -1;
            kr_uint_t y = year + (kr_uint_t)carry;
            kr_uint_t m = (kr_uint_t)(m0 - 12 * carry + 1);
            EXPECT_EQ(timeutils_days_in_month(year, (kr_uint_t)mon), timeutils_days_in_month(y, m)) << year << " " << mon;
            kr_uint_t t = timeutils_seconds_since_1970(year, (kr_uint_t)mon, 1, 0, 0, 0);
            EXPECT_EQ(t, timeutils_seconds_since_1970(y, m, 1, 0, 0, 0)) << year << " " << mon;
        }
    }
    // The extremes of the argument range are defined too.
    for (kr_uint_t mon : {0u, 13u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        kr_uint_t d = timeutils_days_in_month(2000, mon);
        EXPECT_TRUE(d >= 28 && d <= 31) << mon;
    }
    EXPECT_EQ(timeutils_year_day(2000, 13, 1), 367u);  // the day after 2000's 366
    EXPECT_EQ(timeutils_year_day(2001, 0, 31), 0u);    // 2000-12-31, the day before day 1
    EXPECT_EQ(timeutils_year_day(2001, 1, 0), 0u);
}

}  // namespace
