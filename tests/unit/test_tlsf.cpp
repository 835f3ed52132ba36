// The TLSF allocator against a model: random allocation, release and resizing
// with overlap, content and coalescing checks; size classes and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "rtos/tlsf.h"

namespace {

constexpr size_t POOL_BYTES = 1 << 20;

struct Block {
    size_t size;
    uint8_t fill;
};

struct WalkStats {
    size_t blocks = 0;
    size_t used = 0;
    size_t free_blocks = 0;
    size_t largest_free = 0;
    size_t payload_total = 0;
    bool adjacent_free = false;
    bool last_free = false;
    std::map<uintptr_t, size_t> used_blocks;
};

bool walker(void *ptr, size_t size, bool used, void *user) {
    auto *s = static_cast<WalkStats *>(user);
    s->blocks++;
    s->payload_total += size;
    if (used) {
        s->used++;
        s->used_blocks[(uintptr_t)ptr] = size;
    } else {
        s->free_blocks++;
        s->largest_free = std::max(s->largest_free, size);
        if (s->last_free) {
            s->adjacent_free = true;
        }
    }
    s->last_free = !used;
    return true;
}

class Tlsf : public testing::Test {
protected:
    void SetUp() override {
        mem_.resize(POOL_BYTES + 64);
        // Start 4 bytes past a 16-byte boundary: creation must align by itself.
        uintptr_t base = ((uintptr_t)mem_.data() + 15) & ~(uintptr_t)15;
        tlsf_ = tlsf_create_with_pool((void *)(base + 4), POOL_BYTES, POOL_BYTES);
        ASSERT_NE(tlsf_, nullptr);
        WalkStats s = walk();
        ASSERT_EQ(s.blocks, 1u);
        initial_free_ = s.largest_free;
        // The control structure stays small next to the pool.
        EXPECT_GT(initial_free_, POOL_BYTES - 8192);
    }

    WalkStats walk() {
        WalkStats s;
        tlsf_walk_pool(tlsf_get_pool(tlsf_), walker, &s);
        return s;
    }

    // Checks every live block against the walk: same set, sizes at least the
    // requests, contents intact, no overlap.
    void check_model(const std::map<uintptr_t, Block> &live) {
        WalkStats s = walk();
        ASSERT_FALSE(s.adjacent_free) << "two free neighbours were not merged";
        ASSERT_EQ(s.used_blocks.size(), live.size());
        uintptr_t prev_end = 0;
        for (const auto &[addr, b] : live) {
            auto it = s.used_blocks.find(addr);
            ASSERT_NE(it, s.used_blocks.end());
            ASSERT_GE(it->second, b.size);
            ASSERT_GE(addr, prev_end) << "blocks overlap";
            prev_end = addr + it->second;
            const uint8_t *p = (const uint8_t *)addr;
            for (size_t i = 0; i < b.size; i++) {
                ASSERT_EQ(p[i], b.fill) << "contents changed at byte " << i;
            }
        }
    }

