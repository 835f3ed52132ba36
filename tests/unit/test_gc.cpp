// The collected heap and its front end: layout, allocation (the word-wide
// search checked against the plain first fit), reachability from every kind
// of root, finalisers, growth by areas, locking, resizing, the MemoryError
// messages and the refusal of sizes of 2^32 bytes or more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/gc.h"
#include "py/gchelper.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "rtos/main_thread.h"

namespace {

constexpr size_t FIRST_AREA = 8192;
constexpr size_t FIRST_AREA_BLOCKS = 496;

// Roots for the tests: static words (below 4 GiB) handed to the collector as
// the used part of the Python frame stack.
alignas(16) uint32_t g_roots[64];

void set_root(size_t i, const void *p) { g_roots[i] = (uint32_t)(uintptr_t)p; }

// Allocations are handed back to test bodies as address + 8: a word that is
// not a multiple of 16 never counts as a reference, so the only references a
// collection can see are the ones a test places on purpose.
KR_NOINLINE uintptr_t alloc_hidden(size_t n, unsigned flags = 0) {
    void *p = gc_alloc(n, flags);
    return p == nullptr ? 0 : (uintptr_t)p + 8;
}
// Opaque to the optimiser, so that a test body never keeps a revealed address
// in a register or stack slot across a later collection.
__attribute__((noipa)) void *reveal(uintptr_t h) { return (void *)(h - 8); }
__attribute__((noipa)) void root_hidden(size_t i, uintptr_t h, uintptr_t adjust = 0) {
    g_roots[i] = (uint32_t)(h - 8 + adjust);
}

// Overwrites the dead stack below the caller, where earlier calls may have
// left copies of addresses.
KR_NOINLINE void scrub_stack() {
    volatile uint8_t buf[32768];
    for (size_t i = 0; i < sizeof(buf); i++) {
        buf[i] = 0;
    }
}

KR_NOINLINE void collect() {
    scrub_stack();
    gc_collect();
}

// Reads the allocation table: kind of the block at [p] (0 free, 1 head, 2 tail).
unsigned kind_at(const void *p) {
    kr_state_mem_area_t *a = gc_get_ptr_area(p);
    if (a == nullptr) {
        return 0;
    }
    size_t b = (size_t)((const uint8_t *)p - a->gc_pool_start) / 16;
    return (a->gc_alloc_table_start[b / 4] >> (2 * (b % 4))) & 3;
}
__attribute__((noipa)) bool alive(uintptr_t h) { return kind_at(reveal(h)) == 1; }

bool table_bit(uint8_t *kr_state_mem_area_t::*table, const void *p) {
    kr_state_mem_area_t *a = gc_get_ptr_area(p);
    size_t b = (size_t)((const uint8_t *)p - a->gc_pool_start) / 16;
    return ((a->*table)[b / 8] >> (b % 8)) & 1;
}
bool has_finaliser(const void *p) { return table_bit(&kr_state_mem_area_t::gc_finaliser_table_start, p); }
bool is_scanned(const void *p) { return table_bit(&kr_state_mem_area_t::gc_collect_table_start, p); }

gc_info_t info() {
    gc_info_t i;
    gc_info(&i);
    return i;
}

// The running count of blocks in use is the count of the tables' used entries.
void expect_used_count_exact() {
    EXPECT_EQ(kr_state_ctx.mem.gc_used_blocks * 16, info().used) << "running count of used blocks";
}

size_t area_count() {
    size_t n = 0;
    for (kr_state_mem_area_t *a = &kr_state_ctx.mem.area; a != nullptr; a = a->next) {
        n++;
    }
    return n;
}

// The port heap is set up once per process, by whichever fixture comes first:
// it is always the test runner's size, and a fixture that wants the board's
// takes the rest away for the length of each test.
constexpr size_t LARGE_PORT_HEAP = 32u << 20;

class Gc : public testing::Test {
protected:
    static void SetUpTestSuite() {
        port_heap_set_region_size(LARGE_PORT_HEAP);
        port_heap_init();
        qstr_init();  // messages of raised exceptions may name interned strings
    }

    // The largest port-heap block each test begins with: about what a fresh
    // port heap of the board's size offers, unless a fixture wants a larger.
    virtual size_t port_heap_wanted() const { return fresh_port_largest(FERROLODE_DEFAULT_RAM_SIZE); }
    static constexpr size_t fresh_port_largest(size_t region) { return region - region / 32; }

    void SetUp() override {
        std::memset(g_roots, 0, sizeof(g_roots));
        kr_state_thread_t &t = kr_state_ctx.thread;
        t.stack_top = (char *)rtos_main_stack_end();
        t.pystack_start = (uint8_t *)g_roots;
        t.pystack_cur = t.pystack_end = (uint8_t *)g_roots + sizeof(g_roots);
        size_t largest = port_heap_get_largest_free_size();
        ASSERT_GE(largest, port_heap_wanted()) << "port heap smaller than the fixture needs";
        // Blocks taken from the front of the largest leave what is behind them
        // as the largest block the test sees (the allocator rounds large
        // requests, so a few may be needed).
        while (largest > port_heap_wanted()) {
            size_t excess = largest - port_heap_wanted();
            void *hog = port_malloc(excess, false);
            for (size_t ask = excess / 2; hog == nullptr && ask >= 16; ask /= 2) {
                hog = port_malloc(ask, false);
            }
            ASSERT_NE(hog, nullptr);
            hogs_.push_back(hog);
            largest = port_heap_get_largest_free_size();
        }
        ASSERT_GE(largest, port_heap_wanted() - port_heap_wanted() / 16) << "port heap cut too short";
        port_largest_before_ = port_heap_get_largest_free_size();
        block_ = (uint8_t *)port_malloc(FIRST_AREA, false);
        ASSERT_NE(block_, nullptr);
        ASSERT_EQ((uintptr_t)block_ % 16, 0u);
        gc_init(block_, block_ + FIRST_AREA);
    }

    // Starts the heap again with a first area of [bytes] in place of the usual one.
    void restart_in(size_t bytes) {
        gc_deinit();
        port_free(block_);
        block_ = (uint8_t *)port_malloc(bytes, false);
        ASSERT_NE(block_, nullptr);
        gc_init(block_, block_ + bytes);
    }

    void TearDown() override {
        expect_used_count_exact();
        gc_deinit();
        port_free(block_);
        kr_state_thread_t &t = kr_state_ctx.thread;
        t.pystack_start = t.pystack_cur = t.pystack_end = nullptr;
        t.gc_lock_depth = 0;
        // Every added area went back to the port heap.
        EXPECT_EQ(port_heap_get_largest_free_size(), port_largest_before_);
        for (void *hog : hogs_) {
            port_free(hog);
        }
        hogs_.clear();
    }

    uint8_t *block_ = nullptr;
    std::vector<void *> hogs_;
    size_t port_largest_before_ = 0;
};

// --- layout and allocation ------------------------------------------------------------
TEST_F(Gc, FirstAreaLayout) {
    gc_info_t i = info();
    EXPECT_EQ(i.total, FIRST_AREA_BLOCKS * 16);
    EXPECT_EQ(i.used, 0u);
    EXPECT_EQ(i.free, FIRST_AREA_BLOCKS * 16);
    EXPECT_EQ(i.max_free, FIRST_AREA_BLOCKS);
    EXPECT_EQ(i.num_1block + i.num_2block + i.max_block, 0u);
    EXPECT_EQ(i.max_new_split, port_heap_get_largest_free_size());
    const kr_state_mem_area_t &a = kr_state_ctx.mem.area;
    EXPECT_EQ(a.gc_alloc_table_byte_len, 124u);
    EXPECT_EQ(a.gc_pool_end, block_ + FIRST_AREA);
    EXPECT_EQ(a.gc_finaliser_table_start, block_ + 125);
    EXPECT_EQ(a.gc_collect_table_start, block_ + 125 + 62);
    EXPECT_TRUE(gc_alloc_possible());
    EXPECT_TRUE(gc_ptr_on_heap(a.gc_pool_start));
    EXPECT_FALSE(gc_ptr_on_heap(a.gc_pool_end));
    EXPECT_FALSE(gc_ptr_on_heap(block_));
}

TEST_F(Gc, TooSmallRangeSetsUpNoHeap) {
    gc_deinit();
    gc_init(block_, block_ + 64);
    EXPECT_FALSE(gc_alloc_possible());
    gc_init(block_, block_ + 80);  // the smallest range with a block: 4 blocks
    EXPECT_TRUE(gc_alloc_possible());
    EXPECT_EQ(info().total, 64u);
    gc_deinit();
    gc_init(block_, block_ + FIRST_AREA);
}

TEST_F(Gc, RequestSizesRoundToBlocks) {
    struct Case {
        size_t bytes;
        size_t blocks;
    } cases[] = {{0, 0}, {1, 1}, {16, 1}, {17, 2}, {100, 7}, {FIRST_AREA_BLOCKS * 16, FIRST_AREA_BLOCKS}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        void *p = gc_alloc(c.bytes, 0);
        EXPECT_EQ(p == nullptr, c.blocks == 0);
        EXPECT_EQ((uintptr_t)p % 16, 0u);
        EXPECT_EQ(info().used, c.blocks * 16);
        gc_free(p);
    }
}

TEST_F(Gc, FirstFitReusesFreedBlocksZeroed) {
    auto *a = (uint8_t *)gc_alloc(16, 0);
    auto *b = (uint8_t *)gc_alloc(16, 0);
    EXPECT_EQ(a, kr_state_ctx.mem.area.gc_pool_start);
    EXPECT_EQ(b, a + 16);
    std::memset(a, 0xee, 16);
    gc_free(a);
    auto *c = (uint8_t *)gc_alloc(16, 0);
    EXPECT_EQ(c, a) << "the search must move back to a freed block";
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(c[i], 0) << "reused block not zeroed";
    }
    // A 3-block request skips the 1-block holes before it.
    gc_free(c);
    auto *d = (uint8_t *)gc_alloc(48, 0);
    EXPECT_EQ(d, b + 16);
}

// --- the first-fit search ---------------------------------------------------------------
// The plain search: entries visited one by one from [from], a run counter
// reset by every used entry.
size_t plain_first_fit(const uint8_t *table, size_t table_len, size_t from, size_t n) {
    size_t run = 0;
    for (size_t b = from; n > 0 && b < table_len * 4; b++) {
        if (((table[b / 4] >> (2 * (b % 4))) & 3) == 0) {
            if (++run == n) {
                return b;
            }
        } else {
            run = 0;
        }
    }
    return SIZE_MAX;
}

// An allocation table of [entries] blocks (a multiple of 4) built from a
// pattern: '.' free, 'h' head, 't' tail, 'm' reached, repeated to length.
std::vector<uint8_t> table_from(const char *pattern, size_t entries) {
    std::vector<uint8_t> t(entries / 4);
    size_t len = std::strlen(pattern);
    for (size_t b = 0; b < entries; b++) {
        unsigned k = 0;
        switch (pattern[b % len]) {
            case 'h': k = 1; break;
            case 't': k = 2; break;
            case 'm': k = 3; break;
            default: break;
        }
        t[b / 4] |= (uint8_t)(k << (2 * (b % 4)));
    }
    return t;
}

