// Interned strings: the two constant pools, the run-time pools and text
// chunks in the collected heap, lookup by hash and bisection, and interning.
// The pools' contents are generated at build time by tools/makeqstrdata.py.
#define KR_DEFINE_QSTR_POOLS
#include "py/qstr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/krstate.h"
#include "py/misc.h"
#include "py/runtime.h"

// --- constant pools ---------------------------------------------------------------------
static_assert(KR_ARRAY_SIZE(kr_qstr_const_hashes_static) == KR_QSTRnumber_of_static);
static_assert(KR_ARRAY_SIZE(kr_qstr_const_offsets_static) == KR_QSTRnumber_of_static + 1);
static_assert(KR_ARRAY_SIZE(kr_qstr_const_offsets) == KR_QSTRnumber_of - KR_QSTRnumber_of_static + 1);
static_assert(QSTR_CONST_POOL_ALLOC < KR_QSTRnumber_of_static, "a constant pool must count as full");

constinit const qstr_pool_t kr_qstr_const_pool_static = {
    .prev = nullptr,
    .total_prev_len = 0,
    .is_sorted = 0,
    .alloc = QSTR_CONST_POOL_ALLOC,
    .len = KR_QSTRnumber_of_static,
    .hashes = kr_qstr_const_hashes_static,
    .lengths = nullptr,
    .blob = kr_qstr_const_blob_static,
    .offsets = kr_qstr_const_offsets_static,
};

constinit const qstr_pool_t kr_qstr_const_pool = {
    .prev = &kr_qstr_const_pool_static,
    .total_prev_len = KR_QSTRnumber_of_static,
    .is_sorted = 1,
    .alloc = QSTR_CONST_POOL_ALLOC,
    .len = KR_QSTRnumber_of - KR_QSTRnumber_of_static,
    .hashes = kr_qstr_const_hashes,
    .lengths = nullptr,
    .blob = kr_qstr_const_blob,
    .offsets = kr_qstr_const_offsets,
};

// Size of the first run-time pool; each later pool doubles the one before.
static_assert(2 * QSTR_CONST_POOL_ALLOC == 20);

// Smallest text chunk; smaller requests share a chunk with later texts.
constexpr size_t QSTR_MIN_CHUNK = 128;

// --- the table --------------------------------------------------------------------------
static void build_const_index(void);
static bool const_index_built;
// The run-time pools' side index (see below); null for none.
struct qstr_runtime_index_t;
static qstr_runtime_index_t *runtime_index;
qstr_row_t qstr_const_rows[KR_QSTRnumber_of];
// The run-time rows live in the index block beside the index (see below).
qstr_row_t *qstr_runtime_rows;
size_t qstr_runtime_rows_filled;
static void clear_runtime_filter(void);
static void clear_recent_answers(void);
uint32_t qstr_generation;

void qstr_reset(void) {
    // The constant pools are never written: they are always full, so every
    // interning allocates a run-time pool before it stores.
    KR_STATE_VM(last_pool) = const_cast<qstr_pool_t *>(&kr_qstr_const_pool);
    KR_STATE_VM(qstr_last_chunk) = nullptr;
    runtime_index = nullptr;
    qstr_runtime_rows = nullptr;
    qstr_runtime_rows_filled = 0;
    qstr_generation++;
    clear_runtime_filter();
    clear_recent_answers();
}

void qstr_init(void) {
    qstr_reset();
    if (!const_index_built) {
        build_const_index();
    }
}


KR_NORETURN KR_NOINLINE static void qstr_bad_number(qstr q) {
    std::fprintf(stderr, "internal error: interned-string number %u does not exist\n", (unsigned)q);
    std::abort();
}

