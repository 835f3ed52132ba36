// Generic object operations: type of a word and type names, buffer and
// protocol lookup, equality under the type flags, truth, integer/float/complex
// conversions, index normalisation, item arrays, length and subscript errors,
// printing, identity, the generic subscript iterator, bool and the iterators.
#include <cmath>
#include <vector>

#include "objects_test_env.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"

using namespace objtest;

namespace {

// --- a configurable test type ----------------------------------------------------------------
// Its binary_op logs every call and answers from the fields of the left operand.
struct TObj {
    kr_obj_base_t base;
    kr_obj_t eq_answer;  // answer to EQUAL (KR_OBJ_NULL declines)
    kr_obj_t ne_answer;  // answer to NOT_EQUAL
    kr_obj_t bool_answer;
    kr_int_t len;        // -1: no length
};
struct Call {
    kr_binary_op_t op;
    kr_obj_t lhs, rhs;
};
std::vector<Call> g_calls;

kr_obj_t t_binary_op(kr_binary_op_t op, kr_obj_t lhs, kr_obj_t rhs) {
    g_calls.push_back({op, lhs, rhs});
    TObj *self = KR_OBJ_TO_PTR(lhs);
    if (op == KR_BINARY_OP_EQUAL) {
        return self->eq_answer;
    }
    if (op == KR_BINARY_OP_NOT_EQUAL) {
        return self->ne_answer;
    }
    return KR_OBJ_NULL;
}
kr_obj_t t_unary_op(kr_unary_op_t op, kr_obj_t o) {
    TObj *self = KR_OBJ_TO_PTR(o);
    if (op == KR_UNARY_OP_BOOL) {
        return self->bool_answer;
    }
    if (op == KR_UNARY_OP_LEN && self->len >= 0) {
        return KR_OBJ_NEW_SMALL_INT(self->len);
    }
    return KR_OBJ_NULL;
}

KR_DEFINE_CONST_OBJ_TYPE(t_plain_type, KR_QSTR_tplain, 0, KR_SLOT(unary_op, t_unary_op),
                         KR_SLOT(binary_op, t_binary_op));
KR_DEFINE_CONST_OBJ_TYPE(t_foreign_type, KR_QSTR_tforeign, KR_TF_EQ_FOREIGN, KR_SLOT(binary_op, t_binary_op));
KR_DEFINE_CONST_OBJ_TYPE(t_own_ne_type, KR_QSTR_townne, KR_TF_EQ_FOREIGN | KR_TF_OWN_NE,
                         KR_SLOT(binary_op, t_binary_op));
KR_DEFINE_CONST_OBJ_TYPE(t_irreflexive_type, KR_QSTR_tirreflexive, KR_TF_EQ_IRREFLEXIVE,
                         KR_SLOT(binary_op, t_binary_op));
KR_DEFINE_CONST_OBJ_TYPE(t_bare_type, KR_QSTR_tbare, 0);

// A protocol record and a type answering it.
struct t_proto_t {
    kr_proto_name_t name;
    int payload;
};
const t_proto_t t_proto = {KR_QSTR_protocol_framebuffer, 42};
KR_DEFINE_CONST_OBJ_TYPE(t_proto_type, KR_QSTR_tproto, 0, KR_SLOT(protocol, &t_proto));

TObj make(const kr_obj_type_t *type, kr_obj_t eq = KR_OBJ_NULL, kr_obj_t ne = KR_OBJ_NULL) {
    return TObj{{type}, eq, ne, KR_OBJ_NULL, -1};
}
kr_obj_t w(TObj &o) { return KR_OBJ_FROM_PTR(&o); }

class Obj : public Run {
protected:
    void SetUp() override {
        Run::SetUp();
        g_calls.clear();
    }
};

// --- type of a word ------------------------------------------------------------------------------

TEST_F(Obj, TypeOfImmediateWordsAndTheirNames) {
    struct Case {
        kr_obj_t word;
        const kr_obj_type_t *type;
        const char *name;
    } cases[] = {
        {0x00000001, &kr_type_int, "int"},        {0x00000016, &kr_type_str, "str"},
        {0x00000026, &kr_type_str, "str"},        {0x0000000e, &kr_type_NoneType, "NoneType"},
        {0x0000001e, &kr_type_bool, "bool"},      {0x0000003e, &kr_type_bool, "bool"},
        {0x00000002, &kr_type_float, "float"},    {0x80800002, &kr_type_float, "float"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(kr_obj_get_type(c.word), c.type);
        EXPECT_STREQ(kr_obj_get_type_str(c.word), c.name);
    }
    EXPECT_STREQ(kr_obj_get_type_str(kr_const_ellipsis), "");
    TObj o = make(&t_bare_type);
    EXPECT_STREQ(kr_obj_get_type_str(w(o)), "tbare");
}

TEST_F(Obj, TupleCompatibility) {
    kr_obj_t items[2] = {KR_OBJ_NEW_SMALL_INT(1), KR_OBJ_NEW_SMALL_INT(2)};
    EXPECT_TRUE(kr_obj_is_tuple_compatible(kr_obj_new_tuple(2, items)));
    EXPECT_FALSE(kr_obj_is_tuple_compatible(kr_obj_new_list(2, items)));
    EXPECT_FALSE(kr_obj_is_tuple_compatible(KR_OBJ_NEW_SMALL_INT(1)));
}

// --- buffer and protocol lookup --------------------------------------------------------------

TEST_F(Obj, BufferPassesOnlyReadWriteBitsAndRaisesOnRequest) {
    kr_obj_t bytes = kr_obj_new_bytes((const uint8_t *)"abc", 3);
    kr_buffer_info_t info{};
    EXPECT_FALSE(kr_get_buffer(bytes, &info, KR_BUF_WRITE));
    EXPECT_FALSE(kr_get_buffer(KR_OBJ_NEW_SMALL_INT(3), &info, KR_BUF_READ));

    // The raise bit is not passed on: a read request with it is filled.
    info = {};
    EXPECT_TRUE(kr_get_buffer(bytes, &info, KR_BUF_READ | KR_BUF_RAISE));
    EXPECT_EQ(info.len, 3u);
    EXPECT_EQ(std::memcmp(info.buf, "abc", 3), 0);
    EXPECT_EQ(info.typecode, 'B');

    for (auto call : {+[](kr_obj_t o, kr_buffer_info_t *i) { kr_get_buffer(o, i, KR_BUF_WRITE | KR_BUF_RAISE); },
                      +[](kr_obj_t o, kr_buffer_info_t *i) { kr_get_buffer_raise(o, i, KR_BUF_WRITE); }}) {
        Raised r = raised_by([&] { call(bytes, &info); });
        EXPECT_EQ(r.type, &kr_type_TypeError);
        EXPECT_EQ(r.msg, "object with buffer protocol required");
    }
}

TEST_F(Obj, ProtocolFoundByNameOnly) {
    TObj p = make(&t_proto_type);
    EXPECT_EQ(kr_proto_get(KR_QSTR_protocol_framebuffer, w(p)), &t_proto);
    EXPECT_EQ(kr_proto_get(0, w(p)), nullptr);
    EXPECT_EQ(kr_proto_get(KR_QSTR_protocol_framebuffer, kr_obj_new_list(0, nullptr)), nullptr);
    EXPECT_EQ(kr_proto_get_or_throw(KR_QSTR_protocol_framebuffer, w(p)), &t_proto);
    Raised r = raised_by([] { kr_proto_get_or_throw(KR_QSTR_protocol_framebuffer, kr_obj_new_list(0, nullptr)); });
    EXPECT_EQ(r.type, &kr_type_TypeError);
    EXPECT_EQ(r.msg, "'list' object does not support 'protocol_framebuffer'");
}

// --- equality --------------------------------------------------------------------------------------

TEST_F(Obj, SameWordIsEqualWithoutAskingUnlessIrreflexive) {
    TObj a = make(&t_plain_type, kr_const_false);
    EXPECT_TRUE(kr_obj_equal(w(a), w(a)));
    EXPECT_TRUE(g_calls.empty());

    TObj b = make(&t_irreflexive_type, kr_const_false);
    EXPECT_FALSE(kr_obj_equal(w(b), w(b)));
    EXPECT_FALSE(g_calls.empty());

    EXPECT_FALSE(kr_obj_equal(KR_OBJ_FLOAT_NAN, KR_OBJ_FLOAT_NAN));
    EXPECT_TRUE(kr_obj_equal(KR_OBJ_NEW_SMALL_INT(7), KR_OBJ_NEW_SMALL_INT(7)));
}

TEST_F(Obj, ForeignOperandAskedOnlyWithEqForeign) {
    kr_obj_t five = KR_OBJ_NEW_SMALL_INT(5);
    TObj plain = make(&t_plain_type, kr_const_true);
    EXPECT_FALSE(kr_obj_equal(w(plain), five));
    EXPECT_FALSE(kr_obj_equal(five, w(plain)));
    EXPECT_TRUE(g_calls.empty());

    // With the flag the type is asked from either side, itself first.
    TObj foreign = make(&t_foreign_type, kr_const_true);
    EXPECT_TRUE(kr_obj_equal(five, w(foreign)));
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].lhs, w(foreign));
    EXPECT_EQ(g_calls[0].rhs, five);

