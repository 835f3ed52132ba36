// The blit operation as the image codecs call it, below the Python binding:
// negative and far positions, a reversed range, read-only refusal, and the
// whole-row, skip-row and general paths agreeing on overlap within one bitmap;
// rotozoom's four-rows-at-once path against its row-by-row one, and drawing a
// bitmap into itself in the row-by-row order at every depth.
#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime_fixture.h"
#include "shared-bindings/bitmaptools/__init__.h"
#include "shared-bindings/displayio/Bitmap.h"

namespace {

class Bitmaptools : public rt::Env {
protected:
    displayio_bitmap_t dest{}, src{};
    void make(displayio_bitmap_t *b, uint32_t w, uint32_t h, uint32_t bits) {
        std::memset(b, 0, sizeof(*b));
        b->base.type = &displayio_bitmap_type;
        common_hal_displayio_bitmap_construct(b, w, h, bits);
    }
    // Source value at (x, y) is 1 + x + 10 y; destination starts at 0, clean.
    void setup(uint32_t bits, uint32_t dw, uint32_t dh) {
        make(&src, 6, 5, bits);
        make(&dest, dw, dh, bits);
        for (int y = 0; y < 5; y++) {
            for (int x = 0; x < 6; x++) {
                displayio_bitmap_write_pixel(&src, (int16_t)x, (int16_t)y, (uint32_t)(1 + x + 10 * y));
            }
        }
        displayio_bitmap_finish_refresh(&dest);
    }
    uint32_t at(const displayio_bitmap_t *b, int x, int y) {
        return common_hal_displayio_bitmap_get_pixel(b, (int16_t)x, (int16_t)y);
    }
    void expect_dirty(int x1, int y1, int x2, int y2) {
        EXPECT_EQ(dest.dirty_area.x1, x1);
        EXPECT_EQ(dest.dirty_area.y1, y1);
        EXPECT_EQ(dest.dirty_area.x2, x2);
        EXPECT_EQ(dest.dirty_area.y2, y2);
    }
};

TEST_F(Bitmaptools, NegativePositionCutsLeftAndTopOnBothPaths) {
    for (bool skipping : {false, true}) {
        setup(8, 4, 4);
        // A skip value that never matches takes the skip-row path.
        common_hal_bitmaptools_blit(&dest, &src, -2, -1, 0, 0, 6, 5, 0, !skipping, 0, true);
        EXPECT_EQ(at(&dest, 0, 0), 13u) << skipping;  // source (2, 1)
        EXPECT_EQ(at(&dest, 3, 3), 46u) << skipping;  // source (5, 4)
        expect_dirty(0, 0, 4, 4);
    }
}

TEST_F(Bitmaptools, FarPositionsNeitherWrapNorMark) {
    setup(16, 8, 8);
    common_hal_bitmaptools_blit(&dest, &src, 32767, 32767, 0, 0, 6, 5, 0, true, 0, true);
    common_hal_bitmaptools_blit(&dest, &src, -32768, 3, 0, 0, 6, 5, 0, true, 0, true);
    EXPECT_EQ(dest.dirty_area.x1, dest.dirty_area.x2);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(at(&dest, i % 8, i / 8), 0u);
    }
}

TEST_F(Bitmaptools, ReversedRangeCopiesAndMarksNothing) {
    setup(8, 8, 8);
    common_hal_bitmaptools_blit(&dest, &src, 1, 1, 4, 0, 2, 3, 0, true, 0, true);
    common_hal_bitmaptools_blit(&dest, &src, 1, 1, 0, 4, 3, 2, 0, false, 0, true);
    EXPECT_EQ(dest.dirty_area.x1, dest.dirty_area.x2);
    EXPECT_EQ(at(&dest, 1, 1), 0u);
}

void blit_into_read_only(void *ctx) {
    auto *b = (displayio_bitmap_t *)ctx;
    common_hal_bitmaptools_blit(b, b, 0, 0, 0, 0, 1, 1, 0, true, 0, true);
}

TEST_F(Bitmaptools, ReadOnlyRefusedBeforeMarking) {
    setup(8, 4, 4);
    dest.read_only = true;
    kr_obj_t exc = rt::catch_exc(blit_into_read_only, &dest);
    ASSERT_NE(exc, KR_OBJ_NULL);
    EXPECT_EQ(rt::message_of(exc), "Read-only");
    EXPECT_EQ(dest.dirty_area.x1, dest.dirty_area.x2);  // still clean
}

// 1, 2 and 4-bit values (1 + x + 10 y cut to the depth) take the general
// path; a skip value that never matches takes the skip-row path at 32 bits
// and is dropped as wider than the depth at 8 and 16.
TEST_F(Bitmaptools, OverlapWithinOneBitmapMatchesACopy) {
    for (uint32_t bits : {1u, 2u, 4u, 8u, 16u, 32u}) {
        for (int dx = -2; dx <= 2; dx++) {
            for (int dy = -2; dy <= 2; dy++) {
                for (bool skipping : {false, true}) {
                    setup(bits, 1, 1);
                    std::vector<uint32_t> before(30);
                    for (int i = 0; i < 30; i++) {
                        before[i] = at(&src, i % 6, i / 6);
                    }
                    common_hal_bitmaptools_blit(&src, &src, (int16_t)(1 + dx), (int16_t)(1 + dy), 1, 1, 5, 4,
                                                0xFFFFFFFF, !skipping, 0, true);
                    for (int y = 0; y < 5; y++) {
                        for (int x = 0; x < 6; x++) {
                            int sx = x - dx, sy = y - dy;
                            bool copied = x >= 1 + dx && x < 5 + dx && y >= 1 + dy && y < 4 + dy;
                            uint32_t want = copied ? before[sy * 6 + sx] : before[y * 6 + x];
                            EXPECT_EQ(at(&src, x, y), want) << bits << " " << dx << " " << dy << " " << skipping;
                        }
                    }
                }
            }
        }
    }
}

