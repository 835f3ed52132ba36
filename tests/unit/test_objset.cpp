// set and frozenset: layout-dependent printing, which of equal items stays,
// result types of the algebra, in-place operators on both kinds, the algebra's
// laws over a table of small sets, hashing and the errors.
#include "seq_fixture.h"

#include "py/objset.h"

namespace {

using namespace seq;

class Sets : public types::Env {};

// The items go through the type's constructor as a list, a different path from kr_obj_new_set, so
// the table may be sized differently and print in another order.
kr_obj_t set_of(std::initializer_list<kr_obj_t> items) { return call(T(&kr_type_set), {list(items)}); }
kr_obj_t frozen_of(std::initializer_list<kr_obj_t> items) { return call(T(&kr_type_frozenset), {list(items)}); }
kr_obj_t op(kr_binary_op_t o, kr_obj_t a, kr_obj_t b) { return kr_binary_op(o, a, b); }
const kr_obj_type_t *type(kr_obj_t o) { return kr_obj_get_type(o); }

TEST_F(Sets, PrintingFollowsTheTableLayout) {
    kr_obj_t items[3] = {I(1), I(2), I(3)};
    EXPECT_EQ(printed(kr_obj_new_set(3, items)), "{3, 1, 2}");  // exactly 3 slots: 3 % 3 comes first
    // The same three items print in another order here, so a printed form with several items holds
    // only for one way of building the set.
    EXPECT_EQ(printed(set_of({I(1), I(2), I(3)})), "{1, 2, 3}");
    EXPECT_EQ(printed(call(T(&kr_type_set))), "set()");
    EXPECT_EQ(printed(call(T(&kr_type_frozenset))), "frozenset()");
    EXPECT_EQ(printed(frozen_of({I(5)})), "frozenset({5})");
    // Items are printed in their repr form even when the set itself is printed as PRINT_STR, hence
    // the quotes around a.
    EXPECT_EQ(printed(set_of({S("a")}), PRINT_STR), "{'a'}");
}

TEST_F(Sets, TheFirstOfEqualItemsStays) {
    // 1 and True are equal and share a hash, so the second of the pair is dropped and the printed
    // form tells which one was kept.
    kr_obj_t one_true[2] = {I(1), kr_const_true};
    kr_obj_t true_one[2] = {kr_const_true, I(1)};
    EXPECT_EQ(printed(kr_obj_new_set(2, one_true)), "{1}");
    EXPECT_EQ(printed(kr_obj_new_set(2, true_one)), "{True}");
    kr_obj_t a = set_of({I(1)}), t = set_of({kr_const_true});
    // The union keeps the 1 of the left operand, because the equal True from the right finds its
    // place already taken.
    EXPECT_EQ(printed(op(KR_BINARY_OP_OR, a, t)), "{1}");
    EXPECT_EQ(printed(op(KR_BINARY_OP_AND, a, t)), "{True}");  // intersection keeps the other's items
}

TEST_F(Sets, ResultTypesAndInPlaceOperators) {
    kr_obj_t fs = frozen_of({I(1), I(2)});
    // With the same object on both sides the intersection keeps the frozenset type; the next two
    // checks show that any other operand, even a frozenset, gives a plain set.
    EXPECT_EQ(type(op(KR_BINARY_OP_AND, fs, fs)), &kr_type_frozenset);
    EXPECT_EQ(type(op(KR_BINARY_OP_AND, fs, frozen_of({I(1)}))), &kr_type_set);
    EXPECT_EQ(type(meth(fs, KR_QSTR_intersection, {list({I(1)})})), &kr_type_set);
    // Unlike intersection, these three take the result type from the left operand, although the
    // right one is a plain set.
    for (kr_binary_op_t o : {KR_BINARY_OP_OR, KR_BINARY_OP_SUBTRACT, KR_BINARY_OP_XOR}) {
        EXPECT_EQ(type(op(o, fs, set_of({I(9)}))), &kr_type_frozenset) << o;
    }
    EXPECT_EQ(type(meth(fs, KR_QSTR_copy)), &kr_type_frozenset);
    // |= on a frozenset makes a new object; on a set it changes the set itself.
    kr_obj_t t = fs;
    // The old handle stays in t, so the checks can show both that the result is another object and
    // that the original still has its 2 items.
    kr_obj_t fs2 = op(KR_BINARY_OP_INPLACE_OR, fs, set_of({I(9)}));
    EXPECT_NE(fs2, t);
    EXPECT_EQ(kr_obj_len(t), I(2));
    kr_obj_t s = set_of({I(1)});
    // For a set the operator must return the left operand itself, with the 9 added to it.
    EXPECT_EQ(op(KR_BINARY_OP_INPLACE_OR, s, set_of({I(9)})), s);
    EXPECT_EQ(kr_obj_len(s), I(2));
    // Self-operands: ^= and -= empty it, &= keeps it, - leaves it alone.
    kr_obj_t d = op(KR_BINARY_OP_SUBTRACT, s, s);
    EXPECT_EQ(kr_obj_len(d), I(0));
    EXPECT_EQ(kr_obj_len(s), I(2));
    // This has to come before the ^= below: s must still hold 2 items for that step to show that
    // it empties the set.
    EXPECT_EQ(op(KR_BINARY_OP_INPLACE_AND, s, s), s);
    EXPECT_EQ(kr_obj_len(s), I(2));
    EXPECT_EQ(op(KR_BINARY_OP_INPLACE_XOR, s, s), s);
    EXPECT_EQ(kr_obj_len(s), I(0));
    // s is empty by now, so the first 1 is added and the second, found present, is removed again.
    meth(s, KR_QSTR_symmetric_difference_update, {list({I(1), I(1)})});
    EXPECT_EQ(kr_obj_len(s), I(0));  // toggled twice
}

// The algebra over every pair of a few small sets, checked against the same
// operations done on bit masks of the elements 0..3.
TEST_F(Sets, AlgebraAgreesWithBitMasks) {
    // Bit i stands for element i, so 0x6 is {1, 2}. The pairs include the empty set, equal sets,
    // subsets (0x1 in 0x3), partial overlap (0x3 and 0x6) and non-empty disjoint sets (0x6 and
    // 0x9).
    const unsigned masks[] = {0x0, 0x1, 0x3, 0x6, 0xf, 0x9};
    // Builds the set for a mask, for example 0x9 gives {0, 3}. Each call returns a new object, so
    // in-place operations on one result leave the others alone.
    auto make = [](unsigned m, bool frozen) {
        kr_obj_t s = kr_obj_new_set(0, nullptr);
        for (int i = 0; i < 4; i++) {
            if (m & (1u << i)) {
                kr_obj_set_store(s, I(i));
            }
        }
        // The items are stored while the object is still a plain set, and only then is its type
        // changed. This relies on both kinds using the same kr_obj_set_t record.
        if (frozen) {
            ((kr_obj_set_t *)KR_OBJ_TO_PTR(s))->base.type = &kr_type_frozenset;
        }
        return s;
    };
    // The inverse of make: ORs one bit per item, so the iteration order doesn't matter. Items must
    // be small ints that are valid shift counts for an unsigned.
    auto mask_of = [](kr_obj_t s) {
        unsigned m = 0;
        kr_obj_iter_buf_t buf;
        kr_obj_t it = kr_getiter(s, &buf);
        kr_obj_t x;
        while ((x = kr_iternext(it)) != KR_OBJ_NULL) {
            m |= 1u << KR_OBJ_SMALL_INT_VALUE(x);
        }
        return m;
    };
    for (unsigned a : masks) {
        for (unsigned b : masks) {
            for (bool frozen : {false, true}) {
                SCOPED_TRACE(std::to_string(a) + " vs " + std::to_string(b) + (frozen ? " frozen" : ""));
                // The right operand gets the opposite kind, so every pair is tried as set with
                // frozenset and as frozenset with set.
                kr_obj_t sa = make(a, frozen), sb = make(b, !frozen);
                EXPECT_EQ(mask_of(op(KR_BINARY_OP_OR, sa, sb)), a | b);
                EXPECT_EQ(mask_of(op(KR_BINARY_OP_AND, sa, sb)), a & b);
                // For example a = 0x3 and b = 0x6 leave 0x1: element 1 is in both and goes,
                // element 0 stays.
                EXPECT_EQ(mask_of(op(KR_BINARY_OP_SUBTRACT, sa, sb)), a & ~b);
                EXPECT_EQ(mask_of(op(KR_BINARY_OP_XOR, sa, sb)), a ^ b);
                // a is a subset of b when no bit of a lies outside b; the strict form below also
                // needs the two masks to differ.
                EXPECT_EQ(op(KR_BINARY_OP_LESS_EQUAL, sa, sb), kr_obj_new_bool((a & ~b) == 0));
                EXPECT_EQ(op(KR_BINARY_OP_LESS, sa, sb), kr_obj_new_bool((a & ~b) == 0 && a != b));
                EXPECT_EQ(op(KR_BINARY_OP_MORE_EQUAL, sa, sb), kr_obj_new_bool((b & ~a) == 0));
                EXPECT_EQ(kr_obj_equal(sa, sb), a == b);
                EXPECT_EQ(kr_obj_equal(sb, sa), a == b);  // set == frozenset from either side
                EXPECT_EQ(meth(sa, KR_QSTR_isdisjoint, {sb}), kr_obj_new_bool((a & b) == 0));
                // The methods accept any iterable on the other side.
                EXPECT_EQ(meth(sa, KR_QSTR_issubset, {call(T(&kr_type_list), {sb})}),
                          kr_obj_new_bool((a & ~b) == 0));
                // The in-place operations need a plain set on the left. c is rebuilt before each
                // one, because the previous one has changed it.
                if (!frozen) {
                    kr_obj_t c = make(a, false);
                    // difference_update accepts several iterables in one call; the empty list
                    // removes nothing and sb does the work.
                    meth(c, KR_QSTR_difference_update, {list({}), sb});
                    EXPECT_EQ(mask_of(c), a & ~b);
                    c = make(a, false);
                    meth(c, KR_QSTR_intersection_update, {sb});
                    EXPECT_EQ(mask_of(c), a & b);
                    c = make(a, false);
                    EXPECT_EQ(op(KR_BINARY_OP_INPLACE_XOR, c, sb), c);
                    EXPECT_EQ(mask_of(c), a ^ b);
                }
            }
        }
    }
}

TEST_F(Sets, HashingAndMembership) {
    // Both orders of insertion must give one hash, since the two frozensets are equal.
    kr_obj_t h12 = kr_unary_op(KR_UNARY_OP_HASH, frozen_of({I(1), I(2)}));
    EXPECT_EQ(h12, kr_unary_op(KR_UNARY_OP_HASH, frozen_of({I(2), I(1)})));
    // The gap of 3 is what adding the item hashes 1 and 2 to a common starting value gives.
    EXPECT_EQ(KR_OBJ_SMALL_INT_VALUE(h12) - KR_OBJ_SMALL_INT_VALUE(kr_unary_op(KR_UNARY_OP_HASH, call(T(&kr_type_frozenset)))), 3);
    EXPECT_EQ(error_of([] { kr_unary_op(KR_UNARY_OP_HASH, call(T(&kr_type_set))); }),
              "TypeError: unsupported type for __hash__: 'set'");
    // A frozenset can be an item because it has a hash; the plain set tried below cannot.
    kr_obj_t inner = call(T(&kr_type_frozenset));
    EXPECT_EQ(kr_obj_len(set_of({inner})), I(1));
    EXPECT_EQ(error_of([] { set_of({call(T(&kr_type_set))}); }), "TypeError: unsupported type for __hash__: 'set'");
    // A set without a table finds nothing without hashing.
    kr_obj_t empty = call(T(&kr_type_set));
    EXPECT_EQ(op(KR_BINARY_OP_IN, call(T(&kr_type_set)), empty), kr_const_false);
    EXPECT_EQ(error_of([&] { meth(empty, KR_QSTR_remove, {call(T(&kr_type_set))}); }), "KeyError: set()");
    // With an item in the set the key has to be hashed, so the unhashable argument now raises
    // TypeError instead of the KeyError above.
    EXPECT_EQ(error_of([] { meth(set_of({I(1)}), KR_QSTR_remove, {call(T(&kr_type_set))}); }),
              "TypeError: unsupported type for __hash__: 'set'");
    EXPECT_EQ(error_of([&] { meth(empty, KR_QSTR_pop); }), "KeyError: pop from empty set");
    EXPECT_EQ(op(KR_BINARY_OP_IN, I(1), set_of({I(1)})), kr_const_true);
    EXPECT_EQ(meth(set_of({I(1)}), KR_QSTR___contains__, {I(2)}), kr_const_false);
}

TEST_F(Sets, MethodsAndErrors) {
    kr_obj_t s = set_of({I(1), I(2)});
    EXPECT_EQ(meth(s, KR_QSTR_update), kr_const_none);
    EXPECT_EQ(kr_obj_len(s), I(2));
    // With no arguments nothing is subtracted, and the result is a copy rather than s itself.
    kr_obj_t d = meth(s, KR_QSTR_difference);
    EXPECT_NE(d, s);
    EXPECT_EQ(printed(d), printed(s));
    // The 1 in the message counts the set itself: union needs exactly one other operand, while
    // update and difference accept none.
    EXPECT_EQ(error_of([&] { meth(s, KR_QSTR_union); }),
              "TypeError: function takes 2 positional arguments but 1 were given");
    EXPECT_EQ(error_of([] { call(T(&kr_type_set), {I(1)}); }), "TypeError: 'int' object isn't iterable");
    EXPECT_EQ(error_of([] { call(T(&kr_type_set), {list({}), list({})}); }),
              "TypeError: function expected at most 1 arguments, got 2");
    // Ordering against a list raises, whereas equality with a list is simply false.
    EXPECT_EQ(error_of([&] { op(KR_BINARY_OP_LESS_EQUAL, s, list({I(1)})); }),
              "TypeError: unsupported types for __le__: 'set', 'list'");
    EXPECT_FALSE(kr_obj_equal(set_of({I(1)}), list({I(1)})));
    // Discarding every element while iterating runs to the end.
    kr_obj_iter_buf_t buf;
    kr_obj_t it = kr_getiter(s, &buf);
    kr_obj_t x;
    int seen = 0;
    // Each pass removes the item just returned, so the iterator has to step over emptied slots and
    // still reach the second item.
    while ((x = kr_iternext(it)) != KR_OBJ_NULL) {
        meth(s, KR_QSTR_discard, {x});
        seen++;
    }
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(kr_obj_len(s), I(0));
    // The loop has emptied s, so an item is added first to give clear something to remove.
    meth(s, KR_QSTR_add, {I(5)});
    meth(s, KR_QSTR_clear);
    // clear gives the table up as well as the items: no slots stay allocated.
    EXPECT_EQ(((kr_obj_set_t *)KR_OBJ_TO_PTR(s))->set.alloc, 0u);
}

}  // namespace