    // Same type without the flag: asked.
    TObj plain2 = make(&t_plain_type, kr_const_true);
    EXPECT_TRUE(kr_obj_equal(w(plain), w(plain2)));
}

TEST_F(Obj, NotEqualUsesOwnAnswerOrNegatesEqual) {
    // Without KR_TF_OWN_NE, != is the negation of the == answer.
    TObj eq_true = make(&t_foreign_type, kr_const_true, kr_const_true);
    TObj eq_false = make(&t_foreign_type, kr_const_false, kr_const_true);
    kr_obj_t one = KR_OBJ_NEW_SMALL_INT(1);
    EXPECT_EQ(kr_obj_equal_not_equal(KR_BINARY_OP_NOT_EQUAL, w(eq_true), one), kr_const_false);
    EXPECT_EQ(kr_obj_equal_not_equal(KR_BINARY_OP_NOT_EQUAL, w(eq_false), one), kr_const_true);
    for (const Call &c : g_calls) {
        EXPECT_EQ(c.op, KR_BINARY_OP_EQUAL);
    }

    // With it, the NOT_EQUAL answer is returned unchanged; a decline falls back to ==.
    g_calls.clear();
    kr_obj_t marker_answer = KR_OBJ_NEW_SMALL_INT(99);
    TObj own = make(&t_own_ne_type, kr_const_true, marker_answer);
    EXPECT_EQ(kr_obj_equal_not_equal(KR_BINARY_OP_NOT_EQUAL, w(own), one), marker_answer);
    TObj own_declines = make(&t_own_ne_type, kr_const_true, KR_OBJ_NULL);
    EXPECT_EQ(kr_obj_equal_not_equal(KR_BINARY_OP_NOT_EQUAL, w(own_declines), one), kr_const_false);

    // An EQUAL answer that is not a bool is returned as it is.
    TObj odd = make(&t_foreign_type, marker_answer);
    EXPECT_EQ(kr_obj_equal_not_equal(KR_BINARY_OP_EQUAL, w(odd), one), marker_answer);
}