// The pool that holds [q] and q's index within it.
static const qstr_pool_t *find_qstr(qstr *q) {
    // The constant pools hold the lowest numbers whatever the chain.
    if (*q < KR_QSTRnumber_of) {
        if (*q < KR_QSTRnumber_of_static) {
            return &kr_qstr_const_pool_static;
        }
        *q -= KR_QSTRnumber_of_static;
        return &kr_qstr_const_pool;
    }
    const qstr_pool_t *pool = KR_STATE_VM(last_pool);
    while (*q < pool->total_prev_len) {
        pool = pool->prev;
    }
    *q -= pool->total_prev_len;
    if (*q >= pool->len) {
        qstr_bad_number(*q + pool->total_prev_len);
    }
    return pool;
}

static inline const char *pool_str(const qstr_pool_t *pool, size_t i) {
    return pool->blob ? pool->blob + pool->offsets[i] : pool->qstrs[i];
}

static inline size_t pool_len(const qstr_pool_t *pool, size_t i) {
    return pool->blob ? (size_t)(pool->offsets[i + 1] - pool->offsets[i] - 1) : pool->lengths[i];
}

const qstr_row_t *qstr_row_from_pools(qstr q, qstr_row_t *scratch) {
    const qstr_pool_t *pool = find_qstr(&q);
    *scratch = {pool_str(pool, q), (qstr_len_t)pool_len(pool, q), pool->hashes[q]};
    return scratch;
}

// --- side index -------------------------------------------------------------------------
// Every text is interned at most once, so a hash table from a 32-bit hash of
// the text to its number answers a lookup at once, however many interned
// strings share the 8-bit hash; the pools, their order and the numbers are
// untouched. The constant pools' entries are built once into static storage;
// the run-time pools' entries live in a block of the collected heap that is
// rebuilt, sized for every run-time pool, when a pool is added. Without room
// for that block the run-time pools are scanned as before.
// An entry keeps the text's length and pointer, so that a lookup compares
// the text without finding its pool (the pointer stays valid until the reset
// that forgets the entry: pools and chunks never move their texts).
struct qstr_index_entry_t {
    uint32_t hash;
    uint32_t number : 24;  // 0 for a free entry (numbers fit in 19 bits of the object word)
    uint32_t len : 8;
    const char *text;
};
static_assert(sizeof(qstr_len_t) == 1, "an entry keeps the length in 8 bits");

// Presence filters in front of the indexes: one bit per value of the top bits
// of the 32-bit hash, set for every text of the constant pools (built once) and
// of the run-time pools (set as texts are added, cleared at reset). Most new
// strs are not interned, and a clear bit answers for them without a probe.
// The two filters' words for one hash lie side by side, so that a lookup
// tests both in one cache line.
constexpr unsigned FILTER_BITS = 16;
enum filter_which : unsigned { CONST_FILTER = 0, RUNTIME_FILTER = 1 };
struct qstr_filters_t {
    uint64_t words[(size_t{1} << FILTER_BITS) / 64][2];
    void set(filter_which which, uint32_t hash) {
        uint32_t b = hash >> (32 - FILTER_BITS);
        words[b / 64][which] |= uint64_t{1} << (b % 64);
    }
    // Bit 0: the constant filter's bit for the hash; bit 1: the run-time one's.
    unsigned test(uint32_t hash) const {
        uint32_t b = hash >> (32 - FILTER_BITS);
        const uint64_t *w = words[b / 64];
        return (unsigned)((w[0] >> (b % 64)) & 1) | (unsigned)(((w[1] >> (b % 64)) & 1) << 1);
    }
    void clear_runtime() {
        for (auto &w : words) {
            w[RUNTIME_FILTER] = 0;
        }
    }
};
static qstr_filters_t filters;
static bool runtime_filter_empty = true;

