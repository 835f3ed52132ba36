// tuple, list and dict basics: construction and the shared empty tuple,
// printing, hashing and comparison, integer subscripts with their errors,
// list growth, dict store/delete, OrderedDict order and dict construction, and
// the JSON form of the three containers.
#include "types_fixture.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objset.h"

namespace {

// Builds small containers with the helpers below, sends them through the generic runtime entry
// points (subscripts, operators, type calls) and checks the outcome by object identity, printed
// text or the exception raised. A call that may raise has its arguments packed into a record and
// goes through rt::catch_exc, which takes a plain function and a void pointer and returns
// KR_OBJ_NULL when nothing was raised. The fixture adds nothing to types::Env, and the tests share
// no mutable object with each other, so their order does not matter.
class Containers : public types::Env {};

using types::printed;

// Equal values give equal object words, which is why results are compared with I(n) by plain
// EXPECT_EQ; strings and tuples made at run time go through kr_obj_equal instead.
kr_obj_t I(kr_int_t v) { return KR_OBJ_NEW_SMALL_INT(v); }
kr_obj_t S(const char *s) { return kr_obj_new_str(s, strlen(s)); }
// The array behind the braced list ends with the calling expression, so nothing may hold on to the
// pointer passed here. An empty list passes a count of 0.
kr_obj_t tuple(std::initializer_list<kr_obj_t> items) { return kr_obj_new_tuple(items.size(), items.begin()); }
kr_obj_t list(std::initializer_list<kr_obj_t> items) { return kr_obj_new_list(items.size(), items.begin()); }

// Arguments and result of one kr_obj_subscr call. The value picks the operation: KR_OBJ_MARKER
// loads, KR_OBJ_NULL deletes, and another object is stored.
struct Sub {
    kr_obj_t base, index, value, result;
};
// Has the signature rt::catch_exc wants. When the subscript raises, the assignment is not reached
// and result keeps its initial value.
void subscr(void *p) {
    Sub *s = (Sub *)p;
    s->result = kr_obj_subscr(s->base, s->index, s->value);
}
// Returns the exception, or KR_OBJ_NULL on success; the subscript's own result is dropped. Leaving
// out value makes the call a load.
kr_obj_t subscr_exc(kr_obj_t base, kr_obj_t index, kr_obj_t value = KR_OBJ_MARKER) {
    Sub s = {base, index, value, KR_OBJ_NULL};
    return rt::catch_exc(subscr, &s);
}

TEST_F(Containers, TupleConstructionAndPrinting) {
    kr_obj_t empty = kr_const_empty_tuple;
    // Compared by identity: each way to an empty result has to give the one shared object, not
    // merely a tuple that equals it.
    EXPECT_EQ(kr_obj_new_tuple(0, nullptr), empty);
    EXPECT_EQ(kr_call_function_n_kw(KR_OBJ_FROM_PTR(&kr_type_tuple), 0, 0, nullptr), empty);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_ADD, empty, empty), empty);
    kr_obj_t t = tuple({I(1), S("a")});
    // A negative repeat count acts like zero, so (1, 'a') * -3 is the shared empty tuple too.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_MULTIPLY, t, I(-3)), empty);
    // tuple(t) of an exact tuple is t itself; of a list, a new tuple.
    EXPECT_EQ(kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_tuple), t), t);
    kr_obj_t from_list = kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_tuple), list({I(1), I(2), I(3), I(4), I(5)}));
    EXPECT_EQ(printed(from_list), "(1, 2, 3, 4, 5)");

    EXPECT_EQ(printed(empty), "()");
    // The trailing comma tells a one-item tuple from a parenthesised value.
    EXPECT_EQ(printed(tuple({I(1)})), "(1,)");
    // PRINT_STR applies to the outer object; a string inside the tuple keeps its quotes.
    EXPECT_EQ(printed(t, PRINT_STR), "(1, 'a')");
    EXPECT_EQ(printed(kr_binary_op(KR_BINARY_OP_MULTIPLY, t, I(2))), "(1, 'a', 1, 'a')");
    EXPECT_EQ(printed(kr_binary_op(KR_BINARY_OP_ADD, t, tuple({kr_const_none}))), "(1, 'a', None)");
}