// The exact summary of [table]: bit w of the first half set when table word w
// (32 entries) holds a free entry, of the second when it is a whole word of
// free entries.
std::vector<uint64_t> exact_summary(const uint8_t *table, size_t table_len) {
    size_t quads = gc_free_summary_quads(table_len);
    std::vector<uint64_t> s(2 * quads);
    for (size_t w = 0; w * 8 < table_len; w++) {
        size_t end = std::min((w + 1) * 32, table_len * 4);
        bool any = false;
        bool all = end - w * 32 == 32;
        for (size_t b = w * 32; b < end; b++) {
            bool free = ((table[b / 4] >> (2 * (b % 4))) & 3) == 0;
            any = any || free;
            all = all && free;
        }
        s[w / 64] |= (uint64_t)any << (w % 64);
        s[quads + w / 64] |= (uint64_t)all << (w % 64);
    }
    return s;
}

// Every clear bit of [summary] is true of its word (set ones may be stale).
bool summary_sound(const std::vector<uint64_t> &summary, const uint8_t *table, size_t table_len) {
    std::vector<uint64_t> exact = exact_summary(table, table_len);
    for (size_t i = 0; i < exact.size(); i++) {
        if ((exact[i] & ~summary[i]) != 0) {
            return false;
        }
    }
    return true;
}

TEST(GcSearch, WordScanChoosesThePlainFirstFit) {
    struct Case {
        const char *name;
        std::vector<uint8_t> table;
    };
    std::vector<Case> cases = {
        {"all free", table_from(".", 96)},
        {"all used", table_from("h", 96)},
        {"no table", {}},
        {"one byte", table_from("h..t", 4)},
        {"alternating", table_from("h.", 96)},
        {"holes of 3", table_from("htt...", 120)},
        {"holes of 31 and 33", table_from("h...............................h.................................", 260)},
        {"reached blocks are not free", table_from("m..mt...", 64)},
        {"tail bits only", table_from("tt.t", 64)},
        // Runs that cross the 32-block words of the scan, and runs that end at the table's end.
        {"run across words", table_from(std::string(28, 'h').append(8, '.').append(92, 'h').c_str(), 128)},
        {"run to the end", table_from(std::string(90, 'h').append(10, '.').c_str(), 100)},
        {"odd length", table_from("hh......", 44)},
        {"long run across three words", table_from(std::string(5, 'h').append(70, '.').append(25, 'h').c_str(), 100)},
        // Long stretches without a free table byte, which are passed 64 blocks
        // at a time: a run ending a few entries into one, and one beginning a
        // few entries before its end.
        {"run into a used stretch", table_from(std::string(16, 'h').append(18, '.').append(94, 'h').c_str(), 128)},
        {"run out of a used stretch", table_from(std::string(93, 'h').append(35, '.').c_str(), 128)},
        {"short runs in a used stretch", table_from("hh...htt..h.", 240)},
        // Long runs, each a little longer than the one before, at every offset
        // from the scan's words: the first long enough is the first fit.
        {"growing long runs", table_from([] {
             std::string p;
             for (size_t len = 58; len < 140; len += 9) {
                 p.append(1 + len % 7, 'h').append(len, '.');
             }
             return p;
         }().c_str(), 1200)},
        {"long run in the last partial word", table_from(std::string(150, 'h').append(70, '.').c_str(), 220)},
        // Free entries at the top of a word and the bottom of the one after
        // the next, a full word between them: no run across it.
        {"free ends around a full word", table_from(std::string(20, 'h').append(12, '.').append(32, 'h').append(12, '.').append(20, 'h').c_str(), 192)},
    };
    // Fragmented tables of every density, from a fixed seed.
    std::mt19937 rng(12345);
    for (unsigned density : {10u, 50u, 80u, 95u}) {
        for (size_t entries : {36u, 64u, 132u, 400u}) {
            std::vector<uint8_t> t(entries / 4);
            for (size_t b = 0; b < entries; b++) {
                if (rng() % 100 < density) {
                    t[b / 4] |= (uint8_t)((1 + rng() % 3) << (2 * (b % 4)));
                }
            }
            cases.push_back({"random", t});
        }
    }
    // Used stretches and free runs of random lengths up to a few words.
    for (int k = 0; k < 6; k++) {
        std::string p;
        while (p.size() < 1600) {
            p.append(1 + rng() % 40, "htm"[rng() % 3]).append(rng() % 150, '.');
        }
        cases.push_back({"random long runs", table_from(p.c_str(), 1600)});
    }
    for (const Case &c : cases) {
        // Behind the table, a gap byte of zero: four entries that look free but
        // are no blocks. In front, junk; the table itself at every alignment.
        for (size_t offset = 0; offset < 8; offset++) {
            std::vector<uint8_t> buf(offset + c.table.size() + 1, 0);
            std::memset(buf.data(), 0x00, offset);
            if (!c.table.empty()) {
                std::memcpy(buf.data() + offset, c.table.data(), c.table.size());
            }
            const uint8_t *table = buf.data() + offset;
            size_t len = c.table.size();
            // The summarised search with summaries that are exact, stale
            // everywhere (every bit set, also past the table) and stale in
            // places, each kept through all the searches, which clear the
            // bits of the words they find full or not all free.
            std::vector<std::vector<uint64_t>> summaries = {exact_summary(table, len), {}, exact_summary(table, len)};
            summaries[1].assign(summaries[0].size(), ~0ull);
            for (uint64_t &q : summaries[2]) {
                q |= (uint64_t)rng() << 32 | rng();
            }
            for (size_t from = 0; from <= len * 4 + 1; from += (from < 40 ? 1 : 7)) {
                for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 40u, 62u, 63u, 64u, 65u, 70u, 95u, 96u, 97u, 100u, 128u, 140u}) {
                    size_t plain = plain_first_fit(table, len, from, n);
                    ASSERT_EQ(gc_find_free_run(table, len, from, n), plain)
                        << c.name << ": " << len << " table bytes at offset " << offset << ", from block " << from
                        << ", " << n << " blocks";
                    for (size_t k = 0; k < summaries.size(); k++) {
                        ASSERT_EQ(gc_find_free_run_summarised(table, len, summaries[k].data(), from, n), plain)
                            << c.name << ", summary " << k << ": " << len << " table bytes at offset " << offset
                            << ", from block " << from << ", " << n << " blocks";
                        ASSERT_TRUE(summary_sound(summaries[k], table, len))
                            << c.name << ", summary " << k << ": a bit cleared for a word it is true of, from block "
                            << from << ", " << n << " blocks";
                    }
                }
            }
        }
    }
}

// A summary's 64-bit words cover 2048 entries each: used stretches longer
// than that are passed over a summary word at a time, and the runs after
// them, just past a summary word's end, in its last table word, or in the
// table's last partial word, are still the first fit.
TEST(GcSearch, SummarisedSearchPassesWholeSummaryWords) {
    auto used_then = [](size_t used, size_t free) { return std::string(used, 'h').append(free, '.'); };
    struct Case {
        const char *name;
        std::string pattern;
    } cases[] = {
        {"run just past a summary word", used_then(2048, 3) + used_then(2200, 70) + used_then(100, 0)},
        {"run across summary words", used_then(2040, 12) + used_then(3000, 0)},
        {"run in the last table word of a summary word", used_then(2020, 28) + used_then(2000, 0)},
        {"long run after two summary words", used_then(4100, 5) + used_then(3, 100) + used_then(30, 0)},
        {"run in the last partial word", used_then(6003, 9)},
    };
    std::mt19937 rng(99);
    for (const Case &c : cases) {
        size_t entries = c.pattern.size() / 4 * 4;
        std::vector<uint8_t> t = table_from(c.pattern.c_str(), entries);
        std::vector<std::vector<uint64_t>> summaries = {exact_summary(t.data(), t.size()), {}, exact_summary(t.data(), t.size())};
        summaries[1].assign(summaries[0].size(), ~0ull);
        for (uint64_t &q : summaries[2]) {
            q |= (uint64_t)rng() << 32 | rng();
        }
        for (size_t from : {0u, 1u, 31u, 32u, 33u, 2000u, 2047u, 2048u, 2049u, 4095u, 4096u, 4101u, 5999u, 6002u}) {
            for (size_t n : {1u, 2u, 3u, 5u, 12u, 13u, 28u, 31u, 32u, 33u, 62u, 63u, 70u, 71u, 100u}) {
                size_t plain = plain_first_fit(t.data(), t.size(), from, n);
                for (size_t k = 0; k < summaries.size(); k++) {
                    ASSERT_EQ(gc_find_free_run_summarised(t.data(), t.size(), summaries[k].data(), from, n), plain)
                        << c.name << ", summary " << k << ", from block " << from << ", " << n << " blocks";
                    ASSERT_TRUE(summary_sound(summaries[k], t.data(), t.size())) << c.name << ", summary " << k;
                }
            }
        }
    }
}

// The remembered positions never hide a block: the hint has no free block
// before it, and no run of n free blocks starts below the memo for n.
void expect_search_state_sound() {
    const kr_state_mem_t &m = kr_state_ctx.mem;
    size_t index = 0;
    bool seen_last_free = false;
    for (const kr_state_mem_area_t *a = &m.area; a != nullptr; a = a->next, index++) {
        const uint8_t *t = a->gc_alloc_table_start;
        size_t len = a->gc_alloc_table_byte_len;
        if (a == m.gc_last_free_area) {
            seen_last_free = true;
            EXPECT_EQ(m.gc_last_free_area_index, index);
        } else if (!seen_last_free) {
            EXPECT_EQ(plain_first_fit(t, len, 0, 1), SIZE_MAX) << "free block in an area searches pass over";
        }
        size_t first_free = plain_first_fit(t, len, 0, 1);
        EXPECT_TRUE(first_free == SIZE_MAX || first_free >= a->gc_last_free_atb_index * 4) << "free block before the hint";
        if (index < KR_GC_RUN_AREAS) {
            const kr_gc_run_memo_t &memo = m.gc_run_memo[index];
            for (size_t n = 1; n <= KR_GC_RUN_SIZES; n++) {
                size_t e = plain_first_fit(t, len, 0, n);
                EXPECT_TRUE(e == SIZE_MAX || e + 1 - n >= memo.start[n - 1])
                    << "run of " << n << " below the memo in area " << index;
            }
            for (size_t c = 0; c < KR_GC_RUN_CLASSES; c++) {
                size_t n = gc_run_class_blocks(c);
                size_t e = plain_first_fit(t, len, 0, n);
                EXPECT_TRUE(e == SIZE_MAX || e + 1 - n >= memo.class_start[c])
                    << "run of " << n << " below the memo of its class in area " << index;
            }
            if (memo.no_run_of != 0) {
                EXPECT_EQ(plain_first_fit(t, len, 0, memo.no_run_of), SIZE_MAX)
                    << "run of " << memo.no_run_of << " in area " << index << " where the memo knows none";
            }
            // The area's summary is exact: a clear bit that is untrue hides a
            // run, and a set one that is untrue costs the search a read.
            const uint64_t *summary = m.gc_free_summary[index];
            EXPECT_NE(summary, nullptr) << "no summary for area " << index;
            if (summary != nullptr) {
                std::vector<uint64_t> exact = exact_summary(t, len);
                for (size_t i = 0; i < exact.size(); i++) {
                    EXPECT_EQ(summary[i], exact[i]) << "summary of area " << index << ", "
                                                    << (i < exact.size() / 2 ? "free" : "all-free") << " bits of table words from "
                                                    << 64 * (i % (exact.size() / 2));
                }
            }
        }
    }
    // Positions past the last area have no summary.
    for (; index < KR_GC_RUN_AREAS; index++) {
        EXPECT_EQ(m.gc_free_summary[index], nullptr) << "summary at list position " << index << " past the last area";
    }
}

