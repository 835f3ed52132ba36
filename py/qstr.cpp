// Interned strings: the two constant pools, the run-time pools and text
// chunks in the collected heap, lookup by hash and bisection, and interning.
// The pools' contents are generated at build time by tools/makeqstrdata.py.
#define KR_DEFINE_QSTR_POOLS
#include "py/qstr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
void qstr_reset(void) {
    // The constant pools are never written: they are always full, so every
    // interning allocates a run-time pool before it stores.
    KR_STATE_VM(last_pool) = const_cast<qstr_pool_t *>(&kr_qstr_const_pool);
    KR_STATE_VM(qstr_last_chunk) = nullptr;
}

void qstr_init(void) { qstr_reset(); }


KR_NORETURN KR_NOINLINE static void qstr_bad_number(qstr q) {
    std::fprintf(stderr, "internal error: interned-string number %u does not exist\n", (unsigned)q);
    std::abort();
}

// The pool that holds [q] and q's index within it.
static const qstr_pool_t *find_qstr(qstr *q) {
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

size_t qstr_hash(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool->hashes[q];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool_len(pool, q);
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_qstr(&q);
    return pool_str(pool, q);
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_qstr(&q);
    *len = pool_len(pool, q);
    return (const uint8_t *)pool_str(pool, q);
}

// --- lookup -----------------------------------------------------------------------------
// strncmp over at most [n] bytes as unsigned values, stopping at a NUL in either.
static int compare_strn(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char ca = (unsigned char)a[i];
        unsigned char cb = (unsigned char)b[i];
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        if (ca == 0) {
            break;
        }
    }
    return 0;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return KR_QSTR_;
    }
    size_t hash = qstr_compute_hash(str, str_len);
    for (const qstr_pool_t *pool = KR_STATE_VM(last_pool); pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        size_t low = 0;
        size_t high = pool->len - 1;
        if (pool->is_sorted) {
            // Bisection down to at most two candidates; hashes decide among them.
            while (high - low > 1) {
                size_t mid = (low + high) / 2;
                if (compare_strn(str, pool_str(pool, mid), str_len) > 0) {
                    low = mid;
                } else {
                    high = mid;
                }
            }
        }
        // Candidates in ascending order; the hash bytes are scanned for the
        // next one with the same hash before its length and bytes are read.
        static_assert(sizeof(qstr_hash_t) == 1, "hash bytes are scanned with memchr");
        const qstr_hash_t *hashes = pool->hashes;
        for (size_t i = low; i <= high; i++) {
            const void *hit = std::memchr(hashes + i, (int)hash, high - i + 1);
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
    }
    size_t at = pool->len;
    // Run-time pools are heap blocks of this unit: their arrays are writable.
    const_cast<qstr_hash_t *>(pool->hashes)[at] = (qstr_hash_t)hash;
    const_cast<qstr_len_t *>(pool->lengths)[at] = (qstr_len_t)len;
    pool->qstrs[at] = text;
    pool->len = at + 1;
    return pool->total_prev_len + (qstr)at;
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