TEST_F(Containers, TupleHashAndComparison) {
    kr_obj_t a = tuple({I(1), S("xy")});
    kr_obj_t b = tuple({I(1), S("xy")});
    // Two separate objects, so the equal hashes and the equality below must come from the items
    // and not from identity.
    EXPECT_NE(a, b);
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_HASH, a), kr_unary_op(KR_UNARY_OP_HASH, b));
    EXPECT_NE(kr_unary_op(KR_UNARY_OP_HASH, a), kr_unary_op(KR_UNARY_OP_HASH, tuple({I(2), S("xy")})));
    EXPECT_TRUE(kr_obj_equal(a, b));
    // The first differing item decides: (1, 2) < (1, 3) at the second item. When one tuple is a
    // prefix of the other, the shorter is less, so () < (0,) holds and (0,) <= () does not.
    struct Cmp {
        kr_obj_t l, r;
        kr_binary_op_t op;
        bool want;
    } cmps[] = {
        {tuple({I(1), I(2)}), tuple({I(1), I(3)}), KR_BINARY_OP_LESS, true},
        {tuple({I(1), I(3)}), tuple({I(1), I(2)}), KR_BINARY_OP_LESS, false},
        {kr_const_empty_tuple, tuple({I(0)}), KR_BINARY_OP_LESS, true},
        {tuple({I(0)}), kr_const_empty_tuple, KR_BINARY_OP_LESS_EQUAL, false},
        {tuple({I(1), I(2)}), tuple({I(1), I(2)}), KR_BINARY_OP_MORE_EQUAL, true},
        {tuple({I(1), I(2)}), tuple({I(1), I(2)}), KR_BINARY_OP_MORE, false},
    };
    for (const Cmp &c : cmps) {
        EXPECT_EQ(kr_binary_op(c.op, c.l, c.r), kr_obj_new_bool(c.want)) << printed(c.l) << " " << c.op << " "
                                                                          << printed(c.r);
    }
    // A tuple never equals a list.
    EXPECT_FALSE(kr_obj_equal(tuple({I(1)}), list({I(1)})));
}

// Names go with values by position, so both lists must have the same length and order: sysname is
// 'args', nodename is 2 and release is None.
const qstr uname_fields[3] = {KR_QSTR_sysname, KR_QSTR_nodename, KR_QSTR_release};
KR_DEFINE_ATTRTUPLE(uname_obj, uname_fields, 3, KR_OBJ_NEW_QSTR(KR_QSTR_args), KR_OBJ_NEW_SMALL_INT(2),
                    kr_const_none);

TEST_F(Containers, AttributeTuples) {
    kr_obj_t t = KR_OBJ_FROM_PTR(&uname_obj);
    EXPECT_TRUE(kr_obj_is_tuple_compatible(t));
    EXPECT_EQ(printed(t), "(sysname='args', nodename=2, release=None)");
    EXPECT_EQ(kr_load_attr(t, KR_QSTR_nodename), I(2));
    EXPECT_EQ(kr_load_attr(t, KR_QSTR_release), kr_const_none);
    // An attribute tuple still takes integer subscripts: -2 of three items is item 1, the same
    // value as nodename.
    EXPECT_EQ(kr_obj_subscr(t, I(-2), KR_OBJ_MARKER), I(2));
    // Concatenation gives a plain tuple.
    EXPECT_EQ(printed(kr_binary_op(KR_BINARY_OP_ADD, t, tuple({I(4)}))), "('args', 2, None, 4)");
}

TEST_F(Containers, SequenceSubscripts) {
    for (kr_obj_t seq : {tuple({I(10), I(20), I(30)}), list({I(10), I(20), I(30)})}) {
        Sub s = {seq, I(-1), KR_OBJ_MARKER, KR_OBJ_NULL};
        // An assertion that stops the test, because result means something only when the call
        // returned normally.
        ASSERT_EQ(rt::catch_exc(subscr, &s), KR_OBJ_NULL);
        EXPECT_EQ(s.result, I(30));
        // True counts as the integer 1, so it selects the second item, 20.
        s = {seq, kr_const_true, KR_OBJ_MARKER, KR_OBJ_NULL};
        ASSERT_EQ(rt::catch_exc(subscr, &s), KR_OBJ_NULL);
        EXPECT_EQ(s.result, I(20));
        // Three items allow -3 to 2; 3 and -4 are the nearest values outside on either side.
        for (kr_int_t bad : {3, -4}) {
            kr_obj_t exc = subscr_exc(seq, I(bad));
            EXPECT_EQ(rt::type_of(exc), &kr_type_IndexError);
            EXPECT_EQ(rt::message_of(exc), "index out of range");
        }
        kr_obj_t exc = subscr_exc(seq, S("a"));
        EXPECT_EQ(rt::type_of(exc), &kr_type_TypeError);
        // The message starts with the sequence's own type name, so the same check expects "tuple
        // indices ..." in one pass and "list indices ..." in the other.
        EXPECT_EQ(rt::message_of(exc), std::string(qstr_str(kr_obj_get_type(seq)->name)) +
                                           " indices must be integers, not str");
    }
    kr_obj_t t = tuple({I(1)});
    // Index 0 is valid, so the refusal is due to the store and not to the range.
    EXPECT_EQ(rt::message_of(subscr_exc(t, I(0), I(5))), "'tuple' object doesn't support item assignment");
}