// The shapes that interned texts have, constant ones and run-time ones
// together: one bit per mix of the length and the first, second and last
// bytes. A text of a shape no interned text has (a line, a number, most texts
// built at run time) is answered without hashing it. With a few thousand
// interned texts about one bit in ten is set.
struct qstr_shapes_t {
    static constexpr unsigned BITS_LOG2 = 15;
    uint64_t words[(size_t{1} << BITS_LOG2) / 64];
    static uint32_t key(const char *text, size_t len) {
        uint32_t mix = (uint32_t)(uint8_t)text[0] | (uint32_t)(uint8_t)text[len > 1] << 8 |
                       (uint32_t)(uint8_t)text[len - 1] << 16 | (uint32_t)len << 24;
        return (mix * 0x9e3779b1u) >> (32 - BITS_LOG2);
    }
    void set(const char *text, size_t len) {
        if (len != 0) {
            uint32_t k = key(text, len);
            words[k / 64] |= uint64_t{1} << (k % 64);
        }
    }
    // [len] is 1 or more.
    bool test(const char *text, size_t len) const {
        if (len > QSTR_MAX_LEN) {
            return false;
        }
        uint32_t k = key(text, len);
        return ((words[k / 64] >> (k % 64)) & 1) != 0;
    }
};
static qstr_shapes_t const_shapes;
static qstr_shapes_t all_shapes;

static void clear_runtime_filter(void) {
    if (!runtime_filter_empty) {
        filters.clear_runtime();
        runtime_filter_empty = true;
    }
    all_shapes = const_shapes;
}

// Entries of the constant index: a power of two, at least twice the numbers.
static constexpr size_t const_index_size() {
    size_t n = 16;
    while (n < 2 * (size_t)KR_QSTRnumber_of) {
        n *= 2;
    }
    return n;
}
static qstr_index_entry_t const_index[const_index_size()];

struct qstr_runtime_index_t {
    size_t mask;  // entries - 1
    qstr_index_entry_t entries[];
};
// runtime_index: null when the run-time pools have none (none since the last
// reset, or no room). Only this unit refers to the block: gc_collect_start marks it.

static void index_put(qstr_index_entry_t *entries, size_t mask, uint32_t hash, qstr q, const char *text,
                      size_t len) {
    size_t i = hash & mask;
    while (entries[i].number != 0) {
        i = (i + 1) & mask;
    }
    entries[i] = {hash, q, (uint32_t)len, text};
}