TEST_F(Obj, StrAndNumberEqualityAcrossTypes) {
    kr_obj_t s = str_obj("ab1");
    kr_obj_t b = kr_obj_new_bytes((const uint8_t *)"ab1", 3);
    EXPECT_TRUE(kr_obj_equal(s, str_obj("ab1")));
    EXPECT_FALSE(kr_obj_equal(s, b));
    EXPECT_FALSE(kr_obj_equal(KR_OBJ_NEW_SMALL_INT(1), str_obj("1")));
    EXPECT_TRUE(kr_obj_equal(KR_OBJ_NEW_SMALL_INT(1), kr_obj_new_float(1.0f)));
    EXPECT_TRUE(kr_obj_equal(kr_const_true, KR_OBJ_NEW_SMALL_INT(1)));
    EXPECT_TRUE(kr_obj_equal(KR_OBJ_NEW_SMALL_INT(1), kr_const_true));
    EXPECT_TRUE(kr_obj_equal(kr_const_false, kr_obj_new_float(0.0f)));
}

// --- truth -------------------------------------------------------------------------------------------

TEST_F(Obj, Truth) {
    EXPECT_FALSE(kr_obj_is_true(KR_OBJ_NEW_SMALL_INT(0)));
    EXPECT_TRUE(kr_obj_is_true(KR_OBJ_NEW_SMALL_INT(-1)));
    EXPECT_FALSE(kr_obj_is_true(kr_const_none));
    EXPECT_FALSE(kr_obj_is_true(kr_obj_new_list(0, nullptr)));
    EXPECT_FALSE(kr_obj_is_true(kr_obj_new_bytes(nullptr, 0)));
    TObj bare = make(&t_bare_type);
    EXPECT_TRUE(kr_obj_is_true(w(bare)));

    // Only the word True counts as a true __bool__ answer; a decline asks the length.
    TObj o = make(&t_plain_type);
    o.bool_answer = KR_OBJ_NEW_SMALL_INT(1);
    EXPECT_FALSE(kr_obj_is_true(w(o)));
    o.bool_answer = KR_OBJ_NULL;
    o.len = 0;
    EXPECT_FALSE(kr_obj_is_true(w(o)));
    o.len = 2;
    EXPECT_TRUE(kr_obj_is_true(w(o)));
}