TEST_F(Containers, ListGrowthStoreAndDelete) {
    kr_obj_t l = kr_obj_new_list(0, nullptr);
    // Points at the list's own record, so alloc and items below show the current state after each
    // operation.
    kr_obj_list_t *rec = KR_OBJ_TO_PTR(l);
    // An empty list already has room for four items.
    EXPECT_EQ(rec->alloc, 4u);
    for (kr_int_t i = 0; i < 5; i++) {
        EXPECT_EQ(kr_obj_list_append(l, I(i)), kr_const_none);
    }
    EXPECT_EQ(rec->alloc, 8u);  // doubled when the fifth item came
    // Index 5 is the first slot past the length; unused slots must hold KR_OBJ_NULL, not
    // leftovers.
    EXPECT_EQ(rec->items[5], KR_OBJ_NULL);
    EXPECT_EQ(printed(l), "[0, 1, 2, 3, 4]");

    // The store at -1 turns the last item, 4, into 'x'; the delete at 0 then moves the rest down,
    // giving [1, 2, 3, 'x'].
    ASSERT_EQ(subscr_exc(l, I(-1), S("x")), KR_OBJ_NULL);
    ASSERT_EQ(subscr_exc(l, I(0), KR_OBJ_NULL), KR_OBJ_NULL);
    EXPECT_EQ(printed(l), "[1, 2, 3, 'x']");
    ASSERT_EQ(subscr_exc(l, I(0), KR_OBJ_NULL), KR_OBJ_NULL);
    // Three items in eight slots: halved once.
    EXPECT_EQ(rec->alloc, 4u);
    EXPECT_EQ(printed(l), "[2, 3, 'x']");

    // Shortens the list without giving back storage: len becomes 1 while alloc stays 4.
    kr_obj_list_set_len(l, 1);
    size_t len;
    kr_obj_t *items;
    kr_obj_list_get(l, &len, &items);
    EXPECT_EQ(len, 1u);
    // kr_obj_list_get hands out the list's own storage, so a pointer got this way must not be used
    // after a change that may reallocate it.
    EXPECT_EQ(items, rec->items);
    EXPECT_EQ(rec->alloc, 4u);

    kr_obj_list_t embedded;
    // Initialises a record the caller provides. The count sets the length as well as the
    // allocation, so six slots count as items at once.
    kr_obj_list_init(&embedded, 6);
    EXPECT_EQ(embedded.base.type, &kr_type_list);
    EXPECT_EQ(embedded.alloc, 6u);
    EXPECT_EQ(embedded.len, 6u);

    EXPECT_EQ(printed(kr_binary_op(KR_BINARY_OP_ADD, list({I(1)}), list({S("b")}))), "[1, 'b']");
    // The repeat count may stand on the left as well.
    EXPECT_EQ(printed(kr_binary_op(KR_BINARY_OP_MULTIPLY, I(2), list({I(7)}))), "[7, 7]");
    EXPECT_TRUE(kr_obj_equal(list({I(1), I(2)}), list({I(1), I(2)})));
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_LESS, list({}), list({I(0)})), kr_const_true);
}