// The runs handed out from without a search: free blocks of their area, and
// the plain first fit of their least size over the heap lies at or after them.
void expect_free_runs_sound() {
    const kr_state_mem_t &m = kr_state_ctx.mem;
    for (const kr_gc_free_run_t &r : m.gc_free_run) {
        if (r.next == r.end) {
            continue;
        }
        size_t index = 0;
        const kr_state_mem_area_t *a = &m.area;
        while (a != nullptr && a != r.area) {
            a = a->next;
            index++;
        }
        ASSERT_NE(a, nullptr) << "run in an area no longer in the heap";
        EXPECT_EQ(r.index, index);
        EXPECT_EQ(plain_first_fit(a->gc_alloc_table_start, a->gc_alloc_table_byte_len, r.next, r.end - r.next), r.end - 1u)
            << "used block inside a run handed out from";
        // A run not open ends at a used block: it is not measured again.
        if (!r.open && r.end < a->gc_alloc_table_byte_len * 4) {
            EXPECT_NE((a->gc_alloc_table_start[r.end / 4] >> (2 * (r.end % 4))) & 3, 0)
                << "free block right after a run taken as measured";
        }
        // No run of min_blocks begins before the run, in area order.
        const kr_state_mem_area_t *b = &m.area;
        for (; b != a; b = b->next) {
            EXPECT_EQ(plain_first_fit(b->gc_alloc_table_start, b->gc_alloc_table_byte_len, 0, r.min_blocks), SIZE_MAX)
                << "run of " << r.min_blocks << " in an area before a run handed out from";
        }
        size_t e = plain_first_fit(a->gc_alloc_table_start, a->gc_alloc_table_byte_len, 0, r.min_blocks);
        EXPECT_GE(e + 1 - r.min_blocks, r.next) << "run of " << r.min_blocks << " before a run handed out from";
    }
}

// Blocks of the allocation that starts at [p]: its head and the tails after it.
size_t blocks_of(const void *p) {
    size_t n = 1;
    while (kind_at((const uint8_t *)p + 16 * n) == 2) {
        n++;
    }
    return n;
}

// After a sweep: no reached mark is left, every tail follows a head or a tail,
// and each area's last used block is exact.
void expect_swept_tables() {
    for (const kr_state_mem_area_t *a = &kr_state_ctx.mem.area; a != nullptr; a = a->next) {
        const uint8_t *t = a->gc_alloc_table_start;
        unsigned prev = 0;
        size_t last_used = 0;
        for (size_t b = 0; b < a->gc_alloc_table_byte_len * 4; b++) {
            unsigned k = (t[b / 4] >> (2 * (b % 4))) & 3;
            ASSERT_NE(k, 3u) << "reached mark left at block " << b;
            ASSERT_FALSE(k == 2 && prev == 0) << "tail after a free block at block " << b;
            if (k != 0) {
                last_used = b;
            }
            prev = k;
        }
        EXPECT_EQ(a->gc_last_used_block, last_used);
    }
}

// Where the plain first-fit search over the whole heap, area by area, puts a
// request of [n] blocks: the address of its first block, or null.
void *plain_first_fit_in_heap(size_t n) {
    for (const kr_state_mem_area_t *a = &kr_state_ctx.mem.area; a != nullptr; a = a->next) {
        size_t e = plain_first_fit(a->gc_alloc_table_start, a->gc_alloc_table_byte_len, 0, n);
        if (e != SIZE_MAX) {
            return a->gc_pool_start + (e + 1 - n) * 16;
        }
    }
    return nullptr;
}

// A long mixed sequence of allocations of the sizes [pick] gives, frees,
// shrinks, in-place growth, collections and growth by areas: every
// allocation lands where the plain first fit over the heap puts it, and the
// remembered search positions stay sound.
void replay_against_plain_first_fit(uint32_t seed, size_t (*pick)(std::mt19937 &), int steps) {
    kr_state_ctx.mem.gc_auto_collect_enabled = 0;  // a failed search grows the heap at once
    std::mt19937 rng(seed);
    std::vector<uintptr_t> live;
    size_t grown = 0;
    size_t most_areas = 0;
    for (int step = 0; step < steps; step++) {
        SCOPED_TRACE(step);
        unsigned op = rng() % 100;
        SCOPED_TRACE(op);
        if (op < 60 || live.empty()) {
            size_t n = pick(rng);
            void *expected = plain_first_fit_in_heap(n);
            uintptr_t h = alloc_hidden(n * 16 - rng() % 16, rng() % 2 ? (unsigned)GC_ALLOC_DO_NOT_COLLECT : 0u);
            ASSERT_NE(h, 0u);
            if (expected != nullptr) {
                ASSERT_EQ(reveal(h), expected) << n << " blocks";
            } else {
                grown++;
            }
            live.push_back(h);
        } else if (op < 85) {
            size_t i = rng() % live.size();
            gc_free(reveal(live[i]));
            live[i] = live.back();
            live.pop_back();
        } else if (op < 99) {
            // Shrink to one block or a few, or grow in place where the next blocks are free.
            size_t i = rng() % live.size();
            size_t bytes = rng() % 2 ? 16 : 16 * (1 + rng() % (rng() % 4 ? 8 : 64));
            gc_realloc(reveal(live[i]), bytes, false);
        } else {
            // Keep a random few through a collection; the rest is garbage.
            std::memset(g_roots, 0, sizeof(g_roots));
            std::shuffle(live.begin(), live.end(), rng);
            if (live.size() > 64) {
                live.resize(64);
            }
            std::vector<size_t> lengths;
            for (size_t i = 0; i < live.size(); i++) {
                root_hidden(i, live[i]);
                lengths.push_back(blocks_of(reveal(live[i])));
            }
            collect();
            std::memset(g_roots, 0, sizeof(g_roots));
            for (size_t i = 0; i < live.size(); i++) {
                ASSERT_TRUE(alive(live[i]));
                ASSERT_EQ(blocks_of(reveal(live[i])), lengths[i]) << "a kept allocation changed length";
            }
            expect_swept_tables();
            EXPECT_EQ(kr_state_ctx.mem.gc_used_after_sweep * 16, info().used);
        }
        most_areas = std::max(most_areas, area_count());
        expect_used_count_exact();
        expect_search_state_sound();
        expect_free_runs_sound();
        if (testing::Test::HasFailure()) {
            return;
        }
    }
    EXPECT_GT(grown, 0u) << "the sequence never filled the heap";
    EXPECT_GT(most_areas, 2u) << "the heap never grew twice";
}

// Mostly small; medium requests (up to 4 KiB) span several table words.
TEST_F(Gc, AllocationsLandWhereThePlainFirstFitPutsThem) {
    replay_against_plain_first_fit(2024, [](std::mt19937 &rng) -> size_t {
        unsigned kind = rng() % 8;
        return kind == 0 ? 1 + rng() % 256 : kind < 3 ? 1 + rng() % 40 : 1 + rng() % 3;
    }, 4000);
}

// Frees below a run handed out from keep it serving where the first fit
// stays the same: freed blocks that meet its first block lengthen it, a gap
// as long as its least size becomes the run, a shorter gap leaves it, and a
// gap whose far side was not measured to its end (longer than the freed
// allocation) does not count as shorter. Every allocation lands where the
// plain first fit puts it.
TEST_F(Gc, RunsHandedOutFromFollowFreesBelowThem) {
    struct case_t {
        const char *what;
        std::vector<int> steps;  // > 0: allocate this many blocks; < 0: free allocation -step - 1 of the case
    };
    const case_t cases[] = {
        {"a freed allocation just below run 0", {1, 1, 1, -3, 1, 2, 1}},
        {"freed blocks below run 0 with a used block between", {1, 2, 1, 1, -2, 1, 1, 2}},
        {"a gap shorter than run 1's least size", {1, 2, 1, 3, 3, -2, 3, 2, 3}},
        {"a gap as long as run 1's least size", {1, 3, 1, 3, 3, -2, 3, 3}},
        {"a gap longer than the measure, below a long request's run",
         {1, 100, 250, 1, 300, 300, -3, -2, 300, 300}},
        {"a gap longer than the measure between a one-block run 0 and a long request's run",
         {1, 1, 100, 250, 1, -2, 300, 300, -4, -3, 300, 1}},
        {"a gap longer than the measure and than a long request's least size",
         {1, 1, 200, 180, 1, -2, 250, 250, -4, -3, 250, 1}},
        {"a gap longer than the measure, meeting run 1's first block", {1, 40, 200, 200, -4, -3, 200, 1}},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.what);
        restart_in(64 * 1024);
        kr_state_ctx.mem.gc_auto_collect_enabled = 0;
        std::vector<uintptr_t> held;
        for (size_t i = 0; i < c.steps.size(); i++) {
            SCOPED_TRACE(i);
            int step = c.steps[i];
            if (step > 0) {
                void *expected = plain_first_fit_in_heap((size_t)step);
                uintptr_t h = alloc_hidden((size_t)step * 16);
                ASSERT_NE(h, 0u);
                EXPECT_EQ(reveal(h), expected) << step << " blocks";
                held.push_back(h);
            } else {
                gc_free(reveal(held[(size_t)(-step - 1)]));
            }
            expect_free_runs_sound();
            expect_search_state_sound();
        }
        kr_state_ctx.mem.gc_auto_collect_enabled = 1;
    }
}