// --- conversions --------------------------------------------------------------------------------------

TEST_F(Obj, IntConversions) {
    EXPECT_EQ(kr_obj_get_int(kr_const_true), 1);
    EXPECT_EQ(kr_obj_get_int(KR_OBJ_NEW_SMALL_INT(-5)), -5);
    EXPECT_EQ(kr_obj_get_int_truncated(KR_OBJ_NEW_SMALL_INT(-5)), -5);

    kr_int_t v = 77;
    EXPECT_FALSE(kr_obj_get_int_maybe(kr_obj_new_float(1.5f), &v));
    EXPECT_EQ(v, 77);

    Raised r = raised_by([] { kr_obj_get_int(kr_obj_new_float(1.5f)); });
    EXPECT_EQ(r.type, &kr_type_TypeError);
    EXPECT_EQ(r.msg, "can't convert float to int");
    r = raised_by([] { kr_obj_get_int_truncated(kr_const_none); });
    EXPECT_EQ(r.msg, "can't convert NoneType to int");
}

TEST_F(Obj, BigIntConversions) {
    SKIP_WITHOUT_BIG_INTS();
    // A big int whose magnitude reaches 2^31 does not convert, -2^31 included.
    EXPECT_EQ(raised_by([] { kr_obj_get_int(kr_obj_new_int_from_ll(-2147483648LL)); }).type, &kr_type_OverflowError);
    EXPECT_EQ(kr_obj_get_int(kr_obj_new_int_from_ll(-2147483647LL)), -2147483647);
    EXPECT_EQ(kr_obj_get_int_truncated(kr_obj_new_int_from_ll((1LL << 32) + 5)), 5);
    EXPECT_EQ(kr_obj_get_int_truncated(kr_obj_new_int_from_ll(-(1LL << 32) - 1)), -1);
    EXPECT_EQ(kr_obj_get_float(kr_obj_new_int_from_ll(1LL << 40)), 1099511627776.0f);
    Raised r = raised_by([] { kr_obj_get_int(kr_obj_new_int_from_ll(1LL << 40)); });
    EXPECT_EQ(r.type, &kr_type_OverflowError);
    EXPECT_EQ(r.msg, "overflow converting long int to machine word");
}

TEST_F(Obj, FloatAndComplexConversions) {
    // 2^24 + 1 is not a float: rounded to nearest.
    EXPECT_EQ(kr_obj_get_float(KR_OBJ_NEW_SMALL_INT(16777217)), 16777216.0f);
    EXPECT_EQ(kr_obj_get_float(kr_const_true), 1.0f);
    EXPECT_EQ(kr_obj_get_float(kr_obj_new_float(-2.5f)), -2.5f);
    Raised r = raised_by([] { kr_obj_get_float(str_obj("x")); });
    EXPECT_EQ(r.type, &kr_type_TypeError);
    EXPECT_EQ(r.msg, "can't convert str to float");

    kr_float_t re = -1, im = -1;
    kr_obj_get_complex(KR_OBJ_NEW_SMALL_INT(2), &re, &im);
    EXPECT_EQ(re, 2.0f);
    EXPECT_EQ(im, 0.0f);
    kr_obj_get_complex(kr_obj_new_complex(1.5f, -2.0f), &re, &im);
    EXPECT_EQ(re, 1.5f);
    EXPECT_EQ(im, -2.0f);
    r = raised_by([&] { kr_obj_get_complex(kr_const_none, &re, &im); });
    EXPECT_EQ(r.msg, "can't convert NoneType to complex");
}

