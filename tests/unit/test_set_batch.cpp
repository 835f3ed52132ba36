// Batches of plain keys (small ints, interned strs, str objects) added to or
// toggled in a set at once must leave exactly the table that kr_set_lookup of
// each item in turn leaves: the same alloc, used count and word in every
// slot, deleted slots included. Random item lists of 0 to 5000 keys with many
// repeats go into sets that are new, that hold keys, that had keys removed,
// that have a side block or that have a table of an odd size, from lists,
// tuples, sets and arrays; an item of another kind stops the batch where it
// stands. Lookups, further changes and growth of the two sets then agree too,
// which they only do when tags, the side block and the trailer word fit the
// slots. The set operations built on batches are checked the same way
// against item-by-item lookups in the same order.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "py/map.h"
#include "py/obj.h"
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

kr_set_t *set_of(kr_obj_t o) { return &((kr_obj_set_t *)KR_OBJ_TO_PTR(o))->set; }

kr_obj_t copy_of(kr_obj_t o) {
    kr_obj_t c = kr_obj_new_set(0, nullptr);
    kr_set_copy(set_of(c), set_of(o));
    return c;
}

kr_obj_t call_method(kr_obj_t self, qstr name, kr_obj_t arg) {
    return kr_call_function_1(kr_load_attr(self, name), arg);
}

// The filled slots of a set in slot order: the order its items are taken in.
std::vector<kr_obj_t> slot_items(kr_obj_t o) {
    std::vector<kr_obj_t> out;
    const kr_set_t *s = set_of(o);
    for (size_t i = 0; i < s->alloc; i++) {
        if (kr_set_slot_is_filled(s, i)) {
            out.push_back(s->table[i]);
        }
    }
    return out;
}

// Whether a set of 127 slots or more has its side block: the word past its
// last slot then holds the block's address (else zero, a small int counting
// long probes, or the deleted-slot marker).
bool has_block(kr_obj_t o) {
    const kr_set_t *s = set_of(o);
    kr_obj_t word = s->alloc >= 127 ? s->table[s->alloc] : KR_OBJ_NULL;
    return word != KR_OBJ_NULL && word != KR_OBJ_MARKER && !kr_obj_is_small_int(word);
}

void same_table(kr_obj_t got_obj, kr_obj_t want_obj) {
    const kr_set_t *got = set_of(got_obj), *want = set_of(want_obj);
    ASSERT_EQ(got->alloc, want->alloc);
    ASSERT_EQ(got->used, want->used);
    for (size_t i = 0; i < got->alloc; i++) {
        ASSERT_EQ(got->table[i], want->table[i]) << "slot " << i << " of " << got->alloc;
    }
}

enum class source_t { LIST, TUPLE, SET, ARRAY };
const char *name_of(source_t s) {
    return s == source_t::LIST ? "list" : s == source_t::TUPLE ? "tuple" : s == source_t::SET ? "set" : "array";
}

class SetBatch : public HeapTest<64 * 1024 * 1024> {
protected:
    alignas(8) static inline uint8_t pystack[4096];
    std::vector<kr_obj_t> pool;  // distinct keys but for equal str objects and interned strs
    kr_obj_t other_kind = KR_OBJ_NULL;

    // Str objects of 2 to 9 letters, the interned forms of every third of
    // their texts (equal to them), and small ints on both sides of zero
    // (negative ones hash to the top of the unsigned range).
    void SetUp() override {
        HeapTest::SetUp();
        kr_pystack_init(pystack, pystack + sizeof(pystack));
        KR_STATE_MEM(gc_auto_collect_enabled) = 0;  // the pool lives in a host vector
        std::mt19937 rng(3);
        for (int i = 0; i < 4200; i++) {
            std::string t(1, (char)('a' + i % 26));
            for (int j = i / 26; j > 0; j /= 26) {
                t += (char)('a' + j % 26);
            }
            while (t.size() < 2 + rng() % 8) {
                t += (char)('a' + rng() % 26);
            }
            pool.push_back(kr_obj_new_str_copy(&kr_type_str, (const uint8_t *)t.data(), t.size()));
            if (i % 3 == 0) {
                pool.push_back(KR_OBJ_NEW_QSTR(qstr_from_strn(t.data(), t.size())));
            }
        }
        for (int i = 0; i < 1800; i++) {
            pool.push_back(I(i % 2 ? i * 13 : -i * 7 - 1));
        }
        std::shuffle(pool.begin(), pool.end(), rng);
        kr_obj_t pair[2] = {pool[0], I(1)};
        other_kind = kr_obj_new_tuple(2, pair);
    }

