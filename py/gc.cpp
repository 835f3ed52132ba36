// The collected heap: area layout, first-fit allocation from a remembered
// position, conservative mark-sweep with finalisers, growth by areas taken
// from the port heap. The full collection's roots live in gc_collect.cpp.
#include "py/gc.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "py/cstack.h"
#include "py/krstate.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "rtos/kernel.h"
#include "py/krport.h"
#include "supervisor/shared/safe_mode.h"

// --- table access -------------------------------------------------------------------
namespace {

enum : unsigned { AT_FREE = 0, AT_HEAD = 1, AT_TAIL = 2, AT_MARK = 3 };

// Largest request the board's 32-bit arithmetic can express in whole blocks.
constexpr size_t GC_MAX_REQUEST = 0xffffffffu - (BYTES_PER_BLOCK - 1);

// Smallest range gc_init accepts: one allocation-table byte, the gap byte,
// one byte of each bit table and four blocks.
constexpr size_t GC_MIN_AREA_BYTES = 68;

[[noreturn]] void gc_check_failed(const char *what) {
    std::fprintf(stderr, "gc: internal check failed: %s\n", what);
    std::abort();
}
#define GC_CHECK(cond, what) \
    do {                     \
        if (!(cond)) {       \
            gc_check_failed(what); \
        }                    \
    } while (0)

inline kr_state_mem_t &mem() { return kr_state_ctx.mem; }
inline uint16_t &lock_depth() { return kr_state_ctx.thread.gc_lock_depth; }

inline size_t area_blocks(const kr_state_mem_area_t *a) { return a->gc_alloc_table_byte_len * BLOCKS_PER_ATB; }

inline unsigned kind_of(const kr_state_mem_area_t *a, size_t b) {
    return (a->gc_alloc_table_start[b / BLOCKS_PER_ATB] >> (2 * (b % BLOCKS_PER_ATB))) & 3;
}
inline void set_kind(kr_state_mem_area_t *a, size_t b, unsigned k) {
    uint8_t &byte = a->gc_alloc_table_start[b / BLOCKS_PER_ATB];
    unsigned shift = 2 * (b % BLOCKS_PER_ATB);
    byte = (uint8_t)((byte & ~(3u << shift)) | (k << shift));
}

inline bool bit_get(const uint8_t *table, size_t b) { return (table[b / BLOCKS_PER_FTB] >> (b % BLOCKS_PER_FTB)) & 1; }
inline void bit_set(uint8_t *table, size_t b) { table[b / BLOCKS_PER_FTB] |= (uint8_t)(1u << (b % BLOCKS_PER_FTB)); }
inline void bit_clear(uint8_t *table, size_t b) { table[b / BLOCKS_PER_FTB] &= (uint8_t)~(1u << (b % BLOCKS_PER_FTB)); }

inline uint8_t *block_ptr(const kr_state_mem_area_t *a, size_t b) { return a->gc_pool_start + b * BYTES_PER_BLOCK; }
inline size_t block_of(const kr_state_mem_area_t *a, const void *p) {
    return (size_t)((const uint8_t *)p - a->gc_pool_start) / BYTES_PER_BLOCK;
}

inline uintptr_t round_down_16(uintptr_t v) { return v & ~(uintptr_t)(BYTES_PER_BLOCK - 1); }

// --- word-wide table scan -------------------------------------------------------------
// Eight allocation-table bytes (32 entries) are read as one word, entry j at
// bits 2j and 2j + 1 whatever the host's byte order.
constexpr size_t ATB_PER_WORD = 8;
constexpr size_t BLOCKS_PER_WORD = ATB_PER_WORD * BLOCKS_PER_ATB;
constexpr uint64_t LOW_BITS = 0x5555555555555555ull;

inline uint64_t load_table_word(const uint8_t *p, size_t n_bytes) {
    uint64_t w = 0;
    std::memcpy(&w, p, n_bytes);
    if constexpr (std::endian::native == std::endian::big) {
        w = __builtin_bswap64(w);
    }
    return w;
}

// Both bits of every free entry set, all other bits clear.
inline uint64_t free_entries(uint64_t w) {
    uint64_t f = ~(w | (w >> 1)) & LOW_BITS;
    return f | (f << 1);
}

// Entry j of the result is set when entries j to j + n - 1 of [free] are all
// set (n from 1 to 32); runs do not continue past the word's top entry.
inline uint64_t run_starts(uint64_t free, size_t n) {
    // The sizes most objects have, without the loop's branches.
    switch (n) {
        case 1:
            return free;
        case 2:
            return free & (free >> 2);
        case 3:
            return free & (free >> 2) & (free >> 4);
        case 4:
            free &= free >> 2;
            return free & (free >> 4);
        default:
            break;
    }
    size_t len = 1;
    while (2 * len <= n) {
        free &= free >> (2 * len);
        len *= 2;
    }
    if (len < n) {
        free &= free >> (2 * (n - len));
    }
    return free;
}

// Most requests are met within the table word the search begins in, or the
// one after it: the first-fit run of [n_blocks] (at most 32) that starts at or
// after [from] and ends in one of those two words, or SIZE_MAX when there is
// none or the words would run past the table (the full search then decides).
// Words are read at multiples of eight table bytes, as set_allocation writes
// them: a load of the word just written is then served from the store.
__attribute__((always_inline)) inline size_t gc_first_word_run(const uint8_t *table, size_t table_len, size_t from, size_t n_blocks) {
    size_t word = from / BLOCKS_PER_WORD;
    if (n_blocks > BLOCKS_PER_WORD || (word + 1) * ATB_PER_WORD > table_len) {
        return SIZE_MAX;
    }
    uint64_t free = free_entries(load_table_word(table + word * ATB_PER_WORD, ATB_PER_WORD));
    free &= ~0ull << (2 * (from % BLOCKS_PER_WORD));
    uint64_t starts = run_starts(free, n_blocks);
    if (starts != 0) {
        return word * BLOCKS_PER_WORD + (size_t)std::countr_zero(starts) / 2 + n_blocks - 1;
    }
    if ((word + 2) * ATB_PER_WORD > table_len) {
        return SIZE_MAX;
    }
    // A run that begins with the free entries at the top of this word and goes
    // on into the next comes first; otherwise the first run within the next.
    uint64_t next = free_entries(load_table_word(table + (word + 1) * ATB_PER_WORD, ATB_PER_WORD));
    size_t top = (size_t)std::countl_zero(~free) / 2;
    size_t bottom = (size_t)std::countr_zero(~next) / 2;
    if (top > 0 && top + bottom >= n_blocks) {
        return (word + 1) * BLOCKS_PER_WORD + (n_blocks - top) - 1;
    }
    starts = run_starts(next, n_blocks);
    if (starts != 0) {
        return (word + 1) * BLOCKS_PER_WORD + (size_t)std::countr_zero(starts) / 2 + n_blocks - 1;
    }
    return SIZE_MAX;
}

// Entries of a word whose set bits all lie at even positions (one bit per
// entry): the bit count in a few shifts and one multiplication. The baseline
// x86-64 this builds for has no population-count instruction, and the
// library's call cost the sweep more than its own work.
inline size_t count_entries(uint64_t low_bits) {
    uint64_t x = (low_bits & 0x3333333333333333ull) + ((low_bits >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return (size_t)((x * 0x0101010101010101ull) >> 56);
}

inline void store_table_word(uint8_t *p, uint64_t w) {
    if constexpr (std::endian::native == std::endian::big) {
        w = __builtin_bswap64(w);
    }
    std::memcpy(p, &w, sizeof(w));
}

// Blocks [s] to [e] become one allocation: a head and its tails. Within one
// table word (the usual case) that is one read and one write of the word;
// otherwise the table is written a byte at a time. Returns whether the bits
// of the table's summary may change: the allocation lies across words (or in
// the table's partial last word), or its word was all free or is full now.
constexpr unsigned ALL_TAILS = AT_TAIL * 0x55u;
void set_allocation_bytes(kr_state_mem_area_t *a, size_t s, size_t e);
__attribute__((always_inline)) inline bool set_allocation(kr_state_mem_area_t *a, size_t s, size_t e) {
    size_t word = s / BLOCKS_PER_WORD;
    if (word == e / BLOCKS_PER_WORD && (word + 1) * ATB_PER_WORD <= a->gc_alloc_table_byte_len) {
        unsigned from = 2 * (s % BLOCKS_PER_WORD);
        uint64_t mask = (~0ull >> (2 * (BLOCKS_PER_WORD - 1 - e % BLOCKS_PER_WORD))) & (~0ull << from);
        uint64_t value = ((ALL_TAILS * 0x0101010101010101ull) & mask & ~(3ull << from)) | ((uint64_t)AT_HEAD << from);
        uint8_t *p = a->gc_alloc_table_start + word * ATB_PER_WORD;
        uint64_t before = load_table_word(p, ATB_PER_WORD);
        uint64_t after = (before & ~mask) | value;
        store_table_word(p, after);
        return before == 0 || free_entries(after) == 0;
    }
    set_allocation_bytes(a, s, e);
    return true;
}

// set_allocation across table words.
void set_allocation_bytes(kr_state_mem_area_t *a, size_t s, size_t e) {
    uint8_t *table = a->gc_alloc_table_start;
    size_t i = s / BLOCKS_PER_ATB;
    size_t last = e / BLOCKS_PER_ATB;
    unsigned from = 2 * (s % BLOCKS_PER_ATB);
    // The entries of the first byte from s on: the head, then tails.
    unsigned head = (AT_HEAD << from) | (ALL_TAILS & (0xffu << (from + 2)));
    if (i == last) {
        unsigned mask = (0xffu >> (2 * (BLOCKS_PER_ATB - 1 - e % BLOCKS_PER_ATB))) & (0xffu << from);
        table[i] = (uint8_t)((table[i] & ~mask) | (head & mask));
        return;
    }
    unsigned mask = 0xffu << from;
    table[i] = (uint8_t)((table[i] & ~mask) | (head & mask));
    if (last > i + 1) {
        std::memset(table + i + 1, ALL_TAILS, last - i - 1);
    }
    mask = 0xffu >> (2 * (BLOCKS_PER_ATB - 1 - e % BLOCKS_PER_ATB));
    table[last] = (uint8_t)((table[last] & ~mask) | (ALL_TAILS & mask));
}


// --- search memo ------------------------------------------------------------------------
inline kr_gc_run_memo_t *run_memo(size_t area_index) {
    return area_index < KR_GC_RUN_AREAS ? &mem().gc_run_memo[area_index] : nullptr;
}

// The class of a request of at least gc_run_class_blocks(0) blocks: the
// last whose size it reaches (two classes an octave, from 24 and 32).
inline size_t run_memo_class(size_t n_blocks) {
    size_t k = (size_t)std::bit_width(n_blocks) - 1;  // 2^k <= n_blocks < 2^(k + 1)
    size_t c = (n_blocks >> (k - 1)) & 1 ? 2 * k - 8 : 2 * k - 9;
    return c < KR_GC_RUN_CLASSES ? c : KR_GC_RUN_CLASSES - 1;
}

// No run of [n_blocks] free blocks starts below [block] any more, and so no
// longer run either: the entries of longer sizes are raised with it, so that
// the search for one size does not go again over blocks that another's
// search found without a run.
inline void run_memo_note(kr_gc_run_memo_t *memo, size_t n_blocks, size_t block) {
    for (size_t n = n_blocks; n <= KR_GC_RUN_SIZES && memo->start[n - 1] < block; n++) {
        memo->start[n - 1] = (uint32_t)block;
    }
}

// No run of [n_blocks] free blocks is left anywhere in the area.
inline void run_memo_note_none(kr_gc_run_memo_t *memo, size_t n_blocks) {
    if (memo->no_run_of == 0 || memo->no_run_of > n_blocks) {
        memo->no_run_of = (uint32_t)n_blocks;
    }
}

// Whether the area holds no run of [n_blocks] free blocks at all.
inline bool run_memo_none(const kr_gc_run_memo_t *memo, size_t n_blocks) {
    return (uint32_t)(memo->no_run_of - 1u) < n_blocks;  // 0 (not known) wraps to the largest
}

// Entries of the area's table word [w] that are free (both bits of each),
// entries past the table's end counted as used.
inline uint64_t free_word(const kr_state_mem_area_t *a, size_t w) {
    size_t len = a->gc_alloc_table_byte_len;
    const uint8_t *p = a->gc_alloc_table_start + w * ATB_PER_WORD;
    if (len - w * ATB_PER_WORD >= ATB_PER_WORD) [[likely]] {
        return free_entries(load_table_word(p, ATB_PER_WORD));  // a whole word: one load
    }
    size_t n_bytes = len - w * ATB_PER_WORD;
    return free_entries(load_table_word(p, n_bytes)) & ((1ull << (8 * n_bytes)) - 1);
}

// --- free-word summary ------------------------------------------------------------------
// Two bits for each table word of an area: "the word may hold a free entry"
// (the first half of the summary) and "the whole word may be all free" (the
// second). A clear bit is true of its word, so the search passes over words
// with clear bits without reading them: in a heap mostly taken by long-lived
// allocations (digit arrays of big integers) it read a hundred full words for
// each request that the memo did not start near its run. Only a free makes a
// clear bit untrue, so the frees and the sweep set the bits of the words they
// free in. An allocation only takes free entries and leaves every clear bit
// true; it clears the bits of the words it fills or takes the first entries
// of an all-free word from all the same, so that the bits stay exact and the
// search reads no word it could pass over. (The search, too, clears a set
// bit that it finds untrue.)
//
// The summary lies outside the area, whose layout fixes the heap's figures,
// in memory of the C library rather than of the port heap, whose largest
// block decides how the heap grows. An area without one (the C library had
// no memory, or the area lies past the first KR_GC_RUN_AREAS) is searched
// word by word.
inline uint64_t *summary_of(size_t area_index) {
    return area_index < KR_GC_RUN_AREAS ? mem().gc_free_summary[area_index] : nullptr;
}

// Sets ([on]) or clears bits [lo, hi) of [bits].
inline void bits_put_range(uint64_t *bits, size_t lo, size_t hi, bool on) {
    if (lo >= hi) {
        return;
    }
    size_t q = lo / 64;
    size_t last = (hi - 1) / 64;
    uint64_t mask = ~0ull << (lo % 64);
    for (; q < last; q++, mask = ~0ull) {
        bits[q] = on ? bits[q] | mask : bits[q] & ~mask;
    }
    mask &= ~0ull >> (63 - (hi - 1) % 64);
    bits[q] = on ? bits[q] | mask : bits[q] & ~mask;
}

inline void bit_clear64(uint64_t *bits, size_t i) { bits[i / 64] &= ~(1ull << (i % 64)); }

inline void bit_put(uint64_t *bits, size_t i, bool on) {
    uint64_t bit = 1ull << (i % 64);
    bits[i / 64] = on ? bits[i / 64] | bit : bits[i / 64] & ~bit;
}

// A summary of a table of [table_len] bytes that are all free, or null.
uint64_t *summary_new(size_t table_len) {
    size_t quads = gc_free_summary_quads(table_len);
    auto *summary = (uint64_t *)std::calloc(2 * quads, sizeof(uint64_t));
    if (summary != nullptr) {
        bits_put_range(summary, 0, (table_len + ATB_PER_WORD - 1) / ATB_PER_WORD, true);
        bits_put_range(summary + quads, 0, table_len / ATB_PER_WORD, true);
    }
    return summary;
}

// Both bits of table word [w] of [a] as the word is now.
void summary_note_word(uint64_t *summary, const kr_state_mem_area_t *a, size_t w) {
    size_t len = a->gc_alloc_table_byte_len;
    uint64_t free = free_word(a, w);
    bit_put(summary, w, free != 0);
    bit_put(summary + gc_free_summary_quads(len), w, free == ~0ull);
}

// Whole table word [w] of an area whose summary has [quads] words a half
// was swept and holds [word] now: blocks may have been freed in it (or only
// its reached heads made heads again).
inline void summary_swept_word(uint64_t *summary, size_t quads, size_t w, uint64_t word) {
    uint64_t bit = 1ull << (w % 64);
    if (free_entries(word) != 0) {
        summary[w / 64] |= bit;
    }
    if (word == 0) {
        summary[quads + w / 64] |= bit;
    }
}

// Blocks [b, e) of [a] became free: the bits of the words they lie in.
void summary_freed(uint64_t *summary, const kr_state_mem_area_t *a, size_t b, size_t e) {
    size_t first = b / BLOCKS_PER_WORD;
    size_t last = (e - 1) / BLOCKS_PER_WORD;
    if (first == last) {
        // Within one word (most frees): it holds a free entry now, and may be all free.
        uint64_t bit = 1ull << (first % 64);
        summary[first / 64] |= bit;
        if (free_word(a, first) == ~0ull) {
            summary[gc_free_summary_quads(a->gc_alloc_table_byte_len) + first / 64] |= bit;
        }
        return;
    }
    bits_put_range(summary, first, last + 1, true);
    // The words wholly inside are all free; the ones at the ends are read.
    size_t inside_from = (b + BLOCKS_PER_WORD - 1) / BLOCKS_PER_WORD;
    size_t inside_to = e / BLOCKS_PER_WORD;
    if (inside_from < inside_to) {
        bits_put_range(summary + gc_free_summary_quads(a->gc_alloc_table_byte_len), inside_from, inside_to, true);
    }
    if (first < inside_from) {
        summary_note_word(summary, a, first);
    }
    if (last >= inside_to) {
        summary_note_word(summary, a, last);
    }
}

// Blocks [s, e] of [a] were just taken: no word they lie in is all free any
// more, those they cover whole hold no free entry, and the two at the ends
// are read.
__attribute__((noinline)) void summary_taken_words(uint64_t *summary, const kr_state_mem_area_t *a, size_t s, size_t e) {
    size_t quads = gc_free_summary_quads(a->gc_alloc_table_byte_len);
    size_t first = s / BLOCKS_PER_WORD;
    size_t last = e / BLOCKS_PER_WORD;
    if (first / 64 == last / 64) {
        // Within one word of each half (the usual case): two masks.
        uint64_t first_bit = 1ull << (first % 64);
        uint64_t last_bit = 1ull << (last % 64);
        uint64_t words = (~0ull >> (63 - last % 64)) & (~0ull << (first % 64));
        uint64_t full = (words & ~first_bit & ~last_bit) | (free_word(a, first) == 0 ? first_bit : 0) |
                        (free_word(a, last) == 0 ? last_bit : 0);
        summary[quads + first / 64] &= ~words;
        summary[first / 64] &= ~full;
        return;
    }
    bits_put_range(summary + quads, first, last + 1, false);
    if (last > first + 1) {
        bits_put_range(summary, first + 1, last, false);
    }
    if (free_word(a, first) == 0) {
        bit_clear64(summary, first);
    }
    if (last != first && free_word(a, last) == 0) {
        bit_clear64(summary, last);
    }
}
__attribute__((always_inline)) inline void summary_taken(uint64_t *summary, const kr_state_mem_area_t *a, size_t s, size_t e) {
    size_t w = s / BLOCKS_PER_WORD;
    if (w != e / BLOCKS_PER_WORD) {
        summary_taken_words(summary, a, s, e);
        return;
    }
    // Within one word (most requests).
    uint64_t bit = 1ull << (w % 64);
    summary[gc_free_summary_quads(a->gc_alloc_table_byte_len) + w / 64] &= ~bit;
    if (free_word(a, w) == 0) {
        summary[w / 64] &= ~bit;
    }
}

// The summary of the area at list position [index] goes with its area.
void summary_drop(size_t index) {
    if (index >= KR_GC_RUN_AREAS) {
        return;
    }
    uint64_t **summaries = mem().gc_free_summary;
    std::free(summaries[index]);
    std::memmove(&summaries[index], &summaries[index + 1], (KR_GC_RUN_AREAS - 1 - index) * sizeof(uint64_t *));
    summaries[KR_GC_RUN_AREAS - 1] = nullptr;
}

void summary_drop_all() {
    for (uint64_t *&summary : mem().gc_free_summary) {
        std::free(summary);
        summary = nullptr;
    }
}

// The first-fit search over the table of [area] (list position [index]).
inline size_t area_find_free_run(const kr_state_mem_area_t *area, size_t index, size_t from, size_t n_blocks) {
    const uint8_t *table = area->gc_alloc_table_start;
    size_t len = area->gc_alloc_table_byte_len;
    uint64_t *summary = summary_of(index);
    if (summary == nullptr) {
        return gc_find_free_run(table, len, from, n_blocks);
    }
    size_t e = gc_find_free_run_summarised(table, len, summary, from, n_blocks);
#if KR_DEBUG
    GC_CHECK(e == gc_find_free_run(table, len, from, n_blocks), "the summarised search differs from the word scan");
#endif
    return e;
}

// Free blocks from block [x] of [a] on, up to [cap] (or a little more).
size_t free_after(const kr_state_mem_area_t *a, size_t x, size_t cap) {
    size_t blocks = area_blocks(a);
    size_t n = 0;
    while (n < cap && x + n < blocks) {
        size_t y = x + n;
        size_t in_word = y % BLOCKS_PER_WORD;
        uint64_t free = free_word(a, y / BLOCKS_PER_WORD) >> (2 * in_word);  // used entries shift in
        size_t k = (size_t)std::countr_zero(~free) / 2;
        n += k;
        if (k < BLOCKS_PER_WORD - in_word) {
            break;
        }
    }
    return n;
}

// Free blocks right below block [x] of [a], up to [cap] (or a little more).
size_t free_before(const kr_state_mem_area_t *a, size_t x, size_t cap) {
    size_t n = 0;
    while (n < cap && n < x) {
        size_t top = (x - n - 1) % BLOCKS_PER_WORD;  // entry of the block below
        uint64_t free = free_word(a, (x - n - 1) / BLOCKS_PER_WORD) << (2 * (BLOCKS_PER_WORD - 1 - top));
        size_t k = (size_t)std::countl_zero(~free) / 2;
        n += k;
        if (k < top + 1) {
            break;
        }
    }
    return n;
}

// Blocks [b, e) of [area] (list position [area_index]) became free. A run of
// n free blocks that did not exist before holds one of them, so it starts at
// b - (n - 1) at the earliest, and not before the free run around them
// begins; a free run shorter than n makes no new run of n at all. The run is
// measured up to RUN_REACH blocks either way: a side that goes on further is
// taken to be as long as any run was, for the area's longest run.
constexpr size_t RUN_REACH = 128;
// [left] and [right]: free_before(b) and free_after(e), up to RUN_REACH.
void run_memo_lower(kr_gc_run_memo_t *memo, size_t b, size_t e, size_t left, size_t right) {
    bool start_seen = left < RUN_REACH;
    bool seen_whole = start_seen && right < RUN_REACH;
    size_t lo = b - left;
    size_t len = left + (e - b) + right;
    if (memo->no_run_of != 0) {
        // The free runs beside the freed blocks were no longer than the longest before.
        size_t longest = memo->no_run_of - 1u;
        size_t bound = (start_seen ? left : longest) + (e - b) + (right < RUN_REACH ? right : longest);
        if (bound >= memo->no_run_of) {
            memo->no_run_of = bound < UINT32_MAX ? (uint32_t)(bound + 1) : 0;
        }
    }
    auto lower = [&](uint32_t *start, size_t n) {
        size_t low = b >= n - 1 ? b - (n - 1) : 0;
        if (start_seen && low < lo) {
            low = lo;
        }
        if (*start > low) {
            *start = (uint32_t)low;
        }
    };
    for (size_t n = 1; n <= KR_GC_RUN_SIZES && n <= len; n++) {
        lower(&memo->start[n - 1], n);
    }
    for (size_t c = 0; c < KR_GC_RUN_CLASSES; c++) {
        size_t n = gc_run_class_blocks(c);
        if (seen_whole && len < n) {
            break;
        }
        lower(&memo->class_start[c], n);
        // A run of this class's size is one of the class before's size too.
        if (c > 0 && memo->class_start[c] < memo->class_start[c - 1]) {
            memo->class_start[c] = memo->class_start[c - 1];
        }
    }
}

inline void run_memo_clear_all() { std::memset(mem().gc_run_memo, 0, sizeof(mem().gc_run_memo)); }

// Both runs handed out from become empty.
inline void run_forget() {
    for (kr_gc_free_run_t &r : mem().gc_free_run) {
        r.next = r.end = 0;
    }
}

// Blocks from block [b] of the area at list position [index] on were freed
// (in an area without a search memo): a run handed out from that they
// precede in the search's order becomes empty.
inline void run_forget_from(size_t index, size_t b) {
    for (kr_gc_free_run_t &r : mem().gc_free_run) {
        if (index < r.index || (index == r.index && b < r.end)) {
            r.next = r.end = 0;
        } else if (index == r.index && b == r.end) {
            r.open = true;  // the freed blocks lengthen it
        }
    }
}

// Blocks [b, e) of the area at list position [index] became free, with
// [left] free blocks right below them and [right] after them (each measured
// up to RUN_REACH). A run handed out from that the freed blocks precede in
// its area goes on serving: no run of its least size begins before the free
// blocks around them (the blocks below the run that were not free are not
// free now either), so when those hold its least size they are the run, and
// when they are shorter the run is still the first fit. Those that meet the
// run's first block lengthen it downwards. Where the blocks lie in an
// earlier area, or their start was not measured, the run becomes empty.
inline void run_note_freed(size_t index, size_t b, size_t e, size_t left, size_t right) {
    for (kr_gc_free_run_t &r : mem().gc_free_run) {
        // A run emptied by allocation is refilled from where it stands, as
        // long as it holds that no run begins before it: it is kept up too.
        if (r.end == 0 || index > r.index || (index == r.index && b > r.end)) {
            continue;  // forgotten, or the blocks come after it
        }
        if (index == r.index && b == r.end) {
            r.open = true;  // the freed blocks lengthen it
            continue;
        }
        if (index < r.index || left >= RUN_REACH) {
            r.next = r.end = 0;
            continue;
        }
        // The freed blocks begin below the run (an emptied one may end inside them).
        size_t lo = b - left;
        size_t hi = e + right;  // block hi is in use when right was measured to its end
        bool right_seen = right < RUN_REACH;
        if (hi >= r.next) {
            // The free blocks reach the run.
            r.next = (uint32_t)lo;
            if (hi > r.end) {
                r.end = (uint32_t)hi;
                r.open = !right_seen;
            }
        } else if (hi - lo >= r.min_blocks) {
            r.next = (uint32_t)lo;
            r.end = (uint32_t)hi;
            r.open = !right_seen;
        } else if (!right_seen) {
            r.next = r.end = 0;  // they may hold its least size further on
        }
    }
}

// Blocks [b, e] of the area at list position [index] were taken. A run that
// begins among them goes on after them: no run of its least size begins
// before it, and the blocks taken are not free now. One they take from the
// middle of becomes empty.
inline void run_note_taken(size_t index, size_t b, size_t e) {
    for (kr_gc_free_run_t &r : mem().gc_free_run) {
        if (r.end == 0 || index != r.index) {
            continue;
        }
        if (b <= r.next && r.next <= e) {
            r.next = (uint32_t)(e + 1);
            if (r.end < r.next) {
                r.end = r.next;  // emptied: refilled from there
                r.open = true;
            }
        } else if (r.next < b && b < r.end) {
            r.next = r.end = 0;
        }
    }
}

// The area whose pool holds [ptr] and its list position, or null.
kr_state_mem_area_t *gc_area_of(const void *ptr, size_t *index) {
    const uint8_t *p = (const uint8_t *)ptr;
    if (mem().gc_last_free_area == nullptr) {
        return nullptr;
    }
    size_t i = 0;
    for (kr_state_mem_area_t *a = &mem().area; a != nullptr; a = a->next, i++) {
        if (p >= a->gc_pool_start && p < a->gc_pool_end) {
            *index = i;
            return a;
        }
    }
    return nullptr;
}

// --- area set-up ----------------------------------------------------------------------
// Bytes of the tables in front of the pool for [atb_len] allocation-table bytes.
inline size_t table_bytes(size_t atb_len) {
    size_t bit_table = (atb_len * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
    return atb_len + 1 + 2 * bit_table;
}

// Largest allocation-table length whose tables and pool fit in [start, end);
// [end] is a multiple of 16. The layout formula can overshoot by one byte for
// odd starts, which the loop takes back.
size_t fit_table_len(uintptr_t start, uintptr_t end) {
    size_t total = end - start;
    if (total < GC_MIN_AREA_BYTES) {
        return 0;
    }
    size_t atb_len = ((total - 1) * 8 / BITS_PER_BLOCK_LAYOUT) / BLOCKS_PER_ATB;
    while (atb_len > 0 && start + table_bytes(atb_len) > end - atb_len * BLOCKS_PER_ATB * BYTES_PER_BLOCK) {
        atb_len--;
    }
    return atb_len;
}

void gc_setup_area(kr_state_mem_area_t *area, uint8_t *start, uint8_t *end, size_t atb_len) {
    size_t ftb_len = (atb_len * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
    area->gc_alloc_table_start = start;
    area->gc_alloc_table_byte_len = atb_len;
    area->gc_finaliser_table_start = start + atb_len + 1;
    area->gc_collect_table_start = area->gc_finaliser_table_start + ftb_len;
    area->gc_pool_start = end - atb_len * BLOCKS_PER_ATB * BYTES_PER_BLOCK;
    area->gc_pool_end = end;
    GC_CHECK(area->gc_collect_table_start + ftb_len <= area->gc_pool_start, "heap tables overlap the pool");
    std::memset(start, 0, table_bytes(atb_len));
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
    area->next = nullptr;
    if (area->gc_pool_start < mem().area_pool_min) {
        mem().area_pool_min = area->gc_pool_start;
    }
    if (area->gc_pool_end > mem().area_pool_max) {
        mem().area_pool_max = area->gc_pool_end;
    }
}

// Places an area record at [start] and sets the area up over the rest of the
// block; appends it to the list. Returns its block count.
size_t gc_add(uint8_t *start, uint8_t *end) {
    auto *area = (kr_state_mem_area_t *)start;
    uint8_t *tables = start + sizeof(kr_state_mem_area_t);
    uint8_t *area_end = (uint8_t *)round_down_16((uintptr_t)end);
    size_t atb_len = fit_table_len((uintptr_t)tables, (uintptr_t)area_end);
    gc_setup_area(area, tables, area_end, atb_len);
    kr_state_mem_area_t *last = &mem().area;
    size_t index = 1;
    while (last->next != nullptr) {
        last = last->next;
        index++;
    }
    last->next = area;
    if (kr_gc_run_memo_t *memo = run_memo(index)) {
        *memo = kr_gc_run_memo_t{};
        std::free(mem().gc_free_summary[index]);
        mem().gc_free_summary[index] = summary_new(atb_len);
    }
    return area_blocks(area);
}

// Free blocks below which a collection run for a failed allocation is
// followed by growth at once, even when the request now fits: 32 KB, more
// where the port heap has much to spare (see gc_room_after_collect), or half
// of the blocks left in use when that is more.
//
// This departs from growing only when a collection does not make room. A
// collection costs a fixed part (the native stack, the state's roots, the
// frame stack, the interned strings' index: some ten thousand instructions)
// beside marking what is live, and the blocks it frees pay for it. A small
// heap mostly in use (the first area is 8 KB) freed a few kilobytes at a
// time: a loop joining 32 words collected once per pass, 14% of its
// instructions. Growing until a collection frees at least this much bounds
// that overhead. The same holds for a large heap mostly in use: marking
// costs in proportion to the live data, so the room left grows with it
// (sorting 100,000 ints with a key tuple took 1.6 times as long when a 10 MB
// heap was collected whenever 32 KB had been freed). The heap stays within a
// doubling of one and a half times the live data plus the room, growth still
// takes at most half of the port heap's largest block, emptied areas still
// go back at the next collection, and a request still fails only when one
// collection and one growth leave no room for it.
constexpr size_t GC_ROOM_AFTER_COLLECT = 32 * 1024 / BYTES_PER_BLOCK;
// With a port heap of many megabytes the room grows to a sixty-fourth of its
// largest block, up to 256 KB: big integers of a few hundred digits, built
// and dropped a few hundred bytes at a time beside a small live set, were
// collected every 34 KB (a fifth of the iterative Fibonacci's time to
// F(30000), a tenth of Machin's pi), eight times less often with 256 KB. The
// board's own port heap (511 KB) keeps 32 KB.
constexpr size_t GC_ROOM_PORT_SHARE = 64;
constexpr size_t GC_ROOM_AFTER_COLLECT_MAX = 256 * 1024 / BYTES_PER_BLOCK;

// The room in blocks below which a collection is followed by growth (not
// counting the live data's share).
// The heap size from which growth for want of room adds half of it.
constexpr size_t GC_HALF_GROWTH_MIN_BLOCKS = 4 * 1024 * 1024 / BYTES_PER_BLOCK;

// Long requests (16 KB and more: a large map's tables, a sort's copy, a
// joined text) get an area of their own size when no run holds them, and
// the first ones after a collection get it without another collection.
//
// Between collections every free block of the heap is handed out, so small
// allocations that survive end up spread over every area; a collection
// seldom opens a run of hundreds of kilobytes in such a heap, so it was run
// for nothing, and growth by a share of the heap gave areas that the next
// small allocations pinned in turn. A program remaking a dict of 25,000
// tuple keys and sorting its items on each pass (5 MB live) grew its heap to
// 20-27 MB that way, a little more each pass, and collected for most of its
// long requests. An area of the request's own size holds nothing else while
// the request lives, goes back once it dies (at the free that ends it, or
// the next collection), and the port heap reuses its pages for the next.
// An area is added without a collection only while the heap has free
// blocks for the request twice over (otherwise a collection is what makes
// room), and such areas are limited to the room a collection must leave
// (gc_room_wanted: half of the live data, at least the fixed room), so long
// requests that die unfreed bring the next collection as soon as other
// garbage would. A limit of the fixed room alone (256 KB) brought one too
// soon beside much live data: a program building and sorting word tables
// of 3 MB collected after every 1.3 MB allocated, three times as often,
// and spent a third of its time marking; its peak was no lower.
constexpr size_t GC_LONG_REQUEST_BLOCKS = 16 * 1024 / BYTES_PER_BLOCK;

size_t gc_room_after_collect() {
    size_t share = gc_get_max_new_split() / GC_ROOM_PORT_SHARE / BYTES_PER_BLOCK;
    return share < GC_ROOM_AFTER_COLLECT ? GC_ROOM_AFTER_COLLECT : share > GC_ROOM_AFTER_COLLECT_MAX ? GC_ROOM_AFTER_COLLECT_MAX : share;
}

// The room in blocks a collection must leave for the live data it found.
size_t gc_room_wanted() {
    size_t want = gc_room_after_collect();
    return want < mem().gc_used_after_sweep / 2 ? mem().gc_used_after_sweep / 2 : want;
}

size_t heap_blocks_total() {
    size_t n = 0;
    for (kr_state_mem_area_t *a = &mem().area; a != nullptr; a = a->next) {
        n += area_blocks(a);
    }
    return n;
}

#if KR_DEBUG
// Blocks of all areas that are not free, by a walk of the tables.
size_t heap_used_blocks_walked() {
    size_t used = 0;
    for (kr_state_mem_area_t *a = &mem().area; a != nullptr; a = a->next) {
        size_t len = a->gc_alloc_table_byte_len;
        for (size_t i = 0; i < len; i += ATB_PER_WORD) {
            size_t n_bytes = len - i < ATB_PER_WORD ? len - i : ATB_PER_WORD;
            uint64_t free = free_entries(load_table_word(a->gc_alloc_table_start + i, n_bytes));
            used += n_bytes * BLOCKS_PER_ATB - count_entries(free & LOW_BITS) + (ATB_PER_WORD - n_bytes) * BLOCKS_PER_ATB;
        }
    }
    return used;
}
#endif

// Blocks of all areas that are not free: the running count (checked against
// the walk in a debug build).
size_t heap_used_blocks() {
#if KR_DEBUG
    GC_CHECK(mem().gc_used_blocks == heap_used_blocks_walked(), "running count of used blocks differs from the table");
#endif
    return mem().gc_used_blocks;
}

// Grows the heap by one area big enough for a failed request of
// [failed_alloc] bytes, within half of what the port heap can give. A heap
// at least three fifths in use about doubles; one whose collection left it
// [short_blocks] short of the room it should have (see gc_alloc_slow) about
// doubles too, or grows by what it is short when that is more (an emptied
// area goes back at each collection, so a doubling of what is left could
// stay short of the room for good). One with more free than that
// failed for want of a long enough run between the allocations that
// survive: doubling it would spread those over still more memory, so it gets
// the request's need, but at least a quarter of the blocks in use, so that a
// series of such requests does not cost a collection each. (Kept out of
// line: growth is rare, and its sizes must not be worked out on every
// allocation.)
__attribute__((noinline)) bool gc_try_add_heap(size_t failed_alloc, size_t short_blocks) {
    size_t need_blocks = (failed_alloc + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    size_t needed = gc_compute_heap_size(need_blocks);
    size_t avail = gc_get_max_new_split();
    if (avail < needed) {
        return false;
    }
    if (short_blocks == 0 && need_blocks >= GC_LONG_REQUEST_BLOCKS) {
        // A long request that found no run gets an area of its size (see GC_LONG_REQUEST_BLOCKS).
        void *block = port_malloc(needed, false);
        if (block == nullptr) {
            return false;
        }
        gc_add((uint8_t *)block, (uint8_t *)block + needed);
        return true;
    }
    size_t total_blocks = heap_blocks_total();
    size_t used_blocks = heap_used_blocks();
    size_t grow_blocks = short_blocks != 0 || 5 * used_blocks >= 3 * total_blocks ? total_blocks : used_blocks / 4;
    // A heap of many megabytes left short of its room grows by half: the
    // room is half of the live data, and a doubling would hold as much
    // garbage again between collections (str-keyed tables of tens of
    // thousands of keys: 2 MB less at the peak, collected no more often).
    if (short_blocks != 0 && total_blocks >= GC_HALF_GROWTH_MIN_BLOCKS) {
        grow_blocks = total_blocks / 2;
    }
    if (grow_blocks < short_blocks) {
        grow_blocks = short_blocks;
    }
    // A long request (a joined document, a large list) that fails only for
    // want of one run, in a heap with room for it twice over, gets an area of
    // its size: doubling the heap for it would hold twice the live data in
    // garbage between collections, and the area goes back once it is freed.
    if (short_blocks == 0 && total_blocks - used_blocks >= 2 * need_blocks && need_blocks >= total_blocks / 16) {
        grow_blocks = need_blocks;
    }
    size_t to_alloc = gc_compute_heap_size(grow_blocks);
    if (to_alloc < needed) {
        to_alloc = needed;
    }
    // Half of the port heap's largest block stays for later growth (a large
    // request then still finds an area) unless the request needs more.
    size_t cap = avail / 2 > needed ? avail / 2 : needed;
    if (to_alloc > cap) {
        to_alloc = cap;
    }
    void *block = port_malloc(to_alloc, false);
    while (block == nullptr && to_alloc > needed) {
        to_alloc = to_alloc / 2 > needed ? to_alloc / 2 : needed;
        block = port_malloc(to_alloc, false);
    }
    if (block == nullptr) {
        return false;
    }
    size_t got = gc_add((uint8_t *)block, (uint8_t *)block + to_alloc);
    GC_CHECK(got >= need_blocks, "added area smaller than computed");
    return true;
}

// --- marking ------------------------------------------------------------------------
// The reference test's last two steps for a word [p] that passed the first
// two (inside the pools' range, on a block boundary): [p] points at the
// first byte of an unreached allocation. Marks it; returns true, with its
// area and block, when its contents are to be scanned (an allocation
// without the collect bit is only marked).
__attribute__((always_inline)) inline bool gc_try_mark_in_range(uint32_t p, kr_state_mem_area_t **area_out, size_t *block_out) {
    uint8_t *ptr = (uint8_t *)(uintptr_t)p;
    // References cluster: the area of the last one is tried first (areas
    // never overlap, so the answer is the one the list walk gives).
    kr_state_mem_area_t *area = mem().gc_mark_area;
    if (area == nullptr || ptr < area->gc_pool_start || ptr >= area->gc_pool_end) [[unlikely]] {
        area = gc_get_ptr_area(ptr);
        if (area == nullptr) {
            return false;
        }
        mem().gc_mark_area = area;
    }
    size_t b = block_of(area, ptr);
    uint8_t &entry = area->gc_alloc_table_start[b / BLOCKS_PER_ATB];
    unsigned shift = 2 * (b % BLOCKS_PER_ATB);
    if (((entry >> shift) & 3) != AT_HEAD) {
        return false;
    }
    entry = (uint8_t)(entry | (AT_MARK << shift));  // a head's entry becomes a mark by setting both bits
    if (!bit_get(area->gc_collect_table_start, b)) {
        return false;
    }
    *area_out = area;
    *block_out = b;
    return true;
}

// The whole reference test for one word [p] (see gc_try_mark_in_range).
inline bool gc_try_mark(uint32_t p, kr_state_mem_area_t **area_out, size_t *block_out) {
    uint8_t *ptr = (uint8_t *)(uintptr_t)p;
    if (ptr < mem().area_pool_min || ptr > mem().area_pool_max || (p & (BYTES_PER_BLOCK - 1)) != 0) {
        return false;
    }
    return gc_try_mark_in_range(p, area_out, block_out);
}

// The reference test's first two steps over four words at once: bit i of
// the result is set when word i lies inside the pools' range on a block
// boundary. Most words of a stack or an object fail them.
struct pool_range_t {
#if defined(__SSE2__)
    __m128i low;
    __m128i span_flipped;  // high - low with the sign bit flipped, for a signed compare
#else
    uint32_t low;
    uint32_t span;
#endif
};

inline pool_range_t pool_range() {
    uintptr_t low = (uintptr_t)mem().area_pool_min;
    uintptr_t high = (uintptr_t)mem().area_pool_max;
    uint32_t span = high >= low ? (uint32_t)(high - low) : 0;
    if (high < low || high > 0xffffffffu) {
        low = 1;  // no pool: a range that no multiple of 16 lies in
        span = 0;
    }
#if defined(__SSE2__)
    return {_mm_set1_epi32((int)(uint32_t)low), _mm_set1_epi32((int)(span ^ 0x80000000u))};
#else
    return {(uint32_t)low, span};
#endif
}

// Reads stack words as the root scan does (see gc_collect_root).
__attribute__((no_sanitize("address"))) inline unsigned candidates4(const pool_range_t &r, const uint8_t *p) {
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128((const __m128i *)p);
    __m128i offset = _mm_xor_si128(_mm_sub_epi32(v, r.low), _mm_set1_epi32((int)0x80000000u));
    __m128i outside = _mm_cmpgt_epi32(offset, r.span_flipped);
    __m128i aligned = _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(BYTES_PER_BLOCK - 1)), _mm_setzero_si128());
    return (unsigned)_mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(outside, aligned)));
#else
    unsigned mask = 0;
    for (unsigned i = 0; i < 4; i++) {
        uint32_t w;
        std::memcpy(&w, p + 4 * i, 4);
        if (w - r.low <= r.span && (w & (BYTES_PER_BLOCK - 1)) == 0) {
            mask |= 1u << i;
        }
    }
    return mask;
#endif
}

// An allocation with many references is scanned in steps: after this many
// entries pushed, the rest of it waits on the stack beneath them (an entry
// of a tail block: the scan goes on there), so that a long list costs a few
// stack entries instead of one per element.
constexpr size_t MARK_ENTRIES_PER_STEP = 16;

// Scans a reached allocation and everything it reaches, with the fixed mark
// stack; allocations left off a full stack are picked up by the overflow pass.
void gc_mark_subtree(kr_state_mem_area_t *area, size_t block) {
    kr_state_mem_t &m = mem();
    size_t sp = 0;
    const pool_range_t range = pool_range();
    // Only the allocation it starts from may lack the collect bit: the
    // stack holds only allocations to scan.
    if (!bit_get(area->gc_collect_table_start, block)) {
        return;
    }
    for (;;) {
        size_t limit = area_blocks(area);
        size_t group = sp;  // first entry pushed by this step
        for (size_t b = block;;) {
            const uint8_t *words = block_ptr(area, b);
            for (unsigned c = candidates4(range, words); c != 0; c &= c - 1) {
                uint32_t w;
                std::memcpy(&w, words + 4 * std::countr_zero(c), 4);
                kr_state_mem_area_t *ra;
                size_t rb;
                // candidates4 has made the first two steps of the test.
                if (gc_try_mark_in_range(w, &ra, &rb)) {
                    if (sp < KR_GC_STACK_SIZE) {
                        __builtin_prefetch(block_ptr(ra, rb));
                        m.gc_block_stack[sp] = rb;
                        m.gc_area_stack[sp] = ra;
                        sp++;
                    } else {
                        m.gc_stack_overflow = 1;
                    }
                }
            }
            b++;
            if (b >= limit || kind_of(area, b) != AT_TAIL) {
                break;
            }
            if (sp - group >= MARK_ENTRIES_PER_STEP && sp < KR_GC_STACK_SIZE) {
                // The rest goes beneath this step's entries: they are scanned first.
                m.gc_block_stack[sp] = m.gc_block_stack[group];
                m.gc_area_stack[sp] = m.gc_area_stack[group];
                m.gc_block_stack[group] = b;
                m.gc_area_stack[group] = area;
                sp++;
                break;
            }
        }
        if (sp == 0) {
            return;
        }
        sp--;
        block = m.gc_block_stack[sp];
        area = m.gc_area_stack[sp];
    }
}

void gc_deal_with_stack_overflow() {
    while (mem().gc_stack_overflow) {
        mem().gc_stack_overflow = 0;
        for (kr_state_mem_area_t *a = &mem().area; a != nullptr; a = a->next) {
            size_t end = a->gc_last_used_block < area_blocks(a) ? a->gc_last_used_block + 1 : area_blocks(a);
            for (size_t b = 0; b < end; b++) {
                // A table byte without a reached entry (both bits set) is passed over whole.
                uint8_t byte = a->gc_alloc_table_start[b / BLOCKS_PER_ATB];
                if (b % BLOCKS_PER_ATB == 0 && (byte & (byte >> 1) & 0x55) == 0) {
                    b += BLOCKS_PER_ATB - 1;
                    continue;
                }
                if (kind_of(a, b) == AT_MARK) {
                    gc_mark_subtree(a, b);
                }
            }
        }
    }
}

// --- finalisers and sweep -------------------------------------------------------------
// Looks up __del__ of [obj]. A lookup that raises (a class's own attribute
// hook may) counts as no method: nothing may escape a running collection.
void gc_find_del(kr_obj_t obj, kr_obj_t *dest) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_load_method_maybe(obj, KR_QSTR___del__, dest);
        nlr_pop();
    } else {
        dest[0] = KR_OBJ_NULL;
    }
}

