// Hash maps and sets: open addressing with linear probing, ordered and fixed
// maps searched linearly, growth along the size table, and the lookup cache
// shared by all maps. Hashing and equality of arbitrary objects are not here:
// they go through the operator dispatch and the generic object operations.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "py/gc.h"
#include "py/krstate.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/obj.h"
#include "py/objint.h"
#include "py/objset.h"
#include "py/objstr.h"
#include "py/runtime.h"

// --- sizes ------------------------------------------------------------------------------
// Table sizes a growing map or set steps through; mostly primes, so that keys
// with a common stride spread over the slots.
static constexpr uint16_t hash_allocation_sizes[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389, 521, 691, 919, 1223,
    1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};

static constexpr size_t get_hash_alloc_greater_or_equal_to(size_t x) {
    for (uint16_t size : hash_allocation_sizes) {
        if (size >= x) {
            return size;
        }
    }
    // Past the table: grow by half, kept odd.
    return (x + x / 2) | 1;
}

// The multiplier that takes a 32-bit number mod [d] without a division (see
// fast_mod): 2^64 / d rounded up.
static constexpr uint64_t mod_magic(size_t d) { return d == 0 ? 0 : UINT64_MAX / d + 1; }
// [x] mod [d], exact for every 32-bit x and d, from [magic] = mod_magic(d).
static inline size_t fast_mod(uint32_t x, size_t d, uint64_t magic) {
    return (size_t)(((unsigned __int128)(magic * x) * d) >> 64);
}

// The multipliers of divisors up to SMALL_MOD_MAX, for the hashes of small
// tables and the lookup cache's entries (a division is the dearest step of
// a lookup there).
constexpr size_t SMALL_MOD_MAX = 255;
struct small_mod_magic_t {
    uint64_t of[SMALL_MOD_MAX + 1];
};
static constexpr small_mod_magic_t small_mod_magic = [] {
    small_mod_magic_t t{};
    for (size_t d = 0; d <= SMALL_MOD_MAX; d++) {
        t.of[d] = mod_magic(d);
    }
    return t;
}();
// [x] mod [d] for 0 < d <= SMALL_MOD_MAX.
static inline size_t small_mod(uint32_t x, size_t d) { return fast_mod(x, d, small_mod_magic.of[d]); }
// Where a probe for a key of hash [hash] starts in a table of [alloc] slots (alloc > 0).
static inline size_t hash_start(uint32_t hash, size_t alloc) {
    return alloc <= SMALL_MOD_MAX ? small_mod(hash, alloc) : hash % (uint32_t)alloc;
}

KR_NORETURN KR_NOINLINE static void map_internal_error(const char *what) {
    std::fprintf(stderr, "internal error: %s\n", what);
    std::abort();
}