// The summaries that let the search pass over full table words follow every
// change: frees inside words the search passed over, runs across words and in
// the table's last (partial) word, a sweep that frees whole words of tails
// and one that only makes reached heads heads again, the search going back
// to the first area, and areas added and given back. Each request lands where
// the plain first fit puts it, and the summaries stay exact throughout.
TEST_F(Gc, SummaryFollowsEveryChangeOfTheTables) {
    kr_state_ctx.mem.gc_auto_collect_enabled = 0;  // a failed search grows the heap
    auto expect_first_fit = [](size_t n) -> uintptr_t {
        void *expected = plain_first_fit_in_heap(n);
        uintptr_t h = alloc_hidden(n * 16);
        EXPECT_NE(h, 0u);
        if (expected != nullptr) {
            EXPECT_EQ(reveal(h), expected) << n << " blocks";
        }
        expect_search_state_sound();
        return h;
    };
    // The first area (15 whole table words and a half word) full of one-block
    // allocations: no word holds a free entry.
    std::vector<uintptr_t> ones;
    for (size_t i = 0; i < FIRST_AREA_BLOCKS; i++) {
        ones.push_back(alloc_hidden(16));
    }
    ASSERT_EQ(plain_first_fit_in_heap(1), nullptr);
    expect_first_fit(3);  // no run anywhere: a new area
    ASSERT_EQ(area_count(), 2u);
    // Frees in the full words: within a word, across the boundary of two, and
    // in the last partial word; then runs of each length, longest first,
    // from the first area again.
    for (size_t b : {100u, 101u, 254u, 255u, 256u, 257u, 258u, 300u, 301u, 302u, 490u, 491u, 492u, 493u, 494u, 495u}) {
        gc_free(reveal(ones[b]));
        expect_search_state_sound();
    }
    for (size_t n : {6u, 5u, 3u, 2u, 1u}) {
        SCOPED_TRACE(n);
        expect_first_fit(n);
    }
    // A sweep: every third one-block allocation and a long allocation over
    // whole words of tails stay; the rest goes, the long one's tails in
    // whole words with it.
    uintptr_t long_kept = expect_first_fit(100);
    uintptr_t long_dropped = expect_first_fit(130);
    ASSERT_NE(long_dropped, 0u);
    std::memset(g_roots, 0, sizeof(g_roots));
    size_t root = 0;
    root_hidden(root++, long_kept);
    for (size_t i = 0; i < ones.size() && root < 48; i += 3) {
        root_hidden(root++, ones[i]);
    }
    collect();
    expect_search_state_sound();
    for (size_t n : {64u, 33u, 2u, 1u, 97u, 31u}) {
        SCOPED_TRACE(n);
        expect_first_fit(n);
    }
    // A collection that frees nothing only turns the reached heads back.
    kr_state_ctx.mem.gc_auto_collect_enabled = 1;
    std::memset(g_roots, 0, sizeof(g_roots));
    collect();
    kr_state_ctx.mem.gc_auto_collect_enabled = 0;
    std::vector<uintptr_t> held;
    for (size_t i = 0; i < 40; i++) {
        held.push_back(expect_first_fit(1 + i % 5));
        root_hidden(i, held.back());
    }
    collect();
    expect_search_state_sound();
    // Added areas, and one given back from the middle of the list: the
    // summaries of the areas after it move up with them.
    uintptr_t big1 = expect_first_fit(2000);
    uintptr_t big2 = expect_first_fit(3000);
    uintptr_t big3 = expect_first_fit(4000);
    size_t areas = area_count();
    gc_free(reveal(big2));
    EXPECT_EQ(area_count(), areas - 1) << "the emptied area was not given back";
    expect_search_state_sound();
    gc_free(reveal(big1));
    gc_free(reveal(big3));
    expect_search_state_sound();
    for (size_t n : {1u, 7u, 40u, 500u}) {
        SCOPED_TRACE(n);
        expect_first_fit(n);
    }
    std::memset(g_roots, 0, sizeof(g_roots));
}

// The sweep frees exactly the unreached allocations and keeps the reached
// ones whole, whatever their lengths and however they lie across the table's
// words: short ones side by side, long ones over whole words of tails, reached
// and unreached next to each other, in a heap whose freed gaps the next
// allocations fill.
TEST_F(Gc, SweepFreesExactlyTheUnreached) {
    kr_state_ctx.mem.gc_auto_collect_enabled = 0;  // nothing is freed before the test's own collection
    std::mt19937 rng(77);
    std::vector<uintptr_t> kept;
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        std::vector<uintptr_t> fresh;
        size_t count = 20 + rng() % 100;
        for (size_t i = 0; i < count; i++) {
            unsigned kind = rng() % 8;
            size_t blocks = kind < 4 ? 1 + rng() % 4 : kind < 7 ? 1 + rng() % 40 : 60 + rng() % 200;
            uintptr_t h = alloc_hidden(blocks * 16, rng() % 2 ? (unsigned)GC_ALLOC_DO_NOT_COLLECT : 0u);
            ASSERT_NE(h, 0u);
            fresh.push_back(h);
        }
        // Up to 64 allocations stay reached, old and new mixed; the rest is dropped.
        std::vector<uintptr_t> all = kept;
        all.insert(all.end(), fresh.begin(), fresh.end());
        std::shuffle(all.begin(), all.end(), rng);
        size_t n_kept = std::min<size_t>(all.size(), rng() % 65);
        std::memset(g_roots, 0, sizeof(g_roots));
        std::vector<size_t> lengths;
        for (size_t i = 0; i < n_kept; i++) {
            root_hidden(i, all[i]);
            lengths.push_back(blocks_of(reveal(all[i])));
        }
        collect();
        for (size_t i = 0; i < all.size(); i++) {
            if (i < n_kept) {
                ASSERT_TRUE(alive(all[i])) << "a reached allocation was freed";
                ASSERT_EQ(blocks_of(reveal(all[i])), lengths[i]) << "a kept allocation changed length";
            } else {
                ASSERT_FALSE(alive(all[i])) << "an unreached allocation survived";
            }
        }
        size_t kept_blocks = 0;
        for (size_t n : lengths) {
            kept_blocks += n;
        }
        EXPECT_EQ(info().used, kept_blocks * 16) << "blocks left in use beside the reached allocations";
        expect_swept_tables();
        all.resize(n_kept);
        kept = all;
    }
}

TEST_F(Gc, FrontEndFlagsAndObjects) {
    EXPECT_EQ(m_malloc(0), nullptr);
    EXPECT_EQ(m_malloc_without_collect(0), nullptr);
    void *scanned = m_malloc(40);
    void *zeroed = m_malloc0(40);
    void *raw = m_malloc_without_collect(40);
    void *raw_maybe = m_malloc_maybe_without_collect(40);
    EXPECT_TRUE(is_scanned(scanned) && is_scanned(zeroed));
    EXPECT_FALSE(is_scanned(raw) || is_scanned(raw_maybe));
    auto *obj = (kr_obj_base_t *)kr_obj_malloc_helper(32, &kr_type_object);
    auto *fin = (kr_obj_base_t *)kr_obj_malloc_with_finaliser_helper(32, &kr_type_object);
    EXPECT_EQ(obj->type, &kr_type_object);
    EXPECT_EQ(fin->type, &kr_type_object);
    EXPECT_FALSE(has_finaliser(obj));
    EXPECT_TRUE(has_finaliser(fin) && is_scanned(fin));
    // m_free gives the block back at once and clears its finaliser mark.
    m_free(fin);
    EXPECT_EQ(kind_at(fin), 0u);
    EXPECT_FALSE(has_finaliser(fin));
}

// --- reachability ------------------------------------------------------------------------
__attribute__((noipa)) void set_tracked_head(uintptr_t h) { kr_state_ctx.vm.m_tracked_head = reveal(h); }

TEST_F(Gc, RootsKeepOnlyWhatTheyPointAtTheStartOf) {
    uintptr_t rooted = alloc_hidden(16);
    uintptr_t unrooted = alloc_hidden(16);
    uintptr_t interior = alloc_hidden(32);
    uintptr_t tagged = alloc_hidden(16);
    uintptr_t in_state = alloc_hidden(16);
    root_hidden(0, rooted);
    root_hidden(1, interior, 16);  // second block of a 2-block allocation
    root_hidden(2, tagged, 1);     // a small-int word with the same bits
    set_tracked_head(in_state);
    collect();
    EXPECT_TRUE(alive(rooted));
    EXPECT_FALSE(alive(unrooted));
    EXPECT_FALSE(alive(interior));
    EXPECT_FALSE(alive(tagged));
    EXPECT_TRUE(alive(in_state)) << "the state's root section is scanned";
    kr_state_ctx.vm.m_tracked_head = nullptr;
    collect();
    EXPECT_FALSE(alive(in_state));
}

TEST_F(Gc, NativeStackIsARoot) {
    uintptr_t h = alloc_hidden(16);
    uintptr_t gone = alloc_hidden(16);
    void *volatile on_stack = reveal(h);
    (void)on_stack;
    collect();
    EXPECT_TRUE(alive(h));
    EXPECT_FALSE(alive(gone));
    on_stack = nullptr;
    collect();
    EXPECT_FALSE(alive(h));
    // With no stack top recorded, the scan runs to the end of the main stack.
    uintptr_t h2 = alloc_hidden(16);
    on_stack = reveal(h2);
    kr_state_ctx.thread.stack_top = nullptr;
    collect();
    EXPECT_TRUE(alive(h2));
}

// A holder allocation whose only word refers to a fresh allocation, rooted
// itself or through a scanned parent; returns the fresh one.
KR_NOINLINE uintptr_t build_holder(unsigned holder_flags, bool via_parent = false) {
    auto **holder = (void **)gc_alloc(16, holder_flags);
    holder[0] = gc_alloc(16, 0);
    if (via_parent) {
        auto **parent = (void **)gc_alloc(16, 0);
        parent[0] = holder;
        set_root(0, parent);
    } else {
        set_root(0, holder);
    }
    return (uintptr_t)holder[0] + 8;
}

KR_NOINLINE uintptr_t build_comb(size_t depth, std::vector<uintptr_t> *leaves);

// Only scanned allocations pass reachability on, however they are reached:
// as a root, from a scanned allocation, or again by the pass after a mark
// stack overflow (the comb overflows it), which visits every reached
// allocation, scanned or not.
TEST_F(Gc, ScanBitDecidesWhetherContentsCount) {
    kr_state_ctx.mem.gc_auto_collect_enabled = 0;  // the builders' allocations must not collect
    const struct {
        const char *name;
        bool via_parent;
        bool overflow;
    } cases[] = {
        {"rooted", false, false},
        {"from a scanned parent", true, false},
        {"rooted, stack overflowed", false, true},
        {"from a scanned parent, stack overflowed", true, true},
    };
    for (const auto &c : cases) {
        for (unsigned flags : {(unsigned)GC_ALLOC_DO_NOT_COLLECT, 0u}) {
            SCOPED_TRACE(std::string(c.name) + (flags != 0 ? ", holder not scanned" : ", holder scanned"));
            std::vector<uintptr_t> leaves;
            if (c.overflow) {
                root_hidden(1, build_comb(12, &leaves));
            }
            uintptr_t held = build_holder(flags, c.via_parent);
            collect();
            EXPECT_EQ(alive(held), flags == 0);
            for (uintptr_t leaf : leaves) {
                ASSERT_TRUE(alive(leaf));
            }
            set_root(0, nullptr);
            set_root(1, nullptr);
            collect();
            EXPECT_EQ(info().used, 0u);
        }
    }
}

