// The collections module's types: deque (ring positions, the full rule, the
// iterator's view of changes, extending from itself) and namedtuple (field
// strings, keyword construction, printing, tuple behaviour, constant types).
#include "seq_fixture.h"

#include "py/objdeque.h"
#include "py/objnamedtuple.h"
#include "py/objdict.h"
#include "py/objmodule.h"

namespace {

using namespace seq;

// Checks the collections types by building real objects, changing them through the runtime's
// functions and comparing the results as text. The two helpers, deque and namedtuple, build the
// subjects. items_of and printed turn contents into strings, while error_of turns a raised
// exception into its type and message. Each test makes its own objects, but the steps inside a
// test depend on order, because every expectation describes what the earlier calls left behind.
class Collections : public types::Env {};

// Arguments are the initial iterable, the maximum length and, optionally, a flag that makes a full
// deque raise instead of dropping.
kr_obj_t deque(std::initializer_list<kr_obj_t> args) { return call(T(&kr_type_deque), args); }

TEST_F(Collections, DequeDropsAtTheOtherEndOrRaisesFull) {
    // Filling follows the same rule as append: with a limit of 2, adding 3 pushes out 1.
    EXPECT_EQ(items_of(deque({list({I(1), I(2), I(3)}), I(2)})), "2 3");
    EXPECT_EQ(error_of([] { deque({list({I(1), I(2), I(3)}), I(2), I(1)}); }), "IndexError: full");
    kr_obj_t d = deque({list({I(1), I(2), I(3)}), I(3)});
    kr_obj_deque_append(d, I(4));
    EXPECT_EQ(items_of(d), "2 3 4");
    // The deque holds 2 3 4 here, so adding 0 on the left pushes out 4, at the right end.
    kr_obj_deque_appendleft(d, I(0));
    EXPECT_EQ(items_of(d), "0 2 3");
    // With a limit of zero there is nothing to drop at the other end, so the new item itself is
    // discarded and the length stays 0.
    kr_obj_t z = deque({list({}), I(0)});
    kr_obj_deque_append(z, I(1));
    kr_obj_deque_appendleft(z, I(1));
    EXPECT_EQ(kr_obj_len(z), I(0));
    kr_obj_t zf = deque({list({}), I(0), I(1)});
    EXPECT_EQ(error_of([&] { kr_obj_deque_append(zf, I(1)); }), "IndexError: full");
    EXPECT_EQ(error_of([&] { kr_obj_deque_appendleft(zf, I(1)); }), "IndexError: full");
    EXPECT_EQ(error_of([&] { meth(zf, KR_QSTR_pop); }), "IndexError: empty");
    EXPECT_EQ(error_of([&] { meth(zf, KR_QSTR_popleft); }), "IndexError: empty");
    EXPECT_FALSE(kr_obj_is_true(zf));
}

TEST_F(Collections, DequeIndexesAcrossTheWrap) {
    kr_obj_t d = deque({list({}), I(4)});
    // Push the positions round the five-slot ring several times.
    for (int i = 0; i < 13; i++) {
        kr_obj_deque_append(d, I(i));
        // From the third round on, each append is matched by a removal, so the length stays at 2
        // while the positions move on. After 13 appends and 11 removals, 11 and 12 remain.
        if (i >= 2) {
            meth(d, KR_QSTR_popleft);
        }
    }
    EXPECT_EQ(items_of(d), "11 12");
    // These two additions bring the length from 2 to exactly the limit of 4, so nothing is
    // dropped.
    kr_obj_deque_appendleft(d, I(10));
    kr_obj_deque_append(d, I(13));
    EXPECT_EQ(items_of(d), "10 11 12 13");
    // The third argument selects the operation: KR_OBJ_MARKER reads, KR_OBJ_NULL deletes and any
    // other object is stored.
    EXPECT_EQ(kr_obj_subscr(d, I(0), KR_OBJ_MARKER), I(10));
    EXPECT_EQ(kr_obj_subscr(d, I(-1), KR_OBJ_MARKER), I(13));
    kr_obj_subscr(d, I(1), S("x"));
    EXPECT_EQ(items_of(d), "10 'x' 12 13");
    EXPECT_EQ(meth(d, KR_QSTR_pop), I(13));
    // The pop above left three items, so 3 is the first index past the end.
    EXPECT_EQ(error_of([&] { kr_obj_subscr(d, I(3), KR_OBJ_MARKER); }), "IndexError: index out of range");
    EXPECT_EQ(error_of([&] { kr_obj_subscr(d, kr_obj_new_slice(kr_const_none, kr_const_none, kr_const_none), KR_OBJ_MARKER); }),
              "TypeError: deque indices must be integers, not slice");
    EXPECT_EQ(error_of([&] { kr_obj_subscr(d, I(0), KR_OBJ_NULL); }),
              "TypeError: 'deque' object doesn't support item deletion");
    EXPECT_EQ(error_of([] { deque({list({}), I(-1)}); }), "ValueError");
    EXPECT_EQ(error_of([] { deque({}); }), "TypeError: function missing 2 required positional arguments");
    // A deque method reached with something that is no deque refuses it.
    EXPECT_EQ(error_of([] { kr_obj_deque_append(I(1), I(2)); }), "TypeError: self must be of type deque, not int");
}

TEST_F(Collections, DequeIteratorSeesAppendsAndStopsAtVacatedSlots) {
    kr_obj_t d = deque({list({I(1), I(2), I(3)}), I(5)});
    kr_obj_iter_buf_t buf;
    kr_obj_t it = kr_getiter(d, &buf);
    EXPECT_EQ(kr_iternext(it), I(1));
    kr_obj_deque_append(d, I(4));
    // items_of runs the iterator to its end, so the next check starts from an exhausted one.
    EXPECT_EQ(items_of(it), "2 3 4");
    kr_obj_deque_append(d, I(5));
    EXPECT_EQ(kr_iternext(it), I(5));  // an ended iterator yields later appends
    kr_obj_t d2 = deque({list({I(1), I(2), I(3)}), I(5)});
    it = kr_getiter(d2, &buf);
    EXPECT_EQ(kr_iternext(it), I(1));
    meth(d2, KR_QSTR_popleft);
    meth(d2, KR_QSTR_popleft);
    // The deque still holds 3, but the iterator's next position was that of 2, which has been
    // removed. It ends there and does not skip ahead.
    EXPECT_EQ(kr_iternext(it), KR_OBJ_NULL);
}

TEST_F(Collections, DequeExtendFromItselfTerminates) {
    kr_obj_t d = deque({list({I(1), I(2)}), I(10)});
    // Since an iterator sees later appends, walking the live deque while appending to it would
    // keep finding new items. The expected result needs the source fixed beforehand.
    kr_obj_deque_extend(d, d);
    EXPECT_EQ(items_of(d), "1 2 1 2");
    kr_obj_t full = deque({list({I(1), I(2), I(3)}), I(3)});
    kr_obj_deque_extend(full, full);  // each append drops from the left; the copy is what counts
    EXPECT_EQ(items_of(full), "1 2 3");
    kr_obj_iter_buf_t buf;
    kr_obj_t it = kr_getiter(d, &buf);
    kr_iternext(it);
    kr_obj_deque_extend(d, it);  // what the iterator had left: 2 1 2
    EXPECT_EQ(items_of(d), "1 2 1 2 2 1 2");
    EXPECT_EQ(items_of(it), "2 1 2");  // the iterator goes on to what was appended
    kr_obj_t flagged = deque({list({I(1), I(2)}), I(3), I(1)});
    // One slot is free: the copied 1 fits, then the copied 2 finds the deque full.
    EXPECT_EQ(error_of([&] { kr_obj_deque_extend(flagged, flagged); }), "IndexError: full");
    EXPECT_EQ(items_of(flagged), "1 2 1");  // the items before the failing one stay
}

TEST_F(Collections, DequeSubclassWorksOnItsDequePart) {
    // Calling type with a name, a tuple of bases and a dict creates the subclass at run time.
    kr_obj_t D = call(T(&kr_type_type), {S("D"), tuple({T(&kr_type_deque)}), kr_obj_new_dict(0)});
    kr_obj_t d = call(D, {list({I(1), I(2)}), I(3)});
    meth(d, KR_QSTR_append, {I(3)});
    meth(d, KR_QSTR_append, {I(4)});
    EXPECT_EQ(items_of(d), "2 3 4");
    EXPECT_EQ(kr_obj_len(d), I(3));
    EXPECT_EQ(kr_obj_subscr(d, I(-1), KR_OBJ_MARKER), I(4));
    kr_obj_deque_extend(d, d);  // the instance walks its own deque part: a copy is taken
    EXPECT_EQ(items_of(d), "2 3 4");
}

kr_obj_t namedtuple(kr_obj_t name, kr_obj_t fields) { return new_namedtuple_type(name, fields); }

TEST_F(Collections, NamedtupleFieldsAndConstruction) {
    // Any run of whitespace separates field names, and leading or trailing whitespace adds no
    // empty field.
    kr_obj_t P = namedtuple(S("P"), S(" x\t\ny  "));
    kr_obj_t P2 = namedtuple(S("P"), list({S("x"), S("y")}));
    // Each call creates a distinct type, even for equal names and fields. Instances still compare
    // equal below, because only the items count.
    EXPECT_NE(P, P2);
    kr_obj_t p = call(P, {I(1), S("a")});
    EXPECT_EQ(printed(p), "P(x=1, y='a')");
    EXPECT_EQ(printed(p, PRINT_STR), "P(x=1, y='a')");
    EXPECT_EQ(kr_load_attr(p, KR_QSTR_x), I(1));
    EXPECT_TRUE(kr_obj_equal(call(P2, {I(1), S("a")}), p));
    EXPECT_TRUE(kr_obj_equal(p, tuple({I(1), S("a")})));
    EXPECT_TRUE(kr_obj_equal(tuple({I(1), S("a")}), p));
    // Equal objects must hash alike, or a namedtuple and its equal tuple would be different dict
    // keys.
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_HASH, p), kr_unary_op(KR_UNARY_OP_HASH, tuple({I(1), S("a")})));
    EXPECT_EQ(printed(namedtuple(S("Q"), S("x, y"))), printed(namedtuple(S("Q"), S("x, y"))));
    kr_obj_t comma = call(namedtuple(S("Q"), S("x, y")), {I(1), I(2)});
    // A comma is no separator, so it stays part of the first field's name.
    EXPECT_EQ(printed(comma), "Q(x,=1, y=2)");
    EXPECT_EQ(printed(call(namedtuple(S("E"), S("")))), "E()");

    EXPECT_EQ(printed(call_kw(P, 1, {I(1), KR_OBJ_NEW_QSTR(KR_QSTR_y), I(2)})), "P(x=1, y=2)");
    // Keyword arguments come as name and value pairs after the positional ones. Here y is given
    // first, yet each value lands in its own field's slot.
    kr_obj_t both[4] = {KR_OBJ_NEW_QSTR(KR_QSTR_y), I(2), KR_OBJ_NEW_QSTR(KR_QSTR_x), I(1)};
    EXPECT_EQ(printed(kr_call_function_n_kw(P, 0, 2, both)), "P(x=1, y=2)");
    EXPECT_EQ(error_of([&] { call_kw(P, 1, {I(1), KR_OBJ_NEW_QSTR(KR_QSTR_x), I(2)}); }),
              "TypeError: function got multiple values for argument 'x'");
    EXPECT_EQ(error_of([&] { call(P, {I(1)}); }), "TypeError: function takes 2 positional arguments but 1 were given");
    // The total is checked before the names: two positional plus one keyword make 3, so the
    // unknown z is not what gets reported. In the next case the total of 2 is right, and z is.
    EXPECT_EQ(error_of([&] { call_kw(P, 2, {I(1), I(2), S("z"), I(3)}); }),
              "TypeError: function takes 2 positional arguments but 3 were given");
    EXPECT_EQ(error_of([&] { call_kw(P, 1, {I(1), S("z"), I(3)}); }),
              "TypeError: unexpected keyword argument 'z'");
    EXPECT_EQ(error_of([&] { kr_store_attr(p, KR_QSTR_x, I(5)); }), "AttributeError: can't set attribute");
    // Tuple methods are not reachable as attributes of an instance.
    EXPECT_EQ(error_of([&] { kr_load_attr(p, KR_QSTR_count); }), "AttributeError: 'P' object has no attribute 'count'");
    EXPECT_EQ(error_of([] { namedtuple(S("P"), I(1)); }), "TypeError: object 'int' isn't a tuple or list");
    EXPECT_EQ(error_of([&] { printed(p, PRINT_JSON); }), "TypeError: can't convert P to json");
    // Tuple operations give plain tuples.
    EXPECT_EQ(kr_obj_get_type(kr_binary_op(KR_BINARY_OP_ADD, p, tuple({I(3)}))), &kr_type_tuple);
    // The addition above built a new object and left p at two items.
    EXPECT_EQ(kr_obj_len(p), I(2));
}