// Equality of two texts of [len] bytes, sizeof(W) to 2 * sizeof(W) of them:
// the first and the last sizeof(W) bytes of each, which cover the whole text.
template <typename W> static inline bool ends_equal(const char *a, const char *b, size_t len) {
    W a0, b0, a1, b1;
    std::memcpy(&a0, a, sizeof(W));
    std::memcpy(&b0, b, sizeof(W));
    std::memcpy(&a1, a + len - sizeof(W), sizeof(W));
    std::memcpy(&b1, b + len - sizeof(W), sizeof(W));
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Equality of two texts of [len] bytes, 1 or more: short ones by a few loads
// that stay inside both texts, without a library call.
static inline bool text_equal(const char *a, const char *b, size_t len) {
    if (len > 16) {
        return std::memcmp(a, b, len) == 0;
    }
    if (len >= 8) {
        return ends_equal<uint64_t>(a, b, len);
    }
    if (len >= 4) {
        return ends_equal<uint32_t>(a, b, len);
    }
    // One to three bytes: the first, middle and last cover them all.
    return a[0] == b[0] && a[len / 2] == b[len / 2] && a[len - 1] == b[len - 1];
}

// (Inlined: it is most of every lookup of a new short str's text.)
__attribute__((always_inline)) static inline qstr index_get(const qstr_index_entry_t *entries, size_t mask,
                                                            uint32_t hash, const char *str, size_t len) {
    for (size_t i = hash & mask; entries[i].number != 0; i = (i + 1) & mask) {
        const qstr_index_entry_t &e = entries[i];
        if (e.hash == hash && e.len == len && text_equal(e.text, str, len)) {
            return e.number;
        }
    }
    return KR_QSTRnull;
}

static void index_put_pool(qstr_index_entry_t *entries, size_t mask, const qstr_pool_t *pool) {
    for (size_t i = 0; i < pool->len; i++) {
        qstr q = pool->total_prev_len + (qstr)i;
        if (q > KR_QSTR_) {  // the empty text (0 and 1) is answered before the index
            const char *text = pool_str(pool, i);
            size_t len = pool_len(pool, i);
            index_put(entries, mask, kr_text_hash32((const uint8_t *)text, len), q, text, len);
        }
    }
}

static void note_const_shapes(const qstr_pool_t *pool) {
    for (size_t i = 0; i < pool->len; i++) {
        const_shapes.set(pool_str(pool, i), pool_len(pool, i));
    }
}

static void build_const_index(void) {
    index_put_pool(const_index, const_index_size() - 1, &kr_qstr_const_pool);
    index_put_pool(const_index, const_index_size() - 1, &kr_qstr_const_pool_static);
    for (const qstr_index_entry_t &e : const_index) {
        if (e.number != 0) {
            filters.set(CONST_FILTER, e.hash);
        }
    }
    note_const_shapes(&kr_qstr_const_pool);
    note_const_shapes(&kr_qstr_const_pool_static);
    all_shapes = const_shapes;
    for (qstr q = 0; q < KR_QSTRnumber_of; q++) {
        qstr_row_from_pools(q, &qstr_const_rows[q]);
    }
    const_index_built = true;
}

// A fresh run-time index for every run-time pool and the room they have,
// after [pool] was added as the newest; null when the heap has no room.
// The rows follow the entries in the same block, one for every number the
// pools have room for. Sets qstr_runtime_rows and qstr_runtime_rows_filled.
static qstr_runtime_index_t *build_runtime_index(const qstr_pool_t *pool) {
    size_t room = pool->total_prev_len + pool->alloc - KR_QSTRnumber_of;
    size_t n = 16;
    while (n < room + room / 2) {
        n *= 2;
    }
    static_assert(sizeof(qstr_index_entry_t) % alignof(qstr_row_t) == 0, "rows follow the entries aligned");
    auto *index = (qstr_runtime_index_t *)m_malloc_maybe_without_collect(
        sizeof(qstr_runtime_index_t) + n * sizeof(qstr_index_entry_t) + room * sizeof(qstr_row_t));
    if (index == nullptr) {
        return nullptr;
    }
    index->mask = n - 1;
    qstr_runtime_rows = (qstr_row_t *)(index->entries + n);
    qstr_runtime_rows_filled = pool->total_prev_len + pool->len - KR_QSTRnumber_of;
    for (const qstr_pool_t *p = pool; p->blob == nullptr; p = p->prev) {
        index_put_pool(index->entries, index->mask, p);
        for (size_t i = 0; i < p->len; i++) {
            qstr_runtime_rows[p->total_prev_len + i - KR_QSTRnumber_of] = {p->qstrs[i], p->lengths[i], p->hashes[i]};
        }
    }
    return index;
}

void qstr_gc_collect_index(void) {
    if (runtime_index != nullptr) {
        gc_collect_ptr(runtime_index);
    }
}

// --- lookup -----------------------------------------------------------------------------
// The plain search of the run-time pools: the hash bytes of each are scanned
// for candidates. Used while the run-time index could not be had.
static qstr find_in_runtime_pools(const char *str, size_t str_len) {
    size_t hash = qstr_compute_hash(str, str_len);
    for (const qstr_pool_t *pool = KR_STATE_VM(last_pool); pool->blob == nullptr; pool = pool->prev) {
        static_assert(sizeof(qstr_hash_t) == 1, "hash bytes are scanned with memchr");
        const qstr_hash_t *hashes = pool->hashes;
        for (size_t i = 0; i < pool->len; i++) {
            const void *hit = std::memchr(hashes + i, (int)hash, pool->len - i);
            if (hit == nullptr) {
                break;
            }
            i = (size_t)((const qstr_hash_t *)hit - hashes);
            if (pool_len(pool, i) == str_len && std::memcmp(pool_str(pool, i), str, str_len) == 0) {
                return pool->total_prev_len + (qstr)i;
            }
        }
    }
    return KR_QSTRnull;
}

// The answers of recent lookups of texts of up to eight bytes, found or not:
// a program makes the same short texts again and again (the words a split
// gives, their slices and case changes), and most of them are answered by
// one compare. An entry is keyed by the text's length and a word made of its
// bytes; the interning of a text updates the entry of its key, a reset
// empties them all.
constexpr size_t RECENT_MAX_LEN = 8;
constexpr unsigned RECENT_BITS = 8;
struct qstr_recent_t {
    uint64_t text;  // short_text_word of the text
    uint32_t len;   // 0: no entry
    qstr q;         // KR_QSTRnull: not interned
};
static qstr_recent_t recent[size_t{1} << RECENT_BITS];

static void clear_recent_answers(void) { std::memset(recent, 0, sizeof(recent)); }

// A word that tells apart any two texts of one length, 1 to 8 bytes: their
// bytes (by two overlapping reads from 4 bytes up), else the first, middle
// and last byte, which are all of them.
static inline uint64_t short_text_word(const char *text, size_t len) {
    if (len >= 4) {
        uint32_t a, b;
        std::memcpy(&a, text, 4);
        std::memcpy(&b, text + len - 4, 4);
        return (uint64_t)a | ((uint64_t)b << (8 * (len - 4)));
    }
    return (uint64_t)(uint8_t)text[0] | ((uint64_t)(uint8_t)text[len / 2] << 8) |
           ((uint64_t)(uint8_t)text[len - 1] << 16);
}

static inline qstr_recent_t &recent_entry(uint64_t word, size_t len) {
    return recent[((word ^ len) * 0x9e3779b97f4a7c15ULL) >> (64 - RECENT_BITS)];
}

static qstr find_strn_indexed(const char *str, size_t str_len);

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return KR_QSTR_;
    }
    // A shape no interned text has answers most new texts before anything else.
    if (!all_shapes.test(str, str_len)) {
        return KR_QSTRnull;
    }
    if (str_len <= RECENT_MAX_LEN) {
        uint64_t word = short_text_word(str, str_len);
        qstr_recent_t &e = recent_entry(word, str_len);
        if (e.len == str_len && e.text == word) {
            return e.q;
        }
        qstr q = find_strn_indexed(str, str_len);
        e = {word, (uint32_t)str_len, q};
        return q;
    }
    return find_strn_indexed(str, str_len);
}