// --- hashing ----------------------------------------------------------------------------
// The hash of a key as an unsigned 32-bit number. Interned strings use their
// stored hash and small integers are their own hash; str and bytes objects use
// the hash stored at creation; anything else asks the operator dispatch (which
// may raise, e.g. for a list). All of these agree with the operator dispatch.
static kr_uint_t key_hash(kr_obj_t key) {
    if (kr_obj_is_qstr(key)) {
        return (kr_uint_t)qstr_hash(KR_OBJ_QSTR_VALUE(key));
    }
    if (kr_obj_is_small_int(key)) {
        return (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(key);
    }
    if (kr_obj_is_exact_type(key, &kr_type_str) || kr_obj_is_exact_type(key, &kr_type_bytes)) {
        size_t h = kr_obj_str_hash8((const kr_obj_str_t *)KR_OBJ_TO_PTR(key));
        if (h != 0) {
            return (kr_uint_t)h;
        }
    }
    if (kr_obj_is_exact_type(key, &kr_type_int)) {
        // The int type's hash as a small int, without the dispatch.
        kr_int_t h = mpz_hash(&((const kr_obj_int_t *)KR_OBJ_TO_PTR(key))->mpz);
        return (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(KR_OBJ_NEW_SMALL_INT(h));
    }
    return (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(kr_unary_op(KR_UNARY_OP_HASH, key));
}

static inline uint8_t &lookup_cache_entry(kr_obj_t index) {
    return KR_STATE_VM(map_lookup_cache)[(index >> 2) % KR_MAP_LOOKUP_CACHE_SIZE];
}

// --- the shared probe of hashed maps and sets ------------------------------------------
// The key word of a slot, for both kinds of table.
static inline kr_obj_t &slot_key(kr_map_elem_t &slot) { return slot.key; }
static inline kr_obj_t &slot_key(kr_obj_t &slot) { return slot; }
static inline bool key_is_filled(kr_obj_t key) { return key != KR_OBJ_NULL && key != KR_OBJ_MARKER; }

// --- side index of large hashed tables ---------------------------------------------------
// A str key's hash has 8 bits and a table grows only once every slot holds a
// key, so in a table of thousands of str keys every probe starts in the first
// 255 slots and runs through long stretches of live keys. A hashed table of
// SIDE_MIN_ALLOC slots or more therefore has one slot past alloc, the trailer,
// whose key word may refer to a side block: a bitmap of the filled slots (with
// a summary of the words that are full), which gives the first free slot of a
// probe at once, and an index from each key's full hash to its slot. The side
// block only answers what the probe walk would find: where keys sit, the probe
// order and the growth rule stay the table's own. Smaller tables have neither.
// From 127 slots: a table grows only when full, so one of a hundred or two
// hundred str keys (a document's word set) holds them in one long run, which
// tags pass a byte at a time at every probe; the index answers at once.
constexpr size_t SIDE_MIN_ALLOC = 127;
// Slot numbers the index can hold (24 bits); larger tables go without.
constexpr size_t SIDE_MAX_ALLOC = (1u << 24) - 1;

// The block costs about 14 bytes a slot, more than a set's own slots, so a
// table gets one only once its probes have shown that it clusters, whatever
// its keys: a probe walk of more than LONG_WALK slots adds its length to the
// table's walk count, and the block is built when the count reaches
// BUILD_WALKS_PER_SLOT times alloc. A walk step is a word compare (four at a
// time in runs) while the build hashes every key, so by then the long walks
// have cost about what the build does: a table that keeps clustering pays at
// most about twice the cheaper of the two, and one whose probes stay short
// (small ints spread over the slots; random hashes in a table below ~85%
// full, where linear probing walks ~20 slots on average) never pays for it.
// Clear and copy give a table with no block and a count of zero; re-adding
// the keys into a grown table counts its walks the same way, and the new
// table keeps a block only when they reach the build count. A table with a
// block hands its keys' hashes on to the grown table's block when there is
// room for both blocks beside the two tables; otherwise its block is freed
// before the new table is allocated, so growth never needs more room than
// without blocks.
constexpr size_t LONG_WALK = 32;
constexpr size_t BUILD_WALKS_PER_SLOT = 2;

// Trailer words other than a side block's address: no block yet and no long
// walk (KR_OBJ_NULL, as a zeroed table has it), no block yet and the walk
// count as a small int, or no block until the table is replaced or cleared.
constexpr kr_obj_t SIDE_NOT_BUILT = KR_OBJ_NULL;
constexpr kr_obj_t SIDE_OFF = KR_OBJ_MARKER;

// Index tuples nested deeper than this are left to the probe walk.
constexpr int INDEX_MAX_DEPTH = 4;

// An index entry: slot + 1 in the low 24 bits (0 for a free entry) and the
// top 8 bits of the key's full hash, which tell most other keys apart
// without reading them. An entry's home is its hash's low 24 bits scaled to
// the index size, which is alloc + alloc / 2 (rounded up): at most 2 of 3
// entries are used. (With 4 of 5 used, the walks to a free entry of a table
// that fills and grows, and of every lookup of an absent key, were long
// enough to cost more than the extra entry per two slots.)
typedef uint32_t index_entry_t;
constexpr uint32_t INDEX_POS_MASK = 0xffffff;
static inline index_entry_t index_entry(uint32_t hash, size_t pos) {
    return (hash & ~INDEX_POS_MASK) | (uint32_t)(pos + 1);
}

struct side_t {
    uint32_t alloc;       // slots of the table described
    uint32_t index_cap;   // index entries
    uint32_t n_words;     // words of the filled bitmap; bits past alloc are set
    uint32_t n_summary;   // words of the summary: bit w set when filled word w is full
    // A run of filled slots [run_lo, run_hi) that side_first_free met: str
    // keys start their probes in the first 255 slots, so in a large table
    // most adds walk one long run from there, which is then passed at once.
    uint32_t run_lo;
    uint32_t run_hi;
};
static_assert(sizeof(side_t) % sizeof(uint64_t) == 0, "the bitmap follows the header aligned");
// The two hashes of the key in a filled slot, kept so that no key is hashed
// again while it stays in the table or its successors: removal moves index
// entries back by their homes, and growth places every key and fills the new
// index from them without reading one key. The values of empty slots mean
// nothing.
struct slot_hashes_t {
    uint32_t home;  // key_hash: where the key's probe starts (mod alloc)
    uint32_t full;  // index_hash
};
static inline uint64_t *side_filled(side_t *s) { return (uint64_t *)(void *)(s + 1); }
static inline uint64_t *side_full(side_t *s) { return side_filled(s) + s->n_words; }
static inline index_entry_t *side_index(side_t *s) { return (index_entry_t *)(void *)(side_full(s) + s->n_summary); }
static inline slot_hashes_t *side_hashes(side_t *s) { return (slot_hashes_t *)(void *)(side_index(s) + s->index_cap); }

static inline bool has_side(size_t alloc) { return alloc >= SIDE_MIN_ALLOC && alloc <= SIDE_MAX_ALLOC; }

// --- tags of mid-sized hashed tables ------------------------------------------------------
// A table grows only when every slot holds a key, and a str's hash has 8
// bits, so in a table of a few dozen to 126 slots of str keys the probes run
// through long stretches of live keys, and telling each apart means reading
// the key's record. Such a table has one byte per slot past its last slot,
// its tag: for a str key (interned or an exact str object) whose 8-bit hash
// is known, TAG_STR with the low 7 bits of that hash; TAG_EXAMINE for an
// empty or deleted slot and any other key. A probe for a str of known hash
// passes at once over every slot whose tag is a str's of another hash: such
// a key cannot equal it, and comparing them runs no code of the program's.
// Every other slot is examined as without tags. Every tag byte of a filled
// word is 0 or has its top bit set, so no word of tags looks like the
// address of a heap block (the heap lies below 2 GiB).
constexpr size_t TAG_MIN_ALLOC = 37;
constexpr uint8_t TAG_EXAMINE = 0;
constexpr uint8_t TAG_STR = 0x80;
static inline bool has_tags(size_t alloc) { return alloc >= TAG_MIN_ALLOC && alloc < SIDE_MIN_ALLOC; }
// The slots the tags of a table of [alloc] slots take.
template <typename Slot> static inline size_t tag_slots(size_t alloc) {
    return has_tags(alloc) ? (alloc + sizeof(Slot) - 1) / sizeof(Slot) : 0;
}
template <typename Slot> static inline uint8_t *table_tags(Slot *table, size_t alloc) {
    return (uint8_t *)(void *)(table + alloc);
}
static inline uint8_t str_tag(size_t hash8) { return hash8 == 0 ? TAG_EXAMINE : (uint8_t)(TAG_STR | (hash8 & 0x7f)); }
static inline uint8_t key_tag(kr_obj_t key) {
    if (kr_obj_is_qstr(key)) {
        return str_tag(qstr_hash(KR_OBJ_QSTR_VALUE(key)));
    }
    if (kr_obj_is_exact_type(key, &kr_type_str)) {
        return str_tag(kr_obj_str_hash8((const kr_obj_str_t *)KR_OBJ_TO_PTR(key)));
    }
    return TAG_EXAMINE;
}
template <typename Slot> static inline void set_tag(Slot *table, size_t alloc, size_t pos, uint8_t tag) {
    if (has_tags(alloc)) {
        table_tags(table, alloc)[pos] = tag;
    }
}

// Slots allocated for a hashed table of [alloc] slots: the trailer or the tags included.
template <typename Slot> static inline size_t table_slots(size_t alloc) {
    return alloc + (has_side(alloc) ? 1 : 0) + tag_slots<Slot>(alloc);
}
template <typename Slot> static inline kr_obj_t &trailer(Slot *table, size_t alloc) { return slot_key(table[alloc]); }

// The full hash of a text: the 8-bit hash [h8] of Python code (the same for
// an interned string and a str object of one text) in the low bits, above it
// bits of a 32-bit hash of the text. A str record keeps it in its hash word,
// whose low 8 bits stay its 8-bit hash; above them it is never 0, so that a
// word above 255 is a kept full hash (a text whose upper bits would all be 0
// has them set to 1 instead, equally on every path).
static inline uint32_t text_index_hash(const uint8_t *data, size_t len, uint32_t h8) {
    uint32_t high = kr_text_hash32(data, len) & ~KR_STR_HASH8_MASK;
    return (high != 0 ? high : 0x100u) | h8;
}

// The full hash of a small int.
static inline uint32_t small_int_index_hash(kr_obj_t word) {
    return (uint32_t)(((uint64_t)word * 0x9e3779b97f4a7c15ULL) >> 32);
}

// Whether the value of a big-int object lies in the small range (as it may
// after divmod, negation or a conversion), and so equals a small int.
static bool big_int_is_small(const kr_obj_int_t *o, kr_obj_t *word) {
    kr_int_t v;
    if (mpz_as_int_checked(&o->mpz, &v) && KR_SMALL_INT_FITS(v)) {
        *word = KR_OBJ_NEW_SMALL_INT(v);
        return true;
    }
    return false;
}

// The full hash of a big-int object: that of the small int of its value when
// there is one, so that equal ints of either form hash alike.
static uint32_t big_int_index_hash(const kr_obj_int_t *o) {
    kr_obj_t word;
    if (big_int_is_small(o, &word)) {
        return small_int_index_hash(word);
    }
    const mpz_t *z = &o->mpz;
    uint64_t h = 0x6a09e667f3bcc909ULL ^ ((uint64_t)z->len << 1) ^ z->neg;
    for (size_t i = 0; i < z->len; i++) {
        h = (h ^ z->dig[i]) * 0x9e3779b97f4a7c15ULL;
        h ^= h >> 29;
    }
    return (uint32_t)(h ^ (h >> 32));
}

// A float that equals only itself, whatever its word meets: finite and not
// integral (an integral one may equal an int, NaN equals nothing).
static inline bool float_is_lone(kr_obj_t key) {
    kr_float_t f = kr_obj_float_get(key);
    return std::isfinite(f) && f != std::trunc(f);
}

// The full hash of a key the index can hold: ints (small or exact big-int
// objects), floats that equal only themselves, strs (interned or exact str
// objects) and exact tuples of such keys, for which equality is decided
// without user code and never joins keys of another kind. False for any
// other key (1.0 equals 1, a class may define __eq__): only the probe walk
// may answer for it.
static bool index_hash(kr_obj_t key, uint32_t *out, int depth = 0) {
    if (kr_obj_is_small_int(key)) {
        *out = small_int_index_hash(key);
        return true;
    }
    if (kr_obj_is_float(key)) {
        if (!float_is_lone(key)) {
            return false;
        }
        *out = small_int_index_hash(key ^ 0x5bd1e995u);
        return true;
    }
    if (kr_obj_is_qstr(key)) {
        size_t len;
        qstr q = KR_OBJ_QSTR_VALUE(key);
        const uint8_t *data = qstr_data(q, &len);
        *out = text_index_hash(data, len, (uint32_t)qstr_hash(q));
        return true;
    }
    if (!kr_obj_is_obj(key)) {
        return false;
    }
    const kr_obj_type_t *type = ((const kr_obj_base_t *)KR_OBJ_TO_PTR(key))->type;
    if (type == &kr_type_str) {
        kr_obj_str_t *o = (kr_obj_str_t *)KR_OBJ_TO_PTR(key);
        if (o->hash > KR_STR_HASH8_MASK) {
            *out = o->hash;  // kept from an earlier lookup
            return true;
        }
        if (o->data == nullptr) {
            return false;
        }
        uint32_t h8 = kr_obj_str_hash8(o);
        *out = text_index_hash(o->data, o->len, h8 != 0 ? h8 : (uint32_t)qstr_compute_hash(o->data, o->len));
        // Kept in a record in the heap (a constant record cannot be written);
        // its low bits are the 8-bit hash, which a record without one gets too.
        if (gc_ptr_on_heap(o)) {
            o->hash = *out;
        }
        return true;
    }
    if (type == &kr_type_int) {
        *out = big_int_index_hash((const kr_obj_int_t *)KR_OBJ_TO_PTR(key));
        return true;
    }
    if (type == &kr_type_tuple && depth < INDEX_MAX_DEPTH) {
        const kr_obj_tuple_t *o = (const kr_obj_tuple_t *)KR_OBJ_TO_PTR(key);
        uint64_t h = 0x27d4eb2f165667c5ULL ^ o->len;
        for (size_t i = 0; i < o->len; i++) {
            // The usual items here, small ints and str objects whose hash is
            // kept, without the call.
            kr_obj_t x = o->items[i];
            uint32_t item;
            if (kr_obj_is_small_int(x)) {
                item = small_int_index_hash(x);
            } else if (kr_obj_is_exact_type(x, &kr_type_str) &&
                       ((const kr_obj_str_t *)KR_OBJ_TO_PTR(x))->hash > KR_STR_HASH8_MASK) {
                item = ((const kr_obj_str_t *)KR_OBJ_TO_PTR(x))->hash;
            } else if (!index_hash(x, &item, depth + 1)) {
                return false;
            }
            h = (h ^ item) * 0x9e3779b97f4a7c15ULL;
            h ^= h >> 31;
        }
        *out = (uint32_t)(h ^ (h >> 32));
        return true;
    }
    return false;
}

// kr_obj_equal(a, b) of two keys the index can hold: the same answer, reached
// without a call.
static bool index_equal(kr_obj_t a, kr_obj_t b) {
    if (a == b) {
        return true;
    }
    if (kr_obj_is_float(a) || kr_obj_is_float(b)) {
        return false;  // such a float equals only its own word
    }
    bool sa = kr_obj_is_small_int(a), sb = kr_obj_is_small_int(b);
    if (sa || sb) {
        // A small int equals only a big-int object of its value.
        return !(sa && sb) && kr_obj_is_exact_type(sa ? b : a, &kr_type_int) && kr_obj_int_order(a, b) == 0;
    }
    bool qa = kr_obj_is_qstr(a), qb = kr_obj_is_qstr(b);
    if (qa || qb) {
        return !(qa && qb) && kr_obj_is_exact_type(qa ? b : a, &kr_type_str) && kr_obj_str_equal(a, b);
    }
    const kr_obj_type_t *ta = ((const kr_obj_base_t *)KR_OBJ_TO_PTR(a))->type;
    if (ta != ((const kr_obj_base_t *)KR_OBJ_TO_PTR(b))->type) {
        return false;
    }
    if (ta == &kr_type_str) {
        // Two str objects: their texts, without a call.
        const kr_obj_str_t *x = (const kr_obj_str_t *)KR_OBJ_TO_PTR(a);
        const kr_obj_str_t *y = (const kr_obj_str_t *)KR_OBJ_TO_PTR(b);
        uint32_t hx = kr_obj_str_hash8(x), hy = kr_obj_str_hash8(y);
        if (x->len != y->len || (hx != 0 && hy != 0 && hx != hy)) {
            return false;
        }
        return std::memcmp(x->data, y->data, x->len) == 0;
    }
    if (ta == &kr_type_int) {
        return kr_obj_int_order(a, b) == 0;
    }
    const kr_obj_tuple_t *x = (const kr_obj_tuple_t *)KR_OBJ_TO_PTR(a);
    const kr_obj_tuple_t *y = (const kr_obj_tuple_t *)KR_OBJ_TO_PTR(b);
    if (x->len != y->len) {
        return false;
    }
    for (size_t i = 0; i < x->len; i++) {
        if (!index_equal(x->items[i], y->items[i])) {
            return false;
        }
    }
    return true;
}

// Index entries of the side block of a table of [alloc] slots.
static size_t index_cap_for(size_t alloc) { return alloc + alloc / 2 + 1; }

// An empty side block for [alloc] slots, or null when the heap has no room
// (the table then goes without for now). The allocation may collect. Its
// words are never scanned: they hold numbers only.
// The bytes of the side block of a table of [alloc] slots.
static size_t side_bytes(size_t alloc) {
    size_t n_words = (alloc + 63) / 64;
    size_t n_summary = (n_words + 63) / 64;
    size_t cap = index_cap_for(alloc);
    return sizeof(side_t) + (n_words + n_summary) * sizeof(uint64_t) + cap * sizeof(index_entry_t) +
           alloc * sizeof(slot_hashes_t);
}

static side_t *side_new(size_t alloc) {
    size_t n_words = (alloc + 63) / 64;
    size_t n_summary = (n_words + 63) / 64;
    size_t cap = index_cap_for(alloc);
    side_t *s = (side_t *)m_malloc_helper(side_bytes(alloc), MALLOC_UNZEROED);
    if (s == nullptr) {
        return nullptr;
    }
    s->alloc = (uint32_t)alloc;
    s->index_cap = (uint32_t)cap;
    s->n_words = (uint32_t)n_words;
    s->n_summary = (uint32_t)n_summary;
    s->run_lo = 0;
    s->run_hi = 0;
    // Bitmap, summary and index zeroed; the slots' hashes are written as
    // their slots fill (those of empty slots mean nothing).
    std::memset(side_filled(s), 0, (size_t)((uint8_t *)side_hashes(s) - (uint8_t *)side_filled(s)));
    if (alloc % 64 != 0) {
        side_filled(s)[n_words - 1] = ~0ULL << (alloc % 64);
    }
    if (n_words % 64 != 0) {
        side_full(s)[n_summary - 1] = ~0ULL << (n_words % 64);
    }
    return s;
}

static inline void side_set(side_t *s, size_t pos) {
    uint64_t *word = &side_filled(s)[pos / 64];
    *word |= 1ULL << (pos % 64);
    if (*word == ~0ULL) {
        side_full(s)[pos / 4096] |= 1ULL << ((pos / 64) % 64);
    }
}

static inline void side_clear(side_t *s, size_t pos) {
    side_filled(s)[pos / 64] &= ~(1ULL << (pos % 64));
    side_full(s)[pos / 4096] &= ~(1ULL << ((pos / 64) % 64));
    if (pos >= s->run_lo && pos < s->run_hi) {
        s->run_hi = (uint32_t)pos;  // the slots below it are still filled
    }
}

// The first bitmap word at or after [from] and before [to] that is not full; [to] when none is.
static size_t side_next_open_word(side_t *s, size_t from, size_t to) {
    const uint64_t *full = side_full(s);
    while (from < to) {
        uint64_t open = ~full[from / 64] & (~0ULL << (from % 64));
        if (open != 0) {
            size_t w = (from & ~(size_t)63) + (size_t)__builtin_ctzll(open);
            return w < to ? w : to;
        }
        from = (from | 63) + 1;
    }
    return to;
}

// The first slot that is not filled on the cyclic walk from [start]: where an
// add of an absent key goes (a deleted slot passed comes before the empty slot
// that ends the walk). SIZE_MAX when every slot is filled.
static size_t side_first_free(side_t *s, size_t start) {
    const uint64_t *filled = side_filled(s);
    // Slots of the known run are filled: the walk goes on from its end.
    size_t from = start >= s->run_lo && start < s->run_hi ? s->run_hi : start;
    size_t found = SIZE_MAX;
    if (from < s->alloc) {
        size_t w = from / 64;
        uint64_t open = ~filled[w] & (~0ULL << (from % 64));
        if (open != 0) {
            found = w * 64 + (size_t)__builtin_ctzll(open);
        } else {
            size_t v = side_next_open_word(s, w + 1, s->n_words);
            if (v < s->n_words) {
                found = v * 64 + (size_t)__builtin_ctzll(~filled[v]);
            }
        }
    }
    if (found != SIZE_MAX) {
        // [start, found) is filled: it becomes the known run, joined with
        // the run before when they touch, or when it is the longer one.
        if (start <= s->run_hi && found >= s->run_hi) {
            s->run_lo = start < s->run_lo ? (uint32_t)start : s->run_lo;
            s->run_hi = (uint32_t)found;
        } else if (found - start > (size_t)(s->run_hi - s->run_lo)) {
            s->run_lo = (uint32_t)start;
            s->run_hi = (uint32_t)found;
        }
        return found;
    }
    // Round past the end: from slot 0 up to start.
    size_t w = start / 64;
    size_t v = side_next_open_word(s, 0, w + 1);
    if (v > w) {
        return SIZE_MAX;
    }
    uint64_t open = ~filled[v];
    if (v == w) {
        open &= (1ULL << (start % 64)) - 1;
        if (open == 0) {
            return SIZE_MAX;
        }
    }
    return v * 64 + (size_t)__builtin_ctzll(open);
}

static inline size_t index_home(const side_t *s, uint32_t hash) {
    return (size_t)(((uint64_t)(hash & INDEX_POS_MASK) * s->index_cap) >> 24);
}
static inline size_t index_next(const side_t *s, size_t i) { return ++i == s->index_cap ? 0 : i; }
// Entries from [from] forward to [to], cyclically.
static inline size_t index_distance(const side_t *s, size_t from, size_t to) {
    return to >= from ? to - from : to + s->index_cap - from;
}

// Enters slot [pos], of full hash [full], in the index: the first free entry from its home on.
static inline void side_index_insert(side_t *s, size_t pos, uint32_t full) {
    index_entry_t *index = side_index(s);
    size_t i = index_home(s, full);
    while (index[i] != 0) {
        i = index_next(s, i);
    }
    index[i] = index_entry(full, pos);
}

// Records a key just put in slot [pos]: filled bit, hashes and index entry.
static void side_add(side_t *s, size_t pos, uint32_t home, uint32_t full) {
    side_set(s, pos);
    side_hashes(s)[pos] = {home, full};
    side_index_insert(s, pos, full);
}

// Enters every filled slot of [s], a block for [alloc] slots whose filled
// bits and hashes are set but whose index is empty, in its index.
static void side_index_filled(side_t *s, size_t alloc) {
    const slot_hashes_t *hashes = side_hashes(s);
    const uint64_t *filled = side_filled(s);
    for (size_t w = 0; w * 64 < alloc; w++) {
        // (The bits past the last slot are set, as if filled.)
        uint64_t bits = alloc - w * 64 < 64 ? filled[w] & ~(~0ULL << (alloc - w * 64)) : filled[w];
        for (; bits != 0; bits &= bits - 1) {
            size_t pos = w * 64 + (size_t)__builtin_ctzll(bits);
            side_index_insert(s, pos, hashes[pos].full);
        }
    }
}

// Forgets the key of slot [pos]: its filled bit and its index entry; later
// entries of its run move back, so that no run has a hole.
static void side_remove(side_t *s, size_t pos) {
    side_clear(s, pos);
    const slot_hashes_t *hashes = side_hashes(s);
    index_entry_t *index = side_index(s);
    size_t i = index_home(s, hashes[pos].full);
    while ((index[i] & INDEX_POS_MASK) != pos + 1) {
        if (index[i] == 0) {
            map_internal_error("map index out of step");
        }
        i = index_next(s, i);
    }
    for (size_t j = index_next(s, i); index[j] != 0; j = index_next(s, j)) {
        // The entry at j may fill the hole at i unless its home lies cyclically in (i, j].
        uint32_t full_j = hashes[(index[j] & INDEX_POS_MASK) - 1].full;
        if (index_distance(s, index_home(s, full_j), j) >= index_distance(s, i, j)) {
            index[i] = index[j];
            i = j;
        }
    }
    index[i] = 0;
}

// The slot of the key equal to [key] (of full hash [hash]), or SIZE_MAX.
template <typename Slot> static size_t index_find(side_t *s, const Slot *table, uint32_t hash, kr_obj_t key) {
    const index_entry_t *index = side_index(s);
    const uint32_t tag = hash & ~INDEX_POS_MASK;
    for (size_t i = index_home(s, hash);; i = index_next(s, i)) {
        index_entry_t e = index[i];
        if (e == 0) {
            return SIZE_MAX;
        }
        size_t pos = (e & INDEX_POS_MASK) - 1;
        if ((e & ~INDEX_POS_MASK) == tag && index_equal(slot_key(const_cast<Slot &>(table[pos])), key)) {
            return pos;
        }
    }
}

// Records [key], put in slot [pos], in a block whose index is complete so
// far; false (and the slot only marked filled) when the index cannot hold
// the key. key_hash runs no Python code for a key the index can hold.
static bool side_add_key(side_t *s, size_t pos, kr_obj_t key) {
    uint32_t full;
    if (!index_hash(key, &full)) {
        side_set(s, pos);
        return false;
    }
    side_add(s, pos, key_hash(key), full);
    return true;
}

// Fills an empty side block from the table: the bitmap always, the index
// while every key is one it can hold. False when a key is not: the index is
// then incomplete and the block good for its bitmap only.
template <typename Slot> static bool side_fill(side_t *s, const Slot *table, size_t alloc) {
    bool indexed = true;
    for (size_t pos = 0; pos < alloc; pos++) {
        kr_obj_t key = slot_key(const_cast<Slot &>(table[pos]));
        if (key_is_filled(key)) {
            if (indexed) {
                indexed = side_add_key(s, pos, key);
            } else {
                side_set(s, pos);
            }
        }
    }
    return indexed;
}

// The long-walk count a trailer word holds; SIZE_MAX for a block or SIDE_OFF.
static inline size_t walk_count(kr_obj_t word) {
    if (word == SIDE_NOT_BUILT) {
        return 0;
    }
    return kr_obj_is_small_int(word) ? (size_t)KR_OBJ_SMALL_INT_VALUE(word) : SIZE_MAX;
}

// The side block of a table that may have one; null when it has none.
template <typename Slot> static inline side_t *side_of(Slot *table, size_t alloc) {
    if (!has_side(alloc)) {
        return nullptr;
    }
    kr_obj_t word = trailer(table, alloc);
    return word == SIDE_OFF || walk_count(word) != SIZE_MAX ? nullptr : (side_t *)KR_OBJ_TO_PTR(word);
}

// The trailer word of a table of [alloc] slots with no block yet whose long
// walks add up to [count]; the count is kept up to the build count only.
static inline kr_obj_t walk_count_word(size_t count, size_t alloc) {
    size_t due = BUILD_WALKS_PER_SLOT * alloc;
    return count == 0 ? SIDE_NOT_BUILT : KR_OBJ_NEW_SMALL_INT((kr_int_t)(count < due ? count : due));
}

static inline bool side_build_due(kr_obj_t word, size_t alloc) {
    size_t count = walk_count(word);
    return count != SIZE_MAX && count >= BUILD_WALKS_PER_SLOT * alloc;
}

// Counts a probe walk of [walked] slots in a large table with no block yet.
template <typename Slot> static void side_count_walk(Slot *table, size_t alloc, size_t walked) {
    if (walked <= LONG_WALK || !has_side(alloc)) {
        return;
    }
    kr_obj_t &word = trailer(table, alloc);
    size_t count = walk_count(word);
    if (count != SIZE_MAX) {
        word = walk_count_word(count + walked, alloc);
    }
}

// Builds the side block of a table whose long walks reached the build count,
// at the start of a probe: the allocation may collect, and a finaliser may
// change the table, but nothing of the table is held yet. A key the index
// cannot hold turns the block off for this table; when the heap has no room
// the count starts again, so the build is tried again after as many long
// walks. The block of the current table, or null.
template <typename View> static side_t *side_build(const View &v) {
    typedef typename View::slot_t slot_t;
    slot_t *table = v.t->table;
    size_t alloc = v.t->alloc;
    side_t *s = side_new(alloc);
    if (v.t->table != table || v.t->alloc != alloc || !side_build_due(trailer(table, alloc), alloc)) {
        m_free(s);
        return side_of(v.t->table, v.t->alloc);
    }
    kr_obj_t &word = trailer(table, alloc);
    if (s == nullptr) {
        word = SIDE_NOT_BUILT;
    } else if (side_fill(s, table, alloc)) {
        word = KR_OBJ_FROM_PTR(s);
    } else {
        m_free(s);
        word = SIDE_OFF;
        s = nullptr;
    }
    return s;
}

// Gives up a table's side block, if it has one; the trailer becomes [word].
template <typename Slot> static void side_drop(Slot *table, size_t alloc, kr_obj_t word) {
    if (has_side(alloc)) {
        m_free(side_of(table, alloc));
        trailer(table, alloc) = word;
    }
}

// Frees a hashed table and its side block.
static inline void far_hint_forget();

template <typename Slot> static void free_hashed_table(Slot *table, size_t alloc) {
    if (table != nullptr) {
        far_hint_forget();
        m_free(side_of(table, alloc));
    }
    m_del(Slot, table, alloc);
}

// Tells the side block of a change the index did not make: [key] added to
// or removed from slot [pos]. A key the index cannot hold turns it off (a
// key removed was held: the block would be off otherwise).
template <typename Slot> static void side_note(Slot *table, size_t alloc, size_t pos, kr_obj_t key, bool added) {
    side_t *s = side_of(table, alloc);
    if (s == nullptr) {
        return;
    }
    if (!added) {
        side_remove(s, pos);
    } else if (!side_add_key(s, pos, key)) {
        side_drop(table, alloc, SIDE_OFF);  // none until the table is replaced or cleared
    }
}

// A slot being vacated becomes empty when no probe runs through it (the next
// slot is empty), deleted otherwise.
template <typename Slot> static void vacate(Slot *table, size_t alloc, size_t pos) {
    slot_key(table[pos]) = slot_key(table[pos + 1 == alloc ? 0 : pos + 1]) == KR_OBJ_NULL ? KR_OBJ_NULL : KR_OBJ_MARKER;
    set_tag(table, alloc, pos, TAG_EXAMINE);
}

// The first empty slot from [pos] on; for placing keys known to be absent
// into a table without deleted slots, such as a fresh, larger one.
template <typename Slot> static size_t first_empty_slot(const Slot *table, size_t alloc, size_t pos) {
    while (slot_key(const_cast<Slot &>(table[pos])) != KR_OBJ_NULL) {
        if (++pos == alloc) {
            pos = 0;
        }
    }
    return pos;
}

// The slots a probe from [start] to [pos] walked, both included.
static inline size_t walk_length(size_t start, size_t pos, size_t alloc) {
    return (pos >= start ? pos - start : pos + alloc - start) + 1;
}

// What a probe knows of the key it seeks, worked out once per lookup, so that
// most slots are told apart without a call. Equality of two small ints, or
// of two strs (interned or exact str objects), runs no user code: it is
// decided here exactly as kr_obj_equal decides it. Anything else asks
// kr_obj_equal, with the stored key first.
struct key_class_t {
    enum kind_t : uint8_t { OTHER, SMALL_INT, STR, BIG_INT, LONE_FLOAT };
    kr_obj_t index;
    kind_t kind;
    // Of a big-int key: whether its value lies outside the small range, so
    // that no small int can equal it.
    bool big_outside_small = false;
    // Of a str key: its stored hash (0: not known) and text. For an interned
    // key both are looked up only when a str object's hash first needs them.
    mutable bool have_text;
    mutable size_t str_hash;
    mutable const char *data;
    mutable size_t len;

    explicit key_class_t(kr_obj_t key)
        : index(key), kind(OTHER), have_text(false), str_hash(0), data(nullptr), len(0) {
        if (kr_obj_is_small_int(key)) {
            kind = SMALL_INT;
        } else if (kr_obj_is_qstr(key)) {
            kind = STR;
        } else if (kr_obj_is_exact_type(key, &kr_type_str)) {
            const kr_obj_str_t *o = (const kr_obj_str_t *)KR_OBJ_TO_PTR(key);
            kind = STR;
            have_text = true;
            str_hash = kr_obj_str_hash8(o);
            data = (const char *)o->data;
            len = o->len;
        } else if (kr_obj_is_float(key)) {
            if (float_is_lone(key)) {
                kind = LONE_FLOAT;
            }
        } else if (kr_obj_is_exact_type(key, &kr_type_int)) {
            kind = BIG_INT;
            kr_obj_t word;
            big_outside_small = !big_int_is_small((const kr_obj_int_t *)KR_OBJ_TO_PTR(key), &word);
        }
    }

    // Whether [stored] is a str, tuple or int whose kind decides at once that
    // it cannot equal an int or a str of the other kind.
    static bool is_other_plain(kr_obj_t stored, bool int_sought) {
        if (kr_obj_is_qstr(stored)) {
            return int_sought;
        }
        if (!kr_obj_is_obj(stored) || stored == KR_OBJ_NULL) {
            return false;
        }
        const kr_obj_type_t *t = ((const kr_obj_base_t *)KR_OBJ_TO_PTR(stored))->type;
        return t == &kr_type_tuple || (int_sought ? t == &kr_type_str : t == &kr_type_int);
    }

    void need_text() const {
        if (!have_text) {
            have_text = true;
            str_hash = qstr_hash(KR_OBJ_QSTR_VALUE(index));
            data = kr_obj_str_get_data_no_check(index, &len);
        }
    }

    // kr_obj_equal(stored, index) when it can be had without a call: 1 or 0;
    // -1 when the call is needed.
    int known_equal(kr_obj_t stored) const {
        if (kind == SMALL_INT || kind == BIG_INT) {
            // Ints of either form compare by value; a str or tuple is never equal.
            if (kr_obj_is_small_int(stored)) {
                return kind == SMALL_INT ? stored == index : !big_outside_small && kr_obj_int_order(stored, index) == 0;
            }
            if (kr_obj_is_exact_type(stored, &kr_type_int)) {
                return kr_obj_int_order(stored, index) == 0;
            }
            return is_other_plain(stored, true) ? 0 : -1;
        }
        if (kind == LONE_FLOAT) {
            // Another float's word, an int, a str or a tuple is never equal.
            if (stored == index) {
                return 1;
            }
            return kr_obj_is_float(stored) || kr_obj_is_small_int(stored) || is_other_plain(stored, true) ||
                           kr_obj_is_exact_type(stored, &kr_type_int)
                       ? 0
                       : -1;
        }
        if (kind != STR) {
            return -1;
        }
        if (kr_obj_is_small_int(stored)) {
            return 0;
        }
        if (stored == index) {
            return 1;
        }
        size_t h, l;
        const char *d;
        if (kr_obj_is_qstr(stored)) {
            if (kr_obj_is_qstr(index)) {
                return 0;  // one text, one interned word
            }
            h = qstr_hash(KR_OBJ_QSTR_VALUE(stored));
            if (h != 0 && str_hash != 0 && h != str_hash) {
                return 0;
            }
            d = kr_obj_str_get_data_no_check(stored, &l);
        } else if (kr_obj_is_exact_type(stored, &kr_type_str)) {
            const kr_obj_str_t *o = (const kr_obj_str_t *)KR_OBJ_TO_PTR(stored);
            need_text();
            h = kr_obj_str_hash8(o);
            if (h != 0 && str_hash != 0 && h != str_hash) {
                return 0;
            }
            d = (const char *)o->data;
            l = o->len;
        } else {
            return is_other_plain(stored, false) ? 0 : -1;
        }
        return l == len && std::memcmp(d, data, len) == 0;
    }
};

// Maps and sets seen by the probe: slots, growth, the live count and the key
// comparison. A map compares words first (and only words when all its keys are
// interned strings); a set always asks for equality.
struct map_view_t {
    typedef kr_map_elem_t slot_t;
    kr_map_t *t;
    bool compare_only_ptrs;
    void grow() const { kr_map_rehash(t); }
    int known_match(const key_class_t &k, kr_obj_t stored) const {
        if (stored == k.index) {
            return 1;
        }
        return compare_only_ptrs ? 0 : k.known_equal(stored);
    }
};
struct set_view_t {
    typedef kr_obj_t slot_t;
    static constexpr bool compare_only_ptrs = false;
    kr_set_t *t;
    void grow() const { kr_set_rehash(t); }
    int known_match(const key_class_t &k, kr_obj_t stored) const { return k.known_equal(stored); }
};

// Runs of live keys that cannot match, passed over in a tight loop before the
// full test of a slot; which runs depends on the key sought and the table.
enum class skip_t : uint8_t {
    NONE,
    WORDS,       // all keys interned: every live key but the key sought itself
    SMALL_INTS,  // a small int sought: other small ints
    STR_OBJS,    // a str sought with a known hash: str objects whose known hash differs
    TAGS,        // a str sought with a known hash in a tagged table: strs whose tag differs
};

template <typename View> static skip_t skip_for(const View &v, const key_class_t &kc) {
    if (v.compare_only_ptrs) {
        return skip_t::WORDS;
    }
    if (kc.kind == key_class_t::SMALL_INT || (kc.kind == key_class_t::BIG_INT && kc.big_outside_small)) {
        return skip_t::SMALL_INTS;  // a big int past the small range equals no small int
    }
    if (kc.kind == key_class_t::STR) {
        kc.need_text();
        if (kc.str_hash != 0) {
            return skip_t::STR_OBJS;
        }
    }
    return skip_t::NONE;
}

// Whether a live key in the slot cannot match, for each kind of run.
template <skip_t SKIP> static inline bool passes(kr_obj_t key, const key_class_t &kc) {
    if constexpr (SKIP == skip_t::WORDS) {
        return key != kc.index && key_is_filled(key);
    } else if constexpr (SKIP == skip_t::SMALL_INTS) {
        return kr_obj_is_small_int(key) && key != kc.index;
    } else {
        if (key <= KR_OBJ_MARKER || !kr_obj_is_obj(key)) {
            return false;
        }
        const kr_obj_str_t *o = (const kr_obj_str_t *)(uintptr_t)key;
        uint32_t h = kr_obj_str_hash8(o);
        return o->base.type == &kr_type_str && h != kc.str_hash && h != 0;
    }
}

#if defined(__SSE2__)
// The key words of four consecutive slots.
static inline __m128i keys4(const kr_obj_t *slots) { return _mm_loadu_si128((const __m128i *)(const void *)slots); }
static inline __m128i keys4(const kr_map_elem_t *slots) {
    static_assert(sizeof(kr_map_elem_t) == 2 * sizeof(uint32_t), "a slot is a key word and a value word");
    __m128 lo = _mm_castsi128_ps(_mm_loadu_si128((const __m128i *)(const void *)slots));
    __m128 hi = _mm_castsi128_ps(_mm_loadu_si128((const __m128i *)(const void *)(slots + 2)));
    return _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
}

// passes<SKIP> for all four slots from [slots].
template <skip_t SKIP, typename Slot> static inline bool keys4_pass(const Slot *slots, kr_obj_t index) {
    __m128i k = keys4(slots);
    __m128i not_sought = _mm_xor_si128(_mm_cmpeq_epi32(k, _mm_set1_epi32((int)index)), _mm_set1_epi32(-1));
    __m128i pass;
    if constexpr (SKIP == skip_t::SMALL_INTS) {
        const __m128i one = _mm_set1_epi32(1);
        pass = _mm_and_si128(not_sought, _mm_cmpeq_epi32(_mm_and_si128(k, one), one));
    } else {
        __m128i empty = _mm_or_si128(_mm_cmpeq_epi32(k, _mm_set1_epi32((int)KR_OBJ_NULL)),
                                     _mm_cmpeq_epi32(k, _mm_set1_epi32((int)KR_OBJ_MARKER)));
        pass = _mm_andnot_si128(empty, not_sought);
    }
    return _mm_movemask_epi8(pass) == 0xffff;
}
#endif

// From pos, the first slot that is not in a run of passing keys; sets
// *wrapped, and returns start, when the cycle came back to start instead.
// The probe order is unchanged: up to the end of the table, then from 0.
// [scan](pos, limit) gives the first position in [pos, limit) that does not
// pass, or limit.
template <typename Scan> static inline size_t skip_cyclic(size_t alloc, size_t pos, size_t start, bool *wrapped, Scan scan) {
    for (;;) {
        size_t limit = pos < start ? start : alloc;
        pos = scan(pos, limit);
        if (pos < limit) {
            return pos;
        }
        if (limit == alloc) {
            pos = 0;
        }
        if (pos == start) {
            *wrapped = true;
            return start;
        }
    }
}

template <skip_t SKIP, typename Slot>
static size_t skip_run_of(const Slot *table, size_t alloc, size_t pos, size_t start, const key_class_t &kc,
                          bool *wrapped) {
    return skip_cyclic(alloc, pos, start, wrapped, [&](size_t p, size_t limit) {
#if defined(__SSE2__)
        if constexpr (SKIP != skip_t::STR_OBJS) {
            // Tests on the key words alone: four slots at a time.
            while (p + 4 <= limit && keys4_pass<SKIP>(table + p, kc.index)) {
                p += 4;
            }
        }
#endif
        while (p < limit && passes<SKIP>(slot_key(const_cast<Slot &>(table[p])), kc)) {
            ++p;
        }
        return p;
    });
}

// The first position in [pos, limit) whose tag is TAG_EXAMINE or [want]; [limit] when none is.
static inline size_t tags_scan(const uint8_t *tags, size_t pos, size_t limit, uint8_t want) {
#if defined(__SSE2__)
    const __m128i examine = _mm_set1_epi8((char)TAG_EXAMINE), sought = _mm_set1_epi8((char)want);
    while (pos + 16 <= limit) {
        __m128i t = _mm_loadu_si128((const __m128i *)(const void *)(tags + pos));
        unsigned stop =
            (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(t, examine), _mm_cmpeq_epi8(t, sought)));
        if (stop != 0) {
            return pos + (size_t)__builtin_ctz(stop);
        }
        pos += 16;
    }
#endif
    while (pos < limit && tags[pos] != TAG_EXAMINE && tags[pos] != want) {
        ++pos;
    }
    return pos;
}

// skip_run_of for skip_t::TAGS: the same cyclic walk over the tags.
static size_t skip_tagged(const uint8_t *tags, size_t alloc, size_t pos, size_t start, uint8_t want,
                          bool *wrapped) {
    return skip_cyclic(alloc, pos, start, wrapped,
                       [&](size_t p, size_t limit) { return tags_scan(tags, p, limit, want); });
}

template <typename Slot>
static inline size_t skip_run(const Slot *table, size_t alloc, size_t pos, size_t start, skip_t skip,
                              const key_class_t &kc, bool *wrapped) {
    switch (skip) {
        case skip_t::TAGS:
            return skip_tagged(table_tags(table, alloc), alloc, pos, start, str_tag(kc.str_hash), wrapped);
        case skip_t::WORDS:
            return skip_run_of<skip_t::WORDS>(table, alloc, pos, start, kc, wrapped);
        case skip_t::SMALL_INTS:
            return skip_run_of<skip_t::SMALL_INTS>(table, alloc, pos, start, kc, wrapped);
        case skip_t::STR_OBJS:
            return skip_run_of<skip_t::STR_OBJS>(table, alloc, pos, start, kc, wrapped);
        default:
            return pos;
    }
}

// What a probe ended with: the matching slot, the slot a new key went into, or null.
template <typename Slot> struct probe_result_t {
    Slot *slot;
    kr_obj_t found;  // the stored key when it matched, else KR_OBJ_NULL
};

// What the last probe did: whether the walk asked kr_obj_equal (which may
// run code of the program's), and whether the side index answered it.
static bool probe_ran_code;
static bool probe_by_index;

// Linear probe from hash mod alloc. A match is returned (vacated first when
// removing); an add takes the first deleted slot passed, else the empty slot
// that ended the probe, and grows the table when a whole cycle found neither.
// An equality test may run user code that changes the table: the probe then
// starts again on the current one, never reading a stale table. *walked is
// the number of slots the last walk (on the current table) went through.
template <typename View>
static probe_result_t<typename View::slot_t> probe_walk(const View &v, kr_obj_t index, kr_uint_t hash, bool add,
                                                        bool remove, size_t *walked) {
    typedef typename View::slot_t slot_t;
    const key_class_t kc(index);
    const skip_t skip_untagged = skip_for(v, kc);
restart:
    *walked = 0;
    if (v.t->alloc == 0) {
        if (!add) {
            return {nullptr, KR_OBJ_NULL};
        }
        v.grow();
        goto restart;
    }
    size_t alloc = v.t->alloc;
    slot_t *table = v.t->table;
    skip_t skip = skip_untagged;
    if (has_tags(alloc) && kc.kind == key_class_t::STR) {
        kc.need_text();
        if (kc.str_hash != 0) {
            skip = skip_t::TAGS;
        }
    }
    size_t start = hash_start(hash, alloc);
    size_t pos = start;
    slot_t *avail = nullptr;
    bool wrapped = false;
    for (;;) {
        pos = skip_run(table, alloc, pos, start, skip, kc, &wrapped);
        if (wrapped) {
            break;
        }
        kr_obj_t key = slot_key(table[pos]);
        if (key == KR_OBJ_NULL) {
            *walked = walk_length(start, pos, alloc);
            if (!add) {
                return {nullptr, KR_OBJ_NULL};
            }
            if (avail == nullptr) {
                avail = &table[pos];
            }
            break;
        }
        if (key == KR_OBJ_MARKER) {
            if (avail == nullptr) {
                avail = &table[pos];
            }
        } else {
            int match = v.known_match(kc, key);
            if (match < 0) {
                size_t used = v.t->used;
                match = kr_obj_equal(key, index);
                probe_ran_code = true;  // after the call, whose code may probe other tables
                if (v.t->table != table || v.t->alloc != alloc || v.t->used != used) {
                    goto restart;
                }
            }
            if (match) {
                *walked = walk_length(start, pos, alloc);
                if (remove) {
                    v.t->used--;
                    vacate(table, alloc, pos);
                }
                return {&table[pos], key};
            }
        }
        if (++pos == alloc) {
            pos = 0;
        }
        if (pos == start) {
            wrapped = true;
            break;
        }
    }
    if (wrapped) {
        // A whole cycle without an empty slot.
        *walked = alloc;
        if (!add) {
            return {nullptr, KR_OBJ_NULL};
        }
        if (avail == nullptr) {
            v.grow();
            goto restart;
        }
    }
    slot_key(*avail) = index;
    if (has_tags(alloc)) {
        if (kc.kind == key_class_t::STR) {
            kc.need_text();
        }
        table_tags(table, alloc)[avail - table] = kc.kind == key_class_t::STR ? str_tag(kc.str_hash) : TAG_EXAMINE;
    }
    v.t->used++;
    return {avail, KR_OBJ_NULL};
}

// The probe through the side index, for a key it can hold: the slot the
// probe walk would find, the slot it would add the key to, or null. The
// key's own hash (which for such a key runs no Python code) is only needed
// to place an absent key.
template <typename View>
static probe_result_t<typename View::slot_t> probe_indexed(const View &v, side_t *s, kr_obj_t index,
                                                           uint32_t full_hash, const uint32_t *known_home, bool add,
                                                           bool remove) {
    typedef typename View::slot_t slot_t;
    slot_t *table = v.t->table;
    size_t alloc = v.t->alloc;
    size_t pos = index_find(s, table, full_hash, index);
    if (pos != SIZE_MAX) {
        kr_obj_t key = slot_key(table[pos]);
        if (remove) {
            v.t->used--;
            vacate(table, alloc, pos);
            side_remove(s, pos);
        }
        return {&table[pos], key};
    }
    if (!add) {
        return {nullptr, KR_OBJ_NULL};
    }
    kr_uint_t home = known_home != nullptr ? *known_home : key_hash(index);
    pos = side_first_free(s, hash_start(home, alloc));
    if (pos == SIZE_MAX) {
        return {nullptr, KR_OBJ_NULL};  // full: the caller grows the table
    }
    slot_key(table[pos]) = index;
    v.t->used++;
    side_add(s, pos, home, full_hash);
    return {&table[pos], KR_OBJ_NULL};
}

// --- small tables by their words ---------------------------------------------------------
// A small int or an interned string equals a small int or an interned string
// only as the same word (two interned words are two texts; an int is never a
// str), so a probe for such a key through slots holding only such keys runs
// no code and needs no comparison: in a table of up to WORD_PROBE_MAX_ALLOC
// slots the whole table is tested at once, four words at a time, into bit
// masks turned to probe order, and the walk's answer read from them. Other
// keys on the walk are told apart one by one as the walk tells them; one
// whose comparison needs a call (a user object, or 1.0 met by 1), an empty
// table and an add to a table with no free slot are left to the probe walk. The table is never larger than the tagged range, so no
// side block or walk count is involved.
constexpr size_t WORD_PROBE_MAX_ALLOC = 63;
static_assert(WORD_PROBE_MAX_ALLOC < 64 && WORD_PROBE_MAX_ALLOC < SIDE_MIN_ALLOC && WORD_PROBE_MAX_ALLOC <= SMALL_MOD_MAX,
              "masks of one word; no side block; the start without a division");

static inline bool word_is_plain(kr_obj_t w) { return kr_obj_is_small_int(w) || kr_obj_is_qstr(w); }

// Bit i of each mask tells of slot i.
struct word_masks_t {
    uint64_t same;   // the key sought
    uint64_t empty;  // KR_OBJ_NULL
    uint64_t free;   // empty or deleted
    uint64_t other;  // a key that may equal it as another word
};

// The masks of the slots a walk from [start] reads: groups of four slots in
// walk order from the one holding [start], up to the group where the walk
// meets an empty slot (or all of them). Bits of other slots are left 0.
template <typename Slot>
static inline word_masks_t word_masks(const Slot *table, size_t alloc, size_t start, kr_obj_t index) {
    word_masks_t m = {0, 0, 0, 0};
    const size_t first = start & ~(size_t)3;
#if defined(__SSE2__)
    const __m128i sought = _mm_set1_epi32((int)index), null = _mm_setzero_si128(),
                  marker = _mm_set1_epi32((int)KR_OBJ_MARKER), one = _mm_set1_epi32(1),
                  qstr_mask = _mm_set1_epi32((int)0xff80000f), qstr_bits = _mm_set1_epi32(6);
    auto bits = [](__m128i v) { return (uint64_t)(unsigned)_mm_movemask_ps(_mm_castsi128_ps(v)); };
#endif
    // Empty slots before [start] in its group do not end the walk there.
    uint64_t before_start = ((uint64_t)1 << start) - 1;
    for (size_t p = first;;) {
        uint64_t empty;
#if defined(__SSE2__)
        if (p + 4 <= alloc) {
            __m128i k = keys4(table + p);
            __m128i e = _mm_cmpeq_epi32(k, null);
            __m128i free = _mm_or_si128(e, _mm_cmpeq_epi32(k, marker));
            __m128i plain = _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(k, one), one),
                                         _mm_cmpeq_epi32(_mm_and_si128(k, qstr_mask), qstr_bits));
            empty = bits(e) << p;
            m.same |= bits(_mm_cmpeq_epi32(k, sought)) << p;
            m.free |= bits(free) << p;
            m.other |= (bits(_mm_or_si128(free, plain)) ^ 0xf) << p;
        } else
#endif
        {
            empty = 0;
            for (size_t q = p; q < p + 4 && q < alloc; q++) {
                kr_obj_t k = slot_key(const_cast<Slot &>(table[q]));
                uint64_t bit = (uint64_t)1 << q;
                m.same |= k == index ? bit : 0;
                empty |= k == KR_OBJ_NULL ? bit : 0;
                m.free |= !key_is_filled(k) ? bit : 0;
                m.other |= key_is_filled(k) && !word_is_plain(k) ? bit : 0;
            }
        }
        m.empty |= empty;
        if ((empty & ~(p == first ? before_start : 0)) != 0) {
            break;
        }
        p = p + 4 >= alloc ? 0 : p + 4;
        if (p == first) {
            break;
        }
    }
    return m;
}