// Calls __del__ of every unreached allocation that carries a finaliser bit and
// clears the bit. With [keep_finalised], each allocation whose method was
// looked up is marked reached, so that it and what it refers to survive this
// collection (its __del__ may have stored a reference to it somewhere).
// Returns whether any allocation was kept.
bool gc_sweep_run_finalisers(bool keep_finalised) {
    bool kept = false;
    for (kr_state_mem_area_t *a = &mem().area; a != nullptr; a = a->next) {
        GC_CHECK(a->gc_last_used_block < area_blocks(a) || area_blocks(a) == 0, "last used block beyond the table");
        size_t last_byte = a->gc_last_used_block / BLOCKS_PER_FTB;
        for (size_t i = 0; i <= last_byte; i++) {
            // Eight bytes without a finaliser bit (64 blocks) are passed over at once.
            if (i % 8 == 0 && i + 8 <= last_byte + 1 && load_table_word(a->gc_finaliser_table_start + i, 8) == 0) {
                i += 7;
                continue;
            }
            if (a->gc_finaliser_table_start[i] == 0) {
                continue;
            }
            for (size_t j = 0; j < BLOCKS_PER_FTB; j++) {
                size_t b = i * BLOCKS_PER_FTB + j;
                // Re-read the table: an earlier __del__ may have freed this block.
                if (!bit_get(a->gc_finaliser_table_start, b) || kind_of(a, b) != AT_HEAD) {
                    continue;
                }
                auto *obj = (kr_obj_base_t *)block_ptr(a, b);
                bit_clear(a->gc_finaliser_table_start, b);
                if (obj->type == nullptr) {
                    continue;
                }
                kr_obj_t dest[2];
                gc_find_del(KR_OBJ_FROM_PTR(obj), dest);
                if (dest[0] != KR_OBJ_NULL) {
                    kr_call_function_1_protected(dest[0], dest[1]);
                }
                if (keep_finalised && kind_of(a, b) == AT_HEAD) {
                    set_kind(a, b, AT_MARK);
                    kept = true;
                }
            }
        }
    }
    return kept;
}

