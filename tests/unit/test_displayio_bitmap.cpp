// The Bitmap pixel store: packing per depth, masking, dirty tracking with the
// layer refresh contract, pattern fill, buffer views, read-only and released
// bitmaps.
#include <cstring>

#include "runtime_fixture.h"
#include "shared-bindings/displayio/Bitmap.h"

namespace {

// Runs bitmaps of each supported depth through construction, pixel writes, fills, refreshes and
// release, and compares the raw storage with hand-worked bytes. The fixture holds one bitmap
// record that tests rebuild as they go, so a test can step through several depths. Rows are padded
// to whole 32-bit words, which explains the byte offsets and buffer lengths expected below.
// Changes gather in one dirty rectangle, which is handed to a refresh list and cleared when the
// refresh finishes. Read-only bitmaps sit on storage owned by the test, so it can see that nothing
// was written.
class DisplayioBitmap : public rt::Env {
protected:
    displayio_bitmap_t bm{};
    // Clearing the record first keeps fields of the previous bitmap, such as its dirty area, out
    // of the next one.
    void make(uint32_t w, uint32_t h, uint32_t bits) {
        std::memset(&bm, 0, sizeof(bm));
        bm.base.type = &displayio_bitmap_type;
        common_hal_displayio_bitmap_construct(&bm, w, h, bits);
    }
    // Viewing the words as bytes checks the order in memory, whatever the byte order of a word.
    const uint8_t *bytes() const { return (const uint8_t *)bm.data; }
    void expect_dirty(int x1, int y1, int x2, int y2) {
        EXPECT_EQ(bm.dirty_area.x1, x1);
        EXPECT_EQ(bm.dirty_area.y1, y1);
        EXPECT_EQ(bm.dirty_area.x2, x2);
        EXPECT_EQ(bm.dirty_area.y2, y2);
    }
};

// A call that raises nothing gives an empty string, so comparing with an expected message then
// fails. The plain function pointer rules out captures, hence the ctx argument.
std::string message_of_call(void (*f)(void *), void *ctx) {
    kr_obj_t exc = rt::catch_exc(f, ctx);
    return exc == KR_OBJ_NULL ? "" : rt::message_of(exc);
}

TEST_F(DisplayioBitmap, DerivedFieldsAndStridePerDepth) {
    // Stride counts 32-bit words, rounded up: 17 pixels of 2 bits are 34 bits, so 2 words. x_shift
    // and x_mask split x into a byte and a place within it, so 1-bit pixels, eight to a byte, use
    // 3 and 7. At 32 bits the bitmask field is 0, yet pixels keep all their bits.
    struct {
        uint32_t bits, width, stride, x_shift, x_mask, bitmask;
    } cases[] = {
        {1, 10, 1, 3, 7, 1},  {2, 17, 2, 2, 3, 3},     {4, 8, 1, 1, 1, 15},
        {8, 5, 2, 0, 0, 255}, {16, 3, 2, 0, 0, 65535}, {32, 3, 3, 0, 0, 0},
    };
    for (auto &c : cases) {
        make(c.width, 2, c.bits);
        EXPECT_EQ(bm.stride, c.stride) << c.bits;
        EXPECT_EQ(bm.x_shift, c.x_shift) << c.bits;
        EXPECT_EQ(bm.x_mask, c.x_mask) << c.bits;
        EXPECT_EQ(bm.bitmask, c.bitmask) << c.bits;
        EXPECT_TRUE(bm.data_alloc);
        expect_dirty(0, 0, (int)c.width, 2);
    }
    // 32767 * 16 bits is 16383.5 words, rounded up to 16384.
    EXPECT_EQ(displayio_bitmap_stride(32767, 16), 16384u);
}

TEST_F(DisplayioBitmap, PackingMsbFirstAndNeighboursKept) {
    make(10, 2, 1);
    displayio_bitmap_write_pixel(&bm, 0, 0, 1);
    // Pixel 9 falls in byte 9 >> 3 = 1 at place 1 from the top, so 0x80 >> 1 = 0x40.
    displayio_bitmap_write_pixel(&bm, 9, 0, 1);
    EXPECT_EQ(bytes()[0], 0x80);
    EXPECT_EQ(bytes()[1], 0x40);
    displayio_bitmap_write_pixel(&bm, 3, 1, 1);
    EXPECT_EQ(bytes()[4], 0x10);  // row 1 starts at word 1
    make(5, 1, 4);
    displayio_bitmap_write_pixel(&bm, 2, 0, 0xA);
    displayio_bitmap_write_pixel(&bm, 3, 0, 0xB);
    EXPECT_EQ(bytes()[1], 0xAB);
    // The old value has to be cleared before the new one goes in: merging 3 into 0xA would leave
    // 0xB, giving 0xBB instead of 0x3B.
    displayio_bitmap_write_pixel(&bm, 2, 0, 0x3);
    EXPECT_EQ(bytes()[1], 0x3B);
    make(4, 1, 2);
    displayio_bitmap_write_pixel(&bm, 1, 0, 7);  // masked to 3
    EXPECT_EQ(bytes()[0], 0x30);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(&bm, 1, 0), 3u);
    make(3, 1, 8);
    displayio_bitmap_write_pixel(&bm, 1, 0, 0x1FF);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(&bm, 1, 0), 0xFFu);
    make(3, 1, 16);
    displayio_bitmap_write_pixel(&bm, 2, 0, 0x12345);
    EXPECT_EQ(((const uint16_t *)bm.data)[2], 0x2345);
    make(2, 1, 32);
    displayio_bitmap_write_pixel(&bm, 1, 0, 0xDEADBEEF);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(&bm, 1, 0), 0xDEADBEEFu);
    // Outside positions read 0 and ignore writes.
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(&bm, -1, 0), 0u);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(&bm, 2, 0), 0u);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(&bm, 0, 1), 0u);
    // These positions lie just past the right edge and just above the top. Word 0 has not been
    // written since construction, so a stray store there would show.
    displayio_bitmap_write_pixel(&bm, 2, 0, 5);
    displayio_bitmap_write_pixel(&bm, 0, -1, 5);
    EXPECT_EQ(bm.data[0], 0u);
}