TEST_F(Containers, DictStoreGetDelete) {
    kr_obj_t d = kr_obj_new_dict(0);
    // A store returns the dict itself.
    EXPECT_EQ(kr_obj_dict_store(d, S("a"), I(1)), d);
    kr_obj_dict_store(d, I(7), S("seven"));
    // A second store under "a" replaces the value, so the length is 2 after three stores.
    kr_obj_dict_store(d, S("a"), I(2));
    EXPECT_EQ(kr_obj_dict_len(d), 2u);
    EXPECT_EQ(kr_obj_dict_get(d, S("a")), I(2));
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, I(7), d), kr_const_true);

    kr_obj_t exc = subscr_exc(d, S("missing"));
    EXPECT_EQ(rt::type_of(exc), &kr_type_KeyError);
    // The KeyError carries the key object itself as its one argument. The length is asserted first
    // because the next line reads items[0].
    ASSERT_EQ(rt::args_of(exc)->len, 1u);
    EXPECT_TRUE(kr_obj_equal(rt::args_of(exc)->items[0], S("missing")));

    EXPECT_EQ(kr_obj_dict_delete(d, I(7)), d);
    EXPECT_EQ(kr_obj_dict_len(d), 1u);
    EXPECT_EQ(printed(d), "{'a': 2}");
    EXPECT_EQ(rt::type_of(subscr_exc(d, I(7), KR_OBJ_NULL)), &kr_type_KeyError);

    kr_obj_dict_t embedded;
    // Unlike the list's init, the count here is room only: three slots allocated, none used.
    kr_obj_dict_init(&embedded, 3);
    EXPECT_EQ(embedded.base.type, &kr_type_dict);
    EXPECT_EQ(embedded.map.alloc, 3u);
    EXPECT_EQ(embedded.map.used, 0u);
}

TEST_F(Containers, FixedDictsRefuseChanges) {
    static const kr_rom_map_elem_t table[] = {{KR_ROM_QSTR(KR_QSTR_args), KR_ROM_INT(1)}};
    static KR_DEFINE_CONST_DICT(fixed, table);
    kr_obj_t empty = KR_OBJ_FROM_PTR(&kr_const_empty_dict_obj);
    EXPECT_EQ(printed(empty), "{}");
    EXPECT_EQ(rt::type_of(subscr_exc(empty, I(1), I(2))), &kr_type_TypeError);
    kr_obj_t d = KR_OBJ_FROM_PTR(&fixed);
    EXPECT_EQ(kr_obj_dict_get(d, KR_OBJ_NEW_QSTR(KR_QSTR_args)), I(1));
    // I(2) attempts a store and KR_OBJ_NULL a delete of a key that exists, so the refusal is about
    // the dict and not the key.
    for (kr_obj_t value : {I(2), KR_OBJ_NULL}) {
        kr_obj_t exc = subscr_exc(d, KR_OBJ_NEW_QSTR(KR_QSTR_args), value);
        EXPECT_EQ(rt::type_of(exc), &kr_type_TypeError);
        // These TypeErrors are raised without a message, so rt::message_of has nothing to compare.
        EXPECT_EQ(rt::args_of(exc)->len, 0u);
    }
}

TEST_F(Containers, DictConstructionOrderAndEquality) {
    kr_obj_t dict_type = KR_OBJ_FROM_PTR(&kr_type_dict);
    kr_obj_t od_type = KR_OBJ_FROM_PTR(&kr_type_ordereddict);
    kr_obj_t pairs = list({tuple({S("z"), I(1)}), tuple({S("a"), I(2)})});
    // Keywords come after the positional mapping and win.
    kr_obj_t args[3] = {pairs, KR_OBJ_NEW_QSTR(KR_QSTR_args), I(3)};
    // One positional and one keyword argument take three slots: the positional comes first, then
    // the keyword's name and its value.
    kr_obj_t od = kr_call_function_n_kw(od_type, 1, 1, args);
    EXPECT_EQ(printed(od), "OrderedDict({'z': 1, 'a': 2, 'args': 3})");
    EXPECT_EQ(printed(kr_call_function_n_kw(od_type, 0, 0, nullptr)), "OrderedDict({})");

    kr_obj_t d1 = kr_call_function_1(dict_type, pairs);
    kr_obj_t d2 = kr_obj_new_dict(0);
    kr_obj_dict_store(d2, S("a"), I(2));
    kr_obj_dict_store(d2, S("z"), I(1));
    // d1 was filled in the order z, a and d2 in the order a, z: plain dicts compare equal whatever
    // the insertion order.
    EXPECT_TRUE(kr_obj_equal(d1, d2));
    kr_obj_dict_store(d2, S("z"), I(9));
    EXPECT_FALSE(kr_obj_equal(d1, d2));
    // A dict and an OrderedDict are never equal.
    EXPECT_FALSE(kr_obj_equal(kr_call_function_1(od_type, pairs), d1));
    // Same entries in another order: OrderedDicts differ.
    kr_obj_t reversed = list({tuple({S("a"), I(2)}), tuple({S("z"), I(1)})});
    EXPECT_FALSE(kr_obj_equal(kr_call_function_1(od_type, pairs), kr_call_function_1(od_type, reversed)));
    EXPECT_TRUE(kr_obj_equal(kr_call_function_1(od_type, pairs), kr_call_function_1(od_type, pairs)));

    // The inner tuple has one item where a key and a value are needed.
    kr_obj_t bad_pair = list({tuple({S("a")})});
    // A lambda converts to a plain function pointer only if it captures nothing, so the type and
    // the argument travel through this record.
    struct Ctx {
        kr_obj_t type, arg;
    } ctx = {dict_type, bad_pair};
    kr_obj_t exc = rt::catch_exc(
        [](void *p) {
            Ctx *c = (Ctx *)p;
            kr_call_function_1(c->type, c->arg);
        },
        &ctx);
    EXPECT_EQ(rt::type_of(exc), &kr_type_ValueError);
    EXPECT_EQ(rt::message_of(exc), "dict update sequence has wrong length");
}