// The sweep of one block of kind [k]: its new kind; [freeing] says whether
// the tails being walked belong to an unreached allocation.
constexpr unsigned sweep_entry(unsigned k, bool *freeing, bool *in_use) {
    *in_use = false;
    switch (k) {
        case AT_MARK:
            *freeing = false;
            *in_use = true;
            return AT_HEAD;
        case AT_HEAD:
            *freeing = true;
            return AT_FREE;
        case AT_TAIL:
            if (*freeing) {
                return AT_FREE;
            }
            *in_use = true;
            return AT_TAIL;
        default:
            return AT_FREE;
    }
}

// The sweep of a whole table byte, looked up by (freeing, byte): the new
// byte, the flag after it and the last entry still in use plus one (0: none).
struct sweep_step_t {
    uint8_t byte;
    uint8_t freeing;
    uint8_t last_in_use_plus_1;
};
constexpr std::array<sweep_step_t, 512> make_sweep_steps() {
    std::array<sweep_step_t, 512> steps{};
    for (unsigned i = 0; i < 512; i++) {
        bool freeing = i >= 256;
        unsigned byte = i & 0xff;
        sweep_step_t st{};
        for (unsigned j = 0; j < BLOCKS_PER_ATB; j++) {
            bool in_use = false;
            unsigned k = sweep_entry((byte >> (2 * j)) & 3, &freeing, &in_use);
            st.byte = (uint8_t)(st.byte | (k << (2 * j)));
            if (in_use) {
                st.last_in_use_plus_1 = (uint8_t)(j + 1);
            }
        }
        st.freeing = freeing;
        steps[i] = st;
    }
    return steps;
}
constexpr std::array<sweep_step_t, 512> SWEEP_STEPS = make_sweep_steps();