TEST_F(DisplayioBitmap, DirtyMarkingClipsAndRefreshContract) {
    make(10, 10, 4);
    displayio_area_t tail = {0, 0, 1, 1, nullptr};
    // A new bitmap is wholly dirty, so its own rectangle is linked in front of the tail. Once the
    // refresh is finished, the tail comes back unchanged.
    displayio_area_t *head = displayio_bitmap_get_refresh_areas(&bm, &tail);
    ASSERT_EQ(head, &bm.dirty_area);
    EXPECT_EQ(head->next, &tail);
    displayio_bitmap_finish_refresh(&bm);
    EXPECT_EQ(displayio_bitmap_get_refresh_areas(&bm, &tail), &tail);

    // The steps build on each other: the first mark is clipped to the bitmap, and the second is
    // joined to it, giving 0, 0, 9, 9 rather than the new corner alone.
    struct {
        displayio_area_t mark;
        int x1, y1, x2, y2;  // dirty afterwards; x1 == x2 == 0 means clean
    } steps[] = {
        {{-5, -5, 3, 3, nullptr}, 0, 0, 3, 3},
        {{8, 8, 9, 9, nullptr}, 0, 0, 9, 9},
    };
    for (auto &s : steps) {
        displayio_bitmap_set_dirty_area(&bm, &s.mark);
        expect_dirty(s.x1, s.y1, s.x2, s.y2);
    }
    displayio_bitmap_finish_refresh(&bm);
    // Clipping leaves nothing of an area that starts at x 20 in a bitmap 10 wide, so the bitmap
    // stays clean.
    displayio_area_t outside = {20, 0, 30, 5, nullptr};
    displayio_bitmap_set_dirty_area(&bm, &outside);
    EXPECT_EQ(displayio_bitmap_get_refresh_areas(&bm, nullptr), nullptr);
    // Reversed corners are put in order before marking, so the area is not lost.
    displayio_area_t inverted = {7, 7, 2, 2, nullptr};
    displayio_bitmap_set_dirty_area(&bm, &inverted);
    expect_dirty(2, 2, 7, 7);
    displayio_bitmap_finish_refresh(&bm);
    common_hal_displayio_bitmap_set_pixel(&bm, -1, 0, 3);
    common_hal_displayio_bitmap_set_pixel(&bm, 10, 0, 3);
    EXPECT_EQ(displayio_bitmap_get_refresh_areas(&bm, nullptr), nullptr);
    // One pixel marks a rectangle of one by one, with ends one past the pixel.
    common_hal_displayio_bitmap_set_pixel(&bm, 4, 6, 3);
    expect_dirty(4, 6, 5, 7);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(&bm, 4, 6), 3u);
}

TEST_F(DisplayioBitmap, FillPatternCoversRowPadding) {
    make(3, 2, 4);
    displayio_bitmap_finish_refresh(&bm);
    common_hal_displayio_bitmap_fill(&bm, 5);
    for (size_t i = 0; i < 8; i++) {
        EXPECT_EQ(bytes()[i], 0x55) << i;
    }
    // Although the fill writes the padding too, the dirty area stops at the visible width of 3.
    expect_dirty(0, 0, 3, 2);
    make(3, 1, 16);
    // Three 16-bit pixels need two words, and the unused half of the second is filled as well.
    common_hal_displayio_bitmap_fill(&bm, 0x1234);
    EXPECT_EQ(bm.data[0], 0x12341234u);
    EXPECT_EQ(bm.data[1], 0x12341234u);
    make(2, 2, 32);
    common_hal_displayio_bitmap_fill(&bm, 0xF00000FF);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(bm.data[i], 0xF00000FFu);
    }
    make(9, 1, 1);
    common_hal_displayio_bitmap_fill(&bm, 3);  // masked to 1
    EXPECT_EQ(bm.data[0], 0xFFFFFFFFu);
}

