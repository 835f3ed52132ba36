// Large maps and sets get a side index beside their table once their probes
// run long; their slots must still be exactly those of the plain algorithm:
// probe walk from hash mod alloc, growth along the size table when every slot
// is live, re-adding in old slot order. A reference implementation of that
// algorithm runs the same random adds, removals, lookups, popitem and set.pop
// deletions, copies and clears as the real dict and set objects; every result
// and the whole slot layout are compared after each step, across tables that
// gain their index mid-life, keep it through growth when the grown table's
// keys cluster as well, hand a copy of it to copies and lose it on clear.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "py/obj.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objset.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "tests/unit/heap_fixture.h"

namespace {

constexpr kr_obj_t I(kr_int_t v) { return KR_OBJ_NEW_SMALL_INT(v); }

kr_obj_t str_obj(const std::string &text) {
    return kr_obj_new_str_copy(&kr_type_str, (const uint8_t *)text.data(), text.size());
}
kr_obj_t interned(const std::string &text) { return KR_OBJ_NEW_QSTR(qstr_from_strn(text.data(), text.size())); }

// Whether a table of 127 slots or more has its side index: the word past its
// last slot then holds the index's address (no index: zero, a small int
// counting long probes, or the deleted-slot marker).
bool has_index(kr_obj_t word_past_end) {
    return word_past_end != KR_OBJ_NULL && word_past_end != KR_OBJ_MARKER && !kr_obj_is_small_int(word_past_end);
}
bool map_has_index(const kr_map_t *map) { return map->alloc >= 127 && has_index(map->table[map->alloc].key); }
bool set_has_index(const kr_set_t *set) { return set->alloc >= 127 && has_index(set->table[set->alloc]); }

// Steps at which a table had its index, and how often a table that had none
// gained it (the same table, between two steps).
struct index_tally_t {
    size_t steps_with = 0, gained = 0;
    const void *table = nullptr;
    bool had = false;
    void note(const void *t, bool has) {
        steps_with += has;
        gained += has && !had && t == table;
        table = t;
        had = has;
    }
};

// The table sizes a growing map or set steps through.
size_t next_size(size_t alloc) {
    static const size_t sizes[] = {0,   2,   4,   6,   8,   10,   12,   17,   23,   29,    37,    47,
                                   59,  73,  97,  127, 167, 223,  293,  389,  521,  691,   919,   1223,
                                   1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907};
    for (size_t s : sizes) {
        if (s >= alloc + 1) {
            return s;
        }
    }
    return (alloc + 1 + (alloc + 1) / 2) | 1;
}

// The plain algorithm over a vector of key words.
struct plain_table_t {
    explicit plain_table_t(bool set) : is_set(set) {}
    bool is_set;
    std::vector<kr_obj_t> keys;  // KR_OBJ_NULL empty, KR_OBJ_MARKER deleted
    size_t used = 0;
    bool all_qstrs = true;  // maps: every key added is an interned string