    // [n] keys drawn from the first [distinct] of the pool (so with repeats
    // when n is larger), mostly of one [kind]: 0 strs, 1 small ints, 2 mixed.
    std::vector<kr_obj_t> draw(std::mt19937 &rng, size_t n, size_t distinct, int kind) {
        std::vector<kr_obj_t> out;
        while (out.size() < n) {
            kr_obj_t k = pool[rng() % distinct];
            bool is_int = kr_obj_is_small_int(k);
            if (kind == 2 || (kind == 1) == is_int || rng() % 8 == 0) {
                out.push_back(k);
            }
        }
        return out;
    }

    // A set to start from: [n] keys added one by one (with [exact], into a
    // table of exactly n slots, as a set display makes), then about
    // [removed] of every 10 of them taken out again, leaving deleted slots.
    kr_obj_t start_set(std::mt19937 &rng, size_t n, unsigned removed, int kind, bool exact = false) {
        std::vector<kr_obj_t> keys = draw(rng, n, pool.size(), kind);
        kr_obj_t s = exact ? kr_obj_new_set(keys.size(), keys.data()) : kr_obj_new_set(0, nullptr);
        for (kr_obj_t k : keys) {
            kr_set_lookup(set_of(s), k, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
        for (kr_obj_t k : keys) {
            if (rng() % 10 < removed) {
                kr_set_lookup(set_of(s), k, KR_MAP_LOOKUP_REMOVE_IF_FOUND);
            }
        }
        return s;
    }

    // Lookups of every pool key agree between the two sets; then the same
    // further adds and removals, which grow them, leave the same tables.
    void same_afterwards(kr_obj_t got, kr_obj_t want, std::mt19937 &rng) {
        for (size_t i = 0; i < pool.size(); i += 3) {
            ASSERT_EQ(kr_set_lookup(set_of(got), pool[i], KR_MAP_LOOKUP),
                      kr_set_lookup(set_of(want), pool[i], KR_MAP_LOOKUP))
                << "key " << i;
        }
        for (int step = 0; step < 600; step++) {
            kr_obj_t k = pool[rng() % pool.size()];
            kr_map_lookup_kind_t kind = step % 3 == 2 ? KR_MAP_LOOKUP_REMOVE_IF_FOUND : KR_MAP_LOOKUP_ADD_IF_NOT_FOUND;
            ASSERT_EQ(kr_set_lookup(set_of(got), k, kind), kr_set_lookup(set_of(want), k, kind)) << "step " << step;
        }
        ASSERT_NO_FATAL_FAILURE(same_table(got, want));
    }

    // [items] applied to a copy of [start] by a batch from [source] (the rest,
    // from where it stopped, one by one) and to another copy by lookups one by
    // one: the same tables, then and after further changes. With [into_copy]
    // the batch itself makes the copy, from the table of [start]. *reached and
    // *taken: the items the batch applied, of how many.
    void check_batch(kr_obj_t start, std::vector<kr_obj_t> items, source_t source, bool toggle, bool into_copy,
                     std::mt19937 &rng, size_t *reached, size_t *taken) {
        kr_obj_t src = KR_OBJ_NULL;
        if (source == source_t::LIST) {
            src = kr_obj_new_list(items.size(), items.data());
        } else if (source == source_t::TUPLE) {
            src = kr_obj_new_tuple(items.size(), items.data());
        } else if (source == source_t::SET) {
            src = kr_obj_new_set(0, nullptr);
            for (kr_obj_t k : items) {
                kr_set_lookup(set_of(src), k, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            }
            items = slot_items(src);
        }
        kr_map_lookup_kind_t lookup =
            toggle ? KR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND : KR_MAP_LOOKUP_ADD_IF_NOT_FOUND;
        kr_obj_t want = copy_of(start);
        for (kr_obj_t k : items) {
            kr_set_lookup(set_of(want), k, lookup);
        }
        kr_set_batch_t how = toggle ? KR_SET_BATCH_TOGGLE : KR_SET_BATCH_ADD;
        kr_obj_t got;
        size_t pos;
        if (into_copy) {
            got = kr_obj_new_set(0, nullptr);
            pos = kr_set_copy_apply_plain(set_of(got), set_of(start), src, how);
            if (pos == 0) {
                EXPECT_EQ(set_of(got)->alloc, 0u) << "nothing applied, no table";
                kr_set_copy(set_of(got), set_of(start));
            }
        } else {
            got = copy_of(start);
            pos = source == source_t::ARRAY ? kr_set_apply_plain_items(set_of(got), items.data(), items.size(), how)
                                            : kr_set_apply_plain(set_of(got), src, how);
        }
        size_t done = pos;
        if (source == source_t::SET) {
            // A position in the source's slots: the items before it.
            done = 0;
            for (size_t i = 0; i < pos; i++) {
                done += kr_set_slot_is_filled(set_of(src), i);
            }
        }
        ASSERT_LE(done, items.size());
        for (size_t i = done; i < items.size(); i++) {
            kr_set_lookup(set_of(got), items[i], lookup);
        }
        *reached = done;
        *taken = items.size();
        ASSERT_NO_FATAL_FAILURE(same_table(got, want));
        ASSERT_NO_FATAL_FAILURE(same_afterwards(got, want, rng));
        // The heap is never collected here: the tables go back at once.
        for (kr_obj_t o : {got, want, start, src}) {
            if (o != KR_OBJ_NULL && kr_obj_is_exact_type(o, &kr_type_set)) {
                kr_set_clear(set_of(o));
            }
        }
    }
};

// Every size class from no table through the tagged sizes to past the side
// block threshold, strs, small ints and both, few to many repeats, each kind
// of start set and of source, and both kinds of batch.
TEST_F(SetBatch, BatchesLeaveTheTableOfLookupsOneByOne) {
    struct start_t {
        const char *what;
        size_t keys;
        unsigned removed;  // of every 10
        bool exact;        // a table of as many slots as keys
    };
    const start_t starts[] = {
        {"new", 0, 0, false},      {"small", 30, 0, false},  {"tagged, keys removed", 150, 4, false},
        {"large", 900, 0, false},  {"large, keys removed", 2500, 3, false}, {"emptied", 300, 10, false},
        {"of 5 slots", 5, 0, true}, {"of 300 slots, keys removed", 300, 2, true},
    };
    const size_t sizes[] = {0, 1, 2, 7, 16, 40, 96, 97, 120, 223, 224, 300, 700, 1600, 3300, 5000};
    std::mt19937 rng(17);
    size_t cases = 0, batched = 0, with_block = 0;
    for (const start_t &st : starts) {
        for (size_t n : sizes) {
            for (unsigned how = 0; how < 16; how++) {
                source_t source = (source_t)(how % 4);
                bool toggle = how / 4 % 2, into_copy = how >= 8;
                if (into_copy && source == source_t::ARRAY) {
                    continue;
                }
                int kind = (int)(rng() % 3);
                // From all distinct to about four repeats a key.
                size_t distinct = rng() % 2 ? pool.size() : n / 4 + 1;
                SCOPED_TRACE(testing::Message() << st.what << " set, " << n << " items of " << distinct
                                                << " keys, kind " << kind << ", from a " << name_of(source)
                                                << (toggle ? ", toggled" : "") << (into_copy ? ", into a copy" : ""));
                kr_obj_t start = start_set(rng, st.keys, st.removed, kind, st.exact);
                with_block += has_block(start);
                size_t reached = 0, taken = 0;
                ASSERT_NO_FATAL_FAILURE(check_batch(start, draw(rng, n, distinct, kind), source, toggle, into_copy,
                                                    rng, &reached, &taken));
                cases++;
                batched += reached == taken && taken != 0;
                if (st.keys == 0 && taken != 0) {
                    EXPECT_EQ(reached, taken) << "a new set takes any batch";
                }
            }
        }
    }
    EXPECT_GT(batched, cases / 2);
    EXPECT_GT(with_block, cases / 8);
}

// An item of another kind ends the batch at its position, whatever the
// source; the batch before it and the adds from it on give the table of
// adding all one by one.
TEST_F(SetBatch, AnItemOfAnotherKindStopsTheBatchWhereItStands) {
    std::mt19937 rng(5);
    for (size_t where : {0, 1, 15, 16, 17, 400, 2999}) {
        for (source_t source : {source_t::LIST, source_t::TUPLE, source_t::ARRAY}) {
            SCOPED_TRACE(testing::Message() << "other kind at " << where << " of a " << name_of(source));
            std::vector<kr_obj_t> items = draw(rng, 3000, pool.size(), 2);
            items[where] = other_kind;
            kr_obj_t src = source == source_t::LIST    ? kr_obj_new_list(items.size(), items.data())
                           : source == source_t::TUPLE ? kr_obj_new_tuple(items.size(), items.data())
                                                       : KR_OBJ_NULL;
            kr_obj_t got = kr_obj_new_set(0, nullptr), want = kr_obj_new_set(0, nullptr);
            size_t reached = src == KR_OBJ_NULL
                                 ? kr_set_apply_plain_items(set_of(got), items.data(), items.size(), KR_SET_BATCH_ADD)
                                 : kr_set_apply_plain(set_of(got), src, KR_SET_BATCH_ADD);
            EXPECT_EQ(reached, where);
            for (size_t i = reached; i < items.size(); i++) {
                kr_set_lookup(set_of(got), items[i], KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            }
            for (kr_obj_t k : items) {
                kr_set_lookup(set_of(want), k, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            }
            ASSERT_NO_FATAL_FAILURE(same_table(got, want));
        }
    }
    // A set holding a key of another kind takes no batch: comparing with it may run code.
    kr_obj_t holder = kr_obj_new_set(0, nullptr);
    kr_set_lookup(set_of(holder), other_kind, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    std::vector<kr_obj_t> items = draw(rng, 500, pool.size(), 0);
    EXPECT_EQ(kr_set_apply_plain_items(set_of(holder), items.data(), items.size(), KR_SET_BATCH_ADD), 0u);
    EXPECT_EQ(set_of(holder)->used, 1u);
    // Nor does a set from its own slots.
    kr_obj_t self = kr_obj_new_set(items.size(), items.data());
    EXPECT_EQ(kr_set_apply_plain(set_of(self), self, KR_SET_BATCH_TOGGLE), 0u);
}

// A set whose side block was turned off (a key the index cannot hold went in,
// then out again) hands a copy no hashes of its keys: a batch that copies its
// slots into a new set, and gives the clustered result a block of its own,
// works the keys' full hashes out itself. The block must find every key.
TEST_F(SetBatch, ACopyOfASetWithoutHashesGetsACompleteBlock) {
    std::mt19937 rng(31);
    const kr_obj_t unindexed = kr_obj_new_float(2.0f);  // integral: it may equal the int 2
    for (size_t n : {300, 600, 1200}) {
        for (bool toggle : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << " strs" << (toggle ? ", toggled" : ""));
            kr_obj_t src = start_set(rng, n, 0, 0);
            ASSERT_TRUE(has_block(src));
            kr_set_lookup(set_of(src), unindexed, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            kr_set_lookup(set_of(src), unindexed, KR_MAP_LOOKUP_REMOVE_IF_FOUND);
            ASSERT_FALSE(has_block(src));
            std::vector<kr_obj_t> items = slot_items(src);
            kr_map_lookup_kind_t lookup =
                toggle ? KR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND : KR_MAP_LOOKUP_ADD_IF_NOT_FOUND;
            kr_set_batch_t how = toggle ? KR_SET_BATCH_TOGGLE : KR_SET_BATCH_ADD;
            kr_obj_t empty = kr_obj_new_set(0, nullptr);
            for (bool into_copy : {false, true}) {
                kr_obj_t want = kr_obj_new_set(0, nullptr), got = kr_obj_new_set(0, nullptr);
                for (kr_obj_t k : items) {
                    kr_set_lookup(set_of(want), k, lookup);
                }
                size_t pos = into_copy ? kr_set_copy_apply_plain(set_of(got), set_of(empty), src, how)
                                       : kr_set_apply_plain(set_of(got), src, how);
                size_t taken = 0;
                for (size_t i = 0; i < pos; i++) {
                    taken += kr_set_slot_is_filled(set_of(src), i);
                }
                EXPECT_EQ(taken, items.size()) << "every item taken";
                EXPECT_TRUE(has_block(got));
                ASSERT_NO_FATAL_FAILURE(same_table(got, want));
                ASSERT_NO_FATAL_FAILURE(same_afterwards(got, want, rng));
            }
        }
    }
}

// With no memory to be had, a batch does nothing and leaves the set as it
// was, small (scratch on the stack, but no new table) or large.
TEST_F(SetBatch, WithoutMemoryTheSetStaysAsItWas) {
    std::mt19937 rng(9);
    for (size_t n : {5, 60, 3000}) {
        SCOPED_TRACE(n);
        kr_obj_t s = start_set(rng, 400, 2, 2);
        kr_obj_t before = copy_of(s);
        std::vector<kr_obj_t> items = draw(rng, n, pool.size(), 2);
        kr_obj_t fresh = kr_obj_new_set(0, nullptr);
        kr_state_ctx.thread.gc_lock_depth = 2;  // every allocation fails
        size_t into_s = kr_set_apply_plain_items(set_of(s), items.data(), items.size(), KR_SET_BATCH_ADD);
        size_t into_fresh = kr_set_apply_plain_items(set_of(fresh), items.data(), items.size(), KR_SET_BATCH_TOGGLE);
        kr_state_ctx.thread.gc_lock_depth = 0;
        EXPECT_EQ(into_s, 0u);
        EXPECT_EQ(into_fresh, 0u);
        EXPECT_EQ(set_of(fresh)->alloc, 0u);
        ASSERT_NO_FATAL_FAILURE(same_table(s, before));
    }
}

// The set operations that take batches: each result has the table of the
// same lookups done one by one in the same order (the other set's items in
// its slot order), also with an item of another kind among them.
TEST_F(SetBatch, SetOperationsGiveTheTablesOfLookupsInOrder) {
    std::mt19937 rng(23);
    for (size_t n : {20, 250, 3000}) {
        for (bool odd : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << (odd ? " keys and one of another kind" : " keys"));
            std::vector<kr_obj_t> a_items = draw(rng, n, pool.size(), 2), b_items = draw(rng, n, pool.size(), 2);
            // About a third shared.
            for (size_t i = 0; i < n / 3; i++) {
                b_items[i * 3] = a_items[rng() % n];
            }
            if (odd) {
                b_items[n / 2] = other_kind;
            }
            kr_obj_t a = start_set(rng, n, 2, 2);
            for (kr_obj_t k : a_items) {
                kr_set_lookup(set_of(a), k, KR_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            }
            kr_obj_t b_list = kr_obj_new_list(b_items.size(), b_items.data());
            kr_obj_t b = kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_set), b_list);
            std::vector<kr_obj_t> b_slots = slot_items(b);

            // [start] with [kind] applied to [items] in order; intersection adds only those in a.
            auto one_by_one = [&](kr_obj_t start, const std::vector<kr_obj_t> &items, kr_map_lookup_kind_t kind,
                                  bool only_in_a) {
                kr_obj_t r = start == KR_OBJ_NULL ? kr_obj_new_set(0, nullptr) : copy_of(start);
                for (kr_obj_t k : items) {
                    if (!only_in_a || kr_set_lookup(set_of(a), k, KR_MAP_LOOKUP) != KR_OBJ_NULL) {
                        kr_set_lookup(set_of(r), k, kind);
                    }
                }
                return r;
            };
            const kr_map_lookup_kind_t ADD = KR_MAP_LOOKUP_ADD_IF_NOT_FOUND;
            const kr_map_lookup_kind_t TOGGLE = KR_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND;
            ASSERT_NO_FATAL_FAILURE(same_table(b, one_by_one(KR_OBJ_NULL, b_items, ADD, false)));
            kr_obj_t frozen = kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_frozenset),
                                                 kr_obj_new_tuple(b_items.size(), b_items.data()));
            ASSERT_NO_FATAL_FAILURE(same_table(frozen, b));
            // Built from a set (with deletions in [a]'s table): its slots one by one.
            std::vector<kr_obj_t> a_slots_now = slot_items(a);
            ASSERT_NO_FATAL_FAILURE(same_table(kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_set), a),
                                               one_by_one(KR_OBJ_NULL, a_slots_now, ADD, false)));
            ASSERT_NO_FATAL_FAILURE(same_table(kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_frozenset), b),
                                               one_by_one(KR_OBJ_NULL, b_slots, ADD, false)));
            // A set with itself too: the items are its own slots.
            std::vector<kr_obj_t> a_slots = slot_items(a);
            const struct {
                kr_binary_op_t op;
                kr_obj_t rhs;
                kr_obj_t start;
                const std::vector<kr_obj_t> &items;
                kr_map_lookup_kind_t kind;
                bool only_in_a;
            } ops[] = {
                {KR_BINARY_OP_OR, b, a, b_slots, ADD, false},
                {KR_BINARY_OP_XOR, b, a, b_slots, TOGGLE, false},
                {KR_BINARY_OP_AND, b, KR_OBJ_NULL, b_slots, ADD, true},
                {KR_BINARY_OP_OR, a, a, a_slots, ADD, false},
                {KR_BINARY_OP_XOR, a, a, a_slots, TOGGLE, false},
            };
            for (const auto &o : ops) {
                ASSERT_NO_FATAL_FAILURE(
                    same_table(kr_binary_op(o.op, a, o.rhs), one_by_one(o.start, o.items, o.kind, o.only_in_a)))
                    << "operator " << (int)o.op;
            }
            kr_obj_t u = copy_of(a);
            call_method(u, KR_QSTR_update, b_list);
            ASSERT_NO_FATAL_FAILURE(same_table(u, one_by_one(a, b_items, ADD, false)));
            kr_obj_t t = copy_of(a);
            call_method(t, KR_QSTR_symmetric_difference_update, kr_obj_new_tuple(b_items.size(), b_items.data()));
            ASSERT_NO_FATAL_FAILURE(same_table(t, one_by_one(a, b_items, TOGGLE, false)));
            kr_obj_t i = copy_of(a);
            kr_binary_op(KR_BINARY_OP_INPLACE_AND, i, b);
            ASSERT_NO_FATAL_FAILURE(same_table(i, one_by_one(KR_OBJ_NULL, b_slots, ADD, true)));
            kr_obj_t self_xor = copy_of(a);
            call_method(self_xor, KR_QSTR_symmetric_difference_update, self_xor);
            EXPECT_EQ(set_of(self_xor)->used, 0u);
            // A frozenset's union with a list.
            kr_obj_t fa = copy_of(a);
            ((kr_obj_set_t *)KR_OBJ_TO_PTR(fa))->base.type = &kr_type_frozenset;
            ASSERT_NO_FATAL_FAILURE(
                same_table(call_method(fa, KR_QSTR_union, b_list), one_by_one(a, b_items, ADD, false)));
        }
    }
}

}  // namespace