// Whole rows of one row length move as one block; within one bitmap, up and
// down, clipped at the bottom edge, every row lands where a row-by-row copy
// would put it.
TEST_F(Bitmaptools, WholeRowsMoveAsOneBlock) {
    for (uint32_t bits : {8u, 16u, 32u}) {
        for (int dy = -3; dy <= 3; dy++) {
            make(&dest, 8, 6, bits);
            for (int i = 0; i < 48; i++) {
                displayio_bitmap_write_pixel(&dest, (int16_t)(i % 8), (int16_t)(i / 8), (uint32_t)(i + 1));
            }
            // A negative position comes in as the source's rows below the cut.
            int y = dy < 0 ? 0 : dy, y1 = dy < 0 ? -dy : 0;
            common_hal_bitmaptools_blit(&dest, &dest, 0, (int16_t)y, 0, (int16_t)y1, 8, 6, 0, true, 0, true);
            for (int i = 0; i < 48; i++) {
                int row = i / 8, from = row - dy;
                bool moved = from >= y1 && from < 6 && row >= y;
                uint32_t want = moved ? (uint32_t)(from * 8 + i % 8 + 1) : (uint32_t)(i + 1);
                EXPECT_EQ(at(&dest, i % 8, row), want) << bits << " " << dy << " at " << i;
            }
        }
    }
}

// rotozoom takes four destination rows at once when both depths are whole
// bytes and one row at a time otherwise: a 4-bit destination, holding the
// same small values, must come out pixel for pixel the same, whatever the
// angle, scale, clips, skip value and the rows left over after the fours.
// Every other case draws each bitmap into itself, where the scan reads
// pixels it has already written: pixel after pixel, row after row, at whole
// bytes as at 4 bits.
TEST_F(Bitmaptools, RotozoomFourRowsAtOnceMatchesOneByOne) {
    uint32_t seed = 12345;
    auto rand = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return (int)((seed >> 8) % (uint32_t)n);
    };
    displayio_bitmap_t whole{}, packed{};
    for (int n = 0; n < 300; n++) {
        uint32_t sbits = (uint32_t[]){8, 16, 32}[n % 3];
        int sw = 1 + rand(30), sh = 1 + rand(30), dw = 1 + rand(40), dh = 1 + rand(40);
        bool in_place = n % 2 == 1;
        if (in_place) {
            dw = sw, dh = sh;
        }
        make(&src, (uint32_t)sw, (uint32_t)sh, sbits);
        make(&whole, (uint32_t)dw, (uint32_t)dh, sbits);
        make(&packed, (uint32_t)dw, (uint32_t)dh, 4);
        for (int i = 0; i < sw * sh; i++) {
            displayio_bitmap_write_pixel(&src, (int16_t)(i % sw), (int16_t)(i / sw), (uint32_t)rand(15));
        }
        common_hal_displayio_bitmap_fill(&whole, 15);
        common_hal_displayio_bitmap_fill(&packed, 15);
        if (in_place) {
            for (displayio_bitmap_t *d : {&whole, &packed}) {
                common_hal_bitmaptools_blit(d, &src, 0, 0, 0, 0, (int16_t)sw, (int16_t)sh, 0, true, 0, true);
            }
        }
        int cx0 = rand(dw + 1), cx1 = rand(dw + 1), cy0 = rand(dh + 1), cy1 = rand(dh + 1);
        if (n % 3 == 0) {
            cx0 = cy0 = 0, cx1 = dw, cy1 = dh;
        }
        int sx0 = n % 4 ? 0 : 1, sy0 = 0, sx1 = n % 4 ? sw : std::max(1, sw - 1), sy1 = sh;
        kr_float_t angle = n < 10 ? 0.0f : (kr_float_t)(rand(14000) - 7000) / 1000.0f;
        kr_float_t scale = n < 10 ? (kr_float_t)(1 + n % 2) : 0.3f + (kr_float_t)rand(2700) / 1000.0f;
        int16_t ox = (int16_t)(rand(dw + 10) - 5), oy = (int16_t)(rand(dh + 10) - 5);
        int16_t px = (int16_t)rand(sw), py = (int16_t)rand(sh);
        uint32_t skip = (uint32_t)rand(15);
        bool skip_none = n % 5 != 0;
        for (displayio_bitmap_t *d : {&whole, &packed}) {
            common_hal_bitmaptools_rotozoom(d, ox, oy, (int16_t)std::min(cx0, cx1), (int16_t)std::min(cy0, cy1),
                                            (int16_t)std::max(cx0, cx1), (int16_t)std::max(cy0, cy1),
                                            in_place ? d : &src, px, py,
                                            (int16_t)sx0, (int16_t)sy0, (int16_t)sx1, (int16_t)sy1, angle, scale,
                                            skip, skip_none);
        }
        int differ = 0;
        for (int i = 0; i < dw * dh; i++) {
            differ += at(&whole, i % dw, i / dw) != at(&packed, i % dw, i / dw);
        }
        EXPECT_EQ(differ, 0) << "case " << n << ": depth " << sbits << ", " << sw << " x " << sh << " into " << dw
                             << " x " << dh << (in_place ? " (itself)" : "") << ", angle " << angle << ", scale "
                             << scale;
    }
}

}  // namespace