// The sweep of 32 entries at once, for tables whose tails all follow their
// head: reached heads become heads, unreached ones free, and each tail takes
// the fate of its head (from the word before when the word begins with
// tails: [freeing]). The kept tails are found by one addition: over a mask
// with both bits of every reached head and every tail set, a one added at
// each reached head (and at entry 0 when it is a tail of a kept allocation)
// carries up through the tails after it, clearing them, to the first entry
// outside the mask; the bits the sum changed are the kept ones. An
// unreached head is outside the mask: no carry passes it into its tails.
inline uint64_t sweep_word(uint64_t w, bool *freeing) {
    uint64_t lo = w & LOW_BITS;
    uint64_t hi = (w >> 1) & LOW_BITS;
    uint64_t mark = lo & hi;
    uint64_t tail = hi & ~lo;
    uint64_t in = mark | tail;
    uint64_t starts = mark | (*freeing ? 0 : (tail & 1));
    uint64_t both = in | (in << 1);
    uint64_t kept = (both + starts) ^ both;
    if (lo != 0) {
        // The last head of the word, reached or not, decides for the tails after it.
        *freeing = ((mark >> (63 - std::countl_zero(lo))) & 1) == 0;
    }
    return mark | ((kept & tail) << 1);
}

// A table word of tails only: the middle of a long allocation.
constexpr uint64_t ALL_TAIL_WORD = 0xaaaaaaaaaaaaaaaaull;

void gc_sweep_free_blocks() {
    kr_state_mem_area_t *prev = nullptr;
    kr_state_mem_area_t *a = &mem().area;
    size_t used_blocks = 0;
    for (size_t index = 0; a != nullptr;) {
        kr_state_mem_area_t *next = a->next;
        // The sweep only frees: the summary's bits change only for the words
        // it changes. Those of whole words are set as they are left; the one
        // partial word after them is read at the end.
        uint64_t *summary = summary_of(index);
        size_t quads = gc_free_summary_quads(a->gc_alloc_table_byte_len);
        bool freeing = false;
        bool any_used = false;
        size_t last_used = 0;
        size_t end = a->gc_last_used_block < area_blocks(a) ? a->gc_last_used_block + 1 : area_blocks(a);
        uint8_t *table = a->gc_alloc_table_start;
        size_t b = 0;
        size_t tail_word = SIZE_MAX;
        // Whole table words first, then whole bytes, then the entries of a last partial byte.
        for (; b + BLOCKS_PER_WORD <= end; b += BLOCKS_PER_WORD) {
            uint8_t *p = table + b / BLOCKS_PER_ATB;
            uint64_t w = load_table_word(p, ATB_PER_WORD);
            if (w == 0) {
                continue;  // 32 free blocks: nothing changes
            }
            if (w == ALL_TAIL_WORD) {
                // Within an allocation: it goes or stays whole.
                if (freeing) {
                    store_table_word(p, 0);
                    if (summary != nullptr) {
                        summary_swept_word(summary, quads, b / BLOCKS_PER_WORD, 0);
                    }
                } else {
                    used_blocks += BLOCKS_PER_WORD;
                    any_used = true;
                    last_used = b + BLOCKS_PER_WORD - 1;
                }
                continue;
            }
            uint64_t swept = sweep_word(w, &freeing);
            if (swept != w) {
                store_table_word(p, swept);
                if (summary != nullptr) {
                    summary_swept_word(summary, quads, b / BLOCKS_PER_WORD, swept);
                }
            }
            used_blocks += count_entries((swept | (swept >> 1)) & LOW_BITS);
            if (swept != 0) {
                any_used = true;
                last_used = b + (size_t)(63 - std::countl_zero(swept)) / 2;
            }
        }
        if (summary != nullptr && b < end) {
            tail_word = b / BLOCKS_PER_WORD;
        }
        for (; b + BLOCKS_PER_ATB <= end; b += BLOCKS_PER_ATB) {
            uint8_t &byte = table[b / BLOCKS_PER_ATB];
            if (byte == 0) {
                continue;  // four free blocks: nothing changes
            }
            const sweep_step_t &st = SWEEP_STEPS[(freeing ? 256 : 0) + byte];
            byte = st.byte;
            used_blocks += count_entries((uint64_t)((byte | (byte >> 1)) & 0x55));
            freeing = st.freeing != 0;
            if (st.last_in_use_plus_1 != 0) {
                any_used = true;
                last_used = b + st.last_in_use_plus_1 - 1;
            }
        }
        for (; b < end; b++) {
            bool in_use;
            set_kind(a, b, sweep_entry(kind_of(a, b), &freeing, &in_use));
            if (in_use) {
                used_blocks++;
                any_used = true;
                last_used = b;
            }
        }
        if (tail_word != SIZE_MAX) {
            summary_note_word(summary, a, tail_word);
        }
        a->gc_last_used_block = last_used;
        if (prev != nullptr && !any_used) {
            prev->next = next;
            summary_drop(index);
            port_free(a);
        } else {
            prev = a;
            index++;
        }
        a = next;
    }
    mem().gc_used_after_sweep = used_blocks;
    mem().gc_used_blocks = used_blocks;
    mem().gc_long_area_blocks = 0;
}

