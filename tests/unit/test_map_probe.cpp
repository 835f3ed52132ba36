// The probe's shortcuts (small ints and strs told apart without a call, runs
// of such keys passed over) against a plain walk of the same table that asks
// kr_obj_equal of every live slot: same slot found, and the same equality
// calls, in the same order, reach a key type that records them. Maps and
// sets, with deleted slots, with probes that wrap past the end of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "py/obj.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "tests/unit/heap_fixture.h"

namespace {

constexpr kr_obj_t I(kr_int_t v) { return KR_OBJ_NEW_SMALL_INT(v); }

// A key type with a chosen hash whose equality test is logged; two recorders
// are equal when their groups are (group 0 equals nothing).
struct recorder_t {
    kr_obj_base_t base;
    int id, hash, group;
};
std::vector<std::pair<int, kr_obj_t>> eq_log;  // (recorder asked, other operand)

kr_obj_t recorder_unary_op(kr_unary_op_t op, kr_obj_t self) {
    return op == KR_UNARY_OP_HASH ? I(((recorder_t *)KR_OBJ_TO_PTR(self))->hash) : KR_OBJ_NULL;
}
kr_obj_t recorder_binary_op(kr_binary_op_t op, kr_obj_t self, kr_obj_t other);
KR_DEFINE_CONST_OBJ_TYPE(recorder_type, KR_QSTR_object, KR_TF_EQ_FOREIGN, KR_SLOT(unary_op, recorder_unary_op),
                         KR_SLOT(binary_op, recorder_binary_op));
kr_obj_t recorder_binary_op(kr_binary_op_t op, kr_obj_t self, kr_obj_t other) {
    if (op != KR_BINARY_OP_EQUAL) {
        return KR_OBJ_NULL;
    }
    const recorder_t *r = (const recorder_t *)KR_OBJ_TO_PTR(self);
    eq_log.push_back({r->id, other});
    if (!kr_obj_is_exact_type(other, &recorder_type)) {
        return KR_OBJ_NULL;
    }
    int g = ((const recorder_t *)KR_OBJ_TO_PTR(other))->group;
    return kr_obj_new_bool(r->group != 0 && r->group == g);
}

kr_obj_t str_obj(const std::string &text) {
    return kr_obj_new_str_copy(&kr_type_str, (const uint8_t *)text.data(), text.size());
}

// The hash a map uses for a key (interned strings by their stored hash) and
// the one a set uses (always the operator), as unsigned 32-bit numbers.
size_t map_hash(kr_obj_t key) {
    if (kr_obj_is_qstr(key)) {
        return (kr_uint_t)qstr_hash(KR_OBJ_QSTR_VALUE(key));
    }
    return (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(kr_unary_op(KR_UNARY_OP_HASH, key));
}
size_t set_hash(kr_obj_t key) { return (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(kr_unary_op(KR_UNARY_OP_HASH, key)); }

// The position a plain lookup finds (or -1), asking kr_obj_equal of every live
// slot on the way; *wrapped tells whether the walk passed the table's end.
template <typename Slot, typename KeyOf>
long plain_walk(const Slot *table, size_t alloc, size_t hash, kr_obj_t index, bool word_first, bool words_only,
                KeyOf key_of, bool *wrapped) {
    size_t start = hash % alloc, pos = start;
    do {
        kr_obj_t key = key_of(table[pos]);
        if (key == KR_OBJ_NULL) {
            return -1;
        }
        if (key != KR_OBJ_MARKER) {
            if (word_first && key == index) {
                return (long)pos;
            }
            if (!words_only && kr_obj_equal(key, index)) {
                return (long)pos;
            }
        }
        if (++pos == alloc) {
            pos = 0;
            *wrapped = true;
        }
    } while (pos != start);
    return -1;
}

class MapProbe : public HeapTest<1024 * 1024> {
protected:
    std::vector<recorder_t *> recorders;  // on the collected heap: object words are below 4 GiB
    std::vector<kr_obj_t> stored, probes;
    bool saw_wrap = false;

    // Keys of every class the probe treats apart; probes include equal keys
    // of other representations and absent keys whose hash collides.
    void SetUp() override {
        HeapTest::SetUp();
        for (int i = 0; i < 12; i++) {
            // Hashes among the strs' and ints', groups pairing stored and probe recorders.
            recorder_t *r = (recorder_t *)m_malloc(sizeof(recorder_t));
            *r = {{&recorder_type}, i, (i * 37) % 251, i < 10 ? i % 5 : 0};
            recorders.push_back(r);
        }
        std::vector<std::string> texts;
        for (int i = 0; i < 60; i++) {
            texts.push_back("k" + std::to_string(i));
        }
        // Two texts of one hash that differ: "k0" and the first other one found.
        size_t h0 = qstr_compute_hash((const uint8_t *)"k0", 2);
        for (int i = 100;; i++) {
            std::string t = "x" + std::to_string(i);
            if (qstr_compute_hash((const uint8_t *)t.data(), t.size()) == h0) {
                texts.push_back(t);
                probes.push_back(str_obj(t + "!"));  // absent, maybe of another hash
                break;
            }
        }
        for (size_t i = 0; i < texts.size(); i++) {
            stored.push_back(i % 7 == 3 ? KR_OBJ_NEW_QSTR(qstr_from_strn(texts[i].data(), texts[i].size()))
                                        : str_obj(texts[i]));
            probes.push_back(str_obj(texts[i]));                                            // equal, another object
            probes.push_back(KR_OBJ_NEW_QSTR(qstr_from_strn(texts[i].data(), texts[i].size())));  // interned form
            probes.push_back(str_obj(texts[i] + "_"));                                       // absent
        }
        for (int v : {0, 1, 2, 3, 5, 17, 100, 200, 250, -1, -7, 1 << 20}) {
            stored.push_back(I(v));
            probes.push_back(I(v));
            probes.push_back(I(v + 1000));
        }
        for (int i = 0; i < 5; i++) {
            stored.push_back(KR_OBJ_FROM_PTR(recorders[i]));
        }
        for (int i = 5; i < 12; i++) {
            probes.push_back(KR_OBJ_FROM_PTR(recorders[i]));
        }
        probes.push_back(kr_const_true);
        probes.push_back(kr_obj_new_float(2.0f));
        probes.push_back(kr_obj_new_float(std::nanf("")));
        probes.insert(probes.end(), stored.begin(), stored.end());
    }

    // Every probe through kr_map_lookup / kr_set_lookup against the plain walk.
    void check_map(kr_map_t *m) {
        for (kr_obj_t p : probes) {
            bool qstr_map_skips = m->all_keys_are_qstrs && !kr_obj_is_qstr(p) && !kr_obj_is_exact_type(p, &kr_type_str);
            bool stored_word = false;
            for (size_t i = 0; i < m->alloc; i++) {
                stored_word |= m->table[i].key == p;
            }
            eq_log.clear();
            long want = -1;
            if (!qstr_map_skips) {
                bool words_only = m->all_keys_are_qstrs && kr_obj_is_qstr(p);
                want = plain_walk(m->table, m->alloc, map_hash(p), p, true, words_only,
                                  [](const kr_map_elem_t &e) { return e.key; }, &saw_wrap);
            }
            auto want_log = eq_log;
            eq_log.clear();
            kr_map_elem_t *got = kr_map_lookup(m, p, KR_MAP_LOOKUP);
            ASSERT_EQ(got == nullptr ? -1 : (long)(got - m->table), want) << kr_obj_get_type_str(p);
            if (!stored_word) {  // a stored word may be found through the hint, asking nobody
                ASSERT_EQ(eq_log, want_log) << kr_obj_get_type_str(p);
            }
        }
    }

    void check_set(kr_set_t *s) {
        for (kr_obj_t p : probes) {
            eq_log.clear();
            long want = plain_walk(s->table, s->alloc, set_hash(p), p, false, false, [](kr_obj_t k) { return k; },
                                   &saw_wrap);
            auto want_log = eq_log;
            eq_log.clear();
            kr_obj_t got = kr_set_lookup(s, p, KR_MAP_LOOKUP);
            ASSERT_EQ(got, want < 0 ? KR_OBJ_NULL : s->table[want]) << kr_obj_get_type_str(p);
            ASSERT_EQ(eq_log, want_log) << kr_obj_get_type_str(p);
        }
    }
};

// Grown from empty, and nearly full fixed sizes whose probes wrap; then with
// every third stored key removed, so that deleted slots lie on the way.
TEST_F(MapProbe, LookupsMatchThePlainWalk) {
    for (size_t n : {0, 37, 61}) {
        SCOPED_TRACE(n);
        kr_map_t m;
        kr_set_t s;
        kr_map_init(&m, n);
        kr_set_init(&s, n);
        for (size_t i = 0; i < stored.size() && (n == 0 || (size_t)m.used + 1 < n); i++) {
            kr_map_lookup(&m, stored[i], KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I((kr_int_t)i);
            kr_set_lookup(&s, stored[i], KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
        check_map(&m);
        check_set(&s);
        for (size_t i = 0; i < stored.size(); i += 3) {
            kr_map_lookup(&m, stored[i], KR_MAP_LOOKUP_REMOVE_IF_FOUND);
            kr_set_lookup(&s, stored[i], KR_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
        check_map(&m);
        check_set(&s);
        kr_map_deinit(&m);
        kr_set_clear(&s);
    }
    EXPECT_TRUE(saw_wrap);
}

TEST_F(MapProbe, InternedKeyMapsCompareWordsOrText) {
    kr_map_t m;
    kr_map_init(&m, 0);
    for (kr_obj_t k : stored) {
        if (kr_obj_is_qstr(k)) {
            kr_map_lookup(&m, k, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
        }
    }
    ASSERT_TRUE(m.all_keys_are_qstrs);
    check_map(&m);
    kr_map_deinit(&m);
}

// Nearly full small tables of one kind of word key, so that long runs of
// interned strings or of small ints lie on the probes, past the table's end.
TEST_F(MapProbe, RunsOfWordKeys) {
    for (size_t n : {17, 23, 61}) {
        SCOPED_TRACE(n);
        kr_map_t qm, im;
        kr_set_t is;
        kr_map_init(&qm, n);
        kr_map_init(&im, n);
        kr_set_init(&is, n);
        for (int i = 0; (size_t)qm.used + 1 < n; i++) {
            std::string t = "q" + std::to_string(i);
            kr_obj_t q = KR_OBJ_NEW_QSTR(qstr_from_strn(t.data(), t.size()));
            kr_map_lookup(&qm, q, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(i);
            probes.push_back(q);
        }
        for (int i = 0; (size_t)im.used + 1 < n; i++) {
            kr_obj_t v = I(i * (kr_int_t)n + (i % 3 == 0 ? 16 : 5));  // two starts, so runs meet
            kr_map_lookup(&im, v, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(i);
            kr_set_lookup(&is, v, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            probes.push_back(v);
            probes.push_back(I(i * (kr_int_t)n + 6));
        }
        ASSERT_TRUE(qm.all_keys_are_qstrs);
        check_map(&qm);
        check_map(&im);
        check_set(&is);
        for (size_t i = 0; i < im.alloc; i += 4) {
            kr_obj_t k = im.table[i].key;
            if (k != KR_OBJ_NULL) {
                kr_map_lookup(&im, k, KR_MAP_LOOKUP_REMOVE_IF_FOUND);
                kr_set_lookup(&is, k, KR_MAP_LOOKUP_REMOVE_IF_FOUND);
            }
            k = qm.table[i].key;
            if (k != KR_OBJ_NULL) {
                kr_map_lookup(&qm, k, KR_MAP_LOOKUP_REMOVE_IF_FOUND);
            }
        }
        check_map(&qm);
        check_map(&im);
        check_set(&is);
        kr_map_deinit(&qm);
        kr_map_deinit(&im);
        kr_set_clear(&is);
    }
    EXPECT_TRUE(saw_wrap);
}

TEST_F(MapProbe, OrderedMapLookupsAskInInsertionOrder) {
    kr_map_t m;
    kr_map_init(&m, 0);
    m.is_ordered = 1;
    for (kr_obj_t k : stored) {
        kr_map_lookup(&m, k, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
    }
    for (kr_obj_t p : probes) {
        eq_log.clear();
        long want = -1;
        for (size_t i = 0; i < m.used && want < 0; i++) {
            if (m.table[i].key == p || kr_obj_equal(m.table[i].key, p)) {
                want = (long)i;
            }
        }
        auto want_log = eq_log;
        eq_log.clear();
        bool stored_word = std::find(stored.begin(), stored.end(), p) != stored.end();
        kr_map_elem_t *got = kr_map_lookup(&m, p, KR_MAP_LOOKUP);
        ASSERT_EQ(got == nullptr ? -1 : (long)(got - m.table), want) << kr_obj_get_type_str(p);
        if (!stored_word) {
            ASSERT_EQ(eq_log, want_log);
        }
    }
    kr_map_deinit(&m);
}

// The slot a plain add or removal of [index] works on, walking as plain_walk
// does: the match, else the first deleted or empty slot passed (-1: none in
// the whole cycle, the table grows).
template <typename Slot, typename KeyOf>
std::pair<long, long> plain_change(const Slot *table, size_t alloc, size_t hash, kr_obj_t index, bool word_first,
                                   bool words_only, KeyOf key_of) {
    long avail = -1;
    size_t start = hash % alloc, pos = start;
    do {
        kr_obj_t key = key_of(table[pos]);
        if (key == KR_OBJ_NULL || key == KR_OBJ_MARKER) {
            avail = avail < 0 ? (long)pos : avail;
            if (key == KR_OBJ_NULL) {
                break;
            }
        } else if ((word_first && key == index) || (!words_only && kr_obj_equal(key, index))) {
            return {(long)pos, -1};
        }
        pos = pos + 1 == alloc ? 0 : pos + 1;
    } while (pos != start);
    return {-1, avail};
}

// Random adds, removals and lookups in small maps and sets, mostly of small
// ints and interned strings whose hashes collide, among a few keys of other
// kinds: some compared by a call (recorders, a float and True equal to stored
// ints), some by kind or value (str objects, one equal to a stored interned
// one, a tuple, a big int): after every step the table is
// slot for slot what the plain walk gives (the match, the slot taken, the
// slot left empty or deleted), with the same equality calls (growth, which
// walks again, is left to the other tests).
TEST_F(MapProbe, ChangesMatchThePlainWalk) {
    std::vector<kr_obj_t> pool;
    for (int i = 0; i < 24; i++) {
        pool.push_back(I(i % 3 == 0 ? i * 12 + 5 : i % 3 == 1 ? -i : i * 29 + 7));
        std::string t = "c" + std::to_string(i);
        pool.push_back(KR_OBJ_NEW_QSTR(qstr_from_strn(t.data(), t.size())));
    }
    kr_obj_t pair[2] = {I(5), KR_OBJ_NEW_QSTR(qstr_from_str("c3"))};
    std::vector<kr_obj_t> others = {KR_OBJ_FROM_PTR(recorders[0]), KR_OBJ_FROM_PTR(recorders[5]),
                                    kr_obj_new_float(5.0f), kr_const_true, str_obj("c1"), str_obj("c7"),
                                    str_obj("c2"), str_obj("c9"), str_obj("zz"), kr_obj_new_tuple(2, pair),
                                    kr_obj_new_int_from_ll(1LL << 40), KR_OBJ_FROM_PTR(recorders[3])};
    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto map_key = [](const kr_map_elem_t &e) { return e.key; };
    auto set_key = [](kr_obj_t k) { return k; };
    for (size_t n : {0, 6, 12, 29, 37, 59, 61}) {
        for (int mixed = 0; mixed < 2; mixed++) {
            SCOPED_TRACE(n * 10 + mixed);
            kr_map_t m;
            kr_set_t s;
            kr_map_init(&m, n);
            kr_set_init(&s, n);
            for (int step = 0; step < 1500; step++) {
                kr_obj_t k = mixed && rnd(5) == 0 ? others[rnd((uint32_t)others.size())] : pool[rnd(48)];
                uint32_t op = rnd(3);  // add, remove, lookup
                kr_map_lookup_kind_t kind = op == 0   ? KR_MAP_LOOKUP_ADD_IF_NOT_FOUND
                                            : op == 1 ? KR_MAP_LOOKUP_REMOVE_IF_FOUND
                                                      : KR_MAP_LOOKUP;
                // The map.
                std::vector<kr_map_elem_t> want(m.table, m.table + m.alloc);
                // In a map of interned keys only a str is looked for, by its word when interned.
                bool words_only = m.all_keys_are_qstrs && !kr_obj_is_exact_type(k, &kr_type_str);
                bool qstr_map_skips = words_only && !kr_obj_is_qstr(k) && kind != KR_MAP_LOOKUP_ADD_IF_NOT_FOUND;
                bool stored_word = std::any_of(want.begin(), want.end(), [&](auto &e) { return e.key == k; });
                size_t alloc = m.alloc, used = m.used;
                eq_log.clear();
                std::pair<long, long> w = {-1, -1};
                if (alloc != 0 && !qstr_map_skips) {
                    w = plain_change(m.table, alloc, map_hash(k), k, true, words_only, map_key);
                }
                auto want_log = eq_log;
                eq_log.clear();
                kr_map_elem_t *got = kr_map_lookup(&m, k, kind);
                if (got != nullptr && kind == KR_MAP_LOOKUP_ADD_IF_NOT_FOUND && got->value == KR_OBJ_NULL) {
                    got->value = I(step);
                }
                if (m.alloc == alloc) {
                    if (!stored_word) {  // a stored word may be found through the hint, asking nobody
                        ASSERT_EQ(eq_log, want_log) << step;
                    }
                    if (w.first >= 0) {
                        ASSERT_EQ(got - m.table, w.first) << step;
                        if (kind == KR_MAP_LOOKUP_REMOVE_IF_FOUND) {
                            want[w.first].key = want[(w.first + 1) % alloc].key == KR_OBJ_NULL ? KR_OBJ_NULL : KR_OBJ_MARKER;
                            used--;
                        }
                    } else if (kind == KR_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                        ASSERT_EQ(got - m.table, w.second) << step;
                        want[w.second] = {k, I(step)};
                        used++;
                    } else {
                        ASSERT_EQ(got, nullptr) << step;
                    }
                    ASSERT_EQ(m.used, used) << step;
                    for (size_t i = 0; i < alloc; i++) {
                        ASSERT_EQ(m.table[i].key, want[i].key) << step << " slot " << i;
                        ASSERT_EQ(m.table[i].value, want[i].value) << step << " slot " << i;
                    }
                } else {
                    ASSERT_EQ(w.first, -1) << step;
                    ASSERT_EQ(w.second, -1) << step;  // grown only when no slot was free
                }
                // The set.
                std::vector<kr_obj_t> swant(s.table, s.table + s.alloc);
                alloc = s.alloc;
                used = s.used;
                eq_log.clear();
                w = alloc == 0 ? std::pair<long, long>{-1, -1}
                               : plain_change(s.table, alloc, set_hash(k), k, false, false, set_key);
                want_log = eq_log;
                eq_log.clear();
                kr_obj_t sgot = kr_set_lookup(&s, k, kind);
                if (s.alloc == alloc) {
                    ASSERT_EQ(eq_log, want_log) << step;
                    if (w.first >= 0) {
                        ASSERT_EQ(sgot, swant[w.first]) << step;
                        if (kind == KR_MAP_LOOKUP_REMOVE_IF_FOUND) {
                            swant[w.first] = swant[(w.first + 1) % alloc] == KR_OBJ_NULL ? KR_OBJ_NULL : KR_OBJ_MARKER;
                            used--;
                        }
                    } else if (kind == KR_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                        ASSERT_EQ(sgot, k) << step;
                        swant[w.second] = k;
                        used++;
                    } else {
                        ASSERT_EQ(sgot, KR_OBJ_NULL) << step;
                    }
                    ASSERT_EQ(s.used, used) << step;
                    ASSERT_EQ(std::vector<kr_obj_t>(s.table, s.table + alloc), swant) << step;
                } else {
                    ASSERT_EQ(w.first, -1) << step;
                    ASSERT_EQ(w.second, -1) << step;
                }
            }
            kr_map_deinit(&m);
            kr_set_clear(&s);
        }
    }
}

// A full table of small ints: an absent int walks the whole cycle once, past
// the end and back to its start, and is added into the first deleted slot.
TEST_F(MapProbe, FullCycleOfSmallInts) {
    kr_set_t s;
    kr_set_init(&s, 17);
    for (int v = 0; v < 17; v++) {
        kr_set_lookup(&s, I(v * 17 + 16), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);  // all hash to 16: one wrapped run
    }
    ASSERT_EQ(s.alloc, 17u);
    EXPECT_EQ(kr_set_lookup(&s, I(5), KR_MAP_LOOKUP), KR_OBJ_NULL);
    EXPECT_EQ(kr_set_lookup(&s, I(16 * 17 + 16), KR_MAP_LOOKUP), I(16 * 17 + 16));
    EXPECT_EQ(s.table[15], I(16 * 17 + 16));  // the last of the run, one before its start
    kr_set_lookup(&s, I(3 * 17 + 16), KR_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(s.table[2], KR_OBJ_MARKER);
    EXPECT_EQ(kr_set_lookup(&s, I(5), KR_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(5));
    EXPECT_EQ(s.table[2], I(5));
    EXPECT_EQ(s.alloc, 17u);
    kr_set_clear(&s);
}

}  // namespace