// [mask] turned so that bit j tells of slot (start + j) % alloc.
static inline uint64_t probe_order(uint64_t mask, size_t start, size_t alloc) {
    return ((mask >> start) | (mask << (alloc - start))) & (((uint64_t)1 << alloc) - 1);
}

// The probe walk's result for a small int or interned [index] in a table of
// at most WORD_PROBE_MAX_ALLOC slots, into *r; false when the walk must
// decide (see above).
template <typename View>
static inline bool word_probe(const View &v, kr_obj_t index, bool add, bool remove,
                              probe_result_t<typename View::slot_t> *r) {
    typedef typename View::slot_t slot_t;
    size_t alloc = v.t->alloc;
    if (alloc == 0 || alloc > WORD_PROBE_MAX_ALLOC || !word_is_plain(index)) {
        return false;
    }
    slot_t *table = v.t->table;
    size_t start = small_mod(key_hash(index), alloc);
    const word_masks_t m = word_masks(table, alloc, start, index);
    // The walk: every slot up to the first empty one, or the whole cycle.
    uint64_t empty = probe_order(m.empty, start, alloc);
    uint64_t walk = empty != 0 ? empty ^ (empty - 1) : ~(uint64_t)0;
    uint64_t same = probe_order(m.same, start, alloc) & walk;
    // Other keys before the first of the same word, in walk order, are told
    // apart as the walk does: by kind, else by value (a big int, a str
    // object); one that needs a call leaves the rest to the walk.
    uint64_t other = probe_order(m.other, start, alloc) & walk & (same != 0 ? (same & -same) - 1 : ~(uint64_t)0);
    if (other != 0) {
        const key_class_t kc(index);
        for (; other != 0; other &= other - 1) {
            size_t j = start + (size_t)__builtin_ctzll(other);
            j -= j >= alloc ? alloc : 0;
            int match = v.known_match(kc, slot_key(table[j]));
            if (match < 0) {
                return false;
            }
            if (match > 0) {
                same = other & -other;
                break;
            }
        }
    }
    size_t pos;
    if (same != 0) {
        pos = start + (size_t)__builtin_ctzll(same);
        pos -= pos >= alloc ? alloc : 0;
        kr_obj_t found = slot_key(table[pos]);
        if (remove) {
            v.t->used--;
            vacate(table, alloc, pos);
        }
        *r = {&table[pos], found};
        return true;
    }
    if (!add) {
        *r = {nullptr, KR_OBJ_NULL};
        return true;
    }
    // The first deleted slot passed, else the empty one that ended the walk.
    uint64_t free = probe_order(m.free, start, alloc);
    if (free == 0) {
        return false;  // full: the walk grows the table
    }
    pos = start + (size_t)__builtin_ctzll(free);
    pos -= pos >= alloc ? alloc : 0;
    slot_key(table[pos]) = index;
    if (has_tags(alloc)) {
        table_tags(table, alloc)[pos] = kr_obj_is_qstr(index) ? key_tag(index) : TAG_EXAMINE;
    }
    v.t->used++;
    *r = {&table[pos], KR_OBJ_NULL};
    return true;
}