// --- indexes, arrays, length, subscript --------------------------------------------------------------

TEST_F(Obj, IndexNormalisation) {
    struct Case {
        size_t len;
        kr_obj_t index;
        bool is_slice;
        long expect;  // -1: IndexError
    } cases[] = {
        {5, KR_OBJ_NEW_SMALL_INT(-1), false, 4}, {5, KR_OBJ_NEW_SMALL_INT(0), false, 0},
        {5, KR_OBJ_NEW_SMALL_INT(4), false, 4},  {5, KR_OBJ_NEW_SMALL_INT(5), false, -1},
        {5, KR_OBJ_NEW_SMALL_INT(-6), false, -1}, {0, KR_OBJ_NEW_SMALL_INT(0), false, -1},
        {0, KR_OBJ_NEW_SMALL_INT(-1), false, -1}, {5, KR_OBJ_NEW_SMALL_INT(-6), true, 0},
        {5, KR_OBJ_NEW_SMALL_INT(7), true, 5},   {5, KR_OBJ_NEW_SMALL_INT(-2), true, 3},
        {5, kr_const_true, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "len " << c.len << " index " << c.index << " slice " << c.is_slice);
        size_t got = 0;
        Raised r = raised_by([&] { got = kr_get_index(&kr_type_list, c.len, c.index, c.is_slice); });
        if (c.expect < 0) {
            EXPECT_EQ(r.type, &kr_type_IndexError);
            EXPECT_EQ(r.msg, "index out of range");
        } else {
            EXPECT_EQ(r.type, nullptr);
            EXPECT_EQ(got, (size_t)c.expect);
        }
    }
    Raised r = raised_by([] { kr_get_index(&kr_type_list, 5, kr_obj_new_float(1.0f), false); });
    EXPECT_EQ(r.type, &kr_type_TypeError);
    EXPECT_EQ(r.msg, "list indices must be integers, not float");
}

TEST_F(Obj, ItemArrays) {
    kr_obj_t items[3] = {KR_OBJ_NEW_SMALL_INT(1), KR_OBJ_NEW_SMALL_INT(2), KR_OBJ_NEW_SMALL_INT(3)};
    kr_obj_t list = kr_obj_new_list(3, items);
    size_t len;
    kr_obj_t *got;
    kr_obj_get_array(list, &len, &got);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(got, ((kr_obj_list_t *)KR_OBJ_TO_PTR(list))->items);  // the list's own array

    Raised r = raised_by([&] { kr_obj_get_array_fixed_n(kr_obj_new_tuple(3, items), 2, &got); });
    EXPECT_EQ(r.type, &kr_type_ValueError);
    EXPECT_EQ(r.msg, "requested length 2 but object has length 3");
    r = raised_by([&] { kr_obj_get_array(KR_OBJ_NEW_SMALL_INT(1), &len, &got); });
    EXPECT_EQ(r.type, &kr_type_TypeError);
    EXPECT_EQ(r.msg, "object 'int' isn't a tuple or list");
}