// Structures that stress the mark stack; [leaves] receives allocations that
// must survive with the root. A hub with more children than the stack holds
// (its list is scanned in steps); a hub of multi-block children; a comb, whose
// spine child is found last at every level so that the siblings of each level
// stay on the stack and overflow it (the overflow pass must find them); a
// long chain.
KR_NOINLINE uintptr_t build_wide_tree(size_t width, size_t child_bytes, std::vector<uintptr_t> *leaves) {
    auto **hub = (void **)gc_alloc(width * sizeof(uint32_t), 0);
    for (size_t i = 0; i < width; i++) {
        auto *node = (uint32_t *)gc_alloc(child_bytes, 0);
        void *leaf = gc_alloc(16, 0);
        node[child_bytes / 4 - 1] = (uint32_t)(uintptr_t)leaf;
        leaves->push_back((uintptr_t)leaf + 8);
        ((uint32_t *)hub)[i] = (uint32_t)(uintptr_t)node;
    }
    return (uintptr_t)hub + 8;
}

KR_NOINLINE uintptr_t build_comb(size_t depth, std::vector<uintptr_t> *leaves) {
    uint32_t *spine = nullptr;
    for (size_t level = 0; level < depth; level++) {
        auto *node = (uint32_t *)gc_alloc(16 * sizeof(uint32_t), 0);
        for (size_t i = 0; i < 15; i++) {
            auto *leaf = (uint32_t *)gc_alloc(16, 0);
            leaf[0] = (uint32_t)(uintptr_t)gc_alloc(16, GC_ALLOC_DO_NOT_COLLECT);
            leaves->push_back((uintptr_t)leaf[0] + 8);
            node[i] = (uint32_t)(uintptr_t)leaf;
        }
        node[15] = (uint32_t)(uintptr_t)spine;
        spine = node;
    }
    return (uintptr_t)spine + 8;
}

KR_NOINLINE uintptr_t build_chain(size_t length, std::vector<uintptr_t> *leaves) {
    uint32_t *head = nullptr;
    for (size_t i = 0; i < length; i++) {
        auto *node = (uint32_t *)gc_alloc(16, 0);
        node[1] = (uint32_t)(uintptr_t)head;
        head = node;
    }
    leaves->push_back((uintptr_t)head + 8);
    return (uintptr_t)head + 8;
}

TEST_F(Gc, MarkStackDepthKeepsEverything) {
    struct Case {
        const char *name;
        uintptr_t (*build)(std::vector<uintptr_t> *);
    } cases[] = {
        {"wide hub", [](std::vector<uintptr_t> *l) { return build_wide_tree(3 * KR_GC_STACK_SIZE, 16, l); }},
        {"hub of multi-block children", [](std::vector<uintptr_t> *l) { return build_wide_tree(40, 80, l); }},
        {"comb", [](std::vector<uintptr_t> *l) { return build_comb(12, l); }},
        {"chain", [](std::vector<uintptr_t> *l) { return build_chain(300, l); }},
    };
    kr_state_ctx.mem.gc_auto_collect_enabled = 0;  // the builders' allocations must not collect
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uintptr_t> leaves;
        uintptr_t root = c.build(&leaves);
        root_hidden(0, root);
        size_t used = info().used;
        collect();
        EXPECT_EQ(info().used, used);
        for (uintptr_t leaf : leaves) {
            ASSERT_TRUE(alive(leaf));
        }
        set_root(0, nullptr);
        collect();
        EXPECT_EQ(info().used, 0u);
    }
}

// --- registers -------------------------------------------------------------------------------
// Loads known values into the callee-saved registers, captures them with
// gc_helper_get_regs into rdi's array, and restores them.
extern "C" void capture_known_regs(gc_helper_regs_t arr);
asm(R"(
    .text
    .globl capture_known_regs
capture_known_regs:
    push %rbx
    push %rbp
    push %r12
    push %r13
    push %r14
    push %r15
    sub $8, %rsp
    mov $0x1111, %rbx
    mov $0x2222, %rbp
    mov $0x3333, %r12
    mov $0x4444, %r13
    mov $0x5555, %r14
    mov $0x6666, %r15
    call gc_helper_get_regs
    add $8, %rsp
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rbp
    pop %rbx
    ret
)");

// Calls fn with r15 = hidden - 8 (the real address) and nothing else holding it.
extern "C" void call_with_r15(uintptr_t hidden, void (*fn)());
asm(R"(
    .text
    .globl call_with_r15
call_with_r15:
    push %r15
    lea -8(%rdi), %r15
    xor %edi, %edi
    call *%rsi
    pop %r15
    ret
)");

TEST_F(Gc, RegistersAreCapturedAndScanned) {
    gc_helper_regs_t regs = {};
    capture_known_regs(regs);
    const uintptr_t expected[6] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(regs[i], expected[i]) << "register " << i;
    }
    uintptr_t held = alloc_hidden(16);
    call_with_r15(held, collect);
    EXPECT_TRUE(alive(held));
    uintptr_t not_held = alloc_hidden(16);
    call_with_r15(not_held + 8, collect);  // r15 points one word in: no reference
    EXPECT_FALSE(alive(not_held));
}

// --- growth ------------------------------------------------------------------------------------
__attribute__((noipa)) bool in_first_area(uintptr_t h) {
    return gc_get_ptr_area(reveal(h)) == &kr_state_ctx.mem.area;
}

TEST_F(Gc, GrowsByAreasAndGivesThemBack) {
    uintptr_t full = alloc_hidden(FIRST_AREA_BLOCKS * 16);
    root_hidden(0, full);
    size_t port_before = port_heap_get_largest_free_size();
    uintptr_t extra = alloc_hidden(100);
    ASSERT_NE(extra, 0u);
    EXPECT_EQ(area_count(), 2u);
    EXPECT_FALSE(in_first_area(extra));
    // The new area is as large as the heap so far.
    EXPECT_GE(info().total, 2 * FIRST_AREA_BLOCKS * 16);
    EXPECT_LT(port_heap_get_largest_free_size(), port_before);
    root_hidden(1, extra);
    collect();
    EXPECT_EQ(area_count(), 2u) << "an area with a live allocation stays";
    set_root(1, nullptr);
    collect();
    EXPECT_EQ(area_count(), 1u) << "an emptied area goes back";
    EXPECT_TRUE(alive(full));
    EXPECT_EQ(port_heap_get_largest_free_size(), port_before);
}

TEST_F(Gc, GrowthForALargeRequestHoldsIt) {
    void *big = gc_alloc(20000, 0);
    ASSERT_NE(big, nullptr);
    kr_state_mem_area_t *a = gc_get_ptr_area(big);
    ASSERT_NE(a, &kr_state_ctx.mem.area);
    EXPECT_GE(a->gc_alloc_table_byte_len * 4, 1250u);
    EXPECT_EQ(a->gc_pool_start, big) << "the request takes the new area's first blocks";
}

// Fills the first area ([blocks] long) with one-block allocations and keeps
// the first [keep] of every [period] through a scanned holder: after a
// collection the area is free in runs of period - keep blocks.
KR_NOINLINE uintptr_t keep_blocks(size_t blocks, size_t period, size_t keep) {
    auto *holder = (uint32_t *)gc_alloc(blocks * sizeof(uint32_t) * keep / period + 16, 0);
    size_t kept = 0;
    for (size_t i = 0;; i++) {
        void *p = gc_alloc(16, 0);
        if (gc_get_ptr_area(p) != &kr_state_ctx.mem.area) {
            gc_free(p);
            break;
        }
        if (i % period < keep) {
            holder[kept++] = (uint32_t)(uintptr_t)p;
        }
    }
    return (uintptr_t)holder + 8;
}