// JSON form: the sink is the extended record, whose separators the three
// containers write; keys that are not strings are quoted; an OrderedDict has
// no prefix; a type without JSON form refuses.
std::string json_printed(kr_obj_t o, const char *item_separator, const char *key_separator) {
    vstr_t vstr;
    kr_print_ext_t print;
    // Ties the base record to vstr, so that printing appends to it. It gets the base alone, so the
    // two separators are filled in separately.
    vstr_init_print(&vstr, 16, &print.base);
    print.item_separator = item_separator;
    print.key_separator = key_separator;
    kr_obj_print_helper(&print.base, o, PRINT_JSON);
    // Copied by length before vstr_clear releases the buffer.
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

TEST_F(Containers, JsonFormWithSeparators) {
    kr_obj_t d = kr_obj_new_dict(0);
    // The empty tuple inside the list has to come out as [], since JSON has a single array form.
    kr_obj_dict_store(d, S("k"), list({I(1), tuple({})}));
    kr_obj_t numeric_keys = kr_obj_new_dict(0);
    kr_obj_dict_store(numeric_keys, I(1), S("x"));
    kr_obj_t od = kr_call_function_n_kw(KR_OBJ_FROM_PTR(&kr_type_ordereddict), 0, 0, nullptr);
    kr_obj_dict_store(od, S("z"), kr_const_none);
    kr_obj_dict_store(od, S("a"), kr_const_true);
    kr_obj_t doc = list({I(1), S("a"), kr_const_none, kr_const_false, tuple({I(2), I(3)}), d, numeric_keys, od});
    // The same document is printed three times. The last row uses separators that are not valid
    // JSON, which shows that nested containers also take them from the record and not from fixed
    // text.
    struct Case {
        const char *item, *key, *text;
    } cases[] = {
        {", ", ": ", "[1, \"a\", null, false, [2, 3], {\"k\": [1, []]}, {\"1\": \"x\"}, {\"z\": null, \"a\": true}]"},
        {",", ":", "[1,\"a\",null,false,[2,3],{\"k\":[1,[]]},{\"1\":\"x\"},{\"z\":null,\"a\":true}]"},
        {" ; ", "=", "[1 ; \"a\" ; null ; false ; [2 ; 3] ; {\"k\"=[1 ; []]} ; {\"1\"=\"x\"} ; {\"z\"=null ; \"a\"=true}]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(json_printed(doc, c.item, c.key), c.text);
    }
    // The other forms keep their own separators and the OrderedDict prefix.
    EXPECT_EQ(printed(od, PRINT_STR), "OrderedDict({'z': None, 'a': True})");
    // The unsuitable object sits inside a list or tuple, and the message must name the inner type,
    // such as "set", not the container around it.
    struct Bad {
        kr_obj_t o;
        const char *type;
    } bad[] = {{list({I(1), kr_obj_new_set(0, nullptr)}), "set"}, {tuple({kr_obj_new_bytes((const uint8_t *)"b", 1)}), "bytes"}};
    for (Bad &b : bad) {
        kr_obj_t exc = rt::catch_exc([](void *p) { json_printed(*(kr_obj_t *)p, ",", ":"); }, &b.o);
        EXPECT_EQ(rt::message_of(exc), std::string("can't convert ") + b.type + " to json");
    }
}

}  // namespace