TEST_F(Obj, LengthAndSubscriptErrors) {
    EXPECT_EQ(kr_obj_len(kr_obj_new_bytes((const uint8_t *)"abcd", 4)), KR_OBJ_NEW_SMALL_INT(4));
    kr_obj_t one = KR_OBJ_NEW_SMALL_INT(1);
    kr_obj_t tuple = kr_obj_new_tuple(1, &one);
    struct Case {
        kr_obj_t base, value;
        const char *msg;
    } cases[] = {
        {one, KR_OBJ_MARKER, "'int' object isn't subscriptable"},
        {one, one, "'int' object doesn't support item assignment"},
        {one, KR_OBJ_NULL, "'int' object doesn't support item deletion"},
        {tuple, one, "'tuple' object doesn't support item assignment"},
    };
    for (const Case &c : cases) {
        Raised r = raised_by([&] { kr_obj_subscr(c.base, KR_OBJ_NEW_SMALL_INT(0), c.value); });
        EXPECT_EQ(r.type, &kr_type_TypeError);
        EXPECT_EQ(r.msg, c.msg);
    }
    EXPECT_EQ(kr_obj_subscr(tuple, KR_OBJ_NEW_SMALL_INT(0), KR_OBJ_MARKER), one);
    for (kr_obj_t o : {one, kr_const_true}) {
        Raised r = raised_by([&] { kr_obj_len(o); });
        EXPECT_EQ(r.type, &kr_type_TypeError);
        EXPECT_EQ(r.msg, std::string("object of type '") + kr_obj_get_type_str(o) + "' has no len()");
    }
}

// --- printing and identity -------------------------------------------------------------------------

TEST_F(Obj, PrintingForms) {
    TObj bare = make(&t_bare_type);
    struct Case {
        kr_obj_t o;
        kr_print_kind_t kind;
        const char *text;
    } cases[] = {
        {KR_OBJ_NULL, PRINT_REPR, "(nil)"},    {w(bare), PRINT_REPR, "<tbare>"},
        {kr_const_none, PRINT_REPR, "None"},   {kr_const_none, PRINT_JSON, "null"},
        {kr_const_true, PRINT_REPR, "True"},   {kr_const_false, PRINT_JSON, "false"},
        {kr_const_ellipsis, PRINT_REPR, "Ellipsis"}, {kr_const_notimplemented, PRINT_STR, "NotImplemented"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printed(c.o, c.kind), c.text);
    }
    // Native iterators share the polymorphic type, which has no print slot.
    EXPECT_EQ(printed(kr_getiter(kr_obj_new_list(0, nullptr), nullptr)), "<iterator>");
    for (kr_obj_t o : {kr_obj_new_bytes((const uint8_t *)"a", 1), kr_const_ellipsis}) {
        Raised r = raised_by([&] { kr_obj_print_helper(&kr_plat_print, o, PRINT_JSON); });
        EXPECT_EQ(r.type, &kr_type_TypeError);
        EXPECT_EQ(r.msg, std::string("can't convert ") + kr_obj_get_type_str(o) + " to json");
    }
}

TEST_F(Obj, PrintingStopsWhilePendingException) {
    KR_STATE_THREAD(kr_pending_exception) = KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_kbd_exception));
    std::string text = printed(kr_const_none);
    KR_STATE_THREAD(kr_pending_exception) = KR_OBJ_NULL;
    EXPECT_EQ(text, "");
}