constexpr qstr rgb_fields[3] = {KR_QSTR_r, KR_QSTR_g, KR_QSTR_b};
// constinit makes the compiler reject this type object unless it can be built entirely at compile
// time.
constinit const kr_obj_namedtuple_type_n_t<3> rgb_type = kr_namedtuple_type_const(KR_QSTR_ChannelScale, rgb_fields);

TEST_F(Collections, ConstantNamedtupleTypesAndTheModule) {
    kr_obj_t vals[3] = {I(1), I(2), I(3)};
    // The values are passed as three positional arguments and no keywords.
    kr_obj_t c = namedtuple_make_new((const kr_obj_type_t *)&rgb_type, 3, 0, vals);
    EXPECT_EQ(printed(c), "ChannelScale(r=1, g=2, b=3)");
    EXPECT_EQ(kr_load_attr(c, KR_QSTR_b), I(3));
    kr_obj_t mod = kr_module_get_builtin(KR_QSTR_collections, true);
    // An assertion, not an expectation, so the test stops before reading an attribute from a null
    // module.
    ASSERT_NE(mod, KR_OBJ_NULL);
    EXPECT_EQ(kr_load_attr(mod, KR_QSTR_deque), T(&kr_type_deque));
    // The same name is found only when the flag is true.
    EXPECT_EQ(kr_module_get_builtin(KR_QSTR_collections, false), KR_OBJ_NULL);
}

}  // namespace