// A heap more than two fifths free, with more than 32 KB of it free, that
// fails only for want of a run is not doubled: the new area holds the
// request, and at least a quarter of the blocks in use.
TEST_F(Gc, GrowthWhenMostlyFreeAddsWhatIsNeeded) {
    restart_in(64 * 1024);
    const size_t area_blocks = kr_state_ctx.mem.area.gc_alloc_table_byte_len * 4;
    struct Case {
        size_t request;  // bytes
    } cases[] = {{100}, {2000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        kr_state_ctx.mem.gc_auto_collect_enabled = 0;  // filling grows once; the area goes back below
        root_hidden(0, keep_blocks(area_blocks, 4, 1));
        kr_state_ctx.mem.gc_auto_collect_enabled = 1;
        collect();
        ASSERT_EQ(area_count(), 1u);
        size_t used_blocks = info().used / 16;
        ASSERT_LT(5 * used_blocks, 3 * area_blocks);
        ASSERT_GE(info().free, 32u * 1024);
        ASSERT_LT(info().max_free, c.request / 16);
        uintptr_t h = alloc_hidden(c.request);
        ASSERT_NE(h, 0u);
        kr_state_mem_area_t *a = gc_get_ptr_area(reveal(h));
        ASSERT_NE(a, &kr_state_ctx.mem.area);
        size_t want = std::max((c.request + 15) / 16, used_blocks / 4);
        size_t got = a->gc_alloc_table_byte_len * 4;
        EXPECT_GE(got, want);
        EXPECT_LE(got, want + 8) << "grown by more than the need";
        set_root(0, nullptr);
        collect();
        EXPECT_EQ(area_count(), 1u);
    }
}

// A long request that fails only for want of one run, in a heap mostly in
// use but with room for it twice over, gets an area of its size instead of
// a doubling of the heap; a request shorter than a sixteenth of the heap
// still grows it as before (a doubling, here capped by the port heap).
// Allocates [request_blocks] and checks the area the heap grew by for it: of
// the request's own size, or of a share of the heap. In a frame of its own,
// which the next collection's scrub clears, so that no copy of the address
// keeps the allocation alive.
KR_NOINLINE void request_in_new_area(size_t request_blocks, bool own_size) {
    uintptr_t h = alloc_hidden(request_blocks * 16);
    ASSERT_NE(h, 0u);
    kr_state_mem_area_t *a = gc_get_ptr_area(reveal(h));
    ASSERT_NE(a, &kr_state_ctx.mem.area);
    EXPECT_EQ(a->gc_pool_start, reveal(h));
    size_t got = a->gc_alloc_table_byte_len * 4;
    if (own_size) {
        EXPECT_GE(got, request_blocks);
        EXPECT_LE(got, request_blocks + 8) << "grown by more than the request";
    } else {
        EXPECT_GE(got, 4 * request_blocks) << "not grown as the heap grows";
    }
}

TEST_F(Gc, GrowthForALongRequestInAFragmentedHeapAddsItsSize) {
    restart_in(256 * 1024);
    const size_t area_blocks = kr_state_ctx.mem.area.gc_alloc_table_byte_len * 4;
    struct Case {
        size_t request_blocks;
        bool own_size;
    } cases[] = {{area_blocks / 10, true}, {area_blocks / 20, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request_blocks);
        kr_state_ctx.mem.gc_auto_collect_enabled = 0;
        root_hidden(0, keep_blocks(area_blocks, 5, 3));
        kr_state_ctx.mem.gc_auto_collect_enabled = 1;
        collect();
        ASSERT_EQ(area_count(), 1u);
        // More room than the collection must leave, but short of the
        // two fifths free under which the heap would grow by a quarter.
        ASSERT_GE(5 * (info().used / 16), 3 * area_blocks);
        ASSERT_GE(info().free, 32u * 1024);
        ASSERT_GE(2 * info().free, info().used);
        ASSERT_GE(info().free / 16, 2 * c.request_blocks);
        ASSERT_LT(info().max_free, c.request_blocks * 16);
        ASSERT_NO_FATAL_FAILURE(request_in_new_area(c.request_blocks, c.own_size));
        set_root(0, nullptr);
        collect();
        EXPECT_EQ(area_count(), 1u);
    }
}

// A collection run for a failed allocation that leaves less than 32 KB free
// is followed by growth at once, although the request then fits: the heap
// about doubles, and the request still lands where first fit puts it.
TEST_F(Gc, CollectionLeavingLittleRoomGrowsTheHeap) {
    uintptr_t kept = alloc_hidden(FIRST_AREA_BLOCKS / 2 * 16);
    root_hidden(0, kept);
    uintptr_t first_garbage = alloc_hidden(16);
    uintptr_t h = first_garbage;
    for (size_t i = 0; i < FIRST_AREA_BLOCKS && area_count() == 1; i++) {
        h = alloc_hidden(16);
    }
    ASSERT_EQ(area_count(), 2u);
    EXPECT_TRUE(alive(kept));
    EXPECT_EQ(reveal(h), reveal(first_garbage)) << "the request takes the first freed block";
    EXPECT_TRUE(in_first_area(h));
    EXPECT_GE(info().total, 2 * FIRST_AREA_BLOCKS * 16);
    // With the room it left, nothing more is collected or added for a while.
    for (size_t i = 0; i < FIRST_AREA_BLOCKS; i++) {
        alloc_hidden(16);
    }
    EXPECT_EQ(area_count(), 2u);
    set_root(0, nullptr);
    collect();
    EXPECT_EQ(area_count(), 1u);
}

// The room a collection must leave also scales with what stays in use: a
// large heap mostly in use grows once a collection frees less than half of
// what it keeps, instead of collecting again after every few free blocks.
TEST_F(Gc, CollectionLeavingLittleRoomForItsLiveDataGrowsTheHeap) {
    restart_in(256 * 1024);
    const size_t area_blocks = kr_state_ctx.mem.area.gc_alloc_table_byte_len * 4;
    root_hidden(0, alloc_hidden(area_blocks * 3 / 4 * 16));
    uintptr_t first_garbage = alloc_hidden(16);
    uintptr_t h = first_garbage;
    for (size_t i = 0; i < area_blocks && area_count() == 1; i++) {
        h = alloc_hidden(16);
    }
    ASSERT_EQ(area_count(), 2u) << "collected without growing";
    // More than 32 KB was free after the collection: only the live data's share asked for growth.
    EXPECT_GE(area_blocks / 4 * 16, 48u * 1024);
    EXPECT_EQ(reveal(h), reveal(first_garbage)) << "the request takes the first freed block";
    set_root(0, nullptr);
    collect();
    EXPECT_EQ(area_count(), 1u);
}

// A port heap of many megabytes (the test runner's, not the board's).
class GcLargePortHeap : public Gc {
protected:
    size_t port_heap_wanted() const override { return fresh_port_largest(LARGE_PORT_HEAP); }
};

// With a port heap of many megabytes a collection that leaves less than 256
// KB free (a sixty-fourth of the port heap's largest block, at most) is
// followed by growth: garbage beside a small live set grows the heap past
// 256 KB, where the board's port heap stops at 32 KB of room.
TEST_F(GcLargePortHeap, CollectionLeavesRoomInProportionToThePortHeap) {
    root_hidden(0, alloc_hidden(1024));
    for (int i = 0; i < 4096; i++) {
        ASSERT_NE(alloc_hidden(1024), 0u);
    }
    EXPECT_GE(info().total, 256u * 1024);
    EXPECT_LE(info().total, 1024u * 1024) << "grown past a doubling of the room";
    set_root(0, nullptr);
    collect();
    EXPECT_EQ(area_count(), 1u);
}

// A heap that a collection leaves short of its room (here everything
// allocated stays live) doubles while it is small; from 4 MB on it grows by
// half of itself, not by a doubling.
TEST_F(GcLargePortHeap, GrowthShortOfRoomIsHalfForALargeHeap) {
    const size_t n = 9000;  // 1 KB each, all live
    uintptr_t holder = alloc_hidden(n * sizeof(uint32_t));
    ASSERT_NE(holder, 0u);
    root_hidden(0, holder);
    size_t total = info().total;
    size_t areas = area_count();
    size_t small_growths = 0, large_growths = 0;
    for (size_t i = 0; i < n; i++) {
        uintptr_t h = alloc_hidden(1024);
        ASSERT_NE(h, 0u);
        ((uint32_t *)reveal(holder))[i] = (uint32_t)(uintptr_t)reveal(h);
        if (area_count() == areas) {
            continue;
        }
        size_t grown = info().total;
        size_t added = grown - total;
        SCOPED_TRACE(total);
        if (total >= (4u << 20)) {
            EXPECT_GE(added, total / 2 - total / 32);
            EXPECT_LE(added, total / 2 + total / 32) << "more than half of a large heap";
            large_growths++;
        } else {
            EXPECT_GE(added, total - total / 32) << "a small heap short of room doubles";
            small_growths++;
        }
        total = grown;
        areas = area_count();
    }
    EXPECT_GT(small_growths, 0u);
    EXPECT_GT(large_growths, 0u);
    set_root(0, nullptr);
    collect();
}

// A first area of 256 KB two fifths in use (the holder and every fifth
// pair of blocks): its free runs are three blocks long.
class GcFragmented : public GcLargePortHeap {
protected:
    void SetUp() override {
        GcLargePortHeap::SetUp();
        restart_in(256 * 1024);
        kr_state_ctx.mem.gc_auto_collect_enabled = 0;
        root_hidden(0, keep_blocks(kr_state_ctx.mem.area.gc_alloc_table_byte_len * 4, 5, 2));
        kr_state_ctx.mem.gc_auto_collect_enabled = 1;
        collect();
        ASSERT_EQ(area_count(), 1u);
    }
    void TearDown() override {
        std::memset(g_roots, 0, sizeof(g_roots));
        collect();
        EXPECT_EQ(area_count(), 1u);
        GcLargePortHeap::TearDown();
    }

    // Checks that the allocation [h] is the only one of an area of its size.
    // In a frame of its own: the caller scrubs it before the next allocation,
    // which may collect, so that no copy of the address keeps the request alive.
    KR_NOINLINE static void expect_own_area(uintptr_t h, size_t blocks) {
        kr_state_mem_area_t *a = gc_get_ptr_area(reveal(h));
        ASSERT_NE(a, &kr_state_ctx.mem.area);
        EXPECT_EQ(a->gc_pool_start, reveal(h));
        EXPECT_GE(a->gc_alloc_table_byte_len * 4, blocks);
        EXPECT_LE(a->gc_alloc_table_byte_len * 4, blocks + 8) << "an area longer than the request";
    }
};

// A long request that finds no run, in a heap with room for it twice over,
// gets an area of its own size at once, without a collection (one would
// seldom open such a run among the small allocations that survive); the
// next ones too, until their areas reach the room a collection must leave:
// 256 KB beside little live data, half of the live data beside much (here 4
// MB more of it, in an area of its own with no free blocks). Then a
// collection runs, as it does for other requests.
TEST_F(GcFragmented, LongRequestsGetTheirOwnAreasWithoutACollectionWithinTheRoom) {
    const size_t request_blocks = 3000;
    struct Case {
        size_t more_live;  // bytes kept live beside the fragmented area
    } cases[] = {{0}, {4u << 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.more_live);
        if (c.more_live != 0) {
            kr_state_ctx.mem.gc_auto_collect_enabled = 0;  // its own area, no collection
            root_hidden(1, alloc_hidden(c.more_live, GC_ALLOC_DO_NOT_COLLECT));
            kr_state_ctx.mem.gc_auto_collect_enabled = 1;
        }
        collect();
        ASSERT_GE(info().free / 16, 2 * request_blocks);
        ASSERT_LT(info().max_free, request_blocks);
        const size_t room = std::max<size_t>(256u * 1024, info().used / 2);
        // Unreached allocations: a collection frees them (a stale word of the
        // native stack may keep one, not all).
        uintptr_t garbage[4];
        for (uintptr_t &g : garbage) {
            g = alloc_hidden(32);
        }
        auto collected = [&garbage] {
            return std::any_of(std::begin(garbage), std::end(garbage), [](uintptr_t g) { return !alive(g); });
        };
        size_t own_areas = 0;
        for (;;) {
            uintptr_t h = alloc_hidden(request_blocks * 16);
            ASSERT_NE(h, 0u);
            if (collected()) {
                break;
            }
            expect_own_area(h, request_blocks);
            scrub_stack();
            own_areas++;
            ASSERT_LE(own_areas * request_blocks * 16, room) << "no collection once the areas fill the room";
        }
        EXPECT_GT((own_areas + 1) * request_blocks * 16, room) << "collected before the areas filled the room";
        // The collection gave the unreached long requests' areas back.
        EXPECT_LE(area_count(), c.more_live != 0 ? 3u : 2u);
        set_root(1, nullptr);
        collect();
    }
}

// An added area that a free empties goes back at once; the areas after it
// move up the list with their search memos, so that allocations still land
// where the plain first fit puts them. An area still holding an allocation
// stays.
TEST_F(GcFragmented, FreeEmptyingAnAddedAreaGivesItBack) {
    uintptr_t own[3];
    for (size_t i = 0; i < 3; i++) {
        own[i] = alloc_hidden(3000 * 16);
        ASSERT_NE(own[i], 0u);
        root_hidden(1 + i, own[i]);
        expect_own_area(own[i], 3000);
    }
    ASSERT_EQ(area_count(), 4u);
    // The last area gets free blocks; a request of 100 blocks passes the
    // first three areas (their memos note that none holds such a run) and
    // lands there.
    ASSERT_EQ(gc_realloc(reveal(own[2]), 1000 * 16, false), reveal(own[2]));
    void *expected = plain_first_fit_in_heap(100);
    uintptr_t h = alloc_hidden(100 * 16);
    ASSERT_EQ(reveal(h), expected);
    ASSERT_EQ(gc_get_ptr_area(reveal(h)), gc_get_ptr_area(reveal(own[2])));
    root_hidden(4, h);
    size_t total_before = info().total;
    gc_free(reveal(own[0]));
    set_root(1, nullptr);
    EXPECT_EQ(area_count(), 3u) << "an emptied area stayed";
    EXPECT_LE(info().total, total_before - 3000 * 16);
    expect_search_state_sound();
    expect_free_runs_sound();
    std::mt19937 rng(44);
    for (int i = 0; i < 150 && !HasFailure(); i++) {
        size_t n = rng() % 4 ? 1 + rng() % 8 : 50 + rng() % 200;
        expected = plain_first_fit_in_heap(n);
        h = alloc_hidden(n * 16);
        ASSERT_NE(h, 0u);
        if (expected != nullptr) {
            ASSERT_EQ(reveal(h), expected) << n << " blocks";
        }
        if (rng() % 3 == 0) {
            gc_free(reveal(h));
        }
        expect_search_state_sound();
        expect_free_runs_sound();
    }
    // Freeing the first allocation of an area that holds others leaves it.
    size_t areas = area_count();
    gc_free(reveal(own[2]));
    set_root(3, nullptr);
    EXPECT_EQ(area_count(), areas);
}

// Mostly medium and long requests, of every memo class (sizes between the
// classes' least sizes, and past the last), beside small ones that leave
// holes: the memos of the classes serve every size of their class and never
// hide a first fit. Several seeds, as each sequence grows the heap its own way.
TEST_F(GcLargePortHeap, MediumAndLongAllocationsLandWhereThePlainFirstFitPutsThem) {
    for (uint32_t seed : {7u, 8u, 9u}) {
        SCOPED_TRACE(seed);
        replay_against_plain_first_fit(seed, [](std::mt19937 &rng) -> size_t {
            unsigned kind = rng() % 16;
            if (kind < 5) {
                return 1 + rng() % 16;
            }
            if (kind < 11) {
                return 17 + rng() % 112;  // the classes from 24 to 96 blocks and the sizes below them
            }
            if (kind < 15) {
                size_t c = rng() % KR_GC_RUN_CLASSES;  // about a class's least size
                return gc_run_class_blocks(c) - 2 + rng() % 5;
            }
            return gc_run_class_blocks(KR_GC_RUN_CLASSES - 1) + 1 + rng() % 2048;
        }, 3000);
        if (HasFailure()) {
            return;
        }
        // The next seed starts from a fresh heap.
        gc_deinit();
        gc_init(block_, block_ + FIRST_AREA);
    }
}

// Growth takes at most half of the port heap's largest block, so that a
// later request too long for the heap's free runs can still get an area.
TEST_F(Gc, GrowthLeavesHalfOfThePortHeap) {
    root_hidden(0, alloc_hidden(FIRST_AREA_BLOCKS * 16));
    std::vector<void *> hogs;
    while (port_heap_get_largest_free_size() >= 3 * FIRST_AREA / 2) {
        hogs.push_back(port_malloc(1024, false));
    }
    size_t avail = port_heap_get_largest_free_size();
    ASSERT_GT(avail, FIRST_AREA / 2);
    // Doubling would take all of avail; this takes half, and a second request
    // that the new area cannot hold gets an area of its own.
    uintptr_t first = alloc_hidden(avail / 4);
    ASSERT_NE(first, 0u);
    root_hidden(1, first);
    EXPECT_LE(info().total - FIRST_AREA_BLOCKS * 16, avail / 2);
    uintptr_t second = alloc_hidden(avail / 4);
    EXPECT_NE(second, 0u);
    EXPECT_EQ(area_count(), 3u);
    set_root(0, nullptr);
    set_root(1, nullptr);
    collect();
    for (void *p : hogs) {
        port_free(p);
    }
}

TEST_F(Gc, GrowthFailsQuietlyWhenThePortHeapIsShort) {
    size_t needed = gc_compute_heap_size(1250);
    std::vector<void *> hogs;
    while (port_heap_get_largest_free_size() >= needed) {
        hogs.push_back(port_malloc(needed / 2, false));
    }
    EXPECT_EQ(gc_alloc(20000, 0), nullptr);
    EXPECT_EQ(area_count(), 1u);
    EXPECT_EQ(m_malloc_maybe(20000), nullptr);
    for (void *p : hogs) {
        port_free(p);
    }
}

// An added area of gc_compute_heap_size(n) bytes holds n blocks behind its
// record, at any 4-byte-aligned start. Set up here as a first area over the
// same bytes that follow the record.
TEST_F(Gc, ComputedAreaSizeHoldsTheBlocks) {
    gc_deinit();
    const size_t counts[] = {0, 1, 3, 7, 8, 100, 496, 1250};
    for (size_t n : counts) {
        size_t bytes = gc_compute_heap_size(n);
        EXPECT_EQ(bytes % 16, 0u);
        for (size_t offset = 0; offset < 16; offset += 4) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " offset=" << offset);
            auto *mem = (uint8_t *)port_malloc(bytes + 16, false);
            uint8_t *start = mem + offset;
            gc_init(start + sizeof(kr_state_mem_area_t), start + bytes);
            if (n > 0) {
                EXPECT_GE(info().total / 16, n);
            }
            gc_deinit();
            port_free(mem);
        }
    }
    gc_init(block_, block_ + FIRST_AREA);
}