void gc_collect_start_common() {
    GC_CHECK((lock_depth() & GC_COLLECT_FLAG) == 0, "collection started while one runs");
    lock_depth() |= GC_COLLECT_FLAG;
    run_forget();
    kr_cstack_scrub_forget();
    kr_set_batch_scratch_forget();
    mem().gc_stack_overflow = 0;
    mem().gc_mark_area = nullptr;
}

// The state of gc_collect_noting_stack_only while it runs.
constexpr size_t STACK_SUSPECTS_MAX = 16;
struct stack_suspects_t {
    bool (*suspect)(const void *block);
    void (*stack_only)(void *block);
    void *held[STACK_SUSPECTS_MAX];
    size_t count;
};
stack_suspects_t *stack_suspects;

// Defined with the root scans.
void settle_stack_suspects();

void gc_collect_finish(bool keep_finalised) {
    gc_deal_with_stack_overflow();
    if (stack_suspects != nullptr) {
        settle_stack_suspects();
    }
    if (gc_sweep_run_finalisers(keep_finalised)) {
        // Scan what the kept allocations reach: a pass over every reached block.
        mem().gc_stack_overflow = 1;
        gc_deal_with_stack_overflow();
    }
    mem().gc_mark_area = nullptr;  // the sweep may give that area back
    gc_sweep_free_blocks();
    run_forget();
    mem().gc_last_free_area = &mem().area;
    mem().gc_last_free_area_index = 0;
    // Memos of list positions past the last area are cleared when an area is added there.
    size_t index = 0;
    for (kr_state_mem_area_t *a = &mem().area; a != nullptr; a = a->next, index++) {
        a->gc_last_free_atb_index = 0;
        if (kr_gc_run_memo_t *memo = run_memo(index)) {
            *memo = kr_gc_run_memo_t{};
        }
    }
    lock_depth() &= (uint16_t)~GC_COLLECT_FLAG;
}

// The first fit of [n_blocks] (more than KR_GC_RUN_SIZES) in [area], whose
// hint is [from], with the area's memo: the search goes first to the first
// run of the size of the request's class, where the class's entry and the
// hint allow one to begin, and remembers it there; from that run on it looks
// for the request's own size. Returns the last block of the run, or
// SIZE_MAX.
size_t find_long_run(const kr_state_mem_area_t *area, size_t index, kr_gc_run_memo_t *memo, size_t from, size_t n_blocks) {
    size_t blocks = area_blocks(area);
    uint32_t *entry = &memo->start[KR_GC_RUN_SIZES - 1];  // requests below the first class
    size_t least = KR_GC_RUN_SIZES;
    size_t above = 0;  // the first class whose size exceeds the request
    if (n_blocks >= gc_run_class_blocks(0)) {
        size_t c = run_memo_class(n_blocks);
        entry = &memo->class_start[c];
        least = gc_run_class_blocks(c);
        above = c + 1;
    }
    // A run of any such size begins with one of KR_GC_RUN_SIZES blocks.
    from = from > memo->start[KR_GC_RUN_SIZES - 1] ? from : memo->start[KR_GC_RUN_SIZES - 1];
    from = from > *entry ? from : *entry;
    // No run of the longer classes' sizes begins below [block].
    auto raise_above = [memo, above](size_t block) {
        for (size_t k = above; k < KR_GC_RUN_CLASSES; k++) {
            if (memo->class_start[k] < block) {
                memo->class_start[k] = (uint32_t)block;
            }
        }
    };
    size_t e = from < blocks ? area_find_free_run(area, index, from, least) : SIZE_MAX;
    if (e == SIZE_MAX) {
        run_memo_note_none(memo, least);
        *entry = (uint32_t)blocks;
        raise_above(blocks);
        return SIZE_MAX;
    }
    // The request's own size from there: the run found first may be long enough.
    size_t p = e + 1 - least;
    e = n_blocks == least ? e : area_find_free_run(area, index, p, n_blocks);
    if (e == SIZE_MAX) {
        run_memo_note_none(memo, n_blocks);
        *entry = (uint32_t)p;
        raise_above(blocks);
        return SIZE_MAX;
    }
    // What is left of the class's first run begins after the blocks taken when the request took its start.
    size_t s = e + 1 - n_blocks;
    *entry = (uint32_t)(s == p ? s + n_blocks : p);
    raise_above(s + n_blocks);
    return e;
}

// Searches gc_last_free_area and the areas after it for [n_blocks] free
// blocks in a row; returns the area, its list position and the last block of
// the run. Each area is searched from its hint or from the memo's block for
// this size, whichever is later: no run starts between the two; an area the
// memo knows to hold no run that long is passed over.
kr_state_mem_area_t *gc_find_run(size_t n_blocks, size_t *end_block, size_t *area_index) {
    size_t index = mem().gc_last_free_area_index;
    for (kr_state_mem_area_t *area = mem().gc_last_free_area; area != nullptr; area = area->next, index++) {
        kr_gc_run_memo_t *memo = run_memo(index);
        size_t from = area->gc_last_free_atb_index * BLOCKS_PER_ATB;
        size_t blocks = area_blocks(area);
        size_t e = SIZE_MAX;
        if (memo != nullptr && run_memo_none(memo, n_blocks)) {
            from = blocks;
        } else if (memo != nullptr && n_blocks > KR_GC_RUN_SIZES) {
            e = find_long_run(area, index, memo, from, n_blocks);
            from = blocks;
        } else {
            if (memo != nullptr && memo->start[n_blocks - 1] > from) {
                from = memo->start[n_blocks - 1];
            }
            if (from < blocks) {
                e = gc_first_word_run(area->gc_alloc_table_start, area->gc_alloc_table_byte_len, from, n_blocks);
                if (e == SIZE_MAX) {
                    e = area_find_free_run(area, index, from, n_blocks);
                }
            }
            if (memo != nullptr && e != SIZE_MAX) {
                run_memo_note(memo, n_blocks, e + 1);  // the run found is the first of its size; the blocks taken start none
            } else if (memo != nullptr) {
                run_memo_note(memo, n_blocks, blocks);
                run_memo_note_none(memo, n_blocks);
            }
        }
        if (e != SIZE_MAX) {
            *end_block = e;
            *area_index = index;
            return area;
        }
        if (n_blocks == 1) {
            area->gc_last_free_atb_index = area->gc_alloc_table_byte_len;
        }
    }
    return nullptr;
}

}  // namespace

// --- life of the heap -------------------------------------------------------------------
void gc_init(void *start, void *end) {
    kr_state_mem_t &m = mem();
    std::memset(&m.area, 0, sizeof(m.area));
    m.gc_last_free_area = nullptr;
    m.gc_last_free_area_index = 0;
    m.gc_mark_area = nullptr;
    run_memo_clear_all();
    summary_drop_all();
    run_forget();
    kr_set_batch_scratch_forget();
    m.gc_long_area_blocks = 0;
    m.gc_used_blocks = 0;
    lock_depth() = 0;
    m.gc_auto_collect_enabled = 1;
    uint8_t *s = (uint8_t *)start;
    uint8_t *e = (uint8_t *)round_down_16((uintptr_t)end);
    size_t atb_len = e > s ? fit_table_len((uintptr_t)s, (uintptr_t)e) : 0;
    if (atb_len == 0) {
        return;
    }
    m.area_pool_min = e;
    m.area_pool_max = s;
    gc_setup_area(&m.area, s, e, atb_len);
    m.gc_free_summary[0] = summary_new(atb_len);
    m.gc_last_free_area = &m.area;
}

void gc_deinit(void) {
    if (mem().gc_last_free_area == nullptr) {
        return;
    }
    gc_sweep_all();
    summary_drop_all();
    std::memset(&mem().area, 0, sizeof(mem().area));
    mem().gc_last_free_area = nullptr;
    run_forget();
}

// --- queries ------------------------------------------------------------------------------
bool gc_is_locked(void) { return lock_depth() != 0; }

bool gc_alloc_possible(void) { return mem().area.gc_pool_start != nullptr; }

kr_state_mem_area_t *gc_get_ptr_area(const void *ptr) {
    size_t index;
    return gc_area_of(ptr, &index);
}

bool gc_ptr_on_heap(const void *ptr) { return gc_get_ptr_area(ptr) != nullptr; }

