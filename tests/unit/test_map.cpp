// Hash maps and sets: growth along the size table, probing and deletion
// markers, ordered and fixed maps, the all-interned-string fast path, the
// shared lookup cache, and sets with their two-bit lookup kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "py/krstate.h"
#include "py/obj.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "tests/unit/heap_fixture.h"

namespace {

constexpr kr_obj_t I(kr_int_t v) { return KR_OBJ_NEW_SMALL_INT(v); }
constexpr kr_obj_t Q(qstr q) { return KR_OBJ_NEW_QSTR(q); }

// A heap large enough for the biggest tables grown here.
class Map : public HeapTest<3 * 1024 * 1024> {};

kr_map_elem_t *add(kr_map_t *m, kr_obj_t key, kr_obj_t value) {
    kr_map_elem_t *slot = kr_map_lookup(m, key, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    slot->value = value;
    return slot;
}

kr_obj_t value_of(kr_map_t *m, kr_obj_t key) {
    kr_map_elem_t *slot = kr_map_lookup(m, key, KR_MAP_LOOKUP);
    return slot == nullptr ? KR_OBJ_NULL : slot->value;
}

size_t pos_of(const kr_map_t *m, const kr_map_elem_t *slot) { return (size_t)(slot - m->table); }

// --- hashed maps ------------------------------------------------------------------------
TEST_F(Map, EmptyMapGetsItsFirstTableOnAdd) {
    kr_map_t m;
    kr_map_init(&m, 0);
    EXPECT_EQ(m.table, nullptr);
    EXPECT_EQ(kr_map_lookup(&m, I(1), KR_MAP_LOOKUP), nullptr);
    EXPECT_EQ(kr_map_lookup(&m, I(1), KR_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(m.alloc, 0u);
    add(&m, I(1), I(10));
    EXPECT_EQ(m.alloc, 2u);
    add(&m, I(2), I(20));
    EXPECT_EQ(m.alloc, 2u);
    add(&m, I(3), I(30));  // both slots full: grows to 4
    EXPECT_EQ(m.alloc, 4u);
    EXPECT_EQ(m.used, 3u);
    for (int k = 1; k <= 3; k++) {
        EXPECT_EQ(value_of(&m, I(k)), I(10 * k));
    }
    kr_map_deinit(&m);
}

// A hashed map grows only when every slot holds a live key, along the table.
TEST_F(Map, GrowthFollowsTheSizeTable) {
    const size_t sizes[] = {2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389, 521};
    kr_map_t m;
    kr_map_init(&m, 0);
    std::vector<size_t> seen;
    for (int k = 0; k < 521; k++) {
        add(&m, I(k * 7 - 1000), I(k));
        if (seen.empty() || seen.back() != m.alloc) {
            seen.push_back(m.alloc);
        }
        ASSERT_EQ(m.used, (size_t)k + 1);
    }
    EXPECT_EQ(seen, std::vector<size_t>(std::begin(sizes), std::end(sizes)));
    for (int k = 0; k < 521; k++) {
        ASSERT_EQ(value_of(&m, I(k * 7 - 1000)), I(k)) << k;
    }
    EXPECT_EQ(value_of(&m, I(-999)), KR_OBJ_NULL);
    kr_map_deinit(&m);

    // A map made with n slots grows to the first size of at least n + 1.
    struct {
        size_t n, grown;
    } made[] = {{5, 6}, {13, 17}, {100, 127}};
    for (const auto &c : made) {
        kr_map_init(&m, c.n);
        for (size_t k = 0; k <= c.n; k++) {
            add(&m, I((kr_int_t)k), I(0));
        }
        EXPECT_EQ(m.alloc, c.grown) << c.n;
        kr_map_deinit(&m);
    }
}

TEST_F(Map, NegativeHashIsUnsigned) {
    // -1 hashes as 2^32 - 1: slot 3 of 4, slot 0 of 17.
    struct {
        size_t alloc, start;
    } cases[] = {{4, 3}, {17, 0}};
    for (const auto &c : cases) {
        kr_map_t m;
        kr_map_init(&m, c.alloc);
        EXPECT_EQ(pos_of(&m, add(&m, I(-1), I(1))), c.start);
        kr_map_deinit(&m);
    }
}

// Keys 0, 4, 8 all start at slot 0 of a 4-slot map and land in slots 0, 1, 2.
TEST_F(Map, DeletionMarkersAndReuse) {
    kr_map_t m;
    kr_map_init(&m, 4);
    add(&m, I(0), I(100));
    add(&m, I(4), I(104));
    add(&m, I(8), I(108));
    ASSERT_EQ(m.table[1].key, I(4));
    ASSERT_EQ(m.table[2].key, I(8));

    kr_map_elem_t *gone = kr_map_lookup(&m, I(4), KR_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(pos_of(&m, gone), 1u);
    EXPECT_EQ(gone->key, KR_OBJ_MARKER);  // slot 2 still filled: probes run through
    EXPECT_EQ(gone->value, I(104));
    EXPECT_EQ(m.used, 2u);
    EXPECT_EQ(value_of(&m, I(8)), I(108));  // found past the marker

    gone = kr_map_lookup(&m, I(8), KR_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(gone->key, KR_OBJ_NULL);  // slot 3 empty: nothing probes through
    EXPECT_EQ(gone->value, I(108));
    EXPECT_EQ(kr_map_lookup(&m, I(8), KR_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);

    // An absent key reuses the first deleted slot on its probe.
    EXPECT_EQ(pos_of(&m, add(&m, I(12), I(112))), 1u);
    EXPECT_EQ(m.used, 2u);
    EXPECT_EQ(value_of(&m, I(12)), I(112));

    // Adding a present key keeps its slot and value.
    kr_map_elem_t *again = kr_map_lookup(&m, I(12), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(pos_of(&m, again), 1u);
    EXPECT_EQ(again->value, I(112));
    EXPECT_EQ(m.used, 2u);
    kr_map_deinit(&m);
}

// No empty slot left: a miss visits every slot once and ends; an add takes
// the first deleted slot rather than growing.
TEST_F(Map, NoEmptySlotLeft) {
    kr_map_t m;
    kr_map_init(&m, 4);
    for (int k = 0; k < 4; k++) {
        add(&m, I(k), I(k));
    }
    kr_map_lookup(&m, I(1), KR_MAP_LOOKUP_REMOVE_IF_FOUND);
    kr_map_lookup(&m, I(2), KR_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_EQ(m.table[1].key, KR_OBJ_MARKER);
    ASSERT_EQ(m.table[2].key, KR_OBJ_MARKER);
    EXPECT_EQ(kr_map_lookup(&m, I(5), KR_MAP_LOOKUP), nullptr);
    EXPECT_EQ(kr_map_lookup(&m, I(6), KR_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    // Key 6 probes 2, 3, 0, 1; key 5 probes 1, 2, 3, 0: each takes its first marker.
    EXPECT_EQ(pos_of(&m, add(&m, I(6), I(6))), 2u);
    EXPECT_EQ(pos_of(&m, add(&m, I(5), I(5))), 1u);
    EXPECT_EQ(m.used, 4u);
    EXPECT_EQ(m.alloc, 4u);
    kr_map_deinit(&m);
}

TEST_F(Map, InterningKeysOnlyFastPath) {
    kr_map_t m;
    kr_map_init(&m, 0);
    add(&m, Q(KR_QSTR_append), I(1));
    add(&m, Q(KR_QSTR_clear), I(2));
    EXPECT_EQ(m.all_keys_are_qstrs, 1u);
    EXPECT_EQ(value_of(&m, Q(KR_QSTR_clear)), I(2));
    // A small int cannot be among interned-string keys: null at once.
    EXPECT_EQ(kr_map_lookup(&m, I(0), KR_MAP_LOOKUP), nullptr);

    // A str object that is not interned is compared by content.
    const char *text = qstr_str(KR_QSTR_append);
    kr_obj_str_t s = {{&kr_type_str}, (uint32_t)qstr_compute_hash(text, 6), 6, (const uint8_t *)text};
    EXPECT_EQ(value_of(&m, KR_OBJ_FROM_PTR(&s)), I(1));

    // A look-alike of another type (a str subclass, say) is not even compared.
    static const kr_obj_type_t not_str = kr_obj_type_build(KR_QSTR_str, 0);
    kr_obj_str_t sub = {{&not_str}, s.hash, 6, (const uint8_t *)text};
    EXPECT_EQ(value_of(&m, KR_OBJ_FROM_PTR(&sub)), KR_OBJ_NULL);

    // A non-string key clears the flag; removing it does not set it again;
    // the next growth works it out afresh, and so does a clear.
    add(&m, I(7), I(3));
    EXPECT_EQ(m.all_keys_are_qstrs, 0u);
    kr_map_lookup(&m, I(7), KR_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(m.all_keys_are_qstrs, 0u);
    size_t alloc = m.alloc;
    for (qstr q = 2; m.alloc == alloc; q++) {
        if (q != KR_QSTR_append && q != KR_QSTR_clear) {
            add(&m, Q(q), I(0));
        }
    }
    EXPECT_EQ(m.all_keys_are_qstrs, 1u);
    add(&m, I(8), I(0));
    kr_map_clear(&m);
    EXPECT_EQ(m.all_keys_are_qstrs, 1u);
    EXPECT_EQ(m.alloc, 0u);
    EXPECT_EQ(m.used, 0u);
    EXPECT_EQ(m.table, nullptr);
    EXPECT_EQ(value_of(&m, Q(KR_QSTR_append)), KR_OBJ_NULL);
    add(&m, Q(KR_QSTR_append), I(9));  // writable again
    EXPECT_EQ(value_of(&m, Q(KR_QSTR_append)), I(9));
    kr_map_deinit(&m);
}

// --- ordered maps -----------------------------------------------------------------------
TEST_F(Map, OrderedKeepsInsertionOrderAndCompactsOnRemoval) {
    kr_map_t m;
    kr_map_init(&m, 0);
    m.is_ordered = 1;
    const qstr keys[] = {KR_QSTR_keys, KR_QSTR_items, KR_QSTR_values};  // a, b, c
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(pos_of(&m, add(&m, Q(keys[i]), I((kr_int_t)i))), i);
    }
    EXPECT_EQ(m.alloc, 4u);
    kr_map_elem_t *gone = kr_map_lookup(&m, Q(keys[1]), KR_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(pos_of(&m, gone), 2u);
    EXPECT_EQ(gone->key, KR_OBJ_NULL);
    EXPECT_EQ(gone->value, I(1));
    EXPECT_EQ(m.used, 2u);
    EXPECT_EQ(m.table[0].key, Q(keys[0]));
    EXPECT_EQ(m.table[1].key, Q(keys[2]));
    EXPECT_EQ(m.table[1].value, I(2));
    EXPECT_EQ(pos_of(&m, add(&m, Q(keys[1]), I(5))), 2u);  // re-added at the end

    // Grows 4 slots at a time and never reorders.
    std::vector<size_t> allocs;
    for (kr_int_t k = 0; k < 10; k++) {
        add(&m, I(k), I(k));
        if (allocs.empty() || allocs.back() != m.alloc) {
            allocs.push_back(m.alloc);
        }
    }
    EXPECT_EQ(allocs, (std::vector<size_t>{4, 8, 12, 16}));
    for (kr_int_t k = 0; k < 10; k++) {
        EXPECT_EQ(m.table[3 + k].key, I(k));
    }
    for (size_t i = m.used; i < m.alloc; i++) {
        EXPECT_EQ(m.table[i].key, KR_OBJ_NULL);
    }
    kr_map_clear(&m);
    EXPECT_EQ(m.is_ordered, 1u);
    kr_map_deinit(&m);
}

// --- fixed maps -------------------------------------------------------------------------
const kr_rom_map_elem_t fixed_rows[] = {
    {KR_ROM_QSTR(KR_QSTR_append), KR_ROM_INT(1)},
    {KR_ROM_QSTR(KR_QSTR_extend), KR_ROM_INT(2)},
    {KR_ROM_QSTR(KR_QSTR_insert), KR_ROM_INT(3)},
};

TEST_F(Map, FixedMapLooksUpLinearlyAndRefusesChange) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the board runs on a second thread
    kr_map_t m;
    kr_map_init_fixed_table(&m, KR_ARRAY_SIZE(fixed_rows), fixed_rows);
    EXPECT_EQ(m.is_fixed, 1u);
    EXPECT_EQ(m.is_ordered, 1u);
    EXPECT_EQ(m.all_keys_are_qstrs, 1u);
    EXPECT_EQ(m.used, 3u);
    EXPECT_EQ(m.alloc, 3u);
    EXPECT_EQ(value_of(&m, Q(KR_QSTR_insert)), I(3));
    EXPECT_EQ(value_of(&m, Q(KR_QSTR_append)), I(1));
    EXPECT_EQ(value_of(&m, Q(KR_QSTR_pop)), KR_OBJ_NULL);
    EXPECT_EQ(value_of(&m, I(1)), KR_OBJ_NULL);
    EXPECT_DEATH(kr_map_lookup(&m, Q(KR_QSTR_pop), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND), "fixed map");
    EXPECT_DEATH(kr_map_lookup(&m, Q(KR_QSTR_append), KR_MAP_LOOKUP_REMOVE_IF_FOUND), "fixed map");
    kr_map_clear(&m);  // never frees the constant rows; leaves a writable map
    EXPECT_EQ(m.is_fixed, 0u);
    add(&m, Q(KR_QSTR_pop), I(4));
    EXPECT_EQ(value_of(&m, Q(KR_QSTR_pop)), I(4));
    kr_map_deinit(&m);
}

// --- the lookup cache -------------------------------------------------------------------
TEST_F(Map, CacheRecordsHitsOnly) {
    uint8_t *cache = KR_STATE_VM(map_lookup_cache);
    kr_map_t m;
    kr_map_init(&m, 0);
    qstr q = KR_QSTR_extend;
    size_t entry = 4 * (q % 32) + 1;
    EXPECT_EQ(((Q(q) >> 2) % KR_MAP_LOOKUP_CACHE_SIZE), entry);
    for (int k = 0; k < 20; k++) {
        add(&m, I(k), I(k));
    }
    size_t miss_entry = 4 * (KR_QSTR_insert % 32) + 1;
    cache[entry] = 0xee;
    cache[miss_entry] = 0xee;
    kr_map_elem_t *slot = add(&m, Q(q), I(1));  // adding writes no hint
    EXPECT_EQ(cache[entry], 0xee);
    EXPECT_EQ(kr_map_lookup(&m, Q(KR_QSTR_insert), KR_MAP_LOOKUP), nullptr);  // nor does a miss
    EXPECT_EQ(cache[miss_entry], 0xee);
    EXPECT_EQ(kr_map_lookup(&m, Q(q), KR_MAP_LOOKUP), slot);
    EXPECT_EQ(cache[entry], (uint8_t)pos_of(&m, slot));
    kr_map_deinit(&m);
}

// Hints are never trusted: every value of a hint, and hints left by other maps
// or by keys sharing the entry, give the right answer.
TEST_F(Map, StaleHintsNeverMislead) {
    uint8_t *cache = KR_STATE_VM(map_lookup_cache);
    kr_map_t a, b;
    kr_map_init(&a, 0);
    kr_map_init(&b, 0);
    a.is_ordered = 1;
    for (kr_int_t k = 0; k < 40; k++) {
        add(&a, I(k), I(k + 1000));
        add(&b, I(39 - k), I(k + 2000));
    }
    for (int hint = 0; hint < 256; hint++) {
        for (kr_int_t k = 0; k < 40; k += 13) {
            cache[(I(k) >> 2) % KR_MAP_LOOKUP_CACHE_SIZE] = (uint8_t)hint;
            ASSERT_EQ(value_of(&a, I(k)), I(k + 1000));
            ASSERT_EQ(value_of(&b, I(39 - k)), I(k + 2000));
            ASSERT_EQ(value_of(&a, I(k + 40)), KR_OBJ_NULL);
        }
    }
    // I(0) and I(256) (words 1 and 513) share cache entry 0.
    add(&b, I(256), I(1));
    EXPECT_EQ((I(0) >> 2) % 128, (I(256) >> 2) % 128);
    for (int round = 0; round < 3; round++) {
        EXPECT_EQ(value_of(&b, I(0)), I(2039));
        EXPECT_EQ(value_of(&b, I(256)), I(1));
    }
    // A removed key's slot keeps its hint; the key is not found through it.
    kr_map_lookup(&b, I(256), KR_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(value_of(&b, I(256)), KR_OBJ_NULL);
    kr_map_deinit(&a);
    kr_map_deinit(&b);
}

TEST_F(Map, HintOfAPositionPast255) {
    kr_map_t m;
    kr_map_init(&m, 389);
    add(&m, I(300), I(7));  // hash 300: slot 300
    ASSERT_EQ(m.table[300].key, I(300));
    EXPECT_EQ(value_of(&m, I(300)), I(7));
    EXPECT_EQ(KR_STATE_VM(map_lookup_cache)[(I(300) >> 2) % 128], 44);
    add(&m, I(44), I(8));  // slot 44 now holds another key
    EXPECT_EQ(value_of(&m, I(300)), I(7));
    EXPECT_EQ(value_of(&m, I(44)), I(8));
    kr_map_deinit(&m);
}

TEST_F(Map, NanKeyIsTheSameWord) {
    kr_map_t m;
    kr_map_init(&m, 0);
    kr_obj_t nan = kr_obj_new_float(std::nanf(""));
    add(&m, nan, I(1));
    EXPECT_EQ(value_of(&m, kr_obj_new_float(-std::nanf(""))), I(1));
    kr_map_deinit(&m);
}

// --- keys of other kinds ---------------------------------------------------------------
kr_obj_t new_str_obj(const char *text) {
    return kr_obj_new_str_copy(&kr_type_str, (const uint8_t *)text, std::strlen(text));
}

// A str object and the interned string of the same text hash alike and are
// equal, so either finds the other's entry; equal numbers of different types
// (1, 1.0, True) are one key, and the key first stored stays.
TEST_F(Map, EqualKeysOfDifferentRepresentations) {
    kr_map_t m;
    kr_map_init(&m, 0);
    kr_obj_t s1 = new_str_obj("not_yet_interned_key");
    kr_obj_t s2 = new_str_obj("not_yet_interned_key");
    ASSERT_TRUE(kr_obj_is_exact_type(s1, &kr_type_str));
    ASSERT_NE(s1, s2);
    add(&m, s1, I(1));
    EXPECT_EQ(m.all_keys_are_qstrs, 0u);
    kr_map_elem_t *slot = kr_map_lookup(&m, s2, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(slot->key, s1);
    EXPECT_EQ(slot->value, I(1));
    qstr q = qstr_from_str("not_yet_interned_key");
    EXPECT_EQ(value_of(&m, Q(q)), I(1));

    add(&m, I(1), I(2));
    EXPECT_EQ(value_of(&m, kr_obj_new_float(1.0f)), I(2));
    EXPECT_EQ(value_of(&m, kr_const_true), I(2));
    EXPECT_EQ(kr_map_lookup(&m, kr_obj_new_float(1.0f), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->key, I(1));
    EXPECT_EQ(m.used, 2u);
    kr_map_elem_t *gone = kr_map_lookup(&m, kr_const_true, KR_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->value, I(2));
    EXPECT_EQ(value_of(&m, I(1)), KR_OBJ_NULL);
    kr_map_deinit(&m);
}

// A key that cannot be hashed: the hash error passes through, the map is left
// as it was; in a map of interned-string keys a lookup never gets to hashing.
TEST_F(Map, UnhashableKey) {
    kr_map_t m;
    kr_map_init(&m, 4);
    add(&m, Q(KR_QSTR_append), I(1));
    kr_obj_t list = kr_obj_new_list(0, nullptr);
    EXPECT_EQ(kr_map_lookup(&m, list, KR_MAP_LOOKUP), nullptr);
    struct ctx_t {
        kr_map_t *m;
        kr_obj_t key;
    } ctx = {&m, list};
    kr_obj_t exc = raised_by([](void *c) { add(((ctx_t *)c)->m, ((ctx_t *)c)->key, I(2)); }, &ctx);
    EXPECT_EQ(kr_obj_get_type(exc), &kr_type_TypeError);
    EXPECT_EQ(exception_text(exc), "unsupported type for __hash__: 'list'");
    EXPECT_EQ(m.used, 1u);
    EXPECT_EQ(m.all_keys_are_qstrs, 1u);
    EXPECT_EQ(value_of(&m, Q(KR_QSTR_append)), I(1));

    kr_map_deinit(&m);

    // A set always hashes what it looks for.
    kr_set_t set;
    kr_set_init(&set, 0);
    kr_set_lookup(&set, Q(KR_QSTR_append), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    struct set_ctx_t {
        kr_set_t *s;
        kr_obj_t key;
    } sctx = {&set, list};
    exc = raised_by([](void *c) { kr_set_lookup(((set_ctx_t *)c)->s, ((set_ctx_t *)c)->key, KR_MAP_LOOKUP); }, &sctx);
    EXPECT_EQ(kr_obj_get_type(exc), &kr_type_TypeError);
    EXPECT_EQ(set.used, 1u);
    kr_set_clear(&set);
}

// NaN is one word, so it finds itself as a map key; as a set element it never
// equals anything, so it is never found and every add stores another copy.
TEST_F(Map, NanInASet) {
    kr_set_t s;
    kr_set_init(&s, 0);
    kr_obj_t nan = kr_obj_new_float(std::nanf(""));
    EXPECT_EQ(kr_set_lookup(&s, nan, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND), nan);
    EXPECT_EQ(kr_set_lookup(&s, nan, KR_MAP_LOOKUP), KR_OBJ_NULL);
    EXPECT_EQ(kr_set_lookup(&s, nan, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND), nan);
    EXPECT_EQ(s.used, 2u);
    EXPECT_EQ(kr_set_lookup(&s, nan, KR_MAP_LOOKUP_REMOVE_IF_FOUND), KR_OBJ_NULL);
    kr_set_clear(&s);
}

// A key type whose equality test empties a map or set under the lookup, as a
// user __eq__ may; all its objects hash to 0, so they collide.
kr_map_t *eq_clears_map;
kr_set_t *eq_clears_set;
kr_obj_t meddler_binary_op(kr_binary_op_t op, kr_obj_t, kr_obj_t) {
    if (op != KR_BINARY_OP_EQUAL) {
        return KR_OBJ_NULL;
    }
    if (eq_clears_map != nullptr) {
        kr_map_clear(eq_clears_map);
    }
    if (eq_clears_set != nullptr) {
        kr_set_clear(eq_clears_set);
    }
    eq_clears_map = nullptr;
    eq_clears_set = nullptr;
    return kr_const_false;
}
kr_obj_t meddler_unary_op(kr_unary_op_t op, kr_obj_t) { return op == KR_UNARY_OP_HASH ? I(0) : KR_OBJ_NULL; }
KR_DEFINE_CONST_OBJ_TYPE(meddler_type, KR_QSTR_object, 0, KR_SLOT(unary_op, meddler_unary_op),
                         KR_SLOT(binary_op, meddler_binary_op));

// The lookup starts again on the emptied table: nothing read from the freed
// one, no division by a size of 0, and an add still lands.
TEST_F(Map, EqualityThatEmptiesTheTable) {
    kr_obj_base_t objs[3] = {{&meddler_type}, {&meddler_type}, {&meddler_type}};
    kr_obj_t a = KR_OBJ_FROM_PTR(&objs[0]), b = KR_OBJ_FROM_PTR(&objs[1]), c = KR_OBJ_FROM_PTR(&objs[2]);
    for (bool ordered : {false, true}) {
        kr_map_t m;
        kr_map_init(&m, 0);
        m.is_ordered = ordered;
        add(&m, a, I(1));
        add(&m, b, I(2));
        eq_clears_map = &m;
        EXPECT_EQ(kr_map_lookup(&m, c, KR_MAP_LOOKUP), nullptr);
        EXPECT_EQ(m.used, 0u);
        add(&m, a, I(1));
        eq_clears_map = &m;
        kr_map_elem_t *slot = add(&m, c, I(3));
        EXPECT_EQ(slot->key, c);
        EXPECT_EQ(m.used, 1u);
        EXPECT_EQ(value_of(&m, c), I(3));
        kr_map_deinit(&m);
    }
    kr_set_t s;
    kr_set_init(&s, 0);
    kr_set_lookup(&s, a, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    eq_clears_set = &s;
    EXPECT_EQ(kr_set_lookup(&s, c, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND), c);
    EXPECT_EQ(s.used, 1u);
    EXPECT_EQ(kr_set_remove_first(&s), c);
    kr_set_clear(&s);
}

// A key whose hash can be taken a given number of times, then raises, as a
// user __hash__ may: growth must not lose the entries when it does.
int fickle_hashes_left;
kr_obj_t fickle_unary_op(kr_unary_op_t op, kr_obj_t) {
    if (op != KR_UNARY_OP_HASH) {
        return KR_OBJ_NULL;
    }
    if (fickle_hashes_left-- == 0) {
        kr_raise_type_arg(&kr_type_ValueError, I(0));
    }
    return I(0);
}
KR_DEFINE_CONST_OBJ_TYPE(fickle_type, KR_QSTR_object, 0, KR_SLOT(unary_op, fickle_unary_op));

TEST_F(Map, GrowthWhoseRehashRaisesLeavesTheMap) {
    kr_obj_base_t fickle = {&fickle_type};
    kr_map_t m;
    kr_map_init(&m, 2);
    fickle_hashes_left = 1;
    add(&m, KR_OBJ_FROM_PTR(&fickle), I(10));
    add(&m, I(1), I(11));
    kr_map_elem_t *table = m.table;
    kr_obj_t exc = raised_by([](void *map) { add((kr_map_t *)map, I(2), I(12)); }, &m);
    EXPECT_EQ(kr_obj_get_type(exc), &kr_type_ValueError);
    EXPECT_EQ(m.table, table);
    EXPECT_EQ(m.alloc, 2u);
    EXPECT_EQ(m.used, 2u);
    EXPECT_EQ(m.table[0].key, KR_OBJ_FROM_PTR(&fickle));
    EXPECT_EQ(value_of(&m, I(1)), I(11));
    kr_map_deinit(&m);
}

// --- sets -------------------------------------------------------------------------------
TEST_F(Map, SetKinds) {
    kr_set_t s;
    kr_set_init(&s, 0);
    EXPECT_EQ(kr_set_lookup(&s, I(1), KR_MAP_LOOKUP), KR_OBJ_NULL);
    EXPECT_EQ(kr_set_lookup(&s, I(1), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(1));
    EXPECT_EQ(s.alloc, 2u);
    EXPECT_EQ(kr_set_lookup(&s, Q(KR_QSTR_pop), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND), Q(KR_QSTR_pop));
    EXPECT_EQ(kr_set_lookup(&s, I(1), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(1));
    EXPECT_EQ(s.used, 2u);
    EXPECT_EQ(kr_set_lookup(&s, Q(KR_QSTR_pop), KR_MAP_LOOKUP), Q(KR_QSTR_pop));
    EXPECT_EQ(kr_set_lookup(&s, I(2), KR_MAP_LOOKUP), KR_OBJ_NULL);
    EXPECT_EQ(kr_set_lookup(&s, I(1), KR_MAP_LOOKUP_REMOVE_IF_FOUND), I(1));
    EXPECT_EQ(kr_set_lookup(&s, I(1), KR_MAP_LOOKUP_REMOVE_IF_FOUND), KR_OBJ_NULL);
    EXPECT_EQ(s.used, 1u);

    // Kind 3 toggles: removes a present element, adds an absent one.
    const auto toggle = KR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND;
    EXPECT_EQ(kr_set_lookup(&s, Q(KR_QSTR_pop), toggle), Q(KR_QSTR_pop));
    EXPECT_EQ(kr_set_lookup(&s, Q(KR_QSTR_pop), KR_MAP_LOOKUP), KR_OBJ_NULL);
    EXPECT_EQ(kr_set_lookup(&s, Q(KR_QSTR_pop), toggle), Q(KR_QSTR_pop));
    EXPECT_EQ(kr_set_lookup(&s, Q(KR_QSTR_pop), KR_MAP_LOOKUP), Q(KR_QSTR_pop));
    EXPECT_EQ(s.used, 1u);
    kr_set_clear(&s);
    EXPECT_EQ(s.alloc, 0u);
    EXPECT_EQ(s.table, nullptr);
}

TEST_F(Map, SetMarkersAndRemoveFirst) {
    kr_set_t s;
    kr_set_init(&s, 4);
    for (kr_int_t e : {0, 4, 8}) {  // slots 0, 1, 2
        kr_set_lookup(&s, I(e), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    kr_set_lookup(&s, I(4), KR_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(s.table[1], KR_OBJ_MARKER);
    EXPECT_EQ(kr_set_lookup(&s, I(8), KR_MAP_LOOKUP), I(8));
    kr_set_lookup(&s, I(12), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(s.table[1], I(12));  // the first deleted slot on the probe
    EXPECT_FALSE(kr_set_slot_is_filled(&s, 3));
    EXPECT_TRUE(kr_set_slot_is_filled(&s, 1));

    // Slot order, then nothing; a slot followed by a filled one becomes a marker.
    EXPECT_EQ(kr_set_remove_first(&s), I(0));
    EXPECT_EQ(s.table[0], KR_OBJ_MARKER);
    EXPECT_EQ(kr_set_remove_first(&s), I(12));
    EXPECT_EQ(kr_set_remove_first(&s), I(8));
    EXPECT_EQ(s.table[2], KR_OBJ_NULL);
    EXPECT_EQ(kr_set_remove_first(&s), KR_OBJ_NULL);
    EXPECT_EQ(s.used, 0u);
    kr_set_clear(&s);
}

// Past the size table, growth is by half, kept odd.
TEST_F(Map, SetGrowthPastTheTable) {
    kr_set_t s;
    kr_set_init(&s, 0);
    std::vector<size_t> allocs;
    for (kr_int_t e = 0; e < 82364; e++) {
        kr_set_lookup(&s, I(e), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        if (allocs.empty() || allocs.back() != s.alloc) {
            allocs.push_back(s.alloc);
        }
    }
    ASSERT_GE(allocs.size(), 3u);
    EXPECT_EQ(allocs[allocs.size() - 3], 54907u);
    EXPECT_EQ(allocs[allocs.size() - 2], 82363u);
    EXPECT_EQ(allocs.back(), 123547u);
    EXPECT_EQ(s.used, 82364u);
    for (kr_int_t e = 0; e < 82364; e += 97) {
        ASSERT_EQ(kr_set_lookup(&s, I(e), KR_MAP_LOOKUP), I(e));
    }
    kr_set_clear(&s);
}

// A failed growth leaves the map exactly as it was.
TEST_F(Map, GrowthWithoutMemoryLeavesTheMap) {
    kr_map_t m;
    kr_map_init(&m, 2);
    add(&m, I(0), I(10));
    add(&m, I(1), I(11));
    kr_map_elem_t *table = m.table;
    KR_STATE_THREAD(gc_lock_depth) += 2;  // a heap lock: every allocation fails
    kr_obj_t exc = raised_by([](void *map) { add((kr_map_t *)map, I(2), I(12)); }, &m);
    KR_STATE_THREAD(gc_lock_depth) -= 2;
    ASSERT_NE(exc, KR_OBJ_NULL);
    EXPECT_EQ(kr_obj_get_type(exc), &kr_type_MemoryError);
    EXPECT_EQ(m.table, table);
    EXPECT_EQ(m.alloc, 2u);
    EXPECT_EQ(m.used, 2u);
    EXPECT_EQ(value_of(&m, I(1)), I(11));
    kr_map_deinit(&m);
}

}  // namespace