// --- statistics -----------------------------------------------------------------------------------
TEST_F(Gc, InfoCountsRunsAndAllocations) {
    void *one = gc_alloc(16, 0);
    void *two = gc_alloc(32, 0);
    void *three = gc_alloc(48, 0);
    void *one_more = gc_alloc(16, 0);
    gc_free(three);  // a 3-block hole between two allocations
    (void)one;
    (void)two;
    (void)one_more;
    gc_info_t i = info();
    EXPECT_EQ(i.used, (1 + 2 + 1) * 16u);
    EXPECT_EQ(i.free, (FIRST_AREA_BLOCKS - 4) * 16u);
    EXPECT_EQ(i.num_1block, 2u);
    EXPECT_EQ(i.num_2block, 1u);
    EXPECT_EQ(i.max_block, 2u);
    EXPECT_EQ(i.max_free, FIRST_AREA_BLOCKS - 7);
}

// --- locking ---------------------------------------------------------------------------------------
TEST_F(Gc, LockedHeapRefusesAndKeeps) {
    void *p = gc_alloc(32, 0);
    kr_state_ctx.thread.gc_lock_depth = 2;
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(m_malloc_maybe(16), nullptr);
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    EXPECT_EQ(gc_grow_in_place_unzeroed(p, 64, 64), 0u);
    EXPECT_EQ(blocks_of(p), 2u);
    gc_free(p);
    EXPECT_EQ(kind_at(p), 1u) << "freeing is ignored under a heap lock";
    // While only the collection flag is set, freeing works.
    kr_state_ctx.thread.gc_lock_depth = GC_COLLECT_FLAG;
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    gc_free(p);
    EXPECT_EQ(kind_at(p), 0u);
    kr_state_ctx.thread.gc_lock_depth = 0;
    EXPECT_FALSE(gc_is_locked());
}

// --- resizing ---------------------------------------------------------------------------------------
TEST_F(Gc, ReallocInPlaceMovingAndFailing) {
    auto *p = (uint8_t *)gc_alloc(32, 0);
    auto *next = (uint8_t *)gc_alloc(32, 0);
    std::memset(p, 0xab, 32);
    EXPECT_EQ(gc_realloc(p, 20, true), p) << "same block count";
    EXPECT_EQ(p[31], 0xab);
    EXPECT_EQ(gc_realloc(p, 16, true), p);
    EXPECT_EQ(info().used, 3 * 16u) << "shrinking frees the surplus";
    // The freed block behind p still holds 0xab: growing in place zeroes it.
    EXPECT_EQ(gc_realloc(p, 32, false), p);
    EXPECT_EQ(p[16], 0);
    EXPECT_EQ(p[15], 0xab);
    // next is in the way: no move allowed, then a move.
    EXPECT_EQ(gc_realloc(p, 64, false), nullptr);
    EXPECT_EQ(kind_at(p), 1u);
    auto *moved = (uint8_t *)gc_realloc(p, 64, true);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, p);
    EXPECT_EQ(moved[0], 0xab);
    EXPECT_EQ(moved[40], 0);
    EXPECT_EQ(kind_at(p), 0u) << "the old block is freed";
    (void)next;
    // Null pointer allocates a scanned block; size 0 frees.
    void *fresh = gc_realloc(nullptr, 16, false);
    EXPECT_TRUE(fresh != nullptr && is_scanned(fresh));
    EXPECT_EQ(gc_realloc(fresh, 0, true), nullptr);
    EXPECT_EQ(kind_at(fresh), 0u);
}

// A move copies the old contents and zeroes the rest, over blocks that held
// other data before.
TEST_F(Gc, MovingZeroesWhatTheOldContentsDoNotCover) {
    auto *dirt = (uint8_t *)gc_alloc(256, 0);
    std::memset(dirt, 0xee, 256);
    auto *p = (uint8_t *)gc_alloc(48, 0);
    std::memset(p, 0x5a, 48);
    gc_alloc(16, 0);  // blocks growth in place
    gc_free(dirt);
    auto *moved = (uint8_t *)gc_realloc(p, 200, true);
    ASSERT_EQ(moved, dirt) << "the first fit is where the dirt was";
    for (size_t i = 0; i < 208; i++) {
        ASSERT_EQ(moved[i], i < 48 ? 0x5a : 0) << "byte " << i;
    }
}

// Growth in place without zeroing takes the free blocks after an allocation
// up to the most asked for, or as far as they reach when that is at least the
// least asked for, across table bytes and words; nothing changes when a used
// block or the area's end comes before the least.
TEST_F(Gc, GrowingInPlaceUnzeroedTakesOnlyFreeBlocks) {
    constexpr size_t TO_END = SIZE_MAX;
    struct Case {
        size_t before, blocks, gap;  // gap: free blocks up to a used one (TO_END: to the area's end)
        size_t least, most, now;     // blocks asked for; blocks after (0: refused)
    };
    const Case cases[] = {
        {0, 1, 3, 4, 4, 4},     {0, 1, 3, 5, 5, 0},     {0, 1, 3, 2, 9, 4},   // within a table byte
        {1, 2, 70, 72, 72, 72}, {1, 2, 70, 73, 80, 0},  {1, 2, 70, 40, 500, 72},  // across table words
        {5, 30, 100, 130, 130, 130}, {5, 30, 100, 131, 131, 0}, {5, 30, 100, 31, 100, 100},
        {0, 3, 2, 3, 3, 3},     {0, 3, 2, 2, 2, 3},     {0, 3, 0, 3, 9, 3},   // no growth asked for or possible
        {0, 3, 0, 4, 9, 0},
        {0, 10, TO_END, FIRST_AREA_BLOCKS, FIRST_AREA_BLOCKS, FIRST_AREA_BLOCKS},
        {0, 10, TO_END, FIRST_AREA_BLOCKS + 1, FIRST_AREA_BLOCKS + 1, 0},
        {7, 10, TO_END, 20, 100000, FIRST_AREA_BLOCKS - 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " " << c.blocks << " " << c.gap << " " << c.least << " " << c.most);
        restart_in(FIRST_AREA);
        if (c.before > 0) {
            gc_alloc(c.before * 16, 0);
        }
        auto *p = (uint8_t *)gc_alloc(c.blocks * 16, GC_ALLOC_DO_NOT_COLLECT);
        size_t gap = c.gap == TO_END ? FIRST_AREA_BLOCKS - c.before - c.blocks : c.gap;
        auto *dirt = gap == 0 ? nullptr : (uint8_t *)gc_alloc(gap * 16, 0);
        if (dirt != nullptr) {
            ASSERT_EQ(dirt, p + c.blocks * 16);
            std::memset(dirt, 0xcd, gap * 16);
        }
        uint8_t *blocker = c.gap == TO_END ? nullptr : (uint8_t *)gc_alloc(16, 0);
        gc_free(dirt);
        EXPECT_EQ(gc_grow_in_place_unzeroed(p, c.least * 16 - 5, c.most * 16 - 5), c.now * 16);
        size_t now = c.now != 0 ? c.now : c.blocks;
        EXPECT_EQ(blocks_of(p), now);
        for (size_t i = c.blocks * 16; i < now * 16; i++) {
            ASSERT_EQ(p[i], 0xcd) << "added byte " << i << " was written";
        }
        if (blocker != nullptr) {
            EXPECT_EQ(kind_at(blocker), 1u);
        }
        EXPECT_FALSE(is_scanned(p));
        expect_search_state_sound();
        expect_free_runs_sound();
        void *expected = plain_first_fit_in_heap(2);
        if (expected != nullptr) {
            EXPECT_EQ(gc_alloc(32, 0), expected) << "the next request after the growth";
        }
    }
}

