// list, tuple and dict completions: list slices (load, store, delete, self
// assignment), capacity policy, methods and sort; tuple slices; dict methods,
// OrderedDict order, read-only refusal, views and iteration.
#include "seq_fixture.h"

#include "py/objdict.h"

namespace {

using namespace seq;

// Drives the runtime's sequence and dict types through its generic entry points and compares
// printed text, returned objects or raised errors with what is expected. In kr_obj_subscr the
// third argument picks the operation: KR_OBJ_MARKER loads, KR_OBJ_NULL deletes and anything else
// is stored. Where printed text can't show a result, such as list capacity or the read-only flag,
// the tests reach into the object's struct. Most tests keep changing one object, so each
// expectation depends on the statements before it and their order matters.
class ListDict : public types::Env {};

kr_obj_t N = kr_const_none;
kr_obj_t slice(kr_obj_t a, kr_obj_t b, kr_obj_t c = kr_const_none) { return kr_obj_new_slice(a, b, c); }
// An unchecked cast, so pass it real lists only; it exposes alloc and the raw item slots.
kr_obj_list_t *rec(kr_obj_t l) { return (kr_obj_list_t *)KR_OBJ_TO_PTR(l); }

TEST_F(ListDict, ListSlices) {
    kr_obj_t l = list({I(1), I(2), I(3)});
    EXPECT_EQ(printed(kr_obj_subscr(l, slice(N, N, I(-1)), KR_OBJ_MARKER)), "[3, 2, 1]");
    EXPECT_EQ(printed(kr_obj_subscr(l, slice(I(1), N), KR_OBJ_MARKER)), "[2, 3]");
    kr_obj_subscr(l, slice(I(5), I(1)), list({I(9)}));  // start clamped to 3, stop raised to it
    EXPECT_EQ(printed(l), "[1, 2, 3, 9]");
    // An empty range replaces nothing, so the store becomes an insertion before index 1; a tuple
    // serves as the source as well as a list.
    kr_obj_subscr(l, slice(I(1), I(1)), tuple({I(7)}));
    EXPECT_EQ(printed(l), "[1, 7, 2, 3, 9]");
    kr_obj_subscr(l, slice(I(1), I(3)), list({}));
    EXPECT_EQ(printed(l), "[1, 3, 9]");
    EXPECT_EQ(rec(l)->items[3], KR_OBJ_NULL);  // vacated slots are cleared
    kr_obj_subscr(l, slice(I(0), I(1)), KR_OBJ_NULL);
    EXPECT_EQ(printed(l), "[3, 9]");
    kr_obj_t s = list({I(1), I(2), I(3)});
    // Source and target are the same list, so the source must act as it was before the store: 1,
    // then 1, 2, 3 in place of the 2, then the old tail 3.
    kr_obj_subscr(s, slice(I(1), I(2)), s);
    EXPECT_EQ(printed(s), "[1, 1, 2, 3, 3]");
    // A step other than 1 is accepted for loads but refused for stores and deletes.
    EXPECT_EQ(error_of([&] { kr_obj_subscr(s, slice(N, N, I(2)), list({})); }), "NotImplementedError");
    EXPECT_EQ(error_of([&] { kr_obj_subscr(s, slice(N, N, I(2)), KR_OBJ_NULL); }), "NotImplementedError");
    EXPECT_EQ(error_of([&] { kr_obj_subscr(s, slice(I(0), I(1)), S("ab")); }),
              "TypeError: object 'str' isn't a tuple or list");
    EXPECT_EQ(error_of([&] { kr_obj_subscr(s, slice(N, N, I(0)), KR_OBJ_MARKER); }),
              "ValueError: slice step cannot be zero");
    // None of the refused operations above may leave a partial change behind.
    EXPECT_EQ(printed(s), "[1, 1, 2, 3, 3]");
}

TEST_F(ListDict, ListCapacityAndRemoval) {
    kr_obj_t l = call(T(&kr_type_list), {list({I(1), I(2), I(3), I(4), I(5)})});
    // Filling from an iterable leaves spare room (8 slots for 5 items), while copy below allocates
    // exactly the length.
    EXPECT_EQ(rec(l)->alloc, 8u);
    EXPECT_EQ(rec(meth(l, KR_QSTR_copy))->alloc, 5u);
    kr_obj_t big = list({});
    for (int i = 0; i < 9; i++) {
        kr_obj_list_append(big, I(i));
    }
    EXPECT_EQ(rec(big)->alloc, 16u);
    // Length 8 in 16 slots is still half full, so nothing shrinks; the next pop leaves 7, under
    // half, and the allocation halves to 8.
    meth(big, KR_QSTR_pop);
    EXPECT_EQ(rec(big)->alloc, 16u);
    meth(big, KR_QSTR_pop);
    EXPECT_EQ(rec(big)->alloc, 8u);
    meth(big, KR_QSTR_clear);
    EXPECT_EQ(rec(big)->alloc, 4u);
    EXPECT_EQ(error_of([&] { meth(big, KR_QSTR_pop); }), "IndexError: index out of range");
    EXPECT_EQ(error_of([&] { meth(l, KR_QSTR_pop, {S("a")}); }), "TypeError: list indices must be integers, not str");
    EXPECT_EQ(meth(l, KR_QSTR_pop, {I(0)}), I(1));
    // Positions out of range are clamped: -100 inserts at the front and 100 at the end. -1 means
    // before the last item, so 8 lands ahead of 9.
    meth(l, KR_QSTR_insert, {I(-100), I(0)});
    meth(l, KR_QSTR_insert, {I(100), I(9)});
    meth(l, KR_QSTR_insert, {I(-1), I(8)});
    EXPECT_EQ(printed(l), "[0, 2, 3, 4, 5, 8, 9]");
    meth(l, KR_QSTR_remove, {I(3)});
    EXPECT_EQ(error_of([&] { meth(l, KR_QSTR_remove, {I(3)}); }), "ValueError: object not in sequence");
    meth(l, KR_QSTR_reverse);
    EXPECT_EQ(printed(l), "[9, 8, 5, 4, 2, 0]");
    // Extending a list with itself must stop at the original 6 items; following the growing length
    // would never end.
    meth(l, KR_QSTR_extend, {l});
    EXPECT_EQ(kr_obj_len(l), I(12));
    EXPECT_EQ(meth(l, KR_QSTR_count, {I(9)}), I(2));
    // The search starts at index 3, so it passes over the 5 at index 2 and finds its second copy
    // at 2 + 6 = 8.
    EXPECT_EQ(meth(l, KR_QSTR_index, {I(5), I(3)}), I(8));
}

kr_obj_t negate(kr_obj_t x) { return kr_unary_op(KR_UNARY_OP_NEGATIVE, x); }
KR_DEFINE_CONST_FUN_OBJ_1(negate_obj, negate);

TEST_F(ListDict, ListSort) {
    kr_obj_t l = list({I(5), I(1), I(4), I(1), I(3), I(9), I(2), I(6)});
    meth(l, KR_QSTR_sort);
    EXPECT_EQ(printed(l), "[1, 1, 2, 3, 4, 5, 6, 9]");
    // Call layout for keywords: self as the one positional argument, then a name and value pair.
    // self is already in this array, so only sort_fn[0] is used from the loaded method.
    kr_obj_t kw[3] = {l, KR_OBJ_NEW_QSTR(KR_QSTR_reverse), kr_const_true};
    kr_obj_t sort_fn[2];
    kr_load_method(l, KR_QSTR_sort, sort_fn);
    kr_call_function_n_kw(sort_fn[0], 1, 1, kw);
    EXPECT_EQ(printed(l), "[9, 6, 5, 4, 3, 2, 1, 1]");
    // Ascending order of the negated keys puts 9 (key -9) first and 1 (key -1) last; the list
    // keeps the items themselves, not their keys.
    kr_obj_t kk[3] = {l, KR_OBJ_NEW_QSTR(KR_QSTR_key), T(&negate_obj)};
    kr_call_function_n_kw(sort_fn[0], 1, 1, kk);
    EXPECT_EQ(printed(l), "[9, 6, 5, 4, 3, 2, 1, 1]");
    EXPECT_EQ(error_of([&] { meth(l, KR_QSTR_sort, {kr_const_true}); }), "TypeError: extra positional arguments given");
    kr_obj_t mixed = list({I(1), S("a"), I(2)});
    // Only the 10 characters of "TypeError:" are compared, which keeps the test independent of
    // which operands the sort happens to compare first.
    EXPECT_EQ(error_of([&] { meth(mixed, KR_QSTR_sort); }).substr(0, 10), "TypeError:");
    EXPECT_EQ(kr_obj_len(mixed), I(3));
}

// The list a key function empties while the sort runs.
kr_obj_t victim;
// Returns the item unchanged, so the only disturbance is the cleared list. The list is reached
// through a global because a key function receives nothing but the item.
kr_obj_t clearing_key(kr_obj_t x) {
    kr_obj_list_clear(victim);
    return x;
}
KR_DEFINE_CONST_FUN_OBJ_1(clearing_key_obj, clearing_key);

TEST_F(ListDict, SortStopsWhenTheKeyEmptiesTheList) {
    victim = list({I(3), I(1), I(2), I(5), I(4)});
    kr_obj_t sort_fn[2];
    kr_load_method(victim, KR_QSTR_sort, sort_fn);
    kr_obj_t kk[3] = {victim, KR_OBJ_NEW_QSTR(KR_QSTR_key), T(&clearing_key_obj)};
    // The sort has to notice that its items are gone after calling the key, and raise rather than
    // go on with the five it started with.
    EXPECT_EQ(error_of([&] { kr_call_function_n_kw(sort_fn[0], 1, 1, kk); }), "IndexError: index out of range");
    EXPECT_EQ(kr_obj_len(victim), I(0));
}

TEST_F(ListDict, TupleSlices) {
    kr_obj_t t = tuple({I(1), I(2), I(3)});
    EXPECT_EQ(printed(kr_obj_subscr(t, slice(I(1), N), KR_OBJ_MARKER)), "(2, 3)");
    // Compared by identity: an empty result is the shared empty tuple, not a new object.
    EXPECT_EQ(kr_obj_subscr(t, slice(I(2), I(1)), KR_OBJ_MARKER), kr_const_empty_tuple);
    EXPECT_EQ(error_of([&] { kr_obj_subscr(t, slice(N, N, I(-1)), KR_OBJ_MARKER); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
}

// Each element must be a (key, value) tuple; their order in the list is the insertion order that
// the OrderedDict tests rely on.
kr_obj_t dict_of(const kr_obj_type_t *type, std::initializer_list<kr_obj_t> pairs) {
    return call(T(type), {list(pairs)});
}

TEST_F(ListDict, DictMethods) {
    kr_obj_t d = dict_of(&kr_type_dict, {tuple({S("a"), I(1)}), tuple({S("b"), I(2)})});
    EXPECT_EQ(meth(d, KR_QSTR_get, {S("a")}), I(1));
    EXPECT_EQ(meth(d, KR_QSTR_get, {S("z")}), N);
    EXPECT_EQ(meth(d, KR_QSTR_get, {S("z"), I(5)}), I(5));
    EXPECT_EQ(meth(d, KR_QSTR_setdefault, {S("c"), I(3)}), I(3));
    // The key is present by now, so the stored 3 comes back and the 4 is ignored.
    EXPECT_EQ(meth(d, KR_QSTR_setdefault, {S("c"), I(4)}), I(3));
    EXPECT_EQ(meth(d, KR_QSTR_pop, {S("c")}), I(3));
    EXPECT_EQ(meth(d, KR_QSTR_pop, {S("c"), I(0)}), I(0));
    EXPECT_EQ(error_of([&] { meth(d, KR_QSTR_pop, {S("c")}); }), "KeyError: c");
    kr_obj_t c = meth(d, KR_QSTR_copy);
    EXPECT_TRUE(kr_obj_equal(c, d));
    meth(c, KR_QSTR_clear);
    EXPECT_EQ(kr_obj_len(c), I(0));
    EXPECT_EQ(kr_obj_len(d), I(2));
    EXPECT_EQ(error_of([&] { meth(c, KR_QSTR_popitem); }), "KeyError: pop from empty dict");
    // The right operand may be an iterable of pairs. The result is a new dict; d still has 2
    // entries when checked below.
    kr_obj_t u = kr_binary_op(KR_BINARY_OP_OR, d, list({tuple({I(3), I(4)})}));
    EXPECT_EQ(kr_obj_len(u), I(3));
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_INPLACE_OR, d, d), d);
    EXPECT_EQ(kr_obj_len(d), I(2));
    EXPECT_EQ(error_of([&] { kr_binary_op(KR_BINARY_OP_OR, d, I(5)); }), "TypeError: 'int' object isn't iterable");
    kr_obj_t fk = meth(T(&kr_type_ordereddict), KR_QSTR_fromkeys, {S("ab")});
    EXPECT_EQ(printed(fk), "OrderedDict({'a': None, 'b': None})");
    // Read-only dictionaries refuse every change, even one that would change nothing.
    kr_obj_t ro = kr_obj_dict_copy(d);
    ((kr_obj_dict_t *)KR_OBJ_TO_PTR(ro))->map.is_fixed = 1;
    EXPECT_EQ(error_of([&] { meth(ro, KR_QSTR_setdefault, {S("a")}); }), "TypeError");
    EXPECT_EQ(error_of([&] { meth(ro, KR_QSTR_pop, {S("zz")}); }), "TypeError");
    EXPECT_EQ(error_of([&] { meth(ro, KR_QSTR_update); }), "TypeError");
    EXPECT_EQ(meth(ro, KR_QSTR_get, {S("a")}), I(1));
    // The read-only flag isn't carried over to a copy, so the store below succeeds and makes 3
    // entries.
    kr_obj_t rw = meth(ro, KR_QSTR_copy);
    kr_obj_subscr(rw, S("x"), I(1));
    EXPECT_EQ(kr_obj_len(rw), I(3));
}

TEST_F(ListDict, OrderedDictOrder) {
    kr_obj_t od = dict_of(&kr_type_ordereddict, {tuple({S("a"), I(1)}), tuple({S("b"), I(2)}), tuple({S("c"), I(3)})});
    meth(od, KR_QSTR_move_to_end, {S("a")});
    EXPECT_EQ(printed(od), "OrderedDict({'b': 2, 'c': 3, 'a': 1})");
    // A false second argument moves the key to the front instead of the end.
    meth(od, KR_QSTR_move_to_end, {S("c"), kr_const_false});
    EXPECT_EQ(printed(od), "OrderedDict({'c': 3, 'b': 2, 'a': 1})");
    EXPECT_EQ(printed(meth(od, KR_QSTR_popitem)), "('a', 1)");
    EXPECT_EQ(error_of([&] { meth(od, KR_QSTR_move_to_end, {S("zz")}); }), "KeyError: zz");
    EXPECT_EQ(error_of([] { meth(call(T(&kr_type_dict)), KR_QSTR_move_to_end, {I(1)}); }),
              "TypeError: self must be of type OrderedDict, not dict");
    // Holds the same entries in the same order as od does after the popitem, yet a dict and an
    // OrderedDict compare unequal from either side.
    kr_obj_t plain = dict_of(&kr_type_dict, {tuple({S("c"), I(3)}), tuple({S("b"), I(2)})});
    EXPECT_FALSE(kr_obj_equal(plain, od));
    EXPECT_FALSE(kr_obj_equal(od, plain));
    // Clearing must keep the dict ordered: z, added first, is still listed before y.
    meth(od, KR_QSTR_clear);
    kr_obj_subscr(od, S("z"), I(1));
    kr_obj_subscr(od, S("y"), I(2));
    EXPECT_EQ(items_of(od), "'z' 'y'");
}

TEST_F(ListDict, ViewsAndIteration) {
    kr_obj_t d = dict_of(&kr_type_dict, {tuple({S("a"), I(1)})});
    kr_obj_t keys = meth(d, KR_QSTR_keys), values = meth(d, KR_QSTR_values), items = meth(d, KR_QSTR_items);
    EXPECT_EQ(printed(keys), "dict_keys(['a'])");
    EXPECT_EQ(printed(values), "dict_values([1])");
    EXPECT_EQ(printed(items), "dict_items([('a', 1)])");
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, S("a"), keys), kr_const_true);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, I(1), keys), kr_const_false);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, I(1), values), kr_const_true);
    // Membership in an items view needs both key and value to match, hence the false result for
    // ('a', 2).
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, tuple({S("a"), I(1)}), items), kr_const_true);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, tuple({S("a"), I(2)}), items), kr_const_false);
    // The views were made before this store and still see it, as they read the dict itself rather
    // than a snapshot.
    kr_obj_subscr(d, S("b"), I(2));
    EXPECT_EQ(kr_obj_len(keys), I(2));
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_HASH, values), kr_unary_op(KR_UNARY_OP_HASH, values));
    EXPECT_EQ(error_of([&] { kr_unary_op(KR_UNARY_OP_HASH, keys); }),
              "TypeError: unsupported type for __hash__: 'dict_view'");
    // Two separate key views of one dict aren't equal, even with the same keys.
    EXPECT_FALSE(kr_obj_equal(meth(d, KR_QSTR_keys), meth(d, KR_QSTR_keys)));
    EXPECT_EQ(items_of(items), items_of(items));
    // Deleting each key of an OrderedDict while walking it skips the one after.
    kr_obj_t od = dict_of(&kr_type_ordereddict, {tuple({S("a"), I(1)}), tuple({S("b"), I(2)}), tuple({S("c"), I(3)})});
    kr_obj_iter_buf_t buf;
    kr_obj_t it = kr_getiter(od, &buf);
    std::string seen;
    kr_obj_t k;
    // Deleting 'a' at position 0 shifts 'b' to 0 and 'c' to 1. The iterator moves on to position 1
    // and returns 'c'; once that is deleted only 'b' remains, behind it, and the walk ends.
    while ((k = kr_iternext(it)) != KR_OBJ_NULL) {
        seen += printed(k, PRINT_STR);
        kr_obj_subscr(od, k, KR_OBJ_NULL);
    }
    EXPECT_EQ(seen, "ac");
}

}  // namespace
