// The blit operation as the image codecs call it, below the Python binding:
// negative and far positions, a reversed range, read-only refusal, and the
// fast and general paths agreeing on overlap within one bitmap.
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
    for (bool general : {false, true}) {
        setup(8, 4, 4);
        // A skip value that never matches takes the general path.
        common_hal_bitmaptools_blit(&dest, &src, -2, -1, 0, 0, 6, 5, 0, !general, 0, true);
        EXPECT_EQ(at(&dest, 0, 0), 13u) << general;  // source (2, 1)
        EXPECT_EQ(at(&dest, 3, 3), 46u) << general;  // source (5, 4)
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

TEST_F(Bitmaptools, OverlapWithinOneBitmapMatchesACopy) {
    for (uint32_t bits : {8u, 16u, 32u}) {
        for (int dx = -2; dx <= 2; dx++) {
            for (int dy = -2; dy <= 2; dy++) {
                for (bool general : {false, true}) {
                    setup(bits, 1, 1);
                    std::vector<uint32_t> before(30);
                    for (int i = 0; i < 30; i++) {
                        before[i] = at(&src, i % 6, i / 6);
                    }
                    common_hal_bitmaptools_blit(&src, &src, (int16_t)(1 + dx), (int16_t)(1 + dy), 1, 1, 5, 4,
                                                0xFFFFFFFF, !general, 0, true);
                    for (int y = 0; y < 5; y++) {
                        for (int x = 0; x < 6; x++) {
                            int sx = x - dx, sy = y - dy;
                            bool copied = x >= 1 + dx && x < 5 + dx && y >= 1 + dy && y < 4 + dy;
                            uint32_t want = copied ? before[sy * 6 + sx] : before[y * 6 + x];
                            EXPECT_EQ(at(&src, x, y), want) << bits << " " << dx << " " << dy << " " << general;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
