// Two-level segregated-fit allocator. Block sizes map to a first level (the
// power of two) and a second level (16 linear steps within it); a bitmap per
// level finds a non-empty free list in constant time.
#include "rtos/tlsf.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t ALIGN = 16;
constexpr unsigned SL_LOG2 = 4;
constexpr unsigned SL_COUNT = 1u << SL_LOG2;
// Sizes below this all live in first level 0, in steps of ALIGN.
constexpr unsigned SMALL_LOG2 = SL_LOG2 + 4;
constexpr size_t SMALL_LIMIT = size_t(1) << SMALL_LOG2;
constexpr unsigned FL_MAX = 24;  // first levels: blocks below 2^(FL_MAX + 7) bytes
constexpr size_t MAX_REQUEST = 0xffffffffu;

constexpr size_t FREE_BIT = 1;

// Every block starts with this header; the payload follows at a 16-byte
// boundary. A free block keeps its free-list links in its payload.
struct block_t {
    block_t *prev_phys;  // block just below in memory; null for a pool's first
    size_t size_bits;    // payload size (a multiple of 16) | FREE_BIT
    block_t *next_free;
    block_t *prev_free;
};
constexpr size_t HEADER = 2 * sizeof(void *);
constexpr size_t MIN_PAYLOAD = sizeof(block_t) - HEADER;
static_assert(HEADER == ALIGN && MIN_PAYLOAD == ALIGN);

struct control_t {
    uint32_t fl_bitmap;
    uint32_t fl_count;
    block_t *first_pool;
    uint32_t sl_bitmap[FL_MAX];
    block_t *heads[FL_MAX][SL_COUNT];
};

inline size_t size_of(const block_t *b) { return b->size_bits & ~FREE_BIT; }
inline bool is_free(const block_t *b) { return (b->size_bits & FREE_BIT) != 0; }
inline void set_size(block_t *b, size_t size, bool free) { b->size_bits = size | (free ? FREE_BIT : 0); }
inline void *payload(block_t *b) { return (char *)b + HEADER; }
inline block_t *header_of(void *p) { return (block_t *)((char *)p - HEADER); }
inline block_t *next_phys(block_t *b) { return (block_t *)((char *)b + HEADER + size_of(b)); }

inline unsigned fls(size_t v) { return 63u - (unsigned)__builtin_clzll(v); }

// The list a block of [size] belongs to.
inline void mapping_insert(size_t size, unsigned *fl, unsigned *sl) {
    if (size < SMALL_LIMIT) {
        *fl = 0;
        *sl = (unsigned)(size / ALIGN);
    } else {
        unsigned f = fls(size);
        *sl = (unsigned)(size >> (f - SL_LOG2)) ^ SL_COUNT;
        *fl = f - (SMALL_LOG2 - 1);
    }
}

// The first list all of whose blocks hold [size]: size rounded up to the
// next list boundary.
inline void mapping_search(size_t size, unsigned *fl, unsigned *sl) {
    if (size >= SMALL_LIMIT) {
        size += (size_t(1) << (fls(size) - SL_LOG2)) - 1;
    }
    mapping_insert(size, fl, sl);
}

// Smallest size of the list that [size] belongs to.
inline size_t list_floor(size_t size) {
    if (size < SMALL_LIMIT) {
        return size & ~(ALIGN - 1);
    }
    return size & ~((size_t(1) << (fls(size) - SL_LOG2)) - 1);
}

void list_remove(control_t *c, block_t *b) {
    unsigned fl, sl;
    mapping_insert(size_of(b), &fl, &sl);
    if (b->prev_free != nullptr) {
        b->prev_free->next_free = b->next_free;
    } else {
        c->heads[fl][sl] = b->next_free;
        if (b->next_free == nullptr) {
            c->sl_bitmap[fl] &= ~(1u << sl);
            if (c->sl_bitmap[fl] == 0) {
                c->fl_bitmap &= ~(1u << fl);
            }
        }
    }
    if (b->next_free != nullptr) {
        b->next_free->prev_free = b->prev_free;
    }
}

void list_insert(control_t *c, block_t *b) {
    unsigned fl, sl;
    mapping_insert(size_of(b), &fl, &sl);
    b->prev_free = nullptr;
    b->next_free = c->heads[fl][sl];
    if (b->next_free != nullptr) {
        b->next_free->prev_free = b;
    }
    c->heads[fl][sl] = b;
    c->sl_bitmap[fl] |= 1u << sl;
    c->fl_bitmap |= 1u << fl;
}

// Payload size for a request; 0 when it can never be served.
inline size_t adjust_request(const control_t *c, size_t size) {
    if (size > MAX_REQUEST) {
        return 0;
    }
    size_t adjusted = size < MIN_PAYLOAD ? MIN_PAYLOAD : (size + ALIGN - 1) & ~(ALIGN - 1);
    unsigned fl, sl;
    mapping_search(adjusted, &fl, &sl);
    return fl < c->fl_count ? adjusted : 0;
}

block_t *find_free(control_t *c, size_t size) {
    unsigned fl, sl;
    mapping_search(size, &fl, &sl);
    uint32_t sl_map = c->sl_bitmap[fl] & (~0u << sl);
    if (sl_map == 0) {
        uint32_t fl_map = fl + 1 < 32 ? c->fl_bitmap & (~0u << (fl + 1)) : 0;
        if (fl_map == 0) {
            return nullptr;
        }
        fl = (unsigned)__builtin_ctz(fl_map);
        sl_map = c->sl_bitmap[fl];
    }
    sl = (unsigned)__builtin_ctz(sl_map);
    block_t *b = c->heads[fl][sl];
    list_remove(c, b);
    return b;
}

