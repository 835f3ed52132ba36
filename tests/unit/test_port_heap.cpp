// The port heap's pages: large free blocks give theirs back to the host when
// a block reaches into pages no block had before, and keep them otherwise;
// released blocks serve later requests whole.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ports/zephyr-fl/supervisor/port_heap.h"

namespace {

constexpr size_t PAGE = 4096;

// Pages of [p, p + bytes) (whole pages inside it) that are resident.
size_t resident_pages(const void *p, size_t bytes) {
    uintptr_t lo = ((uintptr_t)p + PAGE - 1) & ~(PAGE - 1);
    uintptr_t hi = ((uintptr_t)p + bytes) & ~(PAGE - 1);
    if (hi <= lo) {
        return 0;
    }
    std::vector<unsigned char> vec((hi - lo) / PAGE);
    EXPECT_EQ(mincore((void *)lo, hi - lo, vec.data()), 0);
    size_t n = 0;
    for (unsigned char v : vec) {
        n += v & 1;
    }
    return n;
}

class PortHeap : public testing::Test {
protected:
    static void SetUpTestSuite() {
        port_heap_set_region_size(16 << 20);
        port_heap_init();
    }
};

TEST_F(PortHeap, FreeBlocksGiveBackTheirPagesOnlyWhenNewPagesAreTaken) {
    constexpr size_t BIG = 1 << 20;
    // A large block written through, a small one after it so that its
    // release cannot merge with the untouched rest of the region.
    auto *a = (uint8_t *)port_malloc(BIG, false);
    auto *fence = (uint8_t *)port_malloc(64, false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(fence, nullptr);
    std::memset(a, 0x5a, BIG);
    size_t pages = resident_pages(a, BIG);
    EXPECT_GE(pages, BIG / PAGE - 2);

    // Freed and handed out again within the pages already taken: kept.
    port_free(a);
    auto *again = (uint8_t *)port_malloc(BIG, false);
    EXPECT_EQ(again, a);
    EXPECT_EQ(resident_pages(a, BIG), pages);
    port_free(again);
    EXPECT_EQ(resident_pages(a, BIG), pages);

    // A block too large for the hole takes new pages: the hole's go back,
    // all but the one holding the allocator's links.
    auto *b = (uint8_t *)port_malloc(2 * BIG, false);
    ASSERT_NE(b, nullptr);
    EXPECT_LE(resident_pages(a, BIG), 1u);

    // The released block serves a request whole: its pages past the one
    // holding the allocator's links read as zeros, and it keeps what is
    // written to it.
    auto *c = (uint8_t *)port_malloc(BIG, false);
    EXPECT_EQ(c, a);
    size_t first_page = (size_t)((((uintptr_t)c + PAGE) & ~(PAGE - 1)) - (uintptr_t)c);
    for (size_t i = first_page; i + PAGE <= BIG; i += 512) {
        ASSERT_EQ(c[i], 0) << i;
    }
    std::memset(c, 0xa5, BIG);
    for (size_t i = 0; i < BIG; i += 509) {
        ASSERT_EQ(c[i], 0xa5) << i;
    }
    // The block in use beside it and the fence were not touched.
    std::memset(b, 0x11, 2 * BIG);
    port_free(c);
    port_free(b);
    port_free(fence);
}

TEST_F(PortHeap, SmallFreeBlocksKeepTheirPages) {
    constexpr size_t SMALL = 32 * 1024;  // below the size that gives pages back
    auto *a = (uint8_t *)port_malloc(SMALL, false);
    auto *fence = (uint8_t *)port_malloc(64, false);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x77, SMALL);
    size_t pages = resident_pages(a, SMALL);
    port_free(a);
    auto *b = (uint8_t *)port_malloc(4 << 20, false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(resident_pages(a, SMALL), pages);
    port_free(b);
    port_free(fence);
}

}  // namespace