    std::vector<uint8_t> mem_;
    tlsf_t tlsf_ = nullptr;
    size_t initial_free_ = 0;
};

TEST_F(Tlsf, RandomOperationsAgainstModel) {
    std::mt19937 rng(12345);
    std::map<uintptr_t, Block> live;
    auto pick_size = [&]() -> size_t {
        switch (rng() % 4) {
            case 0: return rng() % 32;
            case 1: return rng() % 512;
            case 2: return rng() % 8192;
            default: return rng() % 60000;
        }
    };
    auto random_live = [&]() {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        return it;
    };
    for (int step = 0; step < 20000; step++) {
        unsigned op = rng() % 10;
        if (op < 5 || live.empty()) {
            size_t size = pick_size();
            void *p = tlsf_malloc(tlsf_, size);
            if (p == nullptr) {
                continue;
            }
            ASSERT_EQ((uintptr_t)p % 16, 0u);
            ASSERT_GE(tlsf_block_size(p), size);
            uint8_t fill = (uint8_t)rng();
            std::memset(p, fill, size);
            live[(uintptr_t)p] = {size, fill};
        } else if (op < 8) {
            auto it = random_live();
            tlsf_free(tlsf_, (void *)it->first);
            live.erase(it);
        } else {
            auto it = random_live();
            Block b = it->second;
            size_t size = pick_size();
            void *p = tlsf_realloc(tlsf_, (void *)it->first, size);
            if (p == nullptr) {
                continue;  // the old block must be untouched: checked below
            }
            live.erase(it);
            const uint8_t *q = (const uint8_t *)p;
            for (size_t i = 0; i < std::min(size, b.size); i++) {
                ASSERT_EQ(q[i], b.fill) << "realloc lost byte " << i;
            }
            std::memset(p, b.fill, size);
            live[(uintptr_t)p] = {size, b.fill};
        }
        if (step % 500 == 0) {
            check_model(live);
        }
    }
    check_model(live);
    for (const auto &[addr, b] : live) {
        tlsf_free(tlsf_, (void *)addr);
    }
    WalkStats s = walk();
    EXPECT_EQ(s.blocks, 1u) << "freeing everything must merge the pool back into one block";
    EXPECT_EQ(s.largest_free, initial_free_);
}

TEST_F(Tlsf, FreeMergesWithBothNeighbours) {
    void *a = tlsf_malloc(tlsf_, 100);
    void *b = tlsf_malloc(tlsf_, 100);
    void *c = tlsf_malloc(tlsf_, 100);
    void *guard = tlsf_malloc(tlsf_, 100);
    ASSERT_TRUE(a && b && c && guard);
    tlsf_free(tlsf_, a);
    tlsf_free(tlsf_, c);
    EXPECT_EQ(walk().free_blocks, 3u);  // a, c and the rest of the pool
    tlsf_free(tlsf_, b);
    WalkStats s = walk();
    EXPECT_EQ(s.free_blocks, 2u);
    EXPECT_FALSE(s.adjacent_free);
    // The merged hole takes a request as large as the three blocks together.
    void *big = tlsf_malloc(tlsf_, 300);
    EXPECT_EQ(big, a);
}

TEST_F(Tlsf, ReallocGrowsInPlaceShrinksAndMoves) {
    void *a = tlsf_malloc(tlsf_, 64);
    void *b = tlsf_malloc(tlsf_, 64);
    void *guard = tlsf_malloc(tlsf_, 64);
    ASSERT_TRUE(a && b && guard);
    std::memset(a, 0x5a, 64);
    tlsf_free(tlsf_, b);
    // The free neighbour is absorbed: same address, contents kept.
    EXPECT_EQ(tlsf_realloc(tlsf_, a, 128), a);
    EXPECT_EQ(((uint8_t *)a)[63], 0x5a);
    // Shrinking keeps the address and gives the tail back.
    EXPECT_EQ(tlsf_realloc(tlsf_, a, 16), a);
    EXPECT_EQ(tlsf_block_size(a), 16u);
    // No room behind it: the block moves with its contents.
    void *moved = tlsf_realloc(tlsf_, a, 4096);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_EQ(((uint8_t *)moved)[0], 0x5a);
    // Size 0 keeps a valid block rather than freeing behind the caller's back.
    void *zero = tlsf_realloc(tlsf_, moved, 0);
    EXPECT_EQ(zero, moved);
}

TEST_F(Tlsf, RefusalsLeaveBlocksUntouched) {
    void *a = tlsf_malloc(tlsf_, 32);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x11, 32);
    const size_t too_big[] = {POOL_BYTES, (size_t)1 << 32, ((size_t)1 << 32) + 16, SIZE_MAX};
    for (size_t size : too_big) {
        SCOPED_TRACE(size);
        EXPECT_EQ(tlsf_malloc(tlsf_, size), nullptr);
        EXPECT_EQ(tlsf_realloc(tlsf_, a, size), nullptr);
        EXPECT_EQ(((uint8_t *)a)[31], 0x11);
    }
    uint8_t raw[256];
    EXPECT_EQ(tlsf_create_with_pool(raw + 1, 200, 4096), nullptr) << "unaligned memory";
    EXPECT_EQ(tlsf_create_with_pool(raw, 16, 4096), nullptr) << "no room for a pool";
}

// A free block of size S is certain to serve any request up to fit_size(S),
// whatever else is free.
TEST_F(Tlsf, FitSizeIsAlwaysServed) {
    std::mt19937 rng(7);
    std::vector<void *> held;
    for (int round = 0; round < 200; round++) {
        void *p = tlsf_malloc(tlsf_, rng() % 20000);
        if (p != nullptr) {
            held.push_back(p);
        }
        if (!held.empty() && rng() % 3 == 0) {
            size_t i = rng() % held.size();
            tlsf_free(tlsf_, held[i]);
            held.erase(held.begin() + (long)i);
        }
        size_t largest = walk().largest_free;
        size_t fit = tlsf_fit_size(tlsf_, largest);
        ASSERT_LE(fit, largest);
        ASSERT_GE(fit + fit / 8 + 16, largest) << "fit size needlessly small";
        if (fit > 0) {
            void *q = tlsf_malloc(tlsf_, fit);
            ASSERT_NE(q, nullptr) << "fit " << fit << " of largest " << largest;
            tlsf_free(tlsf_, q);
        }
    }
    EXPECT_EQ(tlsf_fit_size(tlsf_, 0), 0u);
}

TEST_F(Tlsf, SecondPoolServesRequests) {
    std::vector<uint8_t> extra(64 * 1024 + 32);
    uintptr_t base = ((uintptr_t)extra.data() + 15) & ~(uintptr_t)15;
    pool_t pool = tlsf_add_pool(tlsf_, (void *)base, 64 * 1024);
    ASSERT_NE(pool, nullptr);
    // Fill the first pool; requests then land in the second one.
    bool reached_second = false;
    for (int i = 0; i < 2000 && !reached_second; i++) {
        uintptr_t p = (uintptr_t)tlsf_malloc(tlsf_, 1000);
        ASSERT_NE(p, 0u);
        reached_second = p >= base && p + 1000 <= base + 64 * 1024;
    }
    EXPECT_TRUE(reached_second);
    WalkStats s;
    tlsf_walk_pool(pool, walker, &s);
    EXPECT_EQ(s.used, 1u);
}

}  // namespace
