// Byte ring buffer: capacity, wrap-around, 16-bit values high byte first and
// all-or-nothing 16-bit transfers, partial multi-byte puts.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "py/ringbuf.h"

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with an empty buffer over
// zeroed storage. The ring works directly in this array, which lets tests look at storage[] to see
// which slot a byte landed in.
struct RingBuf : testing::Test {
    uint8_t storage[4] = {};
    ringbuf_t r{};
    void SetUp() override { ASSERT_TRUE(ringbuf_init(&r, storage, sizeof(storage))); }
};

TEST_F(RingBuf, FillDrainAndWrap) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ringbuf_put(&r, (uint8_t)(10 + i)), 0);
    }
    EXPECT_EQ(ringbuf_num_filled(&r), 4u);
    EXPECT_EQ(ringbuf_num_empty(&r), 0u);
    EXPECT_EQ(ringbuf_put(&r, 99), -1); // full: all 4 bytes usable, the fifth refused
    EXPECT_EQ(ringbuf_get(&r), 10);
    // Four puts used indexes 0 to 3, and the get of 10 freed index 0, so 14 replaces it there. The
    // loop below then reads 11, 12, 13, 14: order holds across the wrap.
    EXPECT_EQ(ringbuf_put(&r, 14), 0); // wraps to index 0
    EXPECT_EQ(storage[0], 14);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(ringbuf_get(&r), 10 + i);
    }
    EXPECT_EQ(ringbuf_get(&r), -1);
    EXPECT_EQ(ringbuf_num_filled(&r), 0u);
}

// A get returns an int in which -1 means empty. If a stored 0xff were sign-extended it would also
// read as -1, and a caller could not tell data from an empty buffer.
TEST_F(RingBuf, ValuesAbove127ComeBackUnsigned) {
    ringbuf_put(&r, 0xff);
    ringbuf_put(&r, 0x80);
    EXPECT_EQ(ringbuf_get(&r), 0xff);
    EXPECT_EQ(ringbuf_get(&r), 0x80);
}

TEST_F(RingBuf, SixteenBitHighByteFirst) {
    EXPECT_EQ(ringbuf_put16(&r, 0x1234), 0);
    EXPECT_EQ(ringbuf_get(&r), 0x12);
    EXPECT_EQ(ringbuf_get(&r), 0x34);
    EXPECT_EQ(ringbuf_put16(&r, 0xfedc), 0);
    EXPECT_EQ(ringbuf_get16(&r), 0xfedc);
    // A 16-bit value split across the wrap point.
    ringbuf_put(&r, 1);
    ringbuf_put(&r, 2);
    ringbuf_put(&r, 3);
    ringbuf_get(&r);
    ringbuf_get(&r);
    // The two 16-bit round trips above left both indexes at 0, so 1, 2, 3 went to indexes 0 to 2.
    // With two of them read, 0xab goes to index 3 and 0xcd to index 0.
    EXPECT_EQ(ringbuf_put16(&r, 0xabcd), 0);
    EXPECT_EQ(ringbuf_get(&r), 3);
    EXPECT_EQ(ringbuf_get16(&r), 0xabcd);
}

TEST_F(RingBuf, SixteenBitNeverMovesHalfAValue) {
    ringbuf_put(&r, 1);
    ringbuf_put(&r, 2);
    ringbuf_put(&r, 3);
    EXPECT_EQ(ringbuf_put16(&r, 0x4455), -1); // one byte free
    // Still 3: the refused put did not leave its high byte 0x44 in the one free slot.
    EXPECT_EQ(ringbuf_num_filled(&r), 3u);
    ringbuf_get(&r);
    ringbuf_get(&r);
    EXPECT_EQ(ringbuf_get16(&r), -1); // one byte stored
    EXPECT_EQ(ringbuf_num_filled(&r), 1u);
    // The refused 16-bit get did not consume the last byte, so it can still be read singly.
    EXPECT_EQ(ringbuf_get(&r), 3);
}

TEST_F(RingBuf, PutNStoresLeadingPartGetNStopsWhenEmpty) {
    ringbuf_put(&r, 7);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    // With 7 stored, three slots are free: 1, 2, 3 go in, 4 and 5 are dropped, and the return
    // value tells the caller how many were taken.
    EXPECT_EQ(ringbuf_put_n(&r, five, 5), 3u);
    uint8_t out[8] = {};
    EXPECT_EQ(ringbuf_get_n(&r, out, 8), 4u);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 2);
    EXPECT_EQ(out[3], 3);
    EXPECT_EQ(ringbuf_put_n(&r, five, 2), 2u);
}