size_t gc_compute_heap_size(size_t n_blocks) {
    // The record heads the block; one gap byte; up to 15 bytes lost when the
    // pool's end is rounded down to 16 bytes.
    constexpr size_t fixed = sizeof(kr_state_mem_area_t) + 1 + (BYTES_PER_BLOCK - 1);
    size_t n = (n_blocks + BLOCKS_PER_ATB - 1) / BLOCKS_PER_ATB * BLOCKS_PER_ATB;
    size_t bytes = n / BLOCKS_PER_ATB + 2 * ((n + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB) + BYTES_PER_BLOCK * n + fixed;
    return (bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK * BYTES_PER_BLOCK;
}

namespace {

// gc_find_free_run for requests of at least LONG_RUN_BLOCKS. Such a run holds
// at least one whole word of the scan (32 free entries, a word of zero), so
// the scan passes over words in use with one compare each and measures a run
// only around a zero word: the free entries at the top of the word before,
// the zero words, and the free entries at the bottom of the word after.
// Runs are met in the order of their first zero word, that is in the order
// they begin, so the first long enough is the first fit.
constexpr size_t LONG_RUN_BLOCKS = 2 * BLOCKS_PER_WORD - 1;
size_t find_long_free_run(const uint8_t *table, size_t table_len, size_t from_block, size_t n_blocks) {
    size_t i = from_block / BLOCKS_PER_ATB;
    // The scan's whole words, at i, i + 8, ...; then a partial one.
    size_t words = (table_len - i) / ATB_PER_WORD;
    size_t rest = (table_len - i) % ATB_PER_WORD;
    // Entries of the first byte below from_block do not count as free.
    uint64_t first_mask = ~0ull << (2 * (from_block % BLOCKS_PER_ATB));
    auto word_at = [table, i](size_t k) { return load_table_word(table + i + k * ATB_PER_WORD, ATB_PER_WORD); };
    auto free_at = [&](size_t k) { return free_entries(word_at(k)) & (k == 0 ? first_mask : ~0ull); };
    size_t k = 0;
    for (;;) {
        // The next whole word with every entry free.
        while (k < words && (word_at(k) != 0 || (k == 0 && first_mask != ~0ull))) {
            k++;
        }
        if (k >= words) {
            return SIZE_MAX;
        }
        size_t top = k == 0 ? 0 : (size_t)std::countl_zero(~free_at(k - 1)) / 2;
        size_t start = (i + k * ATB_PER_WORD) * BLOCKS_PER_ATB - top;
        size_t end = k + 1;
        while (end < words && word_at(end) == 0) {
            end++;
        }
        size_t run = top + (end - k) * BLOCKS_PER_WORD;
        if (run < n_blocks) {
            uint64_t after = 0;  // free entries of the word after the zero words
            if (end < words) {
                after = free_entries(word_at(end));
            } else if (rest != 0) {
                after = free_entries(load_table_word(table + i + end * ATB_PER_WORD, rest)) & ((1ull << (8 * rest)) - 1);
            }
            run += (size_t)std::countr_zero(~after) / 2;
        }
        if (run >= n_blocks) {
            return start + n_blocks - 1;
        }
        k = end + 1;
    }
}

}  // namespace

namespace {
// One table word of the word scan for runs of [n_blocks] below
// LONG_RUN_BLOCKS: [free] are its free entries that count, [base] its first
// block, [run] the free entries that end the words before it (updated for
// the next word). The last block of the first run that ends in this word,
// or SIZE_MAX.
__attribute__((always_inline)) inline size_t scan_word(uint64_t free, size_t base, size_t n_blocks, size_t *run) {
    if (free == ~0ull) {
        if (*run + BLOCKS_PER_WORD >= n_blocks) {
            return base + (n_blocks - *run) - 1;
        }
        *run += BLOCKS_PER_WORD;
        return SIZE_MAX;
    }
    if (free == 0) {
        *run = 0;
        return SIZE_MAX;
    }
    // The run carried in from the words before ends in this one's low entries.
    if (*run > 0 && *run + (size_t)std::countr_zero(~free) / 2 >= n_blocks) {
        return base + (n_blocks - *run) - 1;
    }
    if (n_blocks <= BLOCKS_PER_WORD) {
        uint64_t starts = run_starts(free, n_blocks);
        if (starts != 0) {
            return base + (size_t)std::countr_zero(starts) / 2 + n_blocks - 1;
        }
    }
    *run = (size_t)std::countl_zero(~free) / 2;
    return SIZE_MAX;
}
}  // namespace

size_t gc_find_free_run(const uint8_t *table, size_t table_len, size_t from_block, size_t n_blocks) {
    size_t i = from_block / BLOCKS_PER_ATB;
    if (n_blocks == 0 || i >= table_len) {
        return SIZE_MAX;
    }
    if (n_blocks >= LONG_RUN_BLOCKS) {
        return find_long_free_run(table, table_len, from_block, n_blocks);
    }
    // Entries of the first byte below from_block do not count as free.
    uint64_t first_mask = ~0ull << (2 * (from_block % BLOCKS_PER_ATB));
    size_t run = 0;  // free entries that end the words read so far
    for (; i < table_len; i += ATB_PER_WORD) {
        size_t n_bytes = table_len - i < ATB_PER_WORD ? table_len - i : ATB_PER_WORD;
        // A whole word is one load; only the table's last word is read in parts.
        uint64_t word = n_bytes == ATB_PER_WORD ? load_table_word(table + i, ATB_PER_WORD) : load_table_word(table + i, n_bytes);
        uint64_t free = free_entries(word) & first_mask;
        first_mask = ~0ull;
        if (n_bytes < ATB_PER_WORD) {
            free &= (1ull << (8 * n_bytes)) - 1;  // past the table's end
        }
        size_t base = i * BLOCKS_PER_ATB;
        size_t e = scan_word(free, base, n_blocks, &run);
        if (e != SIZE_MAX) {
            return e;
        }
    }
    return SIZE_MAX;
}

namespace {

// The first word at or after [w] whose bit is set among [quads] 64-bit words
// of [bits], or SIZE_MAX.
inline size_t next_set_bit(const uint64_t *bits, size_t quads, size_t w) {
    size_t q = w / 64;
    if (q >= quads) {
        return SIZE_MAX;
    }
    uint64_t m = bits[q] & (~0ull << (w % 64));
    while (m == 0) {
        if (++q == quads) {
            return SIZE_MAX;
        }
        m = bits[q];
    }
    return q * 64 + (size_t)std::countr_zero(m);
}

// gc_find_free_run_summarised for requests of at least LONG_RUN_BLOCKS: as
// find_long_free_run, over the whole words that may be all free ([zero]).
size_t find_long_free_run_summarised(const uint8_t *table, size_t table_len, uint64_t *zero, size_t from_block, size_t n_blocks) {
    size_t words = table_len / ATB_PER_WORD;  // whole words
    size_t rest = table_len % ATB_PER_WORD;
    size_t first = from_block / BLOCKS_PER_WORD;
    uint64_t first_mask = ~0ull << (2 * (from_block % BLOCKS_PER_WORD));
    auto word_at = [table](size_t w) { return load_table_word(table + w * ATB_PER_WORD, ATB_PER_WORD); };
    size_t quads = gc_free_summary_quads(table_len);
    // The first word of the search counts as all free only from its first entry on.
    size_t k = first_mask == ~0ull ? first : first + 1;
    for (;;) {
        size_t v = next_set_bit(zero, quads, k);
        if (v >= words) {
            return SIZE_MAX;
        }
        if (word_at(v) != 0) {
            bit_clear64(zero, v);
            k = v + 1;
            continue;
        }
        // The free entries at the top of the word before, not below from_block.
        size_t top = 0;
        if (v > first) {
            uint64_t before = free_entries(word_at(v - 1)) & (v - 1 == first ? first_mask : ~0ull);
            top = (size_t)std::countl_zero(~before) / 2;
        }
        size_t run = top + BLOCKS_PER_WORD;
        size_t end = v + 1;
        while (run < n_blocks && end < words && word_at(end) == 0) {
            run += BLOCKS_PER_WORD;
            end++;
        }
        if (run < n_blocks) {
            uint64_t after = 0;  // free entries of the word after the zero words
            if (end < words) {
                after = free_entries(word_at(end));
            } else if (rest != 0) {
                after = free_entries(load_table_word(table + end * ATB_PER_WORD, rest)) & ((1ull << (8 * rest)) - 1);
            }
            run += (size_t)std::countr_zero(~after) / 2;
        }
        if (run >= n_blocks) {
            return v * BLOCKS_PER_WORD - top + n_blocks - 1;
        }
        k = end + 1;  // word end is not all free
    }
}

}  // namespace

size_t gc_find_free_run_summarised(const uint8_t *table, size_t table_len, uint64_t *summary, size_t from_block, size_t n_blocks) {
    if (n_blocks == 0 || from_block / BLOCKS_PER_ATB >= table_len) {
        return SIZE_MAX;
    }
    size_t quads = gc_free_summary_quads(table_len);
    if (n_blocks >= LONG_RUN_BLOCKS) {
        return find_long_free_run_summarised(table, table_len, summary + quads, from_block, n_blocks);
    }
    size_t first = from_block / BLOCKS_PER_WORD;
    size_t run = 0;  // free entries that end the word before w
    for (size_t w = first;;) {
        size_t v = next_set_bit(summary, quads, w);
        if (v == SIZE_MAX || v * ATB_PER_WORD >= table_len) {
            return SIZE_MAX;
        }
        if (v != w) {
            run = 0;  // the words passed over hold no free entry
        }
        w = v + 1;
        size_t n_bytes = table_len - v * ATB_PER_WORD < ATB_PER_WORD ? table_len - v * ATB_PER_WORD : ATB_PER_WORD;
        uint64_t free = free_entries(load_table_word(table + v * ATB_PER_WORD, n_bytes));
        if (n_bytes < ATB_PER_WORD) {
            free &= (1ull << (8 * n_bytes)) - 1;  // past the table's end
        }
        if (free == 0) {
            bit_clear64(summary, v);
            run = 0;
            continue;
        }
        if (v == first) {
            free &= ~0ull << (2 * (from_block % BLOCKS_PER_WORD));  // entries below from_block do not count
        }
        size_t e = scan_word(free, v * BLOCKS_PER_WORD, n_blocks, &run);
        if (e != SIZE_MAX) {
            return e;
        }
    }
}

void gc_info(gc_info_t *info) {
    *info = gc_info_t{};
    for (kr_state_mem_area_t *a = &mem().area; a != nullptr && a->gc_pool_start != nullptr; a = a->next) {
        info->total += (size_t)(a->gc_pool_end - a->gc_pool_start);
        size_t len = 0;
        size_t run = 0;
        size_t n = area_blocks(a);
        for (size_t b = 0; b < n; b++) {
            unsigned k = kind_of(a, b);
            if (k == AT_FREE) {
                info->free++;
                run++;
                len = 0;
            } else if (k == AT_TAIL) {
                info->used++;
                len++;
            } else {
                info->used++;
                len = 1;
            }
            bool last = b + 1 == n;
            unsigned next = last ? AT_FREE : kind_of(a, b + 1);
            if (next == AT_TAIL || next == AT_MARK) {
                continue;
            }
            if (len == 1) {
                info->num_1block++;
            } else if (len == 2) {
                info->num_2block++;
            }
            if (len > info->max_block) {
                info->max_block = len;
            }
            if (last || next == AT_HEAD) {
                if (run > info->max_free) {
                    info->max_free = run;
                }
                run = 0;
            }
        }
    }
    info->used *= BYTES_PER_BLOCK;
    info->free *= BYTES_PER_BLOCK;
    info->max_new_split = gc_get_max_new_split();
}

// --- allocation ------------------------------------------------------------------------------
namespace {

// The end of every allocation: blocks [s, s + n_blocks) of [area] zeroed,
// and the finaliser and collect bits of [s] set from [alloc_flags].
// (The library call comes last, where it needs no registers saved.)
__attribute__((always_inline)) inline void *zero_and_flag(kr_state_mem_area_t *area, size_t s, size_t n_blocks, unsigned alloc_flags) {
    if (alloc_flags & GC_ALLOC_HAS_FINALISER) {
        bit_set(area->gc_finaliser_table_start, s);
    }
    if (alloc_flags & GC_ALLOC_DO_NOT_COLLECT) {
        bit_clear(area->gc_collect_table_start, s);
    } else {
        bit_set(area->gc_collect_table_start, s);
    }
    uint8_t *ret = block_ptr(area, s);
    if (alloc_flags & GC_ALLOC_UNZEROED) {
        return ret;
    }
    if (n_blocks > 2) {
        return std::memset(ret, 0, n_blocks * BYTES_PER_BLOCK);
    }
    // Small objects: two or four word stores instead of a library call.
    uint64_t zero[4] = {};
    std::memcpy(ret, zero, 16);
    if (n_blocks == 2) {
        std::memcpy(ret + 16, zero, 16);
    }
    return ret;
}

// Table words past a run's first fit over which run_refill measures how far
// its free blocks go on: a run handed out from reaches at most this far, and
// one emptied is measured again from where it ended.
constexpr size_t RUN_MEASURE_WORDS = 16;

// Run [which] becomes the first run of at least its min_blocks free blocks
// that begins at or after block [from] of its area, where no such run may
// begin between the search's start and [from], with the free blocks that
// follow it. Only a few table words are looked at (the word of [from], the
// one after, those the run's least size spans, and RUN_MEASURE_WORDS past
// it); the run is left empty when they hold none. The table's last word, when
// partial, is left to the search.
__attribute__((noinline)) void run_refill(unsigned which, size_t from) {
    kr_gc_free_run_t &r = mem().gc_free_run[which];
    const kr_state_mem_area_t *area = r.area;
    const uint8_t *table = area->gc_alloc_table_start;
    size_t whole_words = area->gc_alloc_table_byte_len / ATB_PER_WORD;
    size_t from_word = from / BLOCKS_PER_WORD;
    size_t e;    // the first fit's last block
    size_t end;  // where the measure of the free blocks after it goes on
    if (r.min_blocks <= BLOCKS_PER_WORD && from_word < whole_words &&
        (from % BLOCKS_PER_WORD) + r.min_blocks <= BLOCKS_PER_WORD) {
        // A first fit within the word of [from] comes before any run that
        // goes on into the next word (that one would begin at a later free
        // entry of this word); in a heap of small gaps a used block most
        // often ends its free blocks in the word too.
        uint64_t free = free_entries(load_table_word(table + from_word * ATB_PER_WORD, ATB_PER_WORD)) &
                        (~0ull << (2 * (from % BLOCKS_PER_WORD)));
        uint64_t starts = run_starts(free, r.min_blocks);
        if (starts != 0) {
            size_t first = (size_t)std::countr_zero(starts) / 2;
            uint64_t used_after = ~(free >> (2 * first));  // the shift brings in used entries
            size_t n_free = used_after == 0 ? BLOCKS_PER_WORD : (size_t)std::countr_zero(used_after) / 2;
            r.next = (uint32_t)(from_word * BLOCKS_PER_WORD + first);
            if (first + n_free < BLOCKS_PER_WORD) {
                r.end = (uint32_t)(r.next + n_free);
                r.open = false;
                return;
            }
            e = r.next + r.min_blocks - 1;
            end = (from_word + 1) * BLOCKS_PER_WORD;  // free up to the word's end
            goto measure;
        }
    }
    {
        size_t window = from_word + 2 + (r.min_blocks - 1) / BLOCKS_PER_WORD;
        r.next = r.end = 0;
        if (window > whole_words) {
            window = whole_words;
        }
        // The first fit within the window is the first fit: a run that began
        // there and went on past it would come before any that ends inside. A
        // window of the two words gc_first_word_run reads (the usual one) is
        // searched by it.
        e = window == from_word + 2 && r.min_blocks <= BLOCKS_PER_WORD
                ? gc_first_word_run(table, window * ATB_PER_WORD, from, r.min_blocks)
                : gc_find_free_run(table, window * ATB_PER_WORD, from, r.min_blocks);
        if (e == SIZE_MAX) {
            return;
        }
        end = e + 1;
    }
measure:
    size_t limit = (e + 1) / BLOCKS_PER_WORD + RUN_MEASURE_WORDS;
    limit = (limit < whole_words ? limit : whole_words) * BLOCKS_PER_WORD;
    bool open = true;
    // The free entries after the run's end in its word, then whole words:
    // one compare for each word of free blocks (zero).
    while (end < limit) {
        size_t in_word = end % BLOCKS_PER_WORD;
        uint64_t word = load_table_word(table + end / BLOCKS_PER_WORD * ATB_PER_WORD, ATB_PER_WORD);
        if (in_word == 0 && word == 0) {
            end += BLOCKS_PER_WORD;
            continue;
        }
        uint64_t free = free_entries(word) >> (2 * in_word);
        size_t n_free = (size_t)std::countr_zero(~free) / 2;  // the shift brings in used entries
        end += n_free;
        if (n_free < BLOCKS_PER_WORD - in_word) {
            open = false;  // a used block ends the run
            break;
        }
    }
    r.next = (uint32_t)(e + 1 - r.min_blocks);
    r.end = (uint32_t)end;
    r.open = open;
}

// Blocks up to [e] of [area] (list position [index]) were just taken as the
// first fit of [n_blocks]: no run of n_blocks begins before e + 1, and run
// [which] is set up for requests of n_blocks or more from there.
inline void note_run_after(kr_state_mem_area_t *area, size_t index, size_t e, size_t n_blocks, unsigned which) {
    kr_gc_free_run_t &r = mem().gc_free_run[which];
    r.area = area;
    r.index = index;
    r.min_blocks = (uint32_t)n_blocks;
    run_refill(which, e + 1);
}

// Table entries of an allocation of n blocks (up to a word's 32): a head and
// n - 1 tails, from bit 0.
constexpr std::array<uint64_t, BLOCKS_PER_WORD + 1> make_allocation_entries() {
    std::array<uint64_t, BLOCKS_PER_WORD + 1> t{};
    for (size_t n = 1; n <= BLOCKS_PER_WORD; n++) {
        t[n] = ((ALL_TAILS * 0x0101010101010101ull) & (~0ull >> (64 - 2 * n)) & ~3ull) | AT_HEAD;
    }
    return t;
}
constexpr std::array<uint64_t, BLOCKS_PER_WORD + 1> ALLOCATION_ENTRIES = make_allocation_entries();

// The ends of gc_take_from_run that change the summary of the area at list
// position [index]: blocks [s, e] of [area] were taken within one word, which
// was all free before or is full now (the usual case changes neither bit), or
// are taken across words. Out of line and called last, so that the usual
// case needs no registers saved.
__attribute__((noinline)) void *take_noting_word(size_t index, kr_state_mem_area_t *area, size_t s, size_t n_blocks, unsigned alloc_flags) {
    if (uint64_t *summary = summary_of(index)) {
        summary_taken(summary, area, s, s + n_blocks - 1);
    }
    return zero_and_flag(area, s, n_blocks, alloc_flags);
}
__attribute__((noinline)) void *take_across_words(size_t index, kr_state_mem_area_t *area, size_t s, size_t n_blocks, unsigned alloc_flags) {
    set_allocation_bytes(area, s, s + n_blocks - 1);
    if (uint64_t *summary = summary_of(index)) {
        summary_taken_words(summary, area, s, s + n_blocks - 1);
    }
    return zero_and_flag(area, s, n_blocks, alloc_flags);
}

// The first [n_blocks] of run [WHICH], zeroed and marked as one allocation:
// the bookkeeping of gc_take without a search, the table entries being
// known to be free. A copy for each run: its fields are at fixed places.
// Run 1 only serves requests of two blocks or more (its least size is that
// of a longer request), so only run 0 moves the search's hint.
template <unsigned WHICH>
__attribute__((always_inline)) inline void *gc_take_from_run(size_t n_blocks, unsigned alloc_flags) {
    kr_state_mem_t &m = mem();
    kr_gc_free_run_t &r = m.gc_free_run[WHICH];
    kr_state_mem_area_t *area = r.area;
    size_t s = r.next;
    size_t e = s + n_blocks - 1;
    r.next = (uint32_t)(e + 1);  // an emptied run is refilled by the next search
    // The other run may begin with the same blocks (it cannot begin before
    // them and reach into them: that would be a run nearer the search's start).
    kr_gc_free_run_t &other = m.gc_free_run[WHICH ^ 1];
    if (other.next - s < n_blocks && other.area == area) {
        other.next = other.end = 0;
    }
#if KR_DEBUG
    GC_CHECK(WHICH == 0 || n_blocks > 1, "a one-block request taken from the run of longer ones");
#endif
    if (WHICH == 0 && n_blocks == 1) {
        m.gc_last_free_area = area;
        m.gc_last_free_area_index = r.index;
        area->gc_last_free_atb_index = (e + 1) / BLOCKS_PER_ATB;
    }
    if (e > area->gc_last_used_block) {
        area->gc_last_used_block = e;
    }
    m.gc_used_blocks += n_blocks;
    if (s / BLOCKS_PER_WORD != e / BLOCKS_PER_WORD) {
        return take_across_words(r.index, area, s, n_blocks, alloc_flags);
    }
    // Within one word (the usual case): the entries are free, so one OR.
    uint64_t entries = ALLOCATION_ENTRIES[n_blocks];
    uint8_t *p = area->gc_alloc_table_start + s / BLOCKS_PER_WORD * ATB_PER_WORD;
    uint64_t before = load_table_word(p, ATB_PER_WORD);
    uint64_t word = before | (entries << (2 * (s % BLOCKS_PER_WORD)));
    store_table_word(p, word);
    // The summary's bits change only for a word that was all free or is full now.
    if (before == 0 || free_entries(word) == 0) [[unlikely]] {
        return take_noting_word(r.index, area, s, n_blocks, alloc_flags);
    }
    return zero_and_flag(area, s, n_blocks, alloc_flags);
}

// Whether run [WHICH] holds a request of [n_blocks] (0 blocks, a wrapped or a
// huge size fits in neither). Run 0's least size is one block (or 0 before
// its first fill), which every request reaches.
template <unsigned WHICH>
__attribute__((always_inline)) inline bool run_holds(size_t n_blocks) {
    const kr_gc_free_run_t &r = mem().gc_free_run[WHICH];
    return (WHICH == 0 || n_blocks >= r.min_blocks) && n_blocks - 1 < (size_t)(r.end - r.next);
}

// Takes blocks [e - n_blocks + 1, e] of [area] (list position [index]), the
// first-fit run just found, and returns them zeroed.
__attribute__((always_inline)) inline void *gc_take(kr_state_mem_area_t *area, size_t index, size_t e, size_t n_blocks, unsigned alloc_flags) {
    kr_state_mem_t &m = mem();
    size_t s = e - n_blocks + 1;
    if (n_blocks == 1) {
        m.gc_last_free_area = area;
        m.gc_last_free_area_index = index;
        area->gc_last_free_atb_index = (e + 1) / BLOCKS_PER_ATB;
    }
    if (e > area->gc_last_used_block) {
        area->gc_last_used_block = e;
    }
    m.gc_used_blocks += n_blocks;
    if (set_allocation(area, s, e)) [[unlikely]] {
        if (uint64_t *summary = summary_of(index)) {
            summary_taken(summary, area, s, e);
        }
    }
    run_note_taken(index, s, e);
    note_run_after(area, index, e, n_blocks, n_blocks == 1 ? 0 : 1);
    return zero_and_flag(area, s, n_blocks, alloc_flags);
}

// Every request the fast path of gc_alloc does not meet: the search over
// every area from gc_last_free_area, then one collection, then one growth.
__attribute__((noinline)) void *gc_alloc_slow(size_t n_bytes, unsigned alloc_flags) {
    if (n_bytes == 0 || n_bytes > GC_MAX_REQUEST) {
        return nullptr;
    }
    size_t n_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    if (lock_depth() != 0) {
        return nullptr;
    }
    kr_state_mem_t &m = mem();
    bool collected = m.gc_auto_collect_enabled == 0;
    bool added = false;
#if KR_GC_STRESS
    if (m.gc_last_free_area != nullptr && !collected) {
        gc_collect();
    }
#endif
    kr_state_mem_area_t *area;
    size_t e;
    size_t index;
    for (;;) {
        if (m.gc_last_free_area == nullptr) {
            reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
        }
        area = gc_find_run(n_blocks, &e, &index);
        if (area != nullptr) {
            break;
        }
        if (!collected && !added && n_blocks >= GC_LONG_REQUEST_BLOCKS &&
            m.gc_long_area_blocks + n_blocks <= gc_room_wanted() &&
            heap_blocks_total() - heap_used_blocks() >= 2 * n_blocks && gc_try_add_heap(n_bytes, 0)) {
            // Its own area at once, within the room, when the heap has room for it twice
            // over but no run: a collection now would seldom open a run for it.
            m.gc_long_area_blocks += n_blocks;
            added = true;
        } else if (!collected) {
            gc_collect();
            collected = true;
            // A collection that leaves little room is soon followed by the
            // next one: the heap grows now (see GC_ROOM_AFTER_COLLECT). The
            // new area holds this request, so it counts as the one growth.
            size_t room = heap_blocks_total() - m.gc_used_after_sweep;
            size_t want = gc_room_wanted();
            if (room < want && gc_try_add_heap(n_bytes, want - room)) {
                added = true;
            }
        } else if (!added && gc_try_add_heap(n_bytes, 0)) {
            added = true;
        } else {
            return nullptr;
        }
    }
    return gc_take(area, index, e, n_blocks, alloc_flags);
}

}  // namespace

namespace {

// A request the runs handed out from do not meet. Most small ones are met in
// the table word where the search of gc_last_free_area begins (0 bytes and
// sizes that wrap give no blocks here and go the long way).
__attribute__((noinline)) void *gc_alloc_search(size_t n_bytes, unsigned alloc_flags) {
#if !KR_GC_STRESS
    kr_state_mem_t &m = mem();
    size_t n_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    // A run too short for a request it would serve (not forgotten: that
    // leaves it empty at block 0) is measured again from where it stands
    // when its free blocks may go on past what was measured, or when too
    // few are left for its least size (a run further on may be the first
    // fit); one whose end is in use is as it was measured.
    if (lock_depth() == 0) {
        auto worth_refill = [&m, n_blocks](unsigned which) {
            const kr_gc_free_run_t &r = m.gc_free_run[which];
            return n_blocks >= r.min_blocks && r.end != 0 && (r.open || r.end - r.next < r.min_blocks);
        };
        if (worth_refill(0)) {
            run_refill(0, m.gc_free_run[0].next);
            if (run_holds<0>(n_blocks)) {
                return gc_take_from_run<0>(n_blocks, alloc_flags);
            }
        }
        if (worth_refill(1)) {
            run_refill(1, m.gc_free_run[1].next);
            if (run_holds<1>(n_blocks)) {
                return gc_take_from_run<1>(n_blocks, alloc_flags);
            }
        }
    }
    kr_state_mem_area_t *area = m.gc_last_free_area;
    size_t index = m.gc_last_free_area_index;
    if (n_blocks - 1 < KR_GC_RUN_SIZES && n_bytes <= GC_MAX_REQUEST && lock_depth() == 0 && area != nullptr &&
        index < KR_GC_RUN_AREAS) {
        // Where the search of an area begins (past its end when a search
        // found no run there: the memo for the size is raised to its end).
        auto search_from = [n_blocks](const kr_state_mem_area_t *a, const kr_gc_run_memo_t *memo) {
            size_t from = a->gc_last_free_atb_index * BLOCKS_PER_ATB;
            return from < memo->start[n_blocks - 1] ? (size_t)memo->start[n_blocks - 1] : from;
        };
        kr_gc_run_memo_t *memo = &m.gc_run_memo[index];
        size_t from = search_from(area, memo);
        // Areas whose search for this size would begin past their end are
        // passed over, as the full search does.
        while (from >= area_blocks(area) && area->next != nullptr && index + 1 < KR_GC_RUN_AREAS) {
            if (n_blocks == 1) {
                area->gc_last_free_atb_index = area->gc_alloc_table_byte_len;
            }
            area = area->next;
            index++;
            memo = &m.gc_run_memo[index];
            from = search_from(area, memo);
        }
        size_t blocks = area_blocks(area);
        size_t e = SIZE_MAX;
        if (from < blocks) {
            e = gc_first_word_run(area->gc_alloc_table_start, area->gc_alloc_table_byte_len, from, n_blocks);
            if (e == SIZE_MAX) {
                e = area_find_free_run(area, index, from, n_blocks);
            }
        }
        if (e != SIZE_MAX) {
            run_memo_note(memo, n_blocks, e + 1);  // the run found is the first of its size
            return gc_take(area, index, e, n_blocks, alloc_flags);
        }
        // The area holds no such run: the full search passes it over.
        run_memo_note(memo, n_blocks, blocks);
        run_memo_note_none(memo, n_blocks);
    }
#endif
    return gc_alloc_slow(n_bytes, alloc_flags);
}

}  // namespace

void *gc_alloc(size_t n_bytes, unsigned alloc_flags) {
#if KR_DEBUG
    // Interrupt and timer contexts (the key scans, GPIO callbacks) never
    // allocate: a collection or a MemoryError there would cut into the
    // main thread at a yield point.
    if (k_is_in_isr()) {
        std::fprintf(stderr, "gc_alloc of %zu bytes in interrupt context\n", n_bytes);
        std::abort();
    }
#endif
#if !KR_GC_STRESS
    // First the runs handed out from: no search at all.
    size_t n_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    if (lock_depth() == 0) {
        if (run_holds<0>(n_blocks)) {
            return gc_take_from_run<0>(n_blocks, alloc_flags);
        }
        if (run_holds<1>(n_blocks)) {
            return gc_take_from_run<1>(n_blocks, alloc_flags);
        }
    }
#endif
    return gc_alloc_search(n_bytes, alloc_flags);
}

namespace {

// One past the last block of the allocation whose head is block [b]: the
// tails after it are counted a table word at a time.
size_t allocation_end(const kr_state_mem_area_t *a, size_t b) {
    size_t blocks = area_blocks(a);
    size_t x = b + 1;
    for (; x < blocks && x % BLOCKS_PER_WORD != 0; x++) {
        if (kind_of(a, x) != AT_TAIL) {
            return x;
        }
    }
    for (; x + BLOCKS_PER_WORD <= blocks; x += BLOCKS_PER_WORD) {
        uint64_t w = load_table_word(a->gc_alloc_table_start + x / BLOCKS_PER_ATB, ATB_PER_WORD);
        uint64_t not_tail = (w | ~(w >> 1)) & LOW_BITS;  // low bit set or high bit clear
        if (not_tail != 0) {
            return x + (size_t)std::countr_zero(not_tail) / 2;
        }
    }
    for (; x < blocks && kind_of(a, x) == AT_TAIL; x++) {
    }
    return x;
}

// Blocks [s, e) become free; whole table bytes are cleared at once.
void set_free(kr_state_mem_area_t *a, size_t s, size_t e) {
    for (; s < e && s % BLOCKS_PER_ATB != 0; s++) {
        set_kind(a, s, AT_FREE);
    }
    if (s < e && (e - s) >= BLOCKS_PER_ATB) {
        size_t n_bytes = (e - s) / BLOCKS_PER_ATB;
        std::memset(a->gc_alloc_table_start + s / BLOCKS_PER_ATB, 0, n_bytes);
        s += n_bytes * BLOCKS_PER_ATB;
    }
    for (; s < e; s++) {
        set_kind(a, s, AT_FREE);
    }
}

// Blocks [s, e), all free, become tails of the allocation before them;
// whole table bytes are written at once.
void set_tails(kr_state_mem_area_t *a, size_t s, size_t e) {
    for (; s < e && s % BLOCKS_PER_ATB != 0; s++) {
        set_kind(a, s, AT_TAIL);
    }
    if (s < e && (e - s) >= BLOCKS_PER_ATB) {
        size_t n_bytes = (e - s) / BLOCKS_PER_ATB;
        std::memset(a->gc_alloc_table_start + s / BLOCKS_PER_ATB, ALL_TAILS, n_bytes);
        s += n_bytes * BLOCKS_PER_ATB;
    }
    for (; s < e; s++) {
        set_kind(a, s, AT_TAIL);
    }
}

// How many of the [want] blocks from block [b] of [a] on are free before the
// first used one (or the area's end): whole table words at a time.
size_t free_blocks_from(const kr_state_mem_area_t *a, size_t b, size_t want) {
    size_t blocks = area_blocks(a);
    size_t x = b;
    while (x < blocks && x - b < want) {
        if (x % BLOCKS_PER_WORD == 0 && x + BLOCKS_PER_WORD <= blocks) {
            uint64_t free = free_entries(load_table_word(a->gc_alloc_table_start + x / BLOCKS_PER_ATB, ATB_PER_WORD));
            if (free == ~0ull) {
                x += BLOCKS_PER_WORD;
                continue;
            }
            x += (size_t)std::countr_zero(~free) / 2;
            break;
        }
        if (kind_of(a, x) != AT_FREE) {
            break;
        }
        x++;
    }
    return x - b < want ? x - b : want;
}

// The allocation of [n_blocks] at block [b] of [area] (list position
// [index]) takes the free blocks after it up to [new_blocks] in all, their
// contents as they are; false, nothing changed, when they are not all free.
bool grow_in_place(kr_state_mem_area_t *area, size_t index, size_t b, size_t n_blocks, size_t new_blocks) {
    size_t added = new_blocks - n_blocks;
    if (free_blocks_from(area, b + n_blocks, added) < added) {
        return false;
    }
    run_note_taken(index, b + n_blocks, b + new_blocks - 1);
    set_tails(area, b + n_blocks, b + new_blocks);
    if (uint64_t *summary = summary_of(index)) {
        summary_taken(summary, area, b + n_blocks, b + new_blocks - 1);
    }
    mem().gc_used_blocks += added;
    if (b + new_blocks - 1 > area->gc_last_used_block) {
        area->gc_last_used_block = b + new_blocks - 1;
    }
    return true;
}

// Checks that [ptr], which lies in [area], is the head of an allocation;
// returns its block.
size_t gc_head_of(kr_state_mem_area_t *area, const void *ptr, bool allow_mark) {
    GC_CHECK(area != nullptr, "pointer outside the heap");
    GC_CHECK((((const uint8_t *)ptr - area->gc_pool_start) % BYTES_PER_BLOCK) == 0, "pointer not at a block");
    size_t b = block_of(area, ptr);
    unsigned k = kind_of(area, b);
    GC_CHECK(k == AT_HEAD || (allow_mark && k == AT_MARK), "pointer not at the head of an allocation");
    return b;
}

// After blocks [b, e) were freed in [area] (list position [index]):
// searches restart early enough.
void gc_note_freed(kr_state_mem_area_t *area, size_t index, size_t b, size_t e) {
    if (area != mem().gc_last_free_area) {
        mem().gc_last_free_area = &mem().area;
        mem().gc_last_free_area_index = 0;
    }
    if (b / BLOCKS_PER_ATB < area->gc_last_free_atb_index) {
        area->gc_last_free_atb_index = b / BLOCKS_PER_ATB;
    }
    if (kr_gc_run_memo_t *memo = run_memo(index)) {
        size_t left = free_before(area, b, RUN_REACH);
        size_t right = free_after(area, e, RUN_REACH);
        run_note_freed(index, b, e, left, right);
        run_memo_lower(memo, b, e, left, right);
    } else {
        // Blocks freed after a run handed out from leave it the first fit.
        run_forget_from(index, b);
    }
    if (uint64_t *summary = summary_of(index)) {
        summary_freed(summary, area, b, e);
    }
}

// Unlinks the empty added area [area] (list position [index], not 0) and
// gives it back to the port heap, outside a collection.
void gc_give_back(kr_state_mem_area_t *area, size_t index) {
    kr_state_mem_t &m = mem();
    kr_state_mem_area_t *prev = &m.area;
    while (prev->next != area) {
        prev = prev->next;
    }
    prev->next = area->next;
    // The memos of the areas after it move up one list position.
    if (index < KR_GC_RUN_AREAS) {
        std::memmove(&m.gc_run_memo[index], &m.gc_run_memo[index + 1], (KR_GC_RUN_AREAS - 1 - index) * sizeof(kr_gc_run_memo_t));
        m.gc_run_memo[KR_GC_RUN_AREAS - 1] = kr_gc_run_memo_t{};
    }
    summary_drop(index);
    run_forget();
    if (m.gc_last_free_area_index >= index) {
        m.gc_last_free_area = &m.area;
        m.gc_last_free_area_index = 0;
    }
    size_t blocks = area_blocks(area);
    m.gc_long_area_blocks = m.gc_long_area_blocks > blocks ? m.gc_long_area_blocks - blocks : 0;
    port_free(area);
}

}  // namespace

void gc_free(void *ptr) {
    if ((lock_depth() & ~GC_COLLECT_FLAG) != 0 || ptr == nullptr) {
        return;
    }
    // Memory of no area (or any pointer once the heap is gone) is not ours:
    // leaving it alone is the only safe answer.
    size_t index;
    kr_state_mem_area_t *area = gc_area_of(ptr, &index);
    if (area == nullptr) {
        return;
    }
    size_t b = gc_head_of(area, ptr, (lock_depth() & GC_COLLECT_FLAG) != 0);
    bit_clear(area->gc_finaliser_table_start, b);
    size_t e = allocation_end(area, b);
    set_free(area, b, e);
    mem().gc_used_blocks -= e - b;
    gc_note_freed(area, index, b, e);
    // An added area that this free empties (nothing before the allocation,
    // nothing in use after it) goes back now: most are the own areas of long
    // requests, which a later request would seldom fit (a dict's next table
    // is half as long again), while small allocations would pin them.
    if (lock_depth() == 0 && index != 0 && b == 0 && e > area->gc_last_used_block) {
        gc_give_back(area, index);
    }
}

void gc_set_finaliser(void *ptr) {
    size_t index;
    kr_state_mem_area_t *area = gc_area_of(ptr, &index);
    if (area == nullptr) {
        return;
    }
    bit_set(area->gc_finaliser_table_start, gc_head_of(area, ptr, (lock_depth() & GC_COLLECT_FLAG) != 0));
}

void *gc_realloc(void *ptr_in, size_t n_bytes, bool allow_move) {
    if (ptr_in == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr_in);
        return nullptr;
    }
    if (lock_depth() != 0) {
        return nullptr;
    }
    size_t index = 0;
    kr_state_mem_area_t *area = gc_area_of(ptr_in, &index);
    size_t b = gc_head_of(area, ptr_in, false);
    if (n_bytes > GC_MAX_REQUEST) {
        return nullptr;
    }
    size_t new_blocks = (n_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    size_t n_blocks = allocation_end(area, b) - b;
    if (new_blocks == n_blocks) {
        return ptr_in;
    }
    if (new_blocks < n_blocks) {
        set_free(area, b + new_blocks, b + n_blocks);
        mem().gc_used_blocks -= n_blocks - new_blocks;
        gc_note_freed(area, index, b + new_blocks, b + n_blocks);
        return ptr_in;
    }
    if (grow_in_place(area, index, b, n_blocks, new_blocks)) {
        std::memset(block_ptr(area, b + n_blocks), 0, (new_blocks - n_blocks) * BYTES_PER_BLOCK);
        return ptr_in;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned flags = 0;
    if (bit_get(area->gc_finaliser_table_start, b)) {
        flags |= GC_ALLOC_HAS_FINALISER;
    }
    if (!bit_get(area->gc_collect_table_start, b)) {
        flags |= GC_ALLOC_DO_NOT_COLLECT;
    }
    // ptr_in stays in this frame, so a collection run by the allocation keeps it.
    // The new block is filled before anything else can allocate, so only
    // the part the old contents do not cover is zeroed.
    void *volatile old = ptr_in;
    auto *ptr_out = (uint8_t *)gc_alloc(n_bytes, flags | GC_ALLOC_UNZEROED);
    if (ptr_out == nullptr) {
        return nullptr;
    }
    std::memcpy(ptr_out, old, n_blocks * BYTES_PER_BLOCK);
    std::memset(ptr_out + n_blocks * BYTES_PER_BLOCK, 0, (new_blocks - n_blocks) * BYTES_PER_BLOCK);
    gc_free(old);
    return ptr_out;
}

size_t gc_grow_in_place_unzeroed(void *ptr, size_t min_bytes, size_t max_bytes) {
    if (lock_depth() != 0 || min_bytes > GC_MAX_REQUEST) {
        return 0;
    }
    if (max_bytes > GC_MAX_REQUEST) {
        max_bytes = GC_MAX_REQUEST;
    }
    size_t index = 0;
    kr_state_mem_area_t *area = gc_area_of(ptr, &index);
    size_t b = gc_head_of(area, ptr, false);
    size_t least = (min_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    size_t most = (max_bytes + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
    size_t n_blocks = allocation_end(area, b) - b;
    if (most > n_blocks) {
        size_t reach = n_blocks + free_blocks_from(area, b + n_blocks, most - n_blocks);
        if (reach < least) {
            return 0;
        }
        if (reach > n_blocks) {
            grow_in_place(area, index, b, n_blocks, reach);
            n_blocks = reach;
        }
    }
    return n_blocks < least ? 0 : n_blocks * BYTES_PER_BLOCK;
}

// --- collection --------------------------------------------------------------------------------
void gc_collect_start(void) {
    gc_collect_start_common();
    const uint8_t *root = (const uint8_t *)KR_STATE_ROOT_START;
    gc_collect_root(root, (size_t)((const uint8_t *)KR_STATE_ROOT_END - root) / 4);
    const kr_state_thread_t &t = kr_state_ctx.thread;
    if (t.pystack_start != nullptr) {
        gc_collect_root(t.pystack_start, (size_t)(t.pystack_cur - t.pystack_start) / 4);
    }
    qstr_gc_collect_index();
}

namespace {
// Marks from one root word.
__attribute__((no_sanitize("address"))) inline void gc_collect_word(const uint8_t *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    kr_state_mem_area_t *area;
    size_t b;
    if (gc_try_mark(w, &area, &b)) {
        gc_mark_subtree(area, b);
    }
}
}  // namespace

// The native stack is scanned whole, padding between locals included: an
// address-sanitised build (the fuzz targets) must not count that as a bad read.
__attribute__((no_sanitize("address"))) void gc_collect_root(const void *ptrs, size_t len) {
    const uint8_t *p = (const uint8_t *)ptrs;
    const pool_range_t range = pool_range();
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        for (unsigned c = candidates4(range, p + 4 * i); c != 0; c &= c - 1) {
            gc_collect_word(p + 4 * (i + std::countr_zero(c)));
        }
    }
    for (; i < len; i++) {
        gc_collect_word(p + 4 * i);
    }
}

namespace {

// The allocation [w] is the unmarked head of; null when none.
void *unmarked_head(uint32_t w) {
    uint8_t *ptr = (uint8_t *)(uintptr_t)w;
    if (ptr < mem().area_pool_min || ptr > mem().area_pool_max || (w & (BYTES_PER_BLOCK - 1)) != 0) {
        return nullptr;
    }
    kr_state_mem_area_t *area = gc_get_ptr_area(ptr);
    return area != nullptr && kind_of(area, block_of(area, ptr)) == AT_HEAD ? ptr : nullptr;
}

// Before the sweep: the held-back suspects that nothing else reached are
// reported, then all are marked as the stack asks.
void settle_stack_suspects() {
    stack_suspects_t &s = *stack_suspects;
    for (size_t i = 0; i < s.count; i++) {
        if (unmarked_head((uint32_t)(uintptr_t)s.held[i]) != nullptr) {
            s.stack_only(s.held[i]);
        }
    }
    for (size_t i = 0; i < s.count; i++) {
        gc_collect_ptr(s.held[i]);
    }
    gc_deal_with_stack_overflow();
    s.count = 0;
}
}  // namespace

__attribute__((no_sanitize("address"))) void gc_collect_native_root(const void *ptrs, size_t len) {
    if (stack_suspects == nullptr) {
        gc_collect_root(ptrs, len);
        return;
    }
    stack_suspects_t &s = *stack_suspects;
    const uint8_t *p = (const uint8_t *)ptrs;
    for (size_t i = 0; i < len; i++) {
        uint32_t w;
        std::memcpy(&w, p + 4 * i, 4);
        void *head = unmarked_head(w);
        if (head != nullptr && s.suspect(head)) {
            bool known = false;
            for (size_t k = 0; k < s.count; k++) {
                known = known || s.held[k] == head;
            }
            if (known) {
                continue;
            }
            if (s.count < STACK_SUSPECTS_MAX) {
                s.held[s.count++] = head;
                continue;
            }
        }
        gc_collect_word(p + 4 * i);
    }
}

void gc_collect_noting_stack_only(bool (*suspect)(const void *block), void (*stack_only)(void *block)) {
    stack_suspects_t s = {suspect, stack_only, {}, 0};
    stack_suspects = &s;
    gc_collect();
    stack_suspects = nullptr;
}

void gc_collect_ptr(const void *ptr) {
    uintptr_t a = (uintptr_t)ptr;
    if (a <= 0xffffffffu) {
        uint32_t w = (uint32_t)a;
        gc_collect_root(&w, 1);
    }
}

void gc_collect_end(void) { gc_collect_finish(true); }

void gc_sweep_all(void) {
    gc_collect_start_common();
    gc_collect_finish(false);
}