    size_t hash(kr_obj_t key) const {
        if (!is_set && kr_obj_is_qstr(key)) {
            return (kr_uint_t)qstr_hash(KR_OBJ_QSTR_VALUE(key));
        }
        return (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(kr_unary_op(KR_UNARY_OP_HASH, key));
    }

    void grow() {
        std::vector<kr_obj_t> old = keys;
        keys.assign(next_size(old.size()), KR_OBJ_NULL);
        used = 0;
        all_qstrs = true;
        for (kr_obj_t k : old) {
            if (k != KR_OBJ_NULL && k != KR_OBJ_MARKER) {
                size_t pos = hash(k) % keys.size();
                while (keys[pos] != KR_OBJ_NULL) {
                    pos = (pos + 1) % keys.size();
                }
                keys[pos] = k;
                used++;
                all_qstrs &= kr_obj_is_qstr(k);
            }
        }
    }

    void vacate(size_t pos) {
        used--;
        keys[pos] = keys[(pos + 1) % keys.size()] == KR_OBJ_NULL ? KR_OBJ_NULL : KR_OBJ_MARKER;
    }

    // The slot found, removed from or added to; -1 for none.
    long op(kr_obj_t key, bool add, bool remove) {
        bool words_only = false;
        if (!is_set && all_qstrs) {
            if (kr_obj_is_qstr(key)) {
                words_only = true;
            } else if (!kr_obj_is_exact_type(key, &kr_type_str) && !add) {
                return -1;
            }
        }
        for (;;) {
            if (keys.empty()) {
                if (!add) {
                    return -1;
                }
                grow();
            }
            size_t alloc = keys.size(), start = hash(key) % alloc, pos = start;
            long avail = -1;
            do {
                kr_obj_t k = keys[pos];
                if (k == KR_OBJ_NULL) {
                    if (!add) {
                        return -1;
                    }
                    return put(avail < 0 ? (long)pos : avail, key);
                }
                if (k == KR_OBJ_MARKER) {
                    avail = avail < 0 ? (long)pos : avail;
                } else if ((!is_set && k == key) || (!words_only && kr_obj_equal(k, key))) {
                    if (remove) {
                        vacate(pos);
                    }
                    return (long)pos;
                }
                pos = (pos + 1) % alloc;
            } while (pos != start);
            if (!add) {
                return -1;
            }
            if (avail >= 0) {
                return put(avail, key);
            }
            grow();
        }
    }

    long put(long pos, kr_obj_t key) {
        keys[pos] = key;
        used++;
        all_qstrs &= kr_obj_is_qstr(key);
        return pos;
    }

    void clear() {
        keys.clear();
        used = 0;
        all_qstrs = true;
    }
};

class MapIndex : public HeapTest<64 * 1024 * 1024> {
protected:
    std::vector<kr_obj_t> pool;
    alignas(8) static inline uint8_t pystack[4096];

    // Thousands of str keys (str objects, and interned forms of some of the
    // same texts), small ints, tuples of strs and ints, and two floats: keys
    // the index cannot hold, one of them equal to a small int in the pool.
    void SetUp() override {
        HeapTest::SetUp();
        kr_pystack_init(pystack, pystack + sizeof(pystack));  // for the method calls
        KR_STATE_MEM(gc_auto_collect_enabled) = 0;  // the pool lives in a host vector
        for (int i = 0; i < 2600; i++) {
            std::string t = "w" + std::to_string(i);
            pool.push_back(str_obj(t));
            if (i % 5 == 0) {
                pool.push_back(interned(t));
            }
        }
        for (int i = 0; i < 300; i++) {
            pool.push_back(I(i * 7 - 500));
            kr_obj_t pair[2] = {str_obj("t" + std::to_string(i % 40)), i % 2 ? I(i) : interned("u" + std::to_string(i))};
            pool.push_back(kr_obj_new_tuple(2, pair));
        }
        pool.push_back(I(2));
    }

    kr_obj_t pick(std::mt19937 &rng, size_t step) {
        // Now and then a float; it turns a table's index off until the table is replaced.
        if (rng() % 1500 == 0) {
            return kr_obj_new_float(step % 2 ? 2.0f : 0.5f);
        }
        return pool[rng() % pool.size()];
    }

