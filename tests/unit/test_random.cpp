// The random generator's full-range paths that Python cannot reach (its int
// conversion refuses -2^31): randint over all 32-bit values takes one draw,
// and randrange's count of values spans up to 2^32 - 1.
#include <gtest/gtest.h>

#include <climits>

#include "shared-bindings/random/__init__.h"

namespace {

TEST(Random, WholeRangeRandintIsOneDraw) {
    // After seed(0) the draws are 0x001E8CEC, 0x54BCAB50, ...
    shared_modules_random_seed(0);
    EXPECT_EQ(shared_modules_random_randint(INT32_MIN, INT32_MAX), (int32_t)(0x80000000u + 0x001E8CECu));
    EXPECT_EQ(shared_modules_random_getrandbits(32), 0x54BCAB50u);
}

TEST(Random, RangeCounts) {
    struct Case {
        int32_t start, stop, step;
        int64_t count;
    } cases[] = {
        {0, 10, 1, 10},
        {INT32_MIN, INT32_MAX, 1, 4294967295LL},
        {INT32_MAX, INT32_MIN, -1, 4294967295LL},
        {0, INT32_MIN, -1, 2147483648LL},
        {10, 0, -3, 4},
        {0, 100, 7, 15},
        {5, 5, 1, 0},
        {10, 0, 3, -2},
        {INT32_MIN, INT32_MAX, INT32_MAX, 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(shared_modules_random_range_count(c.start, c.stop, c.step), c.count)
            << c.start << " " << c.stop << " " << c.step;
    }
    // Every value of a whole-range randrange lies in [start, stop).
    shared_modules_random_seed(99);
    for (int i = 0; i < 1000; i++) {
        int32_t v = shared_modules_random_randrange(INT32_MAX, INT32_MIN, -1);
        EXPECT_GT(v, INT32_MIN);
    }
}

}  // namespace