// qstr_find_strn past the shapes, without the recent answers.
static qstr find_strn_indexed(const char *str, size_t str_len) {
    uint32_t hash = kr_text_hash32((const uint8_t *)str, str_len);
    unsigned present = filters.test(hash);
    if (present & (1u << RUNTIME_FILTER)) {
        qstr q = runtime_index != nullptr
                     ? index_get(runtime_index->entries, runtime_index->mask, hash, str, str_len)
                     : find_in_runtime_pools(str, str_len);
        if (q != KR_QSTRnull) {
            return q;
        }
    }
    return (present & (1u << CONST_FILTER)) ? index_get(const_index, const_index_size() - 1, hash, str, str_len)
                                            : KR_QSTRnull;
}

qstr qstr_from_str(const char *str) { return qstr_from_strn(str, std::strlen(str)); }

// --- interning --------------------------------------------------------------------------
// Appends an entry to the newest pool, starting a pool twice its size when it
// is full. On failure the current chunk is dropped first: the text just copied
// into it has no entry, and the chunk must not be kept alive only by the state.
static qstr qstr_add(size_t len, const char *text) {
    size_t hash = qstr_compute_hash(text, len);
    qstr_pool_t *pool = KR_STATE_VM(last_pool);
    if (pool->len >= pool->alloc) {
        size_t new_alloc = pool->alloc * 2;
        size_t bytes = sizeof(qstr_pool_t) + new_alloc * (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
        qstr_pool_t *p = (qstr_pool_t *)m_malloc_maybe(bytes);
        if (p == nullptr) {
            KR_STATE_VM(qstr_last_chunk) = nullptr;
            m_malloc_fail(bytes);
        }
        p->prev = pool;
        p->total_prev_len = pool->total_prev_len + pool->len;
        p->is_sorted = 0;
        p->alloc = new_alloc;
        p->len = 0;
        p->hashes = (const qstr_hash_t *)(p->qstrs + new_alloc);
        p->lengths = (const qstr_len_t *)(p->hashes + new_alloc);
        p->blob = nullptr;
        p->offsets = nullptr;
        KR_STATE_VM(last_pool) = p;
        pool = p;
        m_free(runtime_index);
        runtime_index = nullptr;
        qstr_runtime_rows = nullptr;
        qstr_runtime_rows_filled = 0;
        runtime_index = build_runtime_index(p);
    }
    size_t at = pool->len;
    // Run-time pools are heap blocks of this unit: their arrays are writable.
    const_cast<qstr_hash_t *>(pool->hashes)[at] = (qstr_hash_t)hash;
    const_cast<qstr_len_t *>(pool->lengths)[at] = (qstr_len_t)len;
    pool->qstrs[at] = text;
    pool->len = at + 1;
    qstr q = pool->total_prev_len + (qstr)at;
    uint32_t hash32 = kr_text_hash32((const uint8_t *)text, len);
    filters.set(RUNTIME_FILTER, hash32);
    runtime_filter_empty = false;
    all_shapes.set(text, len);
    if (len != 0 && len <= RECENT_MAX_LEN) {
        uint64_t word = short_text_word(text, len);
        qstr_recent_t &e = recent_entry(word, len);
        if (e.len == len && e.text == word) {
            e.q = q;  // looked up before, when it was not interned
        }
    }
    if (runtime_index != nullptr) {
        index_put(runtime_index->entries, runtime_index->mask, hash32, q, text, len);
        qstr_runtime_rows[qstr_runtime_rows_filled++] = {text, (qstr_len_t)len, (qstr_hash_t)hash};
    }
    return q;
}

// Room for [n] bytes in the current chunk: grown in place when possible, else
// a new chunk of at least QSTR_MIN_CHUNK bytes. Raises MemoryError for n.
static char *qstr_chunk_room(size_t n) {
    char *chunk = KR_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && KR_STATE_VM(qstr_last_used) + n > KR_STATE_VM(qstr_last_alloc)) {
        size_t grown = KR_STATE_VM(qstr_last_alloc) + n;
        if (m_realloc_maybe(chunk, grown, false) != nullptr) {
            KR_STATE_VM(qstr_last_alloc) = grown;
        } else {
            // Give the unused tail back to the heap and start a new chunk.
            m_realloc_maybe(chunk, KR_STATE_VM(qstr_last_used), false);
            KR_STATE_VM(qstr_last_chunk) = nullptr;
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t size = n > QSTR_MIN_CHUNK ? n : QSTR_MIN_CHUNK;
        chunk = (char *)m_malloc_maybe_without_collect(size);
        if (chunk == nullptr) {
            size = n;
            chunk = (char *)m_malloc_maybe_without_collect(size);
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        KR_STATE_VM(qstr_last_chunk) = chunk;
        KR_STATE_VM(qstr_last_alloc) = size;
        KR_STATE_VM(qstr_last_used) = 0;
    }
    return chunk + KR_STATE_VM(qstr_last_used);
}

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != KR_QSTRnull) {
        return q;
    }
    if (len > QSTR_MAX_LEN) {
        kr_raise_msg(&kr_type_RuntimeError, KR_ERROR_TEXT("name too long"));
    }
    size_t n = len + 1;
    char *text = qstr_chunk_room(n);
    std::memcpy(text, str, len);
    text[len] = '\0';
    KR_STATE_VM(qstr_last_used) += n;
    return qstr_add(len, text);
}