TEST_F(Obj, IdentityOfWords) {
    EXPECT_EQ(kr_obj_id(KR_OBJ_NEW_SMALL_INT(0)), KR_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(kr_obj_id(kr_const_none), KR_OBJ_NEW_SMALL_INT(14));
    kr_obj_t list = kr_obj_new_list(0, nullptr);
    kr_obj_t id = kr_obj_id(list);
    ASSERT_TRUE(kr_obj_is_small_int(id));
    EXPECT_EQ((kr_uint_t)id, ((kr_uint_t)list << 1) | 1);
    EXPECT_NE(kr_obj_id(kr_obj_new_list(0, nullptr)), id);
    EXPECT_EQ(kr_call_function_1(KR_OBJ_FROM_PTR(&kr_identity_obj), list), list);
}

// --- generic subscript iterator -----------------------------------------------------------------------
// A container of small ints whose length is read from its record on every step.
struct TSeq {
    kr_obj_base_t base;
    kr_int_t len;
};
kr_obj_t seq_unary_op(kr_unary_op_t op, kr_obj_t o) {
    TSeq *self = KR_OBJ_TO_PTR(o);
    return op == KR_UNARY_OP_LEN ? KR_OBJ_NEW_SMALL_INT(self->len) : KR_OBJ_NULL;
}
kr_obj_t seq_subscr(kr_obj_t o, kr_obj_t index, kr_obj_t value) {
    TSeq *self = KR_OBJ_TO_PTR(o);
    if (value != KR_OBJ_MARKER) {
        return KR_OBJ_NULL;
    }
    // Each load shrinks the container by one, as a removal during iteration would.
    kr_int_t i = KR_OBJ_SMALL_INT_VALUE(index);
    self->len--;
    return KR_OBJ_NEW_SMALL_INT(i * 10);
}
KR_DEFINE_CONST_OBJ_TYPE(t_seq_type, KR_QSTR_tseq, 0, KR_SLOT(unary_op, seq_unary_op), KR_SLOT(subscr, seq_subscr),
                         KR_SLOT(iter, kr_obj_generic_subscript_getiter));

TEST_F(Obj, GenericSubscriptIteratorFollowsLength) {
    TSeq seq{{&t_seq_type}, 5};
    kr_obj_iter_buf_t buf;
    kr_obj_t it = kr_obj_generic_subscript_getiter(KR_OBJ_FROM_PTR(&seq), &buf);
    EXPECT_EQ(it, KR_OBJ_FROM_PTR(&buf));
    EXPECT_STREQ(kr_obj_get_type_str(it), "iterator");
    std::vector<kr_obj_t> got;
    kr_obj_t item;
    while ((item = kr_iternext(it)) != KR_OBJ_NULL) {
        got.push_back(item);
    }
    // Length 5 shrinking by one per item: indexes 0, 1, 2 are read, then 3 >= 2 ends.
    EXPECT_EQ(got, (std::vector<kr_obj_t>{KR_OBJ_NEW_SMALL_INT(0), KR_OBJ_NEW_SMALL_INT(10),
                                           KR_OBJ_NEW_SMALL_INT(20)}));
}

// --- bool and the iterator with finaliser -------------------------------------------------------------

TEST_F(Obj, BoolIsIntArithmetic) {
    kr_obj_t t = kr_const_true;
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_ADD, t, t), KR_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_AND, t, t), KR_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_NEGATIVE, kr_const_false), KR_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_INVERT, t), KR_OBJ_NEW_SMALL_INT(-2));
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_HASH, t), kr_unary_op(KR_UNARY_OP_HASH, KR_OBJ_NEW_SMALL_INT(1)));
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_LESS, t, KR_OBJ_NEW_SMALL_INT(2)), kr_const_true);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IS, t, KR_OBJ_NEW_SMALL_INT(1)), kr_const_false);
}

TEST_F(Obj, BoolConstructor) {
    kr_obj_t empty_list = kr_obj_new_list(0, nullptr);
    kr_obj_t one = KR_OBJ_NEW_SMALL_INT(1);
    kr_obj_t bool_type = KR_OBJ_FROM_PTR(&kr_type_bool);
    EXPECT_EQ(kr_call_function_n_kw(bool_type, 0, 0, nullptr), kr_const_false);
    EXPECT_EQ(kr_call_function_1(bool_type, empty_list), kr_const_false);
    EXPECT_EQ(kr_call_function_1(bool_type, KR_OBJ_NEW_SMALL_INT(2)), kr_const_true);
    kr_obj_t kw[2] = {KR_OBJ_NEW_QSTR(KR_QSTR_x), one};
    Raised r = raised_by([&] { kr_call_function_n_kw(bool_type, 0, 1, kw); });
    EXPECT_EQ(r.msg, "function doesn't take keyword arguments");
    kr_obj_t two[2] = {one, one};
    r = raised_by([&] { kr_call_function_n_kw(bool_type, 2, 0, two); });
    EXPECT_EQ(r.msg, "function expected at most 1 arguments, got 2");
}

int g_finalised;
kr_obj_t count_finaliser(kr_obj_t self) {
    g_finalised++;
    return self;
}

TEST_F(Obj, IteratorWithFinaliserExposesDel) {
    kr_obj_polymorph_with_finaliser_iter_t it{{&kr_type_polymorph_iter_with_finaliser}, nullptr, count_finaliser};
    kr_obj_t dest[2];
    kr_load_method_maybe(KR_OBJ_FROM_PTR(&it), KR_QSTR___del__, dest);
    ASSERT_NE(dest[0], KR_OBJ_NULL);
    g_finalised = 0;
    kr_call_method_n_kw(0, 0, dest);
    EXPECT_EQ(g_finalised, 1);
}

} // namespace