TEST_F(Gc, MovingKeepsFinaliserAndScanChoice) {
    auto *fin = (kr_obj_base_t *)gc_alloc(16, GC_ALLOC_HAS_FINALISER | GC_ALLOC_DO_NOT_COLLECT);
    gc_alloc(16, 0);  // blocks growth in place
    void *moved = gc_realloc(fin, 100, true);
    ASSERT_NE(moved, (void *)fin);
    EXPECT_TRUE(has_finaliser(moved));
    EXPECT_FALSE(is_scanned(moved));
    EXPECT_FALSE(has_finaliser(fin)) << "the old block's mark is cleared";
}

// --- sizes of 2^32 and more ---------------------------------------------------------------------------
TEST_F(Gc, HugeRequestsAreRefusedNotTruncated) {
    const size_t huge[] = {(size_t)1 << 32, ((size_t)1 << 32) + 16, 0xffffffffu, 0xfffffff1u, SIZE_MAX};
    void *p = gc_alloc(16, 0);
    std::memset(p, 0x77, 16);
    for (size_t n : huge) {
        SCOPED_TRACE(n);
        EXPECT_EQ(gc_alloc(n, 0), nullptr);
        EXPECT_EQ(m_malloc_maybe(n), nullptr);
        EXPECT_EQ(gc_realloc(p, n, true), nullptr);
        EXPECT_EQ(kind_at(p), 1u);
        EXPECT_EQ(((uint8_t *)p)[15], 0x77);
        EXPECT_EQ(port_malloc(n, false), nullptr);
    }
    EXPECT_EQ(info().used, 16u);
}

// --- no heap ------------------------------------------------------------------------------------------------
TEST_F(Gc, AllocationWithoutHeapRestartsIntoSafeMode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    gc_deinit();
    EXPECT_FALSE(gc_alloc_possible());
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    EXPECT_EXIT(gc_alloc(16, 0), testing::ExitedWithCode(1), "reason 3");
    gc_init(block_, block_ + FIRST_AREA);
}

// --- MemoryError ------------------------------------------------------------------------------------------------
// Runs [fn] and gives the message of the MemoryError it raised, or a note in
// parentheses when it raised none, another exception or one without a message.
std::string memory_error_text(void (*fn)()) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return "(no exception)";
    }
    kr_obj_t exc = kr_obj_from_ptr(nlr.ret_val);
    if (!kr_obj_exception_match(exc, kr_obj_from_ptr(&kr_type_MemoryError))) {
        return "(another exception)";
    }
    kr_obj_t value = kr_obj_exception_get_value(exc);
    if (!kr_obj_is_qstr(value) && !kr_obj_is_exact_type(value, &kr_type_str)) {
        return "(no message)";
    }
    return kr_obj_str_get_str(value);
}

TEST_F(Gc, MemoryErrorMessages) {
    EXPECT_EQ(memory_error_text([] { m_malloc(1000000); }),
              "memory allocation failed, allocating 1000000 bytes");
    EXPECT_EQ(memory_error_text([] { m_malloc_without_collect(2000000); }),
              "memory allocation failed, allocating 2000000 bytes");
    EXPECT_EQ(memory_error_text([] {
                  void *p = m_malloc(16);
                  m_realloc(p, 3000000);
              }),
              "memory allocation failed, allocating 3000000 bytes");
    // Sizes of 2^32 and more are refused like any other request that cannot be
    // met, with the real size in the message (not cut to 32 bits).
    EXPECT_EQ(memory_error_text([] { m_malloc((size_t)1 << 32); }), "memory allocation failed, allocating 4294967296 bytes");
    EXPECT_EQ(memory_error_text([] { m_malloc(((size_t)1 << 32) + 65536); }),
              "memory allocation failed, allocating 4295032832 bytes");
    EXPECT_EQ(memory_error_text([] { m_malloc(16); }), "(no exception)");
    EXPECT_EQ(memory_error_text([] { m_malloc_maybe(1000000); }), "(no exception)");
}

TEST_F(Gc, MemoryErrorWhileLocked) {
    std::string text = memory_error_text([] {
        kr_state_ctx.thread.gc_lock_depth = 2;
        m_malloc(16);
    });
    kr_state_ctx.thread.gc_lock_depth = 0;
    // The heap refuses the exception record too: the emergency record is
    // raised as MemoryError, without the message string there is no memory for.
    EXPECT_EQ(text, "(no message)");
}

// --- finalisers --------------------------------------------------------------------------------------------------
struct Finalised {
    kr_obj_base_t base;
    uint32_t id;
};

std::vector<uint32_t> g_del_log;
bool g_resurrect;
uintptr_t g_free_from_del;
bool g_alloc_in_del_failed;
bool g_collect_in_del;
uint32_t g_raise_in_del_id;

kr_obj_t finalised_del(kr_obj_t self_in) {
    Finalised *self = KR_OBJ_TO_PTR(self_in);
    g_del_log.push_back(self->id);
    if (g_resurrect) {
        g_roots[10] = self_in;
    }
    if (g_free_from_del != 0) {
        gc_free(reveal(g_free_from_del));
        g_free_from_del = 0;
    }
    g_alloc_in_del_failed = gc_alloc(16, 0) == nullptr;
    if (self->id == g_raise_in_del_id) {
        kr_raise_ValueError(KR_ERROR_TEXT("finaliser failed"));
    }
    if (g_collect_in_del) {
        gc_collect();  // must return at once: a collection is running
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(finalised_del_obj, finalised_del);
const kr_rom_map_elem_t finalised_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&finalised_del_obj)},
};
KR_DEFINE_CONST_DICT(finalised_locals_dict, finalised_locals_table);
KR_DEFINE_CONST_OBJ_TYPE(finalised_type, KR_QSTR_object, 0, KR_SLOT(locals_dict, (kr_obj_dict_t *)&finalised_locals_dict));

KR_NOINLINE uintptr_t new_finalised(uint32_t id) {
    auto *o = (Finalised *)kr_obj_malloc_with_finaliser_helper(sizeof(Finalised), &finalised_type);
    o->id = id;
    return (uintptr_t)o + 8;
}

class GcFinaliser : public Gc {
protected:
    void SetUp() override {
        Gc::SetUp();
        g_del_log.clear();
        g_resurrect = false;
        g_free_from_del = 0;
        g_alloc_in_del_failed = false;
        g_collect_in_del = false;
        g_raise_in_del_id = 0;
    }
};

TEST_F(GcFinaliser, RunInBlockOrderOnlyForUnreached) {
    uintptr_t a = new_finalised(1);
    uintptr_t kept = new_finalised(2);
    uintptr_t c = new_finalised(3);
    root_hidden(0, kept);
    collect();
    EXPECT_EQ(g_del_log, (std::vector<uint32_t>{1, 3}));
    EXPECT_TRUE(g_alloc_in_del_failed) << "allocation inside __del__ must fail";
    // Finalised objects are freed by the next collection, without a second call.
    collect();
    EXPECT_FALSE(alive(a));
    EXPECT_FALSE(alive(c));
    EXPECT_TRUE(alive(kept));
    EXPECT_EQ(g_del_log.size(), 2u);
    // Teardown finalises what is left.
    set_root(0, nullptr);
    gc_deinit();
    EXPECT_EQ(g_del_log, (std::vector<uint32_t>{1, 3, 2}));
    gc_init(block_, block_ + FIRST_AREA);
}

__attribute__((noipa)) bool intact_finalised(uintptr_t h, uint32_t id) {
    auto *o = (Finalised *)reveal(h);
    return o->base.type == &finalised_type && o->id == id;
}

TEST_F(GcFinaliser, ResurrectedObjectStaysValidAndIsFinalisedOnce) {
    uintptr_t h = new_finalised(7);
    g_resurrect = true;
    collect();
    g_resurrect = false;
    ASSERT_EQ(g_del_log.size(), 1u);
    ASSERT_EQ(g_roots[10] + 8, h);
    EXPECT_TRUE(alive(h)) << "__del__ made the object reachable: it must not be freed";
    EXPECT_TRUE(intact_finalised(h, 7));
    collect();
    EXPECT_TRUE(alive(h));
    EXPECT_EQ(g_del_log.size(), 1u) << "a finaliser runs once";
    g_roots[10] = 0;
    collect();
    EXPECT_FALSE(alive(h));
    EXPECT_EQ(g_del_log.size(), 1u);
}

TEST_F(GcFinaliser, DelMayFreeOtherAllocations) {
    uintptr_t victim = alloc_hidden(16);
    root_hidden(0, victim);
    new_finalised(1);
    g_free_from_del = victim;
    collect();
    EXPECT_EQ(g_del_log.size(), 1u);
    EXPECT_FALSE(alive(victim));
    set_root(0, nullptr);
}

// An exception leaving __del__ stays inside the protected call: the pass goes
// on to the next finaliser and the collection ends normally.
TEST_F(GcFinaliser, RaisingDelDoesNotStopThePass) {
    uintptr_t first = new_finalised(1);
    new_finalised(2);
    g_raise_in_del_id = 1;
    collect();
    EXPECT_EQ(g_del_log, (std::vector<uint32_t>{1, 2}));
    EXPECT_FALSE(gc_is_locked());
    collect();
    EXPECT_FALSE(alive(first));
}

TEST_F(GcFinaliser, CollectionAskedForInsideDelIsIgnored) {
    uintptr_t h = new_finalised(1);
    g_collect_in_del = true;
    collect();
    EXPECT_EQ(g_del_log.size(), 1u);
    EXPECT_FALSE(gc_is_locked());
    collect();
    EXPECT_FALSE(alive(h));
}

TEST_F(GcFinaliser, FreedByHandNeverFinalised) {
    uintptr_t h = new_finalised(1);
    m_free(reveal(h));
    collect();
    gc_deinit();
    EXPECT_TRUE(g_del_log.empty());
    gc_init(block_, block_ + FIRST_AREA);
}

}  // namespace
