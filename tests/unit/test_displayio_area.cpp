// Rectangle arithmetic: the exact partial writes of an empty overlap, aliasing
// of results with inputs, 16-bit wrap and the transform about whole's corner.
#include <gtest/gtest.h>

#include "shared-module/displayio/area.h"

namespace {

// Checks rectangle calls by building small areas, running one call and comparing the four corners
// it leaves. Output areas are filled beforehand with a value that appears in no input, so a field
// the call skipped still shows it. Ends are exclusive, so a width is x2 minus x1. Overlap and
// union are also run with the output placed on an input, which fails if a call reads a corner it
// has already replaced. The link to the next area is checked apart from the corners.
constexpr int16_t JUNK = 1234;  // what a field held before the call

// The casts let the tables use plain int literals, since braces refuse a narrowing conversion from
// an int parameter to a 16-bit field.
displayio_area_t R(int x1, int y1, int x2, int y2) {
    return {(int16_t)x1, (int16_t)y1, (int16_t)x2, (int16_t)y2, nullptr};
}

// The next pointer is not compared here; tests that care about it check it themselves.
void expect_area(const displayio_area_t &a, int x1, int y1, int x2, int y2) {
    EXPECT_EQ(a.x1, x1);
    EXPECT_EQ(a.y1, y1);
    EXPECT_EQ(a.x2, x2);
    EXPECT_EQ(a.y2, y2);
}

struct OverlapCase {
    displayio_area_t a, b;
    bool result;
    int x1, y1, x2, y2;  // overlap afterwards (JUNK where untouched)
};

TEST(DisplayioArea, OverlapWritesExactlyThePartialValues) {
    // The overlap takes the larger start and the smaller end. In the last row, x runs from max(-3,
    // -1) = -1 to min(2, 7) = 2.
    const OverlapCase cases[] = {
        {R(0, 0, 10, 10), R(5, 5, 20, 20), true, 5, 5, 10, 10},
        // Touching along x: y fields keep their previous values.
        {R(0, 0, 5, 5), R(5, 0, 9, 5), false, 5, JUNK, 5, JUNK},
        // Disjoint along y: the clipped x range and the inverted y range.
        {R(0, 0, 5, 5), R(0, 8, 5, 9), false, 0, 8, 5, 5},
        {R(-3, -3, 2, 2), R(-1, -10, 7, 0), true, -1, -3, 2, 0},
    };
    for (const auto &c : cases) {
        displayio_area_t out = R(JUNK, JUNK, JUNK, JUNK);
        EXPECT_EQ(displayio_area_compute_overlap(&c.a, &c.b, &out), c.result);
        expect_area(out, c.x1, c.y1, c.x2, c.y2);
        // In place (overlap is a) gives the same values where the call wrote.
        displayio_area_t a = c.a;
        bool r = displayio_area_compute_overlap(&a, &c.b, &a);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(a.x1, c.x1);
        EXPECT_EQ(a.x2, c.x2);
        // Where the separate output kept JUNK, the in-place run must keep a's own value: in the
        // touching row y1 stays 0 and y2 stays 5.
        EXPECT_EQ(a.y1, c.y1 == JUNK ? c.a.y1 : c.y1);
        EXPECT_EQ(a.y2, c.y2 == JUNK ? c.a.y2 : c.y2);
    }
}

TEST(DisplayioArea, UnionEmptyRulesAliasingAndNext) {
    displayio_area_t marker = R(0, 0, 0, 0);
    // With neither input empty, the smaller starts and larger ends win, so the fourth row also
    // covers the gap between its two areas.
    struct {
        displayio_area_t a, b;
        int x1, y1, x2, y2;
    } cases[] = {
        {R(3, 3, 3, 9), R(7, 7, 7, 8), 7, 7, 7, 8},  // empty a: copy of b, even empty
        {R(3, 3, 3, 9), R(1, 2, 5, 6), 1, 2, 5, 6},
        {R(1, 2, 5, 6), R(9, 9, 9, 12), 1, 2, 5, 6},  // empty b: copy of a
        {R(0, 0, 2, 2), R(5, 5, 6, 8), 0, 0, 6, 8},
        {R(-5, 4, -1, 6), R(-2, -9, 0, 5), -5, -9, 0, 6},
    };
    for (auto &c : cases) {
        displayio_area_t u = R(JUNK, JUNK, JUNK, JUNK);
        u.next = &marker;
        displayio_area_union(&c.a, &c.b, &u);
        expect_area(u, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(u.next, &marker);
        displayio_area_t a = c.a, b = c.b;
        displayio_area_union(&a, &b, &a);
        expect_area(a, c.x1, c.y1, c.x2, c.y2);
        // The call before has overwritten a, so it is restored before b takes its turn as the
        // output.
        a = c.a;
        displayio_area_union(&a, &b, &b);
        expect_area(b, c.x1, c.y1, c.x2, c.y2);
    }
}

TEST(DisplayioArea, EmptyCanonSizesEqualCopy) {
    displayio_area_t inv = R(3, 0, 1, 4);
    // Empty means equal edges, not reversed ones: x runs from 3 to 1 here, and the width 1 - 3 =
    // -2 reads as 65534 in 16 unsigned bits.
    EXPECT_FALSE(displayio_area_empty(&inv));
    EXPECT_EQ(displayio_area_width(&inv), 65534);
    displayio_area_canon(&inv);
    expect_area(inv, 1, 0, 3, 4);
    displayio_area_t both = R(9, 8, 2, 1);
    displayio_area_canon(&both);
    expect_area(both, 2, 1, 9, 8);
    displayio_area_t r = R(-2, 5, 8, 25);
    EXPECT_EQ(displayio_area_width(&r), 10);
    EXPECT_EQ(displayio_area_height(&r), 20);
    EXPECT_EQ(displayio_area_size(&r), 200u);
    // The widest possible area still fits: 65535 * 65535 = 4294836225, just under the 32-bit
    // unsigned limit.
    displayio_area_t big = R(-32768, -32768, 32767, 32767);
    EXPECT_EQ(displayio_area_size(&big), 65535u * 65535u);
    EXPECT_TRUE(displayio_area_empty(&(const displayio_area_t &)R(4, 0, 4, 9)));
    EXPECT_TRUE(displayio_area_empty(&(const displayio_area_t &)R(0, 4, 9, 4)));

    displayio_area_t other = r;
    other.next = &inv;
    EXPECT_TRUE(displayio_area_equal(&r, &other));
    other.y2 = 24;
    EXPECT_FALSE(displayio_area_equal(&r, &other));
    displayio_area_t dst = R(0, 0, 0, 0);
    dst.next = &both;
    displayio_area_copy(&r, &dst);
    expect_area(dst, -2, 5, 8, 25);
    EXPECT_EQ(dst.next, &both);
    displayio_area_copy(&dst, &dst);
    expect_area(dst, -2, 5, 8, 25);
}

TEST(DisplayioArea, ShiftWrapsAt16Bits) {
    displayio_area_t a = R(32767, 0, 32767, 1);
    displayio_area_shift(&a, 1, 0);
    expect_area(a, -32768, 0, -32768, 1);
    // y1 steps below the 16-bit minimum and becomes 32767 while y2 goes to -32761, so a shift can
    // leave the edges reversed.
    displayio_area_t b = R(10, -32768, 20, -32760);
    displayio_area_shift(&b, -5, -1);
    expect_area(b, 5, 32767, 15, -32761);
}

TEST(DisplayioArea, TransformWithinWhole) {
    // Mirroring comes before the exchange of axes. With mx and t set, x 2..5 in a width of 10
    // becomes 5..8, which then serves as y, while y 3..7 serves as x.
    struct {
        bool mx, my, t;
        displayio_area_t whole, orig;
        int x1, y1, x2, y2;
    } cases[] = {
        {false, false, false, R(0, 0, 10, 20), R(2, 3, 5, 7), 2, 3, 5, 7},
        {true, false, false, R(0, 0, 10, 20), R(2, 3, 5, 7), 5, 3, 8, 7},
        {false, true, false, R(0, 0, 10, 20), R(2, 3, 5, 7), 2, 13, 5, 17},
        {false, false, true, R(0, 0, 10, 20), R(2, 3, 5, 7), 3, 2, 7, 5},
        {true, false, true, R(0, 0, 10, 20), R(2, 3, 5, 7), 3, 5, 7, 8},
        {false, true, true, R(0, 0, 10, 20), R(2, 3, 5, 7), 13, 2, 17, 5},
        {true, true, true, R(0, 0, 10, 20), R(2, 3, 5, 7), 13, 5, 17, 8},
        // The exchange is about whole's top-left corner, not the origin.
        {false, false, true, R(100, 50, 110, 70), R(102, 53, 105, 57), 103, 52, 107, 55},
        {true, true, false, R(100, 50, 110, 70), R(102, 53, 105, 57), 105, 63, 108, 67},
        // 16-bit wrap of the intermediate sums.
        {true, false, false, R(30000, 0, 32000, 1), R(30000, 0, 30001, 1), 31999, 0, 32000, 1},
    };
    for (auto &c : cases) {
        displayio_area_t t = R(JUNK, JUNK, JUNK, JUNK);
        // The call takes orig before whole, the reverse of the order in the table.
        displayio_area_transform_within(c.mx, c.my, c.t, &c.orig, &c.whole, &t);
        expect_area(t, c.x1, c.y1, c.x2, c.y2);
    }
}

}  // namespace