// Lookup, add and removal in a hashed map or set: through the side index when
// the table has one and the key is one it holds, else by the probe walk (and
// the side block then told of the change, or the walk counted towards one).
// [known], when given, holds the key's two hashes as another table's side
// block keeps them: neither is computed again.
template <typename View>
static probe_result_t<typename View::slot_t> probe(const View &v, kr_obj_t index, bool add, bool remove,
                                                   const slot_hashes_t *known = nullptr) {
    probe_ran_code = false;
    probe_by_index = false;
    probe_result_t<typename View::slot_t> small;
    if (word_probe(v, index, add, remove, &small)) {
        return small;
    }
    if (has_side(v.t->alloc)) {
        uint32_t full_hash;
        side_t *s = side_of(v.t->table, v.t->alloc);
        if (s == nullptr && side_build_due(trailer(v.t->table, v.t->alloc), v.t->alloc)) {
            s = side_build(v);
        }
        if (s != nullptr && (known != nullptr ? (full_hash = known->full, true) : index_hash(index, &full_hash))) {
            do {
                auto r = probe_indexed(v, s, index, full_hash, known != nullptr ? &known->home : nullptr, add, remove);
                if (r.slot != nullptr || !add) {
                    probe_by_index = true;
                    return r;
                }
                v.grow();
                s = side_of(v.t->table, v.t->alloc);
            } while (s != nullptr);
        }
    }
    size_t walked;
    auto r = probe_walk(v, index, known != nullptr ? known->home : key_hash(index), add, remove, &walked);
    size_t alloc = v.t->alloc;
    if (has_side(alloc)) {
        if (r.slot != nullptr && (r.found == KR_OBJ_NULL || remove)) {
            bool added = r.found == KR_OBJ_NULL;
            size_t pos = (size_t)(r.slot - v.t->table);
            side_t *s = side_of(v.t->table, alloc);
            if (added && known != nullptr && s != nullptr) {
                side_add(s, pos, known->home, known->full);
            } else {
                side_note(v.t->table, alloc, pos, added ? index : r.found, added);
            }
        }
        side_count_walk(v.t->table, alloc, walked);
    }
    return r;
}