// Free block [b] absorbs a free block after it and joins its free list.
void merge_next_and_insert(control_t *c, block_t *b) {
    block_t *next = next_phys(b);
    if (is_free(next)) {
        list_remove(c, next);
        set_size(b, size_of(b) + HEADER + size_of(next), true);
        next = next_phys(b);
    }
    next->prev_phys = b;
    list_insert(c, b);
}

// Frees the part of used block [b] beyond [size] bytes when it can stand as a
// block of its own, merging it with a free block after it.
void trim_used(control_t *c, block_t *b, size_t size) {
    size_t have = size_of(b);
    if (have < size + HEADER + MIN_PAYLOAD) {
        return;
    }
    set_size(b, size, false);
    block_t *rest = next_phys(b);
    rest->prev_phys = b;
    set_size(rest, have - size - HEADER, true);
    merge_next_and_insert(c, rest);
}

constexpr size_t control_size() { return (sizeof(control_t) + ALIGN - 1) & ~(ALIGN - 1); }

}  // namespace

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_pool_size) {
    uintptr_t start = (uintptr_t)mem;
    if ((start & 3) != 0) {
        return nullptr;
    }
    size_t pad = ((start + ALIGN - 1) & ~(uintptr_t)(ALIGN - 1)) - start;
    if (bytes < pad + control_size()) {
        return nullptr;
    }
    auto *c = (control_t *)(start + pad);
    std::memset(c, 0, sizeof(control_t));
    unsigned fl, sl;
    mapping_insert(max_pool_size < SMALL_LIMIT ? SMALL_LIMIT : max_pool_size, &fl, &sl);
    c->fl_count = fl + 1 < FL_MAX ? fl + 1 : FL_MAX;
    pool_t pool = tlsf_add_pool(c, (char *)c + control_size(), bytes - pad - control_size());
    if (pool == nullptr) {
        return nullptr;
    }
    c->first_pool = (block_t *)pool;
    return c;
}

pool_t tlsf_get_pool(tlsf_t tlsf) { return ((control_t *)tlsf)->first_pool; }

pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes) {
    auto *c = (control_t *)tlsf;
    uintptr_t start = ((uintptr_t)mem + ALIGN - 1) & ~(uintptr_t)(ALIGN - 1);
    uintptr_t end = ((uintptr_t)mem + bytes) & ~(uintptr_t)(ALIGN - 1);
    if (end < start + 2 * HEADER + MIN_PAYLOAD) {
        return nullptr;
    }
    size_t size = end - start - 2 * HEADER;
    unsigned fl, sl;
    mapping_insert(size, &fl, &sl);
    if (fl >= c->fl_count) {
        return nullptr;
    }
    auto *first = (block_t *)start;
    first->prev_phys = nullptr;
    set_size(first, size, true);
    // A used block of size 0 closes the pool, so merging never runs past it.
    block_t *sentinel = next_phys(first);
    sentinel->prev_phys = first;
    set_size(sentinel, 0, false);
    list_insert(c, first);
    return first;
}

void *tlsf_malloc(tlsf_t tlsf, size_t size) {
    auto *c = (control_t *)tlsf;
    size_t adjusted = adjust_request(c, size);
    if (adjusted == 0) {
        return nullptr;
    }
    block_t *b = find_free(c, adjusted);
    if (b == nullptr) {
        return nullptr;
    }
    set_size(b, size_of(b), false);
    trim_used(c, b, adjusted);
    return payload(b);
}

void tlsf_free(tlsf_t tlsf, void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    auto *c = (control_t *)tlsf;
    block_t *b = header_of(ptr);
    block_t *prev = b->prev_phys;
    if (prev != nullptr && is_free(prev)) {
        list_remove(c, prev);
        set_size(prev, size_of(prev) + HEADER + size_of(b), true);
        b = prev;
    } else {
        set_size(b, size_of(b), true);
    }
    merge_next_and_insert(c, b);
}

void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size) {
    if (ptr == nullptr) {
        return tlsf_malloc(tlsf, size);
    }
    auto *c = (control_t *)tlsf;
    size_t adjusted = adjust_request(c, size);
    if (adjusted == 0) {
        return nullptr;
    }
    block_t *b = header_of(ptr);
    size_t have = size_of(b);
    if (adjusted > have) {
        block_t *next = next_phys(b);
        if (is_free(next) && have + HEADER + size_of(next) >= adjusted) {
            list_remove(c, next);
            set_size(b, have + HEADER + size_of(next), false);
            next_phys(b)->prev_phys = b;
        } else {
            void *moved = tlsf_malloc(tlsf, size);
            if (moved == nullptr) {
                return nullptr;
            }
            std::memcpy(moved, ptr, have);
            tlsf_free(tlsf, ptr);
            return moved;
        }
    }
    trim_used(c, b, adjusted);
    return ptr;
}

size_t tlsf_block_size(void *ptr) { return ptr == nullptr ? 0 : size_of(header_of(ptr)); }

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user) {
    for (block_t *b = (block_t *)pool; size_of(b) != 0; b = next_phys(b)) {
        if (!walker(payload(b), size_of(b), !is_free(b), user)) {
            return;
        }
    }
}

size_t tlsf_fit_size(tlsf_t tlsf, size_t size) {
    (void)tlsf;
    if (size < MIN_PAYLOAD) {
        return 0;
    }
    return list_floor(size);
}