TEST_F(DisplayioBitmap, BufferViewLengthTypecodeAndRefusals) {
    // The length includes row padding: 10 pixels of 2 bits take one word, so three rows give 12
    // bytes. Depths below 8 bits are exposed as plain bytes.
    struct {
        uint32_t w, h, bits;
        size_t len;
        int typecode;
    } cases[] = {{10, 3, 2, 12, 'B'}, {3, 2, 16, 16, 'H'}, {10, 2, 1, 8, 'B'}, {3, 1, 32, 12, 'I'}};
    for (auto &c : cases) {
        make(c.w, c.h, c.bits);
        kr_buffer_info_t info{};
        ASSERT_EQ(common_hal_displayio_bitmap_get_buffer(&bm, &info, KR_BUF_RW), 0);
        EXPECT_EQ(info.buf, bm.data);
        EXPECT_EQ(info.len, c.len);
        EXPECT_EQ(info.typecode, c.typecode);
    }
    common_hal_displayio_bitmap_deinit(&bm);
    // Without pixel storage there is nothing to expose, and the request returns 1, its failure
    // result.
    kr_buffer_info_t info{};
    EXPECT_EQ(common_hal_displayio_bitmap_get_buffer(&bm, &info, KR_BUF_READ), 1);
}

TEST_F(DisplayioBitmap, ReadOnlyRefusesEveryChange) {
    // Eight 4-bit pixels fill one word, so the two words are exactly the two rows.
    uint32_t storage[2] = {0xA5A5A5A5u, 0x0F0F0F0Fu};
    common_hal_displayio_bitmap_construct_from_buffer(&bm, 8, 2, 4, storage, true);
    EXPECT_FALSE(bm.data_alloc);
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(&bm, 0, 0), 0xAu);
    // The first change aims outside the bitmap, where a writable one would ignore it. It must
    // still raise, so the read-only check comes before the bounds check.
    void (*changes[])(void *) = {
        [](void *p) { displayio_bitmap_write_pixel((displayio_bitmap_t *)p, -1, 0, 1); },
        [](void *p) { common_hal_displayio_bitmap_set_pixel((displayio_bitmap_t *)p, 0, 0, 1); },
        [](void *p) { common_hal_displayio_bitmap_fill((displayio_bitmap_t *)p, 1); },
        [](void *p) {
            displayio_area_t a = {0, 0, 1, 1, nullptr};
            displayio_bitmap_set_dirty_area((displayio_bitmap_t *)p, &a);
        },
    };
    for (auto f : changes) {
        EXPECT_EQ(message_of_call(f, &bm), "Read-only");
    }
    EXPECT_EQ(storage[0], 0xA5A5A5A5u);
    EXPECT_EQ(storage[1], 0x0F0F0F0Fu);
    // Its construction-time dirty rectangle is never reported nor cleared.
    EXPECT_EQ(displayio_bitmap_get_refresh_areas(&bm, nullptr), nullptr);
    // Finishing a refresh leaves the rectangle of a read-only bitmap as construction set it.
    displayio_bitmap_finish_refresh(&bm);
    expect_dirty(0, 0, 8, 2);
    kr_buffer_info_t info{};
    EXPECT_EQ(common_hal_displayio_bitmap_get_buffer(&bm, &info, KR_BUF_WRITE), 1);
    EXPECT_EQ(common_hal_displayio_bitmap_get_buffer(&bm, &info, KR_BUF_READ), 0);
    // Releasing forgets the caller's buffer without touching it.
    common_hal_displayio_bitmap_deinit(&bm);
    EXPECT_TRUE(common_hal_displayio_bitmap_deinited(&bm));
    EXPECT_EQ(storage[0], 0xA5A5A5A5u);
}

TEST_F(DisplayioBitmap, ReleasedBitmapHasNoPixelsAndBadDepthRaises) {
    make(4, 4, 8);
    common_hal_displayio_bitmap_fill(&bm, 9);
    common_hal_displayio_bitmap_deinit(&bm);
    // Releasing twice is allowed, and later reads give 0 while writes and fills do nothing.
    common_hal_displayio_bitmap_deinit(&bm);
    EXPECT_TRUE(common_hal_displayio_bitmap_deinited(&bm));
    EXPECT_EQ(common_hal_displayio_bitmap_get_pixel(&bm, 1, 1), 0u);
    common_hal_displayio_bitmap_set_pixel(&bm, 1, 1, 3);
    common_hal_displayio_bitmap_fill(&bm, 3);
    // A width of 0 leaves no pixels to store, so the bitmap reports itself released straight after
    // construction.
    make(0, 5, 8);
    EXPECT_TRUE(common_hal_displayio_bitmap_deinited(&bm));
    EXPECT_EQ(message_of_call([](void *p) {
        common_hal_displayio_bitmap_construct((displayio_bitmap_t *)p, 2, 2, 3);
    }, &bm), "Invalid bits per value");
}

}  // namespace