// Replaces the table of a map or set by a zeroed one of the next size and puts
// every filled slot of the old one back in old slot order. The keys are
// distinct, so each goes to the first empty slot of its probe, where adding
// it would put it, with no comparisons. The new table is filled before it
// replaces the old one, so MemoryError, or a hash that raises this time,
// leaves the table as it was.
// A large new table gets a side block at once when the old table has one
// and the heap has room for both beside both tables: the keys are placed by
// its bitmap, from the homes the old block holds, and its index filled from
// the hashes held there, with no key read. Otherwise the old block goes
// first, the new table starts with none, and the placing walks count towards
// one as a probe's would: once they reach the build count the block is
// allocated and the placing starts again with it. Either way the new table
// keeps its block only when the placing walks reached the build count.
// An allocation may collect and run a finaliser that changes the table: when
// the table was replaced meanwhile nothing more is done (the caller probes
// again), and the placing after an allocation reads the old slots afresh.
template <typename Table, typename Slot> static void rehash(Table *t) {
    size_t old_alloc = t->alloc;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    Slot *old_table = t->table;
    const bool large = has_side(new_alloc);
    auto replaced = [&] { return t->table != old_table || t->alloc != old_alloc; };
    Slot *new_table = nullptr;
    side_t *s = nullptr;
    side_t *from = nullptr;  // the old block whose hashes are carried over
    if (large && side_of(old_table, old_alloc) != nullptr) {
        new_table = m_new_maybe(Slot, table_slots<Slot>(new_alloc));
        if (new_table != nullptr && !replaced()) {
            s = side_new(new_alloc);
            from = side_of(old_table, old_alloc);
        }
        if (replaced()) {
            m_free(s);
            m_del(Slot, new_table, table_slots<Slot>(new_alloc));
            return;
        }
        if (s == nullptr || from == nullptr) {
            m_free(s);
            s = nullptr;
            from = nullptr;
        }
    }
    if (from == nullptr) {
        // The old block is of no use to the new table: its room goes first.
        side_drop(old_table, old_alloc, SIDE_NOT_BUILT);
        if (new_table == nullptr) {
            new_table = m_new0(Slot, table_slots<Slot>(new_alloc));
            if (replaced()) {
                m_del(Slot, new_table, table_slots<Slot>(new_alloc));
                return;
            }
        }
    }
    const size_t due = BUILD_WALKS_PER_SLOT * new_alloc;
    bool indexed = s != nullptr;  // the index of s is complete so far
    bool tried = s != nullptr;    // one build per growth; after that the walks only count
    size_t walks;                 // long placing walks
    size_t used;
place:
    walks = 0;
    used = 0;
    for (size_t i = 0; i < old_alloc; i++) {
        kr_obj_t key = slot_key(old_table[i]);
        if (!key_is_filled(key)) {
            continue;
        }
        used++;
        if (from != nullptr) {
            // The filled bit and the hashes now; the index entries once the
            // placing walks show that the block is kept.
            const slot_hashes_t h = side_hashes(from)[i];
            size_t home = hash_start(h.home, new_alloc);
            size_t pos = side_first_free(s, home);
            new_table[pos] = old_table[i];
            side_set(s, pos);
            side_hashes(s)[pos] = h;
            size_t walked = walk_length(home, pos, new_alloc);
            walks += walked > LONG_WALK ? walked : 0;
            continue;
        }
        size_t home = hash_start(key_hash(key), new_alloc);
        if (s != nullptr) {
            size_t pos = side_first_free(s, home);
            new_table[pos] = old_table[i];
            if (indexed) {
                indexed = side_add_key(s, pos, key);
            } else {
                side_set(s, pos);
            }
            continue;
        }
        size_t pos = first_empty_slot(new_table, new_alloc, home);
        new_table[pos] = old_table[i];
        if (has_tags(new_alloc)) {
            table_tags(new_table, new_alloc)[pos] =
                has_tags(old_alloc) ? table_tags(old_table, old_alloc)[i] : key_tag(key);
        }
        size_t walked = walk_length(home, pos, new_alloc);
        if (large && walked > LONG_WALK) {
            walks += walked;
            if (!tried && walks >= due) {
                tried = true;
                s = side_new(new_alloc);
                if (replaced()) {
                    m_free(s);
                    m_del(Slot, new_table, table_slots<Slot>(new_alloc));
                    return;
                }
                if (s != nullptr) {
                    indexed = true;
                    std::memset(new_table, 0, new_alloc * sizeof(Slot));
                    goto place;
                }
            }
        }
    }
    if (large) {
        kr_obj_t word = walk_count_word(walks, new_alloc);
        if (s != nullptr) {
            // A block built during the placing was due; a carried one is kept when it would have been.
            if (from != nullptr && walks >= due) {
                side_index_filled(s, new_alloc);
            }
            if (indexed && (from == nullptr || walks >= due)) {
                word = KR_OBJ_FROM_PTR(s);
            } else {
                m_free(s);
                if (!indexed) {
                    word = SIDE_OFF;
                }
            }
        }
        trailer(new_table, new_alloc) = word;
    }
    t->alloc = (uint32_t)new_alloc;
    t->used = (uint32_t)used;
    t->table = new_table;
    free_hashed_table(old_table, old_alloc);
}

// Fills [dst] (holding no table) with a copy of hashed table [src], slot for
// slot. The copy of a table with a side block gets a copy of the block when
// the heap has room for it: it clusters as its original does. Otherwise it
// starts with none and a walk count of zero. Everything is read from [src]
// after the last allocation, which may collect and run a finaliser that
// changes it.
template <typename Table, typename Slot> static void copy_hashed(Table *dst, const Table *src) {
    for (;;) {
        size_t alloc = src->alloc;
        Slot *table = alloc == 0 ? nullptr : m_new0(Slot, table_slots<Slot>(alloc));
        side_t *copy = nullptr;
        if (src->alloc == alloc && side_of(src->table, alloc) != nullptr) {
            copy = (side_t *)m_malloc_maybe_without_collect(side_bytes(alloc));
        }
        if (src->alloc != alloc) {
            m_free(copy);
            m_del(Slot, table, table_slots<Slot>(alloc));
            continue;
        }
        if (alloc != 0) {
            // The slots and the tags, if any.
            std::memcpy(table, src->table, (alloc + tag_slots<Slot>(alloc)) * sizeof(Slot));
            side_t *from = side_of(src->table, alloc);
            if (copy != nullptr && from != nullptr) {
                std::memcpy(copy, from, side_bytes(alloc));
                trailer(table, alloc) = KR_OBJ_FROM_PTR(copy);
                copy = nullptr;
            }
        }
        m_free(copy);
        dst->table = table;
        dst->alloc = (uint32_t)alloc;
        dst->used = src->used;
        return;
    }
}

// --- maps -------------------------------------------------------------------------------
void kr_map_init(kr_map_t *map, size_t n) {
    map->table = n == 0 ? nullptr : m_new0(kr_map_elem_t, table_slots<kr_map_elem_t>(n));
    map->alloc = (uint32_t)n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
    map->is_watched = 0;
}

void kr_map_init_fixed_table(kr_map_t *map, size_t n, const void *table) {
    map->alloc = (uint32_t)n;
    map->used = (uint32_t)n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->is_watched = 0;
    map->table = (kr_map_elem_t *)table;
}

void kr_map_deinit(kr_map_t *map) {
    if (map->is_ordered) {
        if (!map->is_fixed) {
            m_del(kr_map_elem_t, map->table, map->alloc);
        }
    } else {
        free_hashed_table(map->table, map->alloc);
    }
    map->table = nullptr;
    map->alloc = 0;
    map->used = 0;
}

void kr_map_clear(kr_map_t *map) {
    kr_map_deinit(map);
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
}

