// Interned strings: numbers, the generated constants, the pool record and the
// table interface. Each distinct text gets one number for the run; two
// interned strings are equal exactly when their numbers are.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t qstr;
typedef uint16_t qstr_short_t;  // numbers up to 65535 only

typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;      // so a text has at most 255 bytes
typedef uint16_t qstr_offset_t;  // so a constant blob has at most 65535 bytes

// KR_QSTRnull (0, no string), the empty string (1), the static pool up to
// KR_QSTRnumber_of_static, the main pool up to KR_QSTRnumber_of (the first
// number handed out at run time), and QSTR_CONST_POOL_ALLOC.
#include "genhdr/qstrdefs.generated.h"

// Longest text an interned string may have, in bytes (its length is one byte).
constexpr size_t QSTR_MAX_LEN = 255;

// One pool of the chain. Constant pools keep their texts in [blob] (each text
// followed by a NUL) at [offsets]; run-time pools keep text pointers in [qstrs]
// and lengths in [lengths], with [hashes] and [lengths] inside the same block.
struct qstr_pool_t {
    const qstr_pool_t *prev;       // next older pool; null for the static pool
    uint32_t total_prev_len : 31;  // strings in all older pools: number of entry 0
    uint32_t is_sorted : 1;        // texts in ascending byte order (bisected)
    size_t alloc;                  // entries there is room for
    size_t len;                    // entries in use
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;     // null in constant pools
    const char *blob;              // null in run-time pools
    const qstr_offset_t *offsets;  // len + 1 offsets into blob; null in run-time pools
    const char *qstrs[];           // run-time pools: alloc NUL-terminated texts
};

// The two constant pools generated at build time (always full: alloc < len).
extern const qstr_pool_t kr_qstr_const_pool_static;
extern const qstr_pool_t kr_qstr_const_pool;

// Counts the resets of the table: a number kept together with the count it
// was handed out under names the same text while the count is unchanged.
extern uint32_t qstr_generation;

// Sets the table up at interpreter start; the same as qstr_reset.
void qstr_init(void);
// Forgets every run-time string: lookups start at the main constant pool again
// and the next interned text gets KR_QSTRnumber_of. Pools and chunks are left
// to the heap. Call before the heap is torn down.
void qstr_reset(void);

// The 8-bit hash of [len] bytes at [data], 1 to 255 (never 0); also usable at
// compile time on a char array, for constant str objects.
// qstr_hash_state: the hash's running state after [len] more bytes, from
// state [h] (only the low 8 bits of the result count). Four bytes a step: one
// multiply and one XOR per byte, without the loop's test between them.
template <typename Byte> constexpr uint32_t qstr_hash_state(uint32_t h, const Byte *data, size_t len) {
    static_assert(sizeof(Byte) == 1, "hashes bytes");
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        h = (h * 33) ^ (uint8_t)data[i];
        h = (h * 33) ^ (uint8_t)data[i + 1];
        h = (h * 33) ^ (uint8_t)data[i + 2];
        h = (h * 33) ^ (uint8_t)data[i + 3];
    }
    for (; i < len; i++) {
        h = (h * 33) ^ (uint8_t)data[i];
    }
    return h;
}

template <typename Byte> constexpr size_t qstr_compute_hash(const Byte *data, size_t len) {
    uint32_t h = qstr_hash_state(5381, data, len) & 0xff;
    return h == 0 ? 1 : h;
}

// A 32-bit hash of [len] bytes at [data] for the side indexes that find texts
// and keys at once (interned strings, large maps). Not the 8-bit hash above,
// which is what Python code sees and what decides where a key sits.
static inline uint32_t kr_text_hash32(const uint8_t *data, size_t len) {
    const uint64_t k = 0x9e3779b97f4a7c15ULL;
    uint64_t h = k ^ (len * 0xff51afd7ed558ccdULL);
    size_t n = len;
    while (n > 8) {
        uint64_t w;
        __builtin_memcpy(&w, data, 8);
        h = (h ^ w) * k;
        h ^= h >> 29;
        data += 8;
        n -= 8;
    }
    uint64_t w = 0;
    if (n >= 4) {
        // Two 4-byte reads that may overlap: the length is already mixed in.
        uint32_t a, b;
        __builtin_memcpy(&a, data, 4);
        __builtin_memcpy(&b, data + n - 4, 4);
        w = ((uint64_t)a << 32) | b;
    } else if (n > 0) {
        w = (uint64_t)data[0] | ((uint64_t)data[n / 2] << 8) | ((uint64_t)data[n - 1] << 16);
    }
    h = (h ^ w) * k;
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    return (uint32_t)(h ^ (h >> 32));
}

// The number of the interned string with exactly these [str_len] bytes, or 0
// (KR_QSTRnull) when there is none. Never adds. A length of 0 gives 1.
qstr qstr_find_strn(const char *str, size_t str_len);
// The number for these bytes ([str] need not be NUL-terminated), interning a
// copy when they are new. Raises RuntimeError "name too long" for a new text of
// more than 255 bytes (the table unchanged) and MemoryError when no chunk or
// pool can be had.
qstr qstr_from_strn(const char *str, size_t len);
// qstr_from_strn of the bytes up to the NUL.
qstr qstr_from_str(const char *str);
// Marks the heap block of the interned strings' side index (a collection's root).
void qstr_gc_collect_index(void);

// Text, length and hash of one number, kept in tables by number so that the
// accessors below read them at once instead of finding the number's pool.
struct qstr_row_t {
    const char *text;
    qstr_len_t len;
    qstr_hash_t hash;
};
// Rows of the constant numbers (filled by qstr_init; text null before), and
// of the run-time numbers since the last reset, row 0 being number
// KR_QSTRnumber_of (null and 0 while the run-time pools have no side index).
extern qstr_row_t qstr_const_rows[KR_QSTRnumber_of];
extern qstr_row_t *qstr_runtime_rows;
extern size_t qstr_runtime_rows_filled;
// The row of [q], or null for a number the tables do not hold.
static inline const qstr_row_t *qstr_row(qstr q) {
    if (q < KR_QSTRnumber_of) {
        const qstr_row_t *row = &qstr_const_rows[q];
        return row->text != nullptr ? row : nullptr;
    }
    size_t r = (size_t)q - KR_QSTRnumber_of;
    return r < qstr_runtime_rows_filled ? &qstr_runtime_rows[r] : nullptr;
}
// The accessors for a number without a row: found through the pools.
const qstr_row_t *qstr_row_from_pools(qstr q, qstr_row_t *scratch);

// Accessors of any number handed out since the last reset (0 included: empty
// text, length 0, hash 0). A text pointer stays valid until the next reset and
// points into the pool's own storage. An unknown number stops the system.
static inline const qstr_row_t *qstr_row_of(qstr q, qstr_row_t *scratch) {
    const qstr_row_t *row = qstr_row(q);
    return __builtin_expect(row != nullptr, 1) ? row : qstr_row_from_pools(q, scratch);
}
static inline size_t qstr_hash(qstr q) {
    qstr_row_t scratch;
    return qstr_row_of(q, &scratch)->hash;
}
static inline size_t qstr_len(qstr q) {
    qstr_row_t scratch;
    return qstr_row_of(q, &scratch)->len;
}
static inline const char *qstr_str(qstr q) {
    qstr_row_t scratch;
    return qstr_row_of(q, &scratch)->text;
}
static inline const uint8_t *qstr_data(qstr q, size_t *len) {
    qstr_row_t scratch;
    const qstr_row_t *row = qstr_row_of(q, &scratch);
    *len = row->len;
    return (const uint8_t *)row->text;
}