    template <typename Slot, typename KeyOf>
    void expect_layout(const plain_table_t &ref, const Slot *table, size_t alloc, size_t used, KeyOf key_of,
                       size_t step) {
        ASSERT_EQ(alloc, ref.keys.size()) << "step " << step;
        ASSERT_EQ(used, ref.used) << "step " << step;
        for (size_t i = 0; i < alloc; i++) {
            ASSERT_EQ(key_of(table[i]), ref.keys[i]) << "step " << step << " slot " << i;
        }
    }
};

kr_obj_t call_method(kr_obj_t self, qstr name) { return kr_call_function_0(kr_load_attr(self, name)); }

// Two set objects with the same slots.
void same_slots(kr_obj_t x, kr_obj_t y) {
    const kr_set_t *p = &((kr_obj_set_t *)KR_OBJ_TO_PTR(x))->set, *q = &((kr_obj_set_t *)KR_OBJ_TO_PTR(y))->set;
    ASSERT_EQ(p->alloc, q->alloc);
    ASSERT_EQ(p->used, q->used);
    for (size_t i = 0; i < p->alloc; i++) {
        ASSERT_EQ(p->table[i], q->table[i]) << "slot " << i;
    }
}

TEST_F(MapIndex, DictLayoutFollowsThePlainAlgorithm) {
    std::mt19937 rng(24);
    plain_table_t ref(false);
    kr_obj_t dict = kr_obj_new_dict(0);
    size_t grown_large = 0;
    index_tally_t tally;
    for (size_t step = 0; step < 40000; step++) {
        kr_map_t *map = kr_obj_dict_get_map(dict);
        unsigned r = rng() % 1000;
        // Phases: fill up, then churn at about the same size.
        bool filling = (step / 8000) % 2 == 0;
        if (r < 2) {
            dict = kr_obj_dict_copy(dict);  // the copy goes on; same slots
        } else if (r < 3 && step % 7 == 0) {
            kr_map_clear(map);
            ref.clear();
        } else if (r < 25 && map->used > 0) {
            size_t first = 0;
            while (ref.keys[first] == KR_OBJ_NULL || ref.keys[first] == KR_OBJ_MARKER) {
                first++;
            }
            call_method(dict, KR_QSTR_popitem);
            ref.used--;
            ref.keys[first] = KR_OBJ_MARKER;
        } else {
            kr_obj_t key = pick(rng, step);
            kr_map_lookup_kind_t kind = r < (filling ? 700u : 450u) ? KR_MAP_LOOKUP_ADD_IF_NOT_FOUND
                                        : r < 800                   ? KR_MAP_LOOKUP_REMOVE_IF_FOUND
                                                                    : KR_MAP_LOOKUP;
            long want = ref.op(key, kind == KR_MAP_LOOKUP_ADD_IF_NOT_FOUND, kind == KR_MAP_LOOKUP_REMOVE_IF_FOUND);
            kr_map_elem_t *got = kr_map_lookup(map, key, kind);
            if (got != nullptr && kind == KR_MAP_LOOKUP_ADD_IF_NOT_FOUND && got->value == KR_OBJ_NULL) {
                got->value = I(1);
            }
            ASSERT_EQ(got == nullptr ? -1 : (long)(got - map->table), want) << "step " << step;
        }
        map = kr_obj_dict_get_map(dict);
        grown_large += map->alloc >= 1000;
        tally.note(map->table, map_has_index(map));
        expect_layout(ref, map->table, map->alloc, map->used, [](const kr_map_elem_t &e) { return e.key; }, step);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_GT(grown_large, 10000u);
    EXPECT_GT(tally.steps_with, 10000u);
    EXPECT_GT(tally.gained, 5u);
}

TEST_F(MapIndex, SetLayoutFollowsThePlainAlgorithm) {
    std::mt19937 rng(7);
    plain_table_t ref(true);
    kr_obj_t set = kr_obj_new_set(0, nullptr);
    size_t grown_large = 0;
    index_tally_t tally;
    for (size_t step = 0; step < 40000; step++) {
        kr_set_t *s = &((kr_obj_set_t *)KR_OBJ_TO_PTR(set))->set;
        unsigned r = rng() % 1000;
        bool filling = (step / 8000) % 2 == 0;
        if (r < 2) {
            set = call_method(set, KR_QSTR_copy);
        } else if (r < 3 && step % 7 == 0) {
            call_method(set, KR_QSTR_clear);
            ref.clear();
        } else if (r < 25 && s->used > 0) {
            size_t first = 0;
            while (ref.keys[first] == KR_OBJ_NULL || ref.keys[first] == KR_OBJ_MARKER) {
                first++;
            }
            kr_obj_t want = ref.keys[first];
            ref.vacate(first);
            ASSERT_EQ(call_method(set, KR_QSTR_pop), want) << "step " << step;
        } else {
            kr_obj_t key = pick(rng, step);
            unsigned kind = r < (filling ? 650u : 420u) ? 1 : r < 760 ? 2 : r < 800 ? 3 : 0;
            long found = ref.op(key, false, false);
            kr_obj_t stored = found < 0 ? KR_OBJ_NULL : ref.keys[found];
            ref.op(key, kind & 1, kind & 2);
            // Found: the stored element; added: the given one.
            kr_obj_t want = found >= 0 ? stored : (kind & 1) ? key : KR_OBJ_NULL;
            ASSERT_EQ(kr_set_lookup(s, key, (kr_map_lookup_kind_t)kind), want) << "step " << step;
        }
        s = &((kr_obj_set_t *)KR_OBJ_TO_PTR(set))->set;
        grown_large += s->alloc >= 1000;
        tally.note(s->table, set_has_index(s));
        expect_layout(ref, s->table, s->alloc, s->used, [](kr_obj_t k) { return k; }, step);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_GT(grown_large, 10000u);
    EXPECT_GT(tally.steps_with, 10000u);
    EXPECT_GT(tally.gained, 5u);
}

// Small ints are their own hash: a dict of 0..n-1 puts every key in its own
// slot, its probes stay short and it never gets an index, through growth
// and lookups. Lookups of absent keys whose probes start inside that run of
// keys walk to its end, and the table gains its index part-way through its
// life; adds, removals and lookups then still find exactly the reference's
// slots. A copy has the same slots and an index of its own, which answers
// for it alone; the table the dict grows into when its keys are spread again
// has none, and clear leaves none.
TEST_F(MapIndex, IntKeyedDictGetsItsIndexOnlyOnceProbesRunLong) {
    plain_table_t ref(false);
    kr_obj_t dict = kr_obj_new_dict(0);
    auto map = [&] { return kr_obj_dict_get_map(dict); };
    size_t step = 0;
    auto op = [&](kr_obj_t key, kr_map_lookup_kind_t kind) {
        long want = ref.op(key, kind == KR_MAP_LOOKUP_ADD_IF_NOT_FOUND, kind == KR_MAP_LOOKUP_REMOVE_IF_FOUND);
        kr_map_elem_t *got = kr_map_lookup(map(), key, kind);
        if (got != nullptr && kind == KR_MAP_LOOKUP_ADD_IF_NOT_FOUND && got->value == KR_OBJ_NULL) {
            got->value = I(1);
        }
        ASSERT_EQ(got == nullptr ? -1 : (long)(got - map()->table), want) << "step " << step;
        expect_layout(ref, map()->table, map()->alloc, map()->used, [](const kr_map_elem_t &e) { return e.key; },
                      step);
        step++;
    };
    for (int i = 0; i < 3000; i++) {
        ASSERT_NO_FATAL_FAILURE(op(I(i), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND));
        ASSERT_FALSE(map_has_index(map())) << i;
    }
    for (int i = 0; i < 3000; i += 3) {
        ASSERT_NO_FATAL_FAILURE(op(I(i), KR_MAP_LOOKUP));
    }
    ASSERT_EQ(map()->alloc, 3229u);
    ASSERT_FALSE(map_has_index(map()));

    const kr_map_elem_t *table = map()->table;
    size_t before = 0, after = 0;
    // 7931 + j goes to slot 1473 + j here, 3100 + j once the table has grown.
    for (int j = 0; j < 200; j++) {
        bool had = map_has_index(map());
        ASSERT_NO_FATAL_FAILURE(op(I(3229 + 7 * j), KR_MAP_LOOKUP));  // absent: walks from 7j to the run's end
        ASSERT_NO_FATAL_FAILURE(op(I((j * 13) % 3000), KR_MAP_LOOKUP_REMOVE_IF_FOUND));
        ASSERT_NO_FATAL_FAILURE(op(I(7931 + j), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND));
        ASSERT_NO_FATAL_FAILURE(op(I((j * 13) % 3000), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND));
        ASSERT_EQ(map()->table, table) << "no growth in this phase";
        (had ? after : before)++;
    }
    EXPECT_GT(before, 0u);
    EXPECT_GT(after, 100u);
    ASSERT_TRUE(map_has_index(map()));

    kr_obj_t copy = kr_obj_dict_copy(dict);
    kr_map_t *copied = kr_obj_dict_get_map(copy);
    EXPECT_TRUE(map_has_index(copied));
    EXPECT_NE(copied->table[copied->alloc].key, map()->table[map()->alloc].key);
    expect_layout(ref, copied->table, copied->alloc, copied->used, [](const kr_map_elem_t &e) { return e.key; }, 0);
    {
        // The copy changes apart from the original: each index follows its own table.
        plain_table_t copy_ref = ref;
        for (int j = 0; j < 60; j++) {
            kr_obj_t gone = I((j * 29) % 3000), added = I(9000 + j);
            long want = copy_ref.op(gone, false, true);
            kr_map_elem_t *got = kr_map_lookup(copied, gone, KR_MAP_LOOKUP_REMOVE_IF_FOUND);
            ASSERT_EQ(got == nullptr ? -1 : (long)(got - copied->table), want);
            want = copy_ref.op(added, true, false);
            got = kr_map_lookup(copied, added, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            got->value = I(1);
            ASSERT_EQ((long)(got - copied->table), want);
        }
        expect_layout(copy_ref, copied->table, copied->alloc, copied->used,
                      [](const kr_map_elem_t &e) { return e.key; }, 1);
        for (int j = 0; j < 3000; j += 7) {
            ASSERT_NO_FATAL_FAILURE(op(I(j), KR_MAP_LOOKUP));
            long want = copy_ref.op(I(j), false, false);
            kr_map_elem_t *got = kr_map_lookup(copied, I(j), KR_MAP_LOOKUP);
            ASSERT_EQ(got == nullptr ? -1 : (long)(got - copied->table), want) << j;
        }
    }

    // Fill up: the dict grows into a table where the keys spread out again.
    for (int i = 3000; map()->alloc == 3229; i++) {
        ASSERT_NO_FATAL_FAILURE(op(I(i), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND));
    }
    EXPECT_FALSE(map_has_index(map()));
    for (int i = 0; i < 3000; i += 5) {
        ASSERT_NO_FATAL_FAILURE(op(I(i), KR_MAP_LOOKUP));
    }
    EXPECT_FALSE(map_has_index(map()));
    kr_map_clear(map());
    ref.clear();
    EXPECT_EQ(map()->alloc, 0u);
    ASSERT_NO_FATAL_FAILURE(op(I(5), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND));
}

// The set algebra builds and replaces tables (intersection_update swaps in a
// new one), taking the other set's items with the hashes its index keeps;
// each result has exactly the slots of the same steps done by plain lookups
// of the items in the other set's slot order, and membership in the results
// agrees with a search of the items.
TEST_F(MapIndex, SetOperationsOnLargeSets) {
    std::vector<kr_obj_t> a_items(pool.begin(), pool.begin() + 1500), b_items(pool.begin() + 700, pool.end());
    kr_obj_t a = kr_obj_new_set(a_items.size(), a_items.data());
    kr_obj_t b = kr_obj_new_set(b_items.size(), b_items.data());
    auto set_of = [](kr_obj_t o) { return &((kr_obj_set_t *)KR_OBJ_TO_PTR(o))->set; };
    ASSERT_TRUE(set_has_index(set_of(a)));
    ASSERT_TRUE(set_has_index(set_of(b)));
    // [start] (a copy of a, or an empty set) with [kind] applied to b's items
    // in slot order; intersection adds only the items a holds.
    auto plain = [&](bool copy_a, unsigned kind, bool intersect) {
        kr_obj_t r = copy_a ? call_method(a, KR_QSTR_copy) : kr_obj_new_set(0, nullptr);
        const kr_set_t *from = set_of(b);
        for (size_t i = 0; i < from->alloc; i++) {
            if (kr_set_slot_is_filled(from, i) &&
                (!intersect || kr_set_lookup(set_of(a), from->table[i], KR_MAP_LOOKUP) != KR_OBJ_NULL)) {
                kr_set_lookup(set_of(r), from->table[i], (kr_map_lookup_kind_t)kind);
            }
        }
        return r;
    };
    kr_obj_t both = kr_binary_op(KR_BINARY_OP_AND, a, b);
    kr_obj_t either = kr_binary_op(KR_BINARY_OP_OR, a, b);
    kr_obj_t a_only = kr_binary_op(KR_BINARY_OP_SUBTRACT, a, b);
    kr_obj_t one_side = kr_binary_op(KR_BINARY_OP_XOR, a, b);
    ASSERT_NO_FATAL_FAILURE(same_slots(both, plain(false, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND, true)));
    ASSERT_NO_FATAL_FAILURE(same_slots(either, plain(true, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND, false)));
    ASSERT_NO_FATAL_FAILURE(same_slots(a_only, plain(true, KR_MAP_LOOKUP_REMOVE_IF_FOUND, false)));
    ASSERT_NO_FATAL_FAILURE(same_slots(one_side, plain(true, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND, false)));
    kr_binary_op(KR_BINARY_OP_INPLACE_AND, a, b);  // a becomes the intersection, in a new table
    auto holds = [](const std::vector<kr_obj_t> &items, kr_obj_t k) {
        for (kr_obj_t item : items) {
            if (kr_obj_equal(item, k)) {
                return true;
            }
        }
        return false;
    };
    auto in = [](kr_obj_t k, kr_obj_t set) { return kr_obj_is_true(kr_binary_op(KR_BINARY_OP_CONTAINS, set, k)); };
    for (size_t i = 0; i < pool.size(); i += 3) {
        kr_obj_t k = pool[i];
        bool in_a = holds(a_items, k), in_b = holds(b_items, k);
        SCOPED_TRACE(i);
        EXPECT_EQ(in(k, both), in_a && in_b);
        EXPECT_EQ(in(k, a), in_a && in_b);
        EXPECT_TRUE(in(k, either));
        EXPECT_EQ(in(k, a_only), in_a && !in_b);
        EXPECT_EQ(in(k, one_side), in_a != in_b);
    }
}


// Tables of a few dozen to 126 slots tell str keys apart by a byte per slot
// kept beside the table: the 8-bit hash's low 7 bits. The keys here crowd
// onto a few hashes: many texts of one hash, texts whose hash differs from it
// only in the top bit (the same kept byte), texts one apart, and interned
// forms of some of the same texts, which equal the str objects. Adds,
// lookups, removals (by key, popitem, set.pop), copies and clears of a dict
// and a set of such keys keep exactly the plain algorithm's slots and
// answers while the tables grow through every size with the byte and past
// it, and after keys of other kinds (a small int, a tuple) join them.
TEST_F(MapIndex, MidSizedTablesOfCrowdedStrKeys) {
    std::vector<std::string> texts[3];
    size_t h0 = 0;
    for (int i = 0; texts[0].size() < 90 || texts[1].size() < 90 || texts[2].size() < 40; i++) {
        std::string t = "c" + std::to_string(i);
        size_t h = qstr_compute_hash(t.data(), t.size());
        if (i == 0) {
            h0 = h;
        }
        for (size_t k = 0; k < 3; k++) {
            if (h == (k == 0 ? h0 : k == 1 ? h0 ^ 0x80 : h0 ^ 1)) {
                texts[k].push_back(t);
            }
        }
    }
    std::vector<kr_obj_t> keys;
    for (size_t k = 0; k < 3; k++) {
        for (size_t i = 0; i < texts[k].size(); i++) {
            keys.push_back(str_obj(texts[k][i]));
            if (i % 4 == 0) {
                keys.push_back(interned(texts[k][i]));
            }
        }
    }
    for (int i = 0; i < 120; i++) {
        keys.push_back(str_obj("other" + std::to_string(i)));
    }
    kr_obj_t pair[2] = {str_obj("c0"), I(3)};
    keys.push_back(kr_obj_new_tuple(2, pair));
    keys.push_back(I(h0));
    size_t crowded = texts[0].size() + texts[1].size() + texts[2].size();

    for (bool is_set : {false, true}) {
        SCOPED_TRACE(is_set ? "set" : "dict");
        std::mt19937 rng(is_set ? 5 : 6);
        plain_table_t ref(is_set);
        kr_obj_t obj = is_set ? kr_obj_new_set(0, nullptr) : kr_obj_new_dict(0);
        size_t seen_mid = 0, seen_past = 0;
        for (size_t step = 0; step < 30000; step++) {
            auto map = [&] { return kr_obj_dict_get_map(obj); };
            auto set = [&] { return &((kr_obj_set_t *)KR_OBJ_TO_PTR(obj))->set; };
            unsigned r = rng() % 1000;
            // Phases: fill past 126 slots, churn, clear; the tuple and the small int only in odd phases.
            size_t phase = step / 3000;
            size_t n_keys = phase % 2 ? keys.size() : keys.size() - 2;
            kr_obj_t key = keys[r < 600 ? rng() % crowded : rng() % n_keys];
            if (r < 3) {
                obj = is_set ? call_method(obj, KR_QSTR_copy) : kr_obj_dict_copy(obj);
            } else if (r < 4 && phase % 3 == 2) {
                call_method(obj, KR_QSTR_clear);
                ref.clear();
            } else if (r < 30 && ref.used > 0) {
                size_t first = 0;
                while (ref.keys[first] == KR_OBJ_NULL || ref.keys[first] == KR_OBJ_MARKER) {
                    first++;
                }
                kr_obj_t want = ref.keys[first];
                if (is_set) {
                    ref.vacate(first);
                    ASSERT_EQ(call_method(obj, KR_QSTR_pop), want) << "step " << step;
                } else {
                    ref.used--;
                    ref.keys[first] = KR_OBJ_MARKER;
                    call_method(obj, KR_QSTR_popitem);
                }
            } else {
                bool filling = phase % 3 == 0;
                unsigned kind = r < (filling ? 750u : 450u) ? 1 : r < 800 ? 2 : 0;
                long found = ref.op(key, false, false);
                kr_obj_t stored = found < 0 ? KR_OBJ_NULL : ref.keys[found];
                long want = ref.op(key, kind & 1, kind & 2);
                if (is_set) {
                    // Found: the stored element; added: the given one.
                    kr_obj_t expect = found >= 0 ? stored : (kind & 1) ? key : KR_OBJ_NULL;
                    ASSERT_EQ(kr_set_lookup(set(), key, (kr_map_lookup_kind_t)kind), expect) << "step " << step;
                } else {
                    kr_map_elem_t *got = kr_map_lookup(map(), key, (kr_map_lookup_kind_t)kind);
                    if (got != nullptr && kind == 1 && got->value == KR_OBJ_NULL) {
                        got->value = I(1);
                    }
                    ASSERT_EQ(got == nullptr ? -1 : (long)(got - map()->table), want) << "step " << step;
                }
            }
            size_t alloc = is_set ? set()->alloc : map()->alloc;
            seen_mid += alloc >= 37 && alloc < 127;
            seen_past += alloc >= 127;
            if (is_set) {
                expect_layout(ref, set()->table, set()->alloc, set()->used, [](kr_obj_t k) { return k; }, step);
            } else {
                expect_layout(ref, map()->table, map()->alloc, map()->used,
                              [](const kr_map_elem_t &e) { return e.key; }, step);
            }
            if (HasFatalFailure()) {
                return;
            }
        }
        EXPECT_GT(seen_mid, 2000u);  // steps at the tagged sizes (37 to 126 slots)
        EXPECT_GT(seen_past, 1000u);
    }
}


// Sets built from lists and tuples, and intersections, place plain keys
// (small ints, strs) in a scratch table and allocate only the last one: the
// slots must be those of adding the items one by one. Lists with repeats,
// equal str objects and interned strs, small ints, a key of another kind at
// the start, middle or end (which turns the build back to adding as the items
// come), and sizes up to the last one built so and past it.
TEST_F(MapIndex, SetsBuiltFromPlainKeysHaveTheSlotsOfOneByOneAdds) {
    auto set_of = [](kr_obj_t o) { return &((kr_obj_set_t *)KR_OBJ_TO_PTR(o))->set; };
    auto one_by_one = [&](const std::vector<kr_obj_t> &items) {
        kr_obj_t r = kr_obj_new_set(0, nullptr);
        for (kr_obj_t k : items) {
            kr_set_lookup(set_of(r), k, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
        return r;
    };
    kr_obj_t pair[2] = {str_obj("w3"), I(1)};
    kr_obj_t odd = kr_obj_new_tuple(2, pair);
    std::mt19937 rng(11);
    for (size_t n : {0, 1, 2, 3, 12, 13, 60, 150, 223, 224, 300, 700}) {
        for (int where = -1; where < 3; where++) {
            SCOPED_TRACE(testing::Message() << n << " items, other kind at " << where);
            std::vector<kr_obj_t> items;
            for (size_t i = 0; i < n; i++) {
                size_t k = rng() % (n / 2 + 1);
                // Repeats: the same text as a str object, its interned form, or a small int.
                items.push_back(k % 3 == 0 ? I((kr_int_t)k - 40) : k % 3 == 1 ? str_obj("w" + std::to_string(k))
                                                                               : interned("w" + std::to_string(k - 1)));
            }
            if (where >= 0) {
                items.insert(items.begin() + (where * items.size()) / 2, odd);
            }
            kr_obj_t list = kr_obj_new_list(items.size(), items.data());
            kr_obj_t built = kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_set), list);
            ASSERT_NO_FATAL_FAILURE(same_slots(built, one_by_one(items)));
            kr_obj_t tuple = kr_obj_new_tuple(items.size(), items.data());
            kr_obj_t frozen = kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_frozenset), tuple);
            ASSERT_NO_FATAL_FAILURE(same_slots(frozen, one_by_one(items)));

            // The intersection with a set of about half the keys, in the other set's slot order.
            std::vector<kr_obj_t> half;
            for (size_t i = 0; i < items.size(); i += 2) {
                half.push_back(items[i]);
            }
            kr_obj_t other = one_by_one(half);
            kr_obj_t both = kr_binary_op(KR_BINARY_OP_AND, built, other);
            std::vector<kr_obj_t> found;
            const kr_set_t *from = set_of(other);
            for (size_t i = 0; i < from->alloc; i++) {
                if (kr_set_slot_is_filled(from, i) && kr_set_lookup(set_of(built), from->table[i], KR_MAP_LOOKUP)) {
                    found.push_back(from->table[i]);
                }
            }
            ASSERT_NO_FATAL_FAILURE(same_slots(both, one_by_one(found)));
        }
    }
}

}  // namespace