static inline void map_note_new_key(kr_map_t *map, kr_obj_t key) {
    if (!kr_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
}

uint32_t kr_map_watch_epoch = 1;

// A key just added to [map] by a lookup.
static inline void map_note_added_key(kr_map_t *map, kr_obj_t key) {
    map_note_new_key(map, key);
    if (map->is_watched) {
        kr_map_watch_epoch_move();
    }
}

void kr_map_copy(kr_map_t *dst, const kr_map_t *src) {
    dst->all_keys_are_qstrs = src->all_keys_are_qstrs;
    dst->is_fixed = 0;
    dst->is_ordered = src->is_ordered;
    dst->is_watched = 0;
    if (!src->is_ordered) {
        copy_hashed<kr_map_t, kr_map_elem_t>(dst, src);
        return;
    }
    // Ordered (or fixed) maps: the slots only.
    size_t alloc = src->alloc;
    kr_map_elem_t *table = alloc == 0 ? nullptr : m_new0(kr_map_elem_t, alloc);
    size_t n = src->alloc < alloc ? src->alloc : alloc;  // a finaliser may have shrunk it
    if (n != 0) {
        std::memcpy(table, src->table, n * sizeof(kr_map_elem_t));
    }
    dst->table = table;
    dst->alloc = (uint32_t)alloc;
    dst->used = src->used < n ? src->used : (uint32_t)n;
}

void kr_map_rehash(kr_map_t *map) {
    // The flag is worked out afresh from the keys that are put back.
    rehash<kr_map_t, kr_map_elem_t>(map);
    map->all_keys_are_qstrs = 1;
    for (size_t i = 0; i < map->alloc; i++) {
        if (kr_map_slot_is_filled(map, i)) {
            map_note_new_key(map, map->table[i].key);
        }
    }
}

void kr_map_mark_deleted(kr_map_t *map, kr_map_elem_t *slot) {
    kr_obj_t key = slot->key;
    map->used--;
    slot->key = KR_OBJ_MARKER;
    if (!map->is_ordered) {
        set_tag(map->table, map->alloc, (size_t)(slot - map->table), TAG_EXAMINE);
    }
    if (!map->is_ordered && has_side(map->alloc)) {
        side_note(map->table, map->alloc, (size_t)(slot - map->table), key, false);
    }
}

// Ordered (and fixed) maps: slots 0..used-1 in insertion order.
static kr_map_elem_t *map_lookup_ordered(kr_map_t *map, kr_obj_t index, kr_map_lookup_kind_t kind,
                                         bool compare_only_ptrs) {
    map_view_t v = {map, compare_only_ptrs};
    const key_class_t kc(index);
restart:
    for (size_t i = 0; i < map->used; i++) {
        kr_map_elem_t *slot = &map->table[i];
        size_t used = map->used;
        int match = v.known_match(kc, slot->key);
        if (match < 0) {
            kr_map_elem_t *table = map->table;
            size_t alloc = map->alloc;
            match = kr_obj_equal(slot->key, index);
            if (map->table != table || map->alloc != alloc || map->used != used) {
                goto restart;
            }
        }
        if (!match) {
            continue;
        }
        if (kind == KR_MAP_LOOKUP_REMOVE_IF_FOUND) {
            // Close the gap, keeping order; the freed end slot carries the value.
            kr_obj_t value = slot->value;
            map->used--;
            std::memmove(slot, slot + 1, (used - i - 1) * sizeof(kr_map_elem_t));
            slot = &map->table[map->used];
            slot->key = KR_OBJ_NULL;
            slot->value = value;
        }
        lookup_cache_entry(index) = (uint8_t)(slot - map->table);
        return slot;
    }
    if (kind != KR_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        // Ordered maps grow by a few slots at a time; the new ones are zeroed
        // here whether or not the resize moved the block.
        size_t old_alloc = map->alloc;
        map->table = m_renew(kr_map_elem_t, map->table, old_alloc, old_alloc + 4);
        std::memset(map->table + old_alloc, 0, 4 * sizeof(kr_map_elem_t));
        map->alloc = (uint32_t)(old_alloc + 4);
    }
    kr_map_elem_t *slot = &map->table[map->used++];
    slot->key = index;
    slot->value = KR_OBJ_NULL;
    map_note_added_key(map, index);
    return slot;
}

// The key word a lookup in a table of more than 255 slots last sought and
// the slot it found or added, kept when that lookup ran no code of the
// program's (no __eq__ or __hash__): no key met on its walk needed a call.
// Until a key is added to a large table (which sets the hint again), one is
// only removed, so a walk would meet no call and end at that slot while it
// holds the key. The slot is read only within the table of the map looked
// in; the hint is forgotten as a table is freed and as a collection starts,
// so it never refers to a table that was freed and allocated again.
static kr_obj_t far_index;
static kr_map_elem_t *far_hint;

static inline void far_hint_forget() { far_index = KR_OBJ_NULL; }

// The text of an interned string or an exact str object; false for any other key.
static inline bool hint_text(kr_obj_t key, const uint8_t **data, size_t *len) {
    if (kr_obj_is_qstr(key)) {
        *data = qstr_data(KR_OBJ_QSTR_VALUE(key), len);
        return true;
    }
    if (!kr_obj_is_exact_type(key, &kr_type_str)) {
        return false;
    }
    const kr_obj_str_t *o = (const kr_obj_str_t *)KR_OBJ_TO_PTR(key);
    *data = o->data;
    *len = o->len;
    return o->data != nullptr;
}

// Whether key_hash of [key] runs no code of the program's.
static inline bool hash_runs_no_code(kr_obj_t key) {
    return kr_obj_is_small_int(key) || kr_obj_is_qstr(key) || kr_obj_is_exact_type(key, &kr_type_str) ||
           kr_obj_is_exact_type(key, &kr_type_int);
}

// Whether the hinted slot's [key] is the one a lookup of [index] finds: the
// very word, or a str of the same text (words split from a text are new
// objects each time): keys are unique, so the slot holds the only key equal
// to [index], and the walk to it meets no key that needs a call.
static bool far_hint_holds(kr_obj_t key, kr_obj_t index) {
    if (key == index) {
        return true;
    }
    if (!key_is_filled(key)) {
        return false;  // vacated since
    }
    const uint8_t *a, *b;
    size_t la, lb;
    return hint_text(key, &a, &la) && hint_text(index, &b, &lb) && la == lb && std::memcmp(a, b, la) == 0;
}

// The hinted slot when it holds the key [index] of far_index, or null. Out
// of line: most lookups of large tables seek another key.
KR_NOINLINE static kr_map_elem_t *far_hint_slot(kr_map_t *map, kr_obj_t index) {
    uintptr_t at = (uintptr_t)far_hint - (uintptr_t)map->table;
    if (at < map->alloc * sizeof(kr_map_elem_t) && at % sizeof(kr_map_elem_t) == 0 &&
        far_hint_holds(far_hint->key, index)) {
        lookup_cache_entry(index) = (uint8_t)(at / sizeof(kr_map_elem_t));
        return far_hint;
    }
    return nullptr;
}

kr_map_elem_t *kr_map_lookup(kr_map_t *map, kr_obj_t index, kr_map_lookup_kind_t lookup_kind) {
    if (map->is_fixed && lookup_kind != KR_MAP_LOOKUP) {
        map_internal_error("a fixed map cannot change");
    }
    bool add = lookup_kind == KR_MAP_LOOKUP_ADD_IF_NOT_FOUND;
    bool remove = lookup_kind == KR_MAP_LOOKUP_REMOVE_IF_FOUND;
    // A hint only: the slot must hold this very word to count.
    if (!remove && map->alloc > 0) {
        // The entry is below 256: no division unless the table is smaller.
        static_assert(SMALL_MOD_MAX >= UINT8_MAX, "an entry mod a smaller table");
        size_t e = lookup_cache_entry(index);
        kr_map_elem_t *slot = &map->table[e < map->alloc ? e : small_mod((uint32_t)e, map->alloc)];
        if (slot->key == index) {
            return slot;
        }
        if (index == far_index && map->alloc > UINT8_MAX) {
            // The slot of the last hit or add past the cache's reach: code such as
            // d[k] = d.get(k, 0) + 1 or "if k in d: d[k] += 1" looks the same
            // key up again at once. A hint too, met only within this map's
            // table (a slot of a table since freed may lie anywhere), and
            // leaving the cache as the lookup would.
            slot = far_hint_slot(map, index);
            if (slot != nullptr) {
                return slot;
            }
        }
    }
    // In a map of interned-string keys only a str object (compared by content)
    // or an interned string can be present.
    bool compare_only_ptrs = map->all_keys_are_qstrs;
    if (compare_only_ptrs && !kr_obj_is_qstr(index)) {
        if (kr_obj_is_exact_type(index, &kr_type_str)) {
            compare_only_ptrs = false;
        } else if (!add) {
            return nullptr;
        }
    }
    if (map->is_ordered) {
        return map_lookup_ordered(map, index, lookup_kind, compare_only_ptrs);
    }
    if (map->alloc == 0 && !add) {
        return nullptr;
    }
    probe_result_t<kr_map_elem_t> r = probe(map_view_t{map, compare_only_ptrs}, index, add, remove);
    if (!remove && r.slot != nullptr && map->alloc > UINT8_MAX) {
        far_index = probe_by_index || (!probe_ran_code && hash_runs_no_code(index)) ? index : KR_OBJ_NULL;
        far_hint = r.slot;
    }
    if (r.found != KR_OBJ_NULL) {
        lookup_cache_entry(index) = (uint8_t)(r.slot - map->table);
    } else if (r.slot != nullptr) {
        r.slot->value = KR_OBJ_NULL;
        map_note_added_key(map, index);
    }
    return r.slot;
}

// --- sets -------------------------------------------------------------------------------
void kr_set_init(kr_set_t *set, size_t n) {
    set->table = n == 0 ? nullptr : m_new0(kr_obj_t, table_slots<kr_obj_t>(n));
    set->alloc = (uint32_t)n;
    set->used = 0;
}

void kr_set_clear(kr_set_t *set) {
    free_hashed_table(set->table, set->alloc);
    set->table = nullptr;
    set->alloc = 0;
    set->used = 0;
}

void kr_set_rehash(kr_set_t *set) { rehash<kr_set_t, kr_obj_t>(set); }

void kr_set_copy(kr_set_t *dst, const kr_set_t *src) { copy_hashed<kr_set_t, kr_obj_t>(dst, src); }

static kr_obj_t set_lookup_known(kr_set_t *set, kr_obj_t index, kr_map_lookup_kind_t lookup_kind,
                                 const slot_hashes_t *known) {
    bool add = (lookup_kind & KR_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool remove = (lookup_kind & KR_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    if (set->alloc == 0 && !add) {
        return KR_OBJ_NULL;
    }
    probe_result_t<kr_obj_t> r = probe(set_view_t{set}, index, add, remove, known);
    if (r.found != KR_OBJ_NULL) {
        return r.found;
    }
    return r.slot != nullptr ? index : KR_OBJ_NULL;
}

kr_obj_t kr_set_lookup(kr_set_t *set, kr_obj_t index, kr_map_lookup_kind_t lookup_kind) {
    return set_lookup_known(set, index, lookup_kind, nullptr);
}

kr_obj_t kr_set_lookup_from(kr_set_t *set, kr_obj_t item, const kr_set_t *from, size_t pos,
                            kr_map_lookup_kind_t lookup_kind) {
    side_t *s = pos < from->alloc && from->table[pos] == item ? side_of(from->table, from->alloc) : nullptr;
    // Copied before the lookup, which may change [from] (it may be [set]).
    slot_hashes_t known;
    if (s != nullptr) {
        known = side_hashes(s)[pos];
    }
    return set_lookup_known(set, item, lookup_kind, s != nullptr ? &known : nullptr);
}

// --- batches of plain keys ----------------------------------------------------------------
// Adding or removing keys that compare and hash without calls runs no code
// of the program's, so of a run of such changes only the set that results
// can be seen. A batch works it out on scratch arrays: each key gets a
// number once, found through a scratch index on its full hash, so that
// telling a new key from a present one walks no cluster; the slots hold key
// numbers, and the first free slot at or after a key's home comes from a
// bitmap of filled slots with summary levels, in a few word reads however
// long the run of filled slots. The table grows through the same sizes,
// re-adding in old slot order, and only the last one is written: in place
// when the batch did not grow the set, else into one new table. Items are
// taken in chunks of about twice the set's size, so that scratch memory
// stays in proportion to the table however many items repeat.

static inline bool key_is_plain(kr_obj_t key) {
    if (kr_obj_is_small_int(key) || kr_obj_is_qstr(key)) {
        return true;
    }
    if (!kr_obj_is_exact_type(key, &kr_type_str)) {
        return false;
    }
    const kr_obj_str_t *o = (const kr_obj_str_t *)KR_OBJ_TO_PTR(key);
    return o->data != nullptr && kr_obj_str_hash8(o) != 0;
}

bool kr_set_key_is_plain(kr_obj_t key) { return key_is_plain(key); }

// Filled slots of a scratch table: a bit per slot, and above it levels with a
// bit per word of the level below that is full. Bits past the end of each
// level are set, so they are never free and a last word can be full.
constexpr int FILL_LEVELS = 6;  // 64^6 slots
struct fill_map_t {
    uint64_t *level[FILL_LEVELS];
    size_t words[FILL_LEVELS];
    int depth;
};

// The words of each level for [alloc] slots; the number of levels.
static int fill_shape(size_t alloc, size_t words[FILL_LEVELS]) {
    int depth = 0;
    size_t bits = alloc;
    do {
        bits = words[depth++] = (bits + 63) / 64;
    } while (bits > 1 && depth < FILL_LEVELS);
    return depth;
}

static size_t fill_total_words(size_t alloc) {
    size_t words[FILL_LEVELS];
    size_t total = 0;
    for (int l = 0, depth = fill_shape(alloc, words); l < depth; l++) {
        total += words[l];
    }
    return total + 1;  // a full word past level 0
}

// Lays out the levels for tables of up to [cap] slots from [base]; a smaller
// table uses the start of each.
static void fill_layout(fill_map_t *m, uint64_t *base, size_t cap) {
    size_t words[FILL_LEVELS];
    int depth = fill_shape(cap, words);
    for (int l = 0; l < FILL_LEVELS; l++) {
        m->level[l] = base;
        base += l < depth ? words[l] + (l == 0) : 0;
    }
}

// Every slot of a table of [alloc] slots free; the word past level 0 full,
// so that a search from slot [alloc] reads no further.
static void fill_reset(fill_map_t *m, size_t alloc) {
    m->depth = fill_shape(alloc, m->words);
    m->level[0][m->words[0]] = ~0ULL;
    size_t bits = alloc;
    for (int l = 0; l < m->depth; l++) {
        std::memset(m->level[l], 0, m->words[l] * sizeof(uint64_t));
        if (bits % 64 != 0) {
            m->level[l][m->words[l] - 1] = ~0ULL << (bits % 64);
        }
        bits = m->words[l];
    }
}

// Word [w] of level 0 has just become full: the levels above learn it.
KR_NOINLINE static void fill_set_above(fill_map_t *m, size_t w) {
    for (int l = 1; l < m->depth; l++, w /= 64) {
        uint64_t &word = m->level[l][w / 64];
        word |= 1ULL << (w % 64);
        if (word != ~0ULL) {
            return;
        }
    }
}

static inline void fill_set(fill_map_t *m, uint64_t *level0, size_t pos) {
    uint64_t &word = level0[pos / 64];
    word |= 1ULL << (pos % 64);
    if (word == ~0ULL) {
        fill_set_above(m, pos / 64);
    }
}

static inline void fill_clear(fill_map_t *m, size_t pos) {
    for (int l = 0; l < m->depth; l++, pos /= 64) {
        uint64_t &word = m->level[l][pos / 64];
        bool was_full = word == ~0ULL;
        word &= ~(1ULL << (pos % 64));
        if (!was_full) {
            return;
        }
    }
}

// fill_next_free past a full word of level 0: the next word that is not full
// is found a level up (or higher), then its first free slot.
KR_NOINLINE static size_t fill_next_free_above(const fill_map_t *m, size_t pos) {
    int l = 0;
    for (;;) {
        size_t w = pos / 64;
        if (w >= m->words[l]) {
            return SIZE_MAX;
        }
        uint64_t open = ~m->level[l][w] & (~0ULL << (pos % 64));
        if (open != 0) {
            pos = w * 64 + (size_t)__builtin_ctzll(open);
            break;
        }
        if (l + 1 == m->depth) {
            return SIZE_MAX;
        }
        pos = w + 1;
        l++;
    }
    while (l > 0) {
        l--;
        pos = pos * 64 + (size_t)__builtin_ctzll(~m->level[l][pos]);
    }
    return pos;
}

// The first free slot at or after [pos] (not round the end); SIZE_MAX when none is.
static inline size_t fill_next_free(const fill_map_t *m, const uint64_t *level0, size_t pos) {
    size_t w = pos / 64;
    if (w < m->words[0]) {
        uint64_t open = ~level0[w] & (~0ULL << (pos % 64));
        if (open != 0) {
            return w * 64 + (size_t)__builtin_ctzll(open);
        }
    }
    return fill_next_free_above(m, pos);
}

constexpr uint32_t BATCH_NONE = UINT32_MAX;  // a key out of the set
constexpr uint32_t BATCH_MARK = UINT32_MAX;  // a deleted slot
// A chunk takes at least this many item positions, else twice the set's keys.
constexpr size_t BATCH_CHUNK_MIN = 8192;
// Fewer items into a set that has a table go one by one: the batch reads
// every key of the set first.
constexpr size_t BATCH_MIN_ITEMS = 16;
// Scratch memory that small batches take from the native stack.
constexpr size_t BATCH_STACK_WORDS = 512;
// Items up to which a new set is built by small_build: below about a hundred
// keys its probe walks cost less than the scratch index and bitmap.
constexpr size_t BATCH_SMALL_MAX = 96;
// Tables of up to this many slots (four bitmap words) find a key's slot by
// reading the bitmap from its home on: fewer steps than keeping the known
// run of filled slots, which pays in larger tables.
constexpr size_t BATCH_SCAN_MAX = 256;

// The scratch state of a batch. The start table's keys are numbered by their
// slots there, new keys from its size on as they are met.
struct batch_t {
    kr_obj_t *words;          // each key's word
    uint32_t *home, *full;    // each key's key_hash and index_hash
    uint32_t *where;          // each key's slot; BATCH_NONE while out of the set
    // The start table's side block, when it has one, finds its keys (which
    // are then not in the scratch index); the table is unchanged meanwhile.
    side_t *start_index;
    const kr_obj_t *start_table;
    uint32_t *index;          // key number + 1 by full hash, 0 for a free entry
    size_t index_cap;
    size_t n_keys;
    uint32_t *slots, *spare;  // key number + 1 per slot, 0 empty, BATCH_MARK deleted
    fill_map_t *fill;         // live keys' slots
    uint64_t *level0;         // its level 0
    // A run of filled slots [run_lo, run_hi) that a placing walk passed: str
    // keys' homes lie in the first 255 slots, so in a large table most walks
    // pass one long run from there, which is then skipped at once.
    size_t run_lo, run_hi;
    size_t alloc, used;
    uint64_t magic;           // mod_magic(alloc)
    bool toggle;              // removals too: each key's slot is kept in where
};

// Where the probe of a key of key_hash [home] starts in the current table.
static inline size_t batch_start(const batch_t &b, uint32_t home) {
    return home < b.alloc ? home : fast_mod(home, b.alloc, b.magic);
}

// The number of the key equal to [key] (of hashes [home], [full]), which is
// numbered and given these hashes when it is new (*added then set).
static inline uint32_t batch_key(batch_t &b, kr_obj_t key, uint32_t home, uint32_t full, bool *added) {
    *added = false;
    if (b.start_index != nullptr) {
        size_t pos = index_find(b.start_index, b.start_table, full, key);
        if (pos != SIZE_MAX) {
            return (uint32_t)pos;
        }
    }
    size_t i = (size_t)(((uint64_t)full * b.index_cap) >> 32);
    for (uint32_t e; (e = b.index[i]) != 0; i = i + 1 == b.index_cap ? 0 : i + 1) {
        uint32_t k = e - 1;
        if (b.full[k] == full && (b.words[k] == key || index_equal(b.words[k], key))) {
            return k;
        }
    }
    uint32_t k = (uint32_t)b.n_keys++;
    b.index[i] = k + 1;
    b.words[k] = key;
    b.home[k] = home;
    b.full[k] = full;
    if (b.toggle) {
        b.where[k] = BATCH_NONE;
    }
    *added = true;
    return k;
}

// Enters key [k] of full hash [full], known to differ from those entered, in the scratch index.
static inline void batch_index_add(batch_t &b, uint32_t k, uint32_t full) {
    size_t i = (size_t)(((uint64_t)full * b.index_cap) >> 32);
    while (b.index[i] != 0) {
        i = i + 1 == b.index_cap ? 0 : i + 1;
    }
    b.index[i] = k + 1;
}

// Puts the keys [order[0..n)] (numbers + 1) one after another in the current
// table, each in the first free slot at or after its home, cyclically; with
// [WHERE], noting each key's slot (a toggle looks it up to remove the key).
// The state it changes is kept in locals over the loop.
template <bool WHERE> KR_ALWAYSINLINE static inline void batch_put(batch_t &b, const uint32_t *order, size_t n) {
    uint32_t *slots = b.slots, *where = b.where;
    const uint32_t *home = b.home;
    uint64_t *level0 = b.level0;
    if (b.alloc <= BATCH_SCAN_MAX) {
        // A few words of the bitmap from the home's on, round the end (a
        // put always has a free slot); the known run stays empty.
        const size_t n_words = b.fill->words[0];
        for (size_t i = 0; i < n; i++) {
            uint32_t k = order[i] - 1;
            size_t start = batch_start(b, home[k]);
            size_t w = start / 64;
            uint64_t open = ~level0[w] & (~0ULL << (start % 64));
            while (open == 0) {
                w = w + 1 == n_words ? 0 : w + 1;
                open = ~level0[w];
            }
            size_t pos = w * 64 + (size_t)__builtin_ctzll(open);
            slots[pos] = k + 1;
            if (WHERE) {
                where[k] = (uint32_t)pos;
            }
            level0[w] |= open & (0 - open);
            if (level0[w] == ~0ULL) {
                fill_set_above(b.fill, w);
            }
        }
        return;
    }
    size_t run_lo = b.run_lo, run_hi = b.run_hi;
    for (size_t i = 0; i < n; i++) {
        uint32_t k = order[i] - 1;
        size_t start = batch_start(b, home[k]);
        size_t pos;
        if (start - run_lo < run_hi - run_lo && (level0[run_hi / 64] >> (run_hi % 64) & 1) == 0) {
            // From inside the known run of filled slots to the free slot
            // that ends it, which the run then takes in (the word past level
            // 0 is full: run_hi never passes alloc).
            pos = run_hi++;
        } else {
            // Slots of the known run are filled: the walk goes on from its end.
            size_t from = start - run_lo < run_hi - run_lo ? run_hi : start;
            uint64_t open = ~level0[from / 64] & (~0ULL << (from % 64));
            pos = open != 0 ? (from & ~(size_t)63) + (size_t)__builtin_ctzll(open) : fill_next_free_above(b.fill, from);
            if (pos == SIZE_MAX) {
                pos = fill_next_free(b.fill, level0, 0);  // round the end
            } else if (start <= run_hi && pos >= run_hi) {
                // [start, pos] is filled now: the known run, joined with the
                // one before when they touch, or replacing it when longer.
                run_lo = start < run_lo ? start : run_lo;
                run_hi = pos + 1;
            } else if (pos + 1 - start > run_hi - run_lo) {
                run_lo = start;
                run_hi = pos + 1;
            }
        }
        slots[pos] = k + 1;
        if (WHERE) {
            where[k] = (uint32_t)pos;
        }
        uint64_t &word = level0[pos / 64];
        word |= 1ULL << (pos % 64);
        if (word == ~0ULL) {
            fill_set_above(b.fill, pos / 64);
        }
    }
    b.run_lo = run_lo;
    b.run_hi = run_hi;
}

KR_ALWAYSINLINE static inline void batch_put_keys(batch_t &b, const uint32_t *order, size_t n) {
    if (b.toggle) {
        batch_put<true>(b, order, n);
    } else {
        batch_put<false>(b, order, n);
    }
}

// The next size, the keys of the full table re-added in slot order.
static void batch_grow(batch_t &b) {
    size_t old_alloc = b.alloc;
    uint32_t *old = b.slots;
    b.slots = b.spare;
    b.spare = old;
    b.alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    b.magic = mod_magic(b.alloc);
    std::memset(b.slots, 0, b.alloc * sizeof(uint32_t));
    fill_reset(b.fill, b.alloc);
    b.run_lo = b.run_hi = 0;
    batch_put_keys(b, old, old_alloc);  // a table grows only when every slot holds a key
}

// An absent key in: its table grows only when every slot holds a key.
KR_ALWAYSINLINE static inline void batch_add(batch_t &b, uint32_t k) {
    if (b.used == b.alloc) {
        batch_grow(b);
    }
    uint32_t one = k + 1;
    batch_put_keys(b, &one, 1);
    b.used++;
}

// A present key out, its slot vacated as vacate does.
static inline void batch_remove(batch_t &b, uint32_t k) {
    size_t pos = b.where[k];
    size_t next = pos + 1 == b.alloc ? 0 : pos + 1;
    b.slots[pos] = b.slots[next] == 0 ? 0 : BATCH_MARK;
    fill_clear(b.fill, pos);
    if (pos >= b.run_lo && pos < b.run_hi) {
        b.run_hi = pos;  // the slots below it are still filled
    }
    b.where[k] = BATCH_NONE;
    b.used--;
}

// The word slot [pos] ends with.
static inline kr_obj_t batch_word(const batch_t &b, size_t pos) {
    uint32_t s = b.slots[pos];
    return s == 0 ? KR_OBJ_NULL : s == BATCH_MARK ? KR_OBJ_MARKER : b.words[s - 1];
}

// The two hashes of a plain key, from a side block's record of slot [pos] when given.
static inline void batch_hashes(kr_obj_t key, side_t *from, size_t pos, uint32_t *home, uint32_t *full) {
    if (from != nullptr) {
        *home = side_hashes(from)[pos].home;
        *full = side_hashes(from)[pos].full;
    } else {
        *home = key_hash(key);
        index_hash(key, full);
    }
}

// The items a batch reads: a list's or tuple's items, a set's slots (empty
// and deleted ones passed over, with the hashes its side block keeps), or the
// caller's array (no source).
struct batch_source_t {
    const kr_obj_t *items;
    size_t n;
    bool slots;
    side_t *hashes;
};

static inline bool batch_source(kr_obj_t source, const kr_set_t *target, const kr_obj_t *items, size_t n,
                                batch_source_t *out) {
    *out = {items, n, false, nullptr};
    if (source == KR_OBJ_NULL) {
        return true;
    }
    if (kr_obj_is_exact_type(source, &kr_type_list)) {
        const kr_obj_list_t *o = (const kr_obj_list_t *)KR_OBJ_TO_PTR(source);
        *out = {o->items, o->len, false, nullptr};
        return true;
    }
    if (kr_obj_is_exact_type(source, &kr_type_tuple)) {
        const kr_obj_tuple_t *o = (const kr_obj_tuple_t *)KR_OBJ_TO_PTR(source);
        *out = {o->items, o->len, false, nullptr};
        return true;
    }
    if (kr_obj_is_exact_type(source, &kr_type_set) || kr_obj_is_exact_type(source, &kr_type_frozenset)) {
        const kr_set_t *from = &((kr_obj_set_t *)KR_OBJ_TO_PTR(source))->set;
        if (from == target) {
            return false;  // the items would change under the batch
        }
        *out = {from->table, from->alloc, true, side_of(from->table, from->alloc)};
        return true;
    }
    return false;
}

// Fills the empty side block [s] for [b]'s table from the hashes the batch keeps.
static void batch_side_fill(side_t *s, const batch_t &b) {
    uint64_t *filled = side_filled(s);
    slot_hashes_t *hashes = side_hashes(s);
    for (size_t i = 0; i < b.alloc; i++) {
        uint32_t v = b.slots[i];
        if (v == 0 || v == BATCH_MARK) {
            continue;
        }
        uint32_t full = b.full[v - 1];
        filled[i / 64] |= 1ULL << (i % 64);
        hashes[i] = {b.home[v - 1], full};
        side_index_insert(s, i, full);
    }
    uint64_t *full_words = side_full(s);
    for (size_t w = 0; w < s->n_words; w++) {
        if (filled[w] == ~0ULL) {
            full_words[w / 64] |= 1ULL << (w % 64);
        }
    }
}

// A new set of few keys: probe walks in a scratch table of key numbers on
// the stack, as lookups do; the table is small, so the walks are short.
struct small_key_t {
    kr_obj_t key;
    kr_uint_t hash;       // key_hash
    const uint8_t *data;  // the text of a str; null for a small int
    size_t len;
};

static small_key_t small_key(kr_obj_t key) {
    if (kr_obj_is_small_int(key)) {
        return {key, key_hash(key), nullptr, 0};
    }
    size_t len;
    const uint8_t *data;
    if (kr_obj_is_qstr(key)) {
        data = qstr_data(KR_OBJ_QSTR_VALUE(key), &len);
    } else {
        const kr_obj_str_t *o = (const kr_obj_str_t *)KR_OBJ_TO_PTR(key);
        data = o->data;
        len = o->len;
    }
    return {key, key_hash(key), data, len};
}

// kr_obj_equal of two plain keys.
static bool small_equal(const small_key_t &a, const small_key_t &b) {
    if (a.key == b.key) {
        return true;
    }
    if (a.data == nullptr || b.data == nullptr) {
        return false;  // a small int equals only its own word, and no str
    }
    return a.hash == b.hash && a.len == b.len && std::memcmp(a.data, b.data, a.len) == 0;
}

// Gives [set], which has no table, the table of adding the items of [src]
// in [pos, end) one by one (at most BATCH_SMALL_MAX of them), up to the
// first that is not a plain key: the position after the last one added.
// [pos], the set unchanged, when there is none or the heap has no room for
// the table.
KR_NOINLINE static size_t small_build(kr_set_t *set, const batch_source_t &src, size_t pos, size_t end) {
    // The table that many distinct keys grow to.
    constexpr size_t MAX = get_hash_alloc_greater_or_equal_to(BATCH_SMALL_MAX);
    static_assert(MAX < 255 && MAX < SIDE_MIN_ALLOC, "key numbers fit a byte; no side block");
    small_key_t keys[MAX];
    uint8_t slots_a[MAX], slots_b[MAX];  // key number + 1 per slot, 0 for empty
    uint8_t *slots = slots_a, *spare = slots_b;
    const kr_obj_t *items = src.items;
    const bool holes = src.slots;
    size_t alloc = 0, used = 0, reached = pos;
    for (size_t i = pos; i < end; i++) {
        if (holes && !key_is_filled(items[i])) {
            continue;
        }
        if (!key_is_plain(items[i])) {
            break;
        }
        reached = i + 1;
        small_key_t k = small_key(items[i]);
        // The probe: a key equal to it ends it, as does an empty slot.
        size_t at = 0;
        bool found = false, empty = false;
        if (alloc != 0) {
            size_t start = hash_start(k.hash, alloc);
            at = start;
            do {
                if (slots[at] == 0) {
                    empty = true;
                    break;
                }
                if (small_equal(keys[slots[at] - 1], k)) {
                    found = true;
                    break;
                }
                at = at + 1 == alloc ? 0 : at + 1;
            } while (at != start);
        }
        if (found) {
            continue;
        }
        if (!empty) {
            // Every slot holds a key: the next size, the keys re-added in old slot order.
            size_t grown = get_hash_alloc_greater_or_equal_to(alloc + 1);
            std::memset(spare, 0, grown);
            for (size_t j = 0; j < alloc; j++) {
                size_t p = keys[slots[j] - 1].hash % grown;
                while (spare[p] != 0) {
                    p = p + 1 == grown ? 0 : p + 1;
                }
                spare[p] = slots[j];
            }
            uint8_t *t = slots;
            slots = spare;
            spare = t;
            alloc = grown;
            // Absent, so its probe ends at the first empty slot.
            at = hash_start(k.hash, alloc);
            while (slots[at] != 0) {
                at = at + 1 == alloc ? 0 : at + 1;
            }
        }
        keys[used] = k;
        slots[at] = (uint8_t)(used + 1);
        used++;
    }
    if (alloc == 0) {
        return pos;
    }
    kr_obj_t *table = (kr_obj_t *)m_malloc_maybe(table_slots<kr_obj_t>(alloc) * sizeof(kr_obj_t));
    if (table == nullptr || set->alloc != 0) {
        m_free(table);  // (a finaliser run by the allocation gave the set a table)
        return pos;
    }
    for (size_t i = 0; i < alloc; i++) {
        if (slots[i] != 0) {
            table[i] = keys[slots[i] - 1].key;
            set_tag(table, alloc, i, key_tag(table[i]));
        }
    }
    set->table = table;
    set->alloc = (uint32_t)alloc;
    set->used = (uint32_t)used;
    return reached;
}

// Scratch memory of batches too large for the stack. The block of the last
// one is kept for the next until a collection starts, which forgets it (it
// is then swept, as nothing else refers to it): batches on sets of a few
// hundred keys in a row take no heap memory of their own, and the block never
// outlives a collection. It is not scanned (it holds numbers, and key words
// that the sets hold too), so it keeps no garbage alive meanwhile.
struct scratch_t {
    uint8_t *base;
    size_t bytes;
};
static scratch_t scratch_kept;
// Blocks larger than this are given back at once.
constexpr size_t SCRATCH_KEEP_MAX = 32 * 1024;

// A block of at least [bytes], the kept one when it is large enough; a null
// base when the heap has no room. The allocation may collect.
static scratch_t scratch_take(size_t bytes) {
    scratch_t s = scratch_kept;
    scratch_kept = {nullptr, 0};
    if (s.base != nullptr && s.bytes >= bytes) {
        return s;
    }
    m_free(s.base);
    return {(uint8_t *)m_malloc_helper(bytes, MALLOC_UNZEROED), bytes};
}

// The block of a batch that is done: kept for the next one, or freed.
static void scratch_give_back(scratch_t s) {
    if (s.base != nullptr && scratch_kept.base == nullptr && s.bytes <= SCRATCH_KEEP_MAX) {
        scratch_kept = s;
    } else {
        m_free(s.base);
    }
}

void kr_set_batch_scratch_forget() {
    scratch_kept = {nullptr, 0};
    far_hint_forget();
}

static size_t batch_run(kr_set_t *set, const kr_set_t *from, kr_obj_t source, const kr_obj_t *items,
                        size_t n_items, bool toggle, size_t pos, size_t end, size_t count, batch_source_t *src_in,
                        bool *all);

// One chunk of a batch from item position [pos] into [set], starting from the
// table of [from]: the set itself, or another set that [set] (which has no
// table) is to be a copy of before the items. The position reached; [pos]
// when nothing was done, the set then unchanged.
KR_ALWAYSINLINE static inline size_t batch_chunk(kr_set_t *set, const kr_set_t *from, kr_obj_t source,
                                                 const kr_obj_t *items, size_t n_items, bool toggle, size_t pos,
                                                 bool *more) {
    *more = false;
    batch_source_t src;
    if (!batch_source(source, set, items, n_items, &src)) {
        return pos;
    }
    // The cheap checks before any scratch memory: the chunk's items, then the
    // set's keys. A new set of few items takes its scratch memory from the
    // stack and checks the items as it goes.
    const size_t alloc0 = from->alloc, used0 = from->used;
    if (alloc0 == 0 && !toggle && src.n - pos <= BATCH_SMALL_MAX) {
        return small_build(set, src, pos, src.n);
    }
    if (alloc0 != 0 && src.n - pos < BATCH_MIN_ITEMS) {
        return pos;
    }
    size_t end = pos + (2 * used0 > BATCH_CHUNK_MIN ? 2 * used0 : BATCH_CHUNK_MIN);
    end = end < src.n ? end : src.n;
    size_t count = 0;
    bool cut = end < src.n;  // the chunk ends before the items do
    for (size_t i = pos; i < end; i++) {
        kr_obj_t item = src.items[i];
        if (src.slots && !key_is_filled(item)) {
            continue;
        }
        if (!key_is_plain(item)) {
            end = i;
            cut = false;
            break;
        }
        count++;
    }
    // A batch reads every key of the set: worth it for a new table, a table
    // that may grow, or about as many items as keys.
    if (count == 0 || (alloc0 != 0 && (count < BATCH_MIN_ITEMS || (2 * count < used0 && used0 + count <= alloc0)))) {
        return pos;
    }
    for (size_t i = 0; i < alloc0; i++) {
        kr_obj_t key = from->table[i];
        if (key_is_filled(key) && !key_is_plain(key)) {
            return pos;  // comparing with it may run code
        }
    }
    if (alloc0 == 0 && !toggle && count <= BATCH_SMALL_MAX) {
        size_t reached = small_build(set, src, pos, end);
        *more = cut && reached != pos;
        return reached;
    }
    bool all = false;
    size_t reached = batch_run(set, from, source, items, n_items, toggle, pos, end, count, &src, &all);
    *more = cut && all;
    return reached;
}

// The batch of the [count] plain items of [src] in [pos, end), into [set]
// from the table of [from] (see batch_chunk): the position reached; *all
// when every one of them was applied.
KR_NOINLINE static size_t batch_run(kr_set_t *set, const kr_set_t *from, kr_obj_t source, const kr_obj_t *items,
                                    size_t n_items, bool toggle, size_t pos, size_t end, size_t count,
                                    batch_source_t *src_in, bool *all) {
    batch_source_t &src = *src_in;
    const size_t alloc0 = from->alloc, used0 = from->used;
    // Scratch sizes: every key number (the start table's slots, then the new
    // keys), the largest table on the way, and the index of the keys that the
    // start table's side block does not find.
    side_t *own = side_of(from->table, alloc0);
    const size_t max_keys = alloc0 + count;
    size_t max_alloc = alloc0;
    while (max_alloc < used0 + count) {
        max_alloc = get_hash_alloc_greater_or_equal_to(max_alloc + 1);
    }
    // The slots of a set into a set with no keys: every item is new, so the
    // batch needs no index, and full hashes only for a side block.
    const bool distinct = alloc0 == 0 && src.slots;
    const size_t index_cap = distinct ? 0 : 2 * (own != nullptr ? count : used0 + count);
    const size_t n_fill = fill_total_words(max_alloc);
    // Scratch memory in three parts (numbers, and key words that need not be
    // scanned: the keys are held by the source and the start table until the
    // new table, filled before the next allocation, holds them): the filled
    // bitmap, the two slot arrays and the start table's slots as the batch
    // found them; each key's word, home, full hash and (toggles) slot; the
    // index. Small batches take it from the stack, others one block (see scratch_take).
    const size_t table_bytes = n_fill * sizeof(uint64_t) + 2 * max_alloc * sizeof(uint32_t) + alloc0 * sizeof(kr_obj_t);
    const size_t key_bytes = max_keys * (sizeof(kr_obj_t) + (toggle ? 3 : 2) * sizeof(uint32_t));
    const size_t index_bytes = index_cap * sizeof(uint32_t);
    uint64_t on_stack[BATCH_STACK_WORDS];
    scratch_t scratch = {(uint8_t *)on_stack, 0};
    const bool on_heap = table_bytes + key_bytes + index_bytes > sizeof(on_stack);
    auto done = [&](size_t reached) {
        if (on_heap) {
            scratch_give_back(scratch);
        }
        return reached;
    };
    if (on_heap) {
        scratch = scratch_take(table_bytes + key_bytes + index_bytes);
        // The allocation may have collected and run a finaliser that changed the sets or the source.
        if (scratch.base == nullptr || from->alloc != alloc0 || from->used != used0 ||
            side_of(from->table, alloc0) != own || (from != set && set->alloc != 0) ||
            !batch_source(source, set, items, n_items, &src)) {
            return done(pos);
        }
        end = end < src.n ? end : src.n;
    }

    uint8_t *parts[3] = {scratch.base, scratch.base + table_bytes, scratch.base + table_bytes + key_bytes};
    batch_t b;
    uint64_t *fill_words = (uint64_t *)(void *)parts[0];
    b.slots = (uint32_t *)(void *)(fill_words + n_fill);
    b.spare = b.slots + max_alloc;
    kr_obj_t *before = (kr_obj_t *)(void *)(b.spare + max_alloc);
    b.words = (kr_obj_t *)(void *)parts[1];
    b.home = (uint32_t *)(void *)(b.words + max_keys);
    b.full = b.home + max_keys;
    b.where = b.full + max_keys;  // toggles only
    b.index = (uint32_t *)(void *)parts[2];
    b.index_cap = index_cap;
    b.n_keys = alloc0;
    b.alloc = alloc0;
    b.magic = mod_magic(alloc0);
    b.used = 0;
    b.run_lo = b.run_hi = 0;
    b.toggle = toggle;
    std::memset(b.index, 0, index_bytes);
    fill_map_t fill;
    fill_layout(&fill, fill_words, max_alloc);
    b.fill = &fill;
    b.level0 = fill.level[0];

    // The start table's keys, numbered by their slots.
    const kr_obj_t *table = from->table;
    b.start_index = own;
    b.start_table = table;
    if (alloc0 != 0) {
        fill_reset(&fill, alloc0);
        std::memcpy(before, table, alloc0 * sizeof(kr_obj_t));
    }
    for (size_t i = 0; i < alloc0; i++) {
        kr_obj_t key = table[i];
        if (!key_is_filled(key)) {
            b.slots[i] = key == KR_OBJ_NULL ? 0 : BATCH_MARK;
            continue;
        }
        if (!key_is_plain(key) || b.used == used0) {
            return done(pos);
        }
        batch_hashes(key, own, i, &b.home[i], &b.full[i]);
        b.words[i] = key;
        if (own == nullptr) {
            batch_index_add(b, (uint32_t)i, b.full[i]);
        }
        if (toggle) {
            b.where[i] = (uint32_t)i;
        }
        b.slots[i] = (uint32_t)i + 1;
        fill_set(&fill, b.level0, i);
        b.used++;
    }
    if (b.used != used0) {
        return done(pos);
    }

    // The items, as lookups one by one would take them.
    size_t reached = pos, taken = 0;
    for (; reached < end && taken < count; reached++) {
        kr_obj_t item = src.items[reached];
        if (src.slots && !key_is_filled(item)) {
            continue;
        }
        if (!key_is_plain(item)) {
            break;
        }
        taken++;
        uint32_t home, full;
        bool added;
        if (distinct) {
            uint32_t k = (uint32_t)b.n_keys++;
            b.words[k] = item;
            if (src.hashes != nullptr) {
                b.home[k] = side_hashes(src.hashes)[reached].home;
                b.full[k] = side_hashes(src.hashes)[reached].full;
            } else {
                b.home[k] = key_hash(item);
            }
            batch_add(b, k);  // which notes its slot in where, for a toggle
            continue;
        }
        batch_hashes(item, src.hashes, reached, &home, &full);
        uint32_t k = batch_key(b, item, home, full, &added);
        if (!toggle) {
            if (added) {
                batch_add(b, k);
            }
        } else if (b.where[k] != BATCH_NONE) {
            batch_remove(b, k);
        } else {
            b.words[k] = item;  // the item added is the one given, not an equal one removed before
            batch_add(b, k);
        }
    }
    if (reached == pos) {
        return done(pos);
    }

    if (from == set && b.alloc == alloc0) {
        // No growth: the changed slots in place, the side block told of each.
        kr_obj_t *own_table = set->table;
        side_t *s = own;
        if (s != nullptr) {
            for (size_t i = 0; i < alloc0; i++) {
                if (key_is_filled(own_table[i]) && batch_word(b, i) != own_table[i]) {
                    side_remove(s, i);
                }
            }
        }
        size_t walks = 0;
        for (size_t i = 0; i < alloc0; i++) {
            kr_obj_t word = batch_word(b, i);
            if (word == own_table[i]) {
                continue;
            }
            own_table[i] = word;
            if (!key_is_filled(word)) {
                set_tag(own_table, alloc0, i, TAG_EXAMINE);
                continue;
            }
            set_tag(own_table, alloc0, i, key_tag(word));
            uint32_t k = b.slots[i] - 1;
            if (s != nullptr) {
                side_add(s, i, b.home[k], b.full[k]);
            }
            size_t walked = walk_length(b.home[k] < alloc0 ? b.home[k] : b.home[k] % alloc0, i, alloc0);
            walks += walked > LONG_WALK ? walked : 0;
        }
        if (s == nullptr && has_side(alloc0)) {
            size_t count_before = walk_count(trailer(own_table, alloc0));
            if (count_before != SIZE_MAX) {
                trailer(own_table, alloc0) = walk_count_word(count_before + walks, alloc0);
            }
        }
        set->used = (uint32_t)b.used;
        *all = taken == count;
        return done(reached);
    }

    // A new table, with its side block at once when the placing walks in it
    // reached the build count (a probe would build it next), or when it is
    // a copy of one that has a block.
    const size_t alloc = b.alloc;
    // Every word is written before the next allocation.
    kr_obj_t *grown = (kr_obj_t *)m_malloc_helper(table_slots<kr_obj_t>(alloc) * sizeof(kr_obj_t),
                                                  MALLOC_COLLECT | MALLOC_UNZEROED);
    // Nothing of the sets is written before the last allocation, which may
    // have run a finaliser that changed them.
    auto unchanged = [&] {
        return from->table == table && from->alloc == alloc0 && from->used == used0 &&
               (from == set || set->alloc == 0) &&
               (alloc0 == 0 || std::memcmp(table, before, alloc0 * sizeof(kr_obj_t)) == 0);
    };
    if (grown == nullptr || !unchanged()) {
        m_free(grown);
        return done(pos);
    }
    std::memset(grown + alloc, 0, (table_slots<kr_obj_t>(alloc) - alloc) * sizeof(kr_obj_t));  // trailer or tags
    // The slots; the tags of a tagged size, the long walks of a large one.
    const bool tagged = has_tags(alloc), large = has_side(alloc);
    size_t walks = 0;
    for (size_t i = 0; i < alloc; i++) {
        uint32_t v = b.slots[i];
        if (v == 0 || v == BATCH_MARK) {
            grown[i] = v == 0 ? KR_OBJ_NULL : KR_OBJ_MARKER;
            continue;
        }
        kr_obj_t word = b.words[v - 1];
        grown[i] = word;
        if (tagged) {
            table_tags(grown, alloc)[i] = key_tag(word);
        } else if (large) {
            uint32_t home = b.home[v - 1];
            size_t walked = walk_length(home < alloc ? home : home % alloc, i, alloc);
            walks += walked > LONG_WALK ? walked : 0;
        }
    }
    if (large) {
        bool due = walks >= BUILD_WALKS_PER_SLOT * alloc || (alloc == alloc0 && own != nullptr);
        // The new table is held here only: this allocation may collect.
        side_t *s = due ? side_new(alloc) : nullptr;
        if (!unchanged()) {
            m_free(s);
            m_free(grown);
            return done(pos);
        }
        if (s != nullptr) {
            if (distinct && src.hashes == nullptr) {
                for (size_t k = 0; k < b.n_keys; k++) {
                    index_hash(b.words[k], &b.full[k]);
                }
            }
            batch_side_fill(s, b);
        }
        // A block that was due but found no room: the count starts again, as in side_build.
        trailer(grown, alloc) = s != nullptr ? KR_OBJ_FROM_PTR(s)
                                : due        ? SIDE_NOT_BUILT
                                             : walk_count_word(walks, alloc);
    }
    kr_obj_t *old_table = set->table;
    size_t old_alloc = set->alloc;
    set->table = grown;
    set->alloc = (uint32_t)alloc;
    set->used = (uint32_t)b.used;
    free_hashed_table(old_table, old_alloc);  // none when [set] was to be a copy
    *all = taken == count;
    return done(reached);
}

static size_t batch_apply(kr_set_t *set, const kr_set_t *from, kr_obj_t source, const kr_obj_t *items, size_t n,
                          kr_set_batch_t kind) {
    size_t pos = 0;
    for (bool more = true; more;) {
        pos = batch_chunk(set, pos == 0 ? from : set, source, items, n, kind == KR_SET_BATCH_TOGGLE, pos, &more);
    }
    return pos;
}

size_t kr_set_apply_plain(kr_set_t *set, kr_obj_t source, kr_set_batch_t kind) {
    return batch_apply(set, set, source, nullptr, 0, kind);
}

size_t kr_set_apply_plain_items(kr_set_t *set, const kr_obj_t *items, size_t n, kr_set_batch_t kind) {
    return batch_apply(set, set, KR_OBJ_NULL, items, n, kind);
}

size_t kr_set_copy_apply_plain(kr_set_t *dst, const kr_set_t *src, kr_obj_t source, kr_set_batch_t kind) {
    return batch_apply(dst, src, source, nullptr, 0, kind);
}

kr_obj_t kr_set_remove_first(kr_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        if (kr_set_slot_is_filled(set, pos)) {
            kr_obj_t elem = set->table[pos];
            set->used--;
            vacate(set->table, set->alloc, pos);
            if (has_side(set->alloc)) {
                side_note(set->table, set->alloc, pos, elem, false);
            }
            return elem;
        }
    }
    return KR_OBJ_NULL;
}