TEST_F(RingBuf, ClearKeepsStorageAndRestartsAtZero) {
    ringbuf_put(&r, 1);
    ringbuf_put(&r, 2);
    ringbuf_get(&r);
    ringbuf_clear(&r);
    EXPECT_EQ(ringbuf_num_filled(&r), 0u);
    EXPECT_EQ(r.buf, storage);
    EXPECT_EQ(r.size, 4u);
    // Before the clear the write index was 2 and the read index 1, so finding 42 at index 0 proves
    // that the indexes were reset, not just the count.
    EXPECT_EQ(ringbuf_put(&r, 42), 0);
    EXPECT_EQ(storage[0], 42);
}

TEST(RingBufEmpty, SizeZeroRefusesEverything) {
    ringbuf_t r;
    uint8_t dummy;
    EXPECT_TRUE(ringbuf_init(&r, &dummy, 0));
    EXPECT_EQ(ringbuf_put(&r, 1), -1);
    EXPECT_EQ(ringbuf_get(&r), -1);
    EXPECT_EQ(ringbuf_put16(&r, 1), -1);
    EXPECT_EQ(ringbuf_get16(&r), -1);
    // Size 0 is accepted with a real pointer but a null pointer is refused. After the failed calls
    // buf is null, and a put must still answer -1.
    EXPECT_FALSE(ringbuf_init(&r, nullptr, 0));
    EXPECT_FALSE(ringbuf_alloc(&r, 0));
    EXPECT_EQ(r.buf, nullptr);
    EXPECT_EQ(ringbuf_put(&r, 1), -1);
}

// Random operations against a std::deque model, with an odd size so that the
// indexes wrap at every position.
TEST(RingBufModel, RandomOperationsMatchModel) {
    uint8_t storage[7];
    ringbuf_t r;
    ringbuf_init(&r, storage, sizeof(storage));
    std::deque<uint8_t> model;
    // The fixed seed repeats the same sequence on every run, so a failing step can be reproduced.
    std::mt19937 rng(1234);
    for (int step = 0; step < 20000; ++step) {
        switch (rng() % 4) {
            case 0: {
                uint8_t v = (uint8_t)rng();
                int res = ringbuf_put(&r, v);
                if (model.size() < 7) {
                    ASSERT_EQ(res, 0);
                    model.push_back(v);
                } else {
                    ASSERT_EQ(res, -1);
                }
                break;
            }
            case 1: {
                int res = ringbuf_get(&r);
                if (model.empty()) {
                    ASSERT_EQ(res, -1);
                } else {
                    ASSERT_EQ(res, model.front());
                    model.pop_front();
                }
                break;
            }
            case 2: {
                uint16_t v = (uint16_t)rng();
                int res = ringbuf_put16(&r, v);
                // Two free slots out of 7 are needed: at 5 stored the value fits, at 6 it must be
                // refused whole.
                if (model.size() <= 5) {
                    ASSERT_EQ(res, 0);
                    model.push_back((uint8_t)(v >> 8));
                    model.push_back((uint8_t)v);
                } else {
                    ASSERT_EQ(res, -1);
                }
                break;
            }
            default: {
                int res = ringbuf_get16(&r);
                if (model.size() < 2) {
                    ASSERT_EQ(res, -1);
                } else {
                    ASSERT_EQ(res, model[0] * 256 + model[1]);
                    model.pop_front();
                    model.pop_front();
                }
            }
        }
        ASSERT_EQ(ringbuf_num_filled(&r), model.size());
        // For example, next_read 5 with 4 used gives next_write (5 + 4) % 7 = 2. Empty and full
        // both make the indexes equal, so only the used count tells them apart.
        ASSERT_EQ(r.next_write, (r.next_read + r.used) % r.size);
    }
}

} // namespace

#include "py/gc.h"

namespace {

TEST(RingBufAlloc, BlockComesFromTheCollectedHeap) {
    alignas(16) static uint8_t heap[16 * 1024];
    // The heap must be set up before ringbuf_alloc can take a block from it, and r.buf points into
    // it, so gc_deinit comes after the last use of the ring.
    gc_init(heap, heap + sizeof(heap));
    ringbuf_t r;
    ASSERT_TRUE(ringbuf_alloc(&r, 3));
    EXPECT_TRUE(gc_ptr_on_heap(r.buf));
    EXPECT_EQ(r.size, 3u);
    EXPECT_EQ(ringbuf_put16(&r, 0x0102), 0);
    EXPECT_EQ(ringbuf_put(&r, 3), 0);
    // Capacity is exactly the 3 bytes asked for: the 16-bit value took two, the single byte the
    // third.
    EXPECT_EQ(ringbuf_put(&r, 4), -1);
    EXPECT_EQ(ringbuf_get(&r), 1);
    gc_deinit();
}

} // namespace
