// The clock conversions of time and supervisor: nanoseconds from raw ticks and
// subticks, and the 29-bit millisecond tick with its start value and wrap.
#include <gtest/gtest.h>

#include "shared-bindings/supervisor/__init__.h"
#include "shared-bindings/time/__init__.h"

namespace {

TEST(TimeClock, NanosecondsFromRawTicks) {
    struct {
        uint64_t ticks;
        uint8_t subticks;
        uint64_t ns;
    } cases[] = {
        {0, 0, 0},
        {1, 0, 976562},
        {1, 31, 1922620},
        {2, 0, 1953125},
        {1024, 0, 1000000000},
        {1023, 31, 999023437 + 946058},
        // A day of ticks: 976562.5 ns each, exactly.
        {1024ull * 86400, 0, 86400ull * 1000000000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(time_ns_from_raw_ticks(c.ticks, c.subticks), c.ns) << c.ticks << "+" << int(c.subticks);
    }
    // Never decreasing across a tick boundary.
    EXPECT_LT(time_ns_from_raw_ticks(5, 31), time_ns_from_raw_ticks(6, 0));
}

TEST(TimeClock, TicksMsStartAndWrap) {
    struct {
        uint64_t ms;
        kr_uint_t ticks;
    } cases[] = {
        {0, 0x1FFF0000},
        {65535, 0x1FFFFFFF},
        {65536, 0},
        {65537, 1},
        {65536 + (1u << 29), 0},
        {65536 + (1u << 29) - 1, 0x1FFFFFFF},
        // Only the low 32 bits of the milliseconds count.
        {1ull << 32, 0x1FFF0000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(supervisor_ticks_ms_from(c.ms), c.ticks) << c.ms;
    }
}

}  // namespace
