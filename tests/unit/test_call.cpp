// Call machinery (plain, method and star-form calls through every path),
// attribute and method lookup on native types (slots, method tables, member
// conversion, checked functions, properties, stores and deletes), and name
// lookup through locals, globals, the builtins override and builtins.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/krprint.h"
#include "py/pystack.h"
#include "py/vstr.h"
#include "tests/unit/runtime_fixture.h"

namespace {

using rt::args_of;
using rt::catch_exc;
using rt::message_of;
using rt::type_of;

// Drives calls, attribute lookup, unpacking and name lookup through the runtime's C entry points,
// using small native types made here. A recorder object takes the place of the called function and
// copies its argument words into g_rec, so a test can compare exactly what arrived. Code that may
// raise runs in catch_exc; its callbacks are lambdas without captures, so varying inputs reach
// them through static variables set just before. Objects are compared as words, which works
// because equal small integers and equal interned names have equal words.
kr_obj_t I(kr_int_t v) { return KR_OBJ_NEW_SMALL_INT(v); }
kr_obj_t Q(qstr q) { return KR_OBJ_NEW_QSTR(q); }

// ===== a callable that records what it was given =========================================

struct Recorded {
    size_t n_args = 0, n_kw = 0;
    std::vector<kr_obj_t> words;
} g_rec;

// The words are copied because a star-form call's argument array is released once the call is
// over. f(1, x=2) arrives as n_args 1, n_kw 1 and the three words 1, x, 2.
kr_obj_t recorder_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)self_in;
    g_rec.n_args = n_args;
    g_rec.n_kw = n_kw;
    g_rec.words.assign(args, args + n_args + 2 * n_kw);
    return I((kr_int_t)n_args);
}
KR_DEFINE_CONST_OBJ_TYPE(recorder_type, KR_QSTR_function, 0, KR_SLOT(call, recorder_call));
const kr_obj_base_t recorder_obj = {&recorder_type};
kr_obj_t recorder() { return KR_OBJ_FROM_PTR(&recorder_obj); }

// ===== an iterator that yields 0..n-1 and reports any length it is told =====================

struct counter_t {
    // Must stay the first member: the same address is read as a plain object, for its type, and as
    // a counter_t.
    kr_obj_base_t base;
    // next is the value the coming step hands out; it stays at n once the iterator is used up,
    // until star_call sets it back to 0.
    kr_int_t next, n;
    kr_int_t reported_len;  // what len() answers; may lie
};
// The end is reported by returning KR_OBJ_NULL, not by raising; with n of 0 the first step already
// ends.
kr_obj_t counter_iternext(kr_obj_t self_in) {
    counter_t *self = (counter_t *)(uintptr_t)self_in;
    if (self->next >= self->n) {
        return KR_OBJ_NULL;
    }
    return I(self->next++);
}
// Answers len() with reported_len, which may differ from n or be negative, so a test can give the
// star-form call a wrong estimate. Other operations get KR_OBJ_NULL.
kr_obj_t counter_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    counter_t *self = (counter_t *)(uintptr_t)self_in;
    if (op == KR_UNARY_OP_LEN) {
        return I(self->reported_len);
    }
    return KR_OBJ_NULL;
}
KR_DEFINE_CONST_OBJ_TYPE(counter_type, KR_QSTR_x, KR_TF_ITER_NEXT, KR_SLOT(unary_op, counter_unary_op),
                         KR_SLOT_ITERNEXT(counter_iternext));
kr_obj_t new_counter(kr_int_t n, kr_int_t reported_len) {
    counter_t *c = kr_obj_malloc(counter_t, &counter_type);
    // next is left as the allocation gives it, and the tests count on that being 0.
    c->n = n;
    c->reported_len = reported_len;
    return KR_OBJ_FROM_PTR(c);
}

// ===== a mapping that is not a dict: keys() and __getitem__ ==================================

kr_obj_t mapping_keys(kr_obj_t self) {
    (void)self;
    // b comes before a so that a test sees whether the pairs follow keys(): expanded, the mapping
    // is b=2, a=1.
    const kr_obj_t keys[] = {Q(KR_QSTR_b), Q(KR_QSTR_a)};
    return kr_obj_new_list(2, keys);
}
KR_DEFINE_CONST_FUN_OBJ_1(mapping_keys_obj, mapping_keys);
kr_obj_t mapping_getitem(kr_obj_t self, kr_obj_t key) {
    (void)self;
    // Any key but a gives 2 and none raises, so an iterator that asks for index after index finds
    // no end here; GetiterFallsBackToGetitem only makes the iterator and takes no step.
    return key == Q(KR_QSTR_a) ? I(1) : I(2);
}
KR_DEFINE_CONST_FUN_OBJ_2(mapping_getitem_obj, mapping_getitem);
const kr_rom_map_elem_t mapping_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_keys), KR_ROM_PTR(&mapping_keys_obj)},
    {KR_ROM_QSTR(KR_QSTR___getitem__), KR_ROM_PTR(&mapping_getitem_obj)},
};
KR_DEFINE_CONST_DICT(mapping_locals_dict, mapping_locals_table);
KR_DEFINE_CONST_OBJ_TYPE(mapping_type, KR_QSTR_x, 0,
                         KR_SLOT(locals_dict, const_cast<kr_obj_dict_t *>(&mapping_locals_dict)));
const kr_obj_base_t mapping_obj = {&mapping_type};

class Call : public rt::Env {};

// ===== plain and method calls ===================================================================

TEST_F(Call, PlainAndMethodCallPaths) {
    const kr_obj_t a = I(1), b = I(2), self = I(99);
    struct Case {
        const char *name;
        std::function<void()> call;
        std::vector<kr_obj_t> expect;
        size_t n_args, n_kw;
    };
    const kr_obj_t kw_args[] = {a, b, Q(KR_QSTR_x), I(3)};
    // The first two words are the pair a method lookup leaves, the function and its self or
    // KR_OBJ_NULL; the positional arguments and the name and value pairs follow.
    const kr_obj_t meth_self[] = {recorder(), self, a, b, Q(KR_QSTR_x), I(3)};
    const kr_obj_t meth_none[] = {recorder(), KR_OBJ_NULL, a, b};
    // The count given to kr_call_method_n_kw leaves self out, but the callee's count takes it in:
    // 2 positional arguments with a self arrive as 3, with KR_OBJ_NULL as 2.
    std::vector<Case> cases = {
        {"0", [&] { kr_call_function_0(recorder()); }, {}, 0, 0},
        {"1", [&] { kr_call_function_1(recorder(), a); }, {a}, 1, 0},
        {"2", [&] { kr_call_function_2(recorder(), a, b); }, {a, b}, 2, 0},
        {"n_kw", [&] { kr_call_function_n_kw(recorder(), 2, 1, kw_args); }, {a, b, Q(KR_QSTR_x), I(3)}, 2, 1},
        {"method with self", [&] { kr_call_method_n_kw(2, 1, meth_self); }, {self, a, b, Q(KR_QSTR_x), I(3)}, 3, 1},
        {"method without self", [&] { kr_call_method_n_kw(2, 0, meth_none); }, {a, b}, 2, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, a call that never reached the recorder would be compared with the
        // words of the row before.
        g_rec = Recorded{};
        c.call();
        EXPECT_EQ(g_rec.n_args, c.n_args);
        EXPECT_EQ(g_rec.n_kw, c.n_kw);
        EXPECT_EQ(g_rec.words, c.expect);
    }
}

TEST_F(Call, CallingANonCallableNamesItsType) {
    kr_obj_t exc = catch_exc([](void *) { kr_call_function_0(I(5)); });
    EXPECT_EQ(type_of(exc), &kr_type_TypeError);
    EXPECT_EQ(message_of(exc), "'int' object isn't callable");
}

// ===== star-form calls ===========================================================================

// Positional entries may be starred; a keyword entry with a null name is **.
struct Arg {
    kr_obj_t value;
    bool starred = false;
};
struct Kw {
    kr_obj_t name;  // KR_OBJ_NULL: a ** mapping
    kr_obj_t value;
};

// Builds {fun, [self], positional..., pairs..., bitmap} and makes the star-form call.
kr_obj_t star_call(bool have_self, kr_obj_t self, const std::vector<Arg> &pos, const std::vector<Kw> &kws) {
    // Static, like packed, with_self and fits below, because the lambdas given to catch_exc
    // capture nothing but can still name static variables. That also means the words must be
    // cleared on each call.
    static std::vector<kr_obj_t> words;
    words.clear();
    words.push_back(recorder());
    // The self word is present whenever have_self is set, even as KR_OBJ_NULL; leaving it out
    // would shift the words after it by one.
    if (have_self) {
        words.push_back(self);
    }
    kr_uint_t bitmap = 0;
    for (size_t i = 0; i < pos.size(); i++) {
        words.push_back(pos[i].value);
        if (pos[i].starred) {
            // Bit i marks positional entry i, so a starred list, a plain value and a starred tuple
            // give binary 101, or 5. The shift needs i below 32, so starred entries must stand
            // before position 32.
            bitmap |= 1u << i;
        }
    }
    for (const Kw &k : kws) {
        words.push_back(k.name);
        words.push_back(k.value);
    }
    words.push_back(I((kr_int_t)bitmap));
    static size_t packed;
    static bool with_self;
    // The low 8 bits hold the number of positional entries and the bits above the number of pairs:
    // one of each gives 256 + 1 = 257. More than 255 positional entries would run into the pair
    // count.
    packed = (kws.size() << 8) | pos.size();
    with_self = have_self;
    // The prepared array first: it must hold every word it was given, and be
    // the newest frame-stack block, exactly n_alloc words (rounded to 8 bytes).
    static bool fits;
    // A static is initialised only once, so the result of an earlier call has to be cleared here.
    fits = false;
    kr_obj_t exc = catch_exc([](void *) {
        kr_call_args_t out;
        kr_call_prepare_args_n_kw_var(with_self, packed, words.data(), &out);
        // Rounds up to a multiple of 8: 20 bytes become 24, and 24 stay 24.
        size_t bytes = (out.n_alloc * sizeof(kr_obj_t) + 7) & ~(size_t)7;
        fits = out.n_args + 2 * out.n_kw <= out.n_alloc &&
               KR_STATE_THREAD(pystack_cur) == (uint8_t *)out.args + bytes;
        // Gives the array back before the real call prepares its own. If the preparation raises,
        // this line is not reached, and the array has to be released on the way out, which the
        // tests check through pystack_cur.
        kr_nonlocal_free(out.args, out.n_alloc * sizeof(kr_obj_t));
    });
    // A preparation that raised leaves fits false, so the check counts only when it came through.
    if (exc == KR_OBJ_NULL) {
        EXPECT_TRUE(fits);
    }
    for (const Arg &a : pos) {
        if (kr_obj_is_exact_type(a.value, &counter_type)) {
            ((counter_t *)(uintptr_t)a.value)->next = 0;  // the real call iterates again
        }
    }
    g_rec = Recorded{};
    // Only this call's exception is returned. An input that cannot be expanded raises twice, first
    // in the preparation above and then here.
    return catch_exc([](void *) { kr_call_method_n_kw_var(with_self, packed, words.data()); });
}

kr_obj_t list_of(std::initializer_list<kr_obj_t> items) { return kr_obj_new_list(items.size(), items.begin()); }
kr_obj_t tuple_of(std::initializer_list<kr_obj_t> items) { return kr_obj_new_tuple(items.size(), items.begin()); }
kr_obj_t dict_of(std::initializer_list<std::pair<kr_obj_t, kr_obj_t>> items) {
    kr_obj_t d = kr_obj_new_dict(items.size());
    for (auto &kv : items) {
        kr_obj_dict_store(d, kv.first, kv.second);
    }
    return d;
}
std::vector<kr_obj_t> ints(kr_int_t from, kr_int_t to) {
    std::vector<kr_obj_t> v;
    for (kr_int_t i = from; i < to; i++) {
        v.push_back(I(i));
    }
    return v;
}

TEST_F(Call, StarFormSignatures) {
    const kr_obj_t S = I(77);
    const kr_obj_t qa = Q(KR_QSTR_a), qb = Q(KR_QSTR_b);
    std::vector<kr_obj_t> long_plain;  // 33 plain list arguments after a starred one
    std::vector<Arg> long_pos = {{tuple_of({I(0)}), true}};
    // Lists are used as plain arguments because expanding one by mistake would succeed and show up
    // as a different recorded word. The 33 of them take positions 1 to 33, so two lie at 32 or
    // beyond.
    for (int i = 0; i < 33; i++) {
        kr_obj_t l = list_of({I(i)});
        long_plain.push_back(l);
        long_pos.push_back({l, false});
    }
    std::vector<kr_obj_t> long_expect = {I(0)};
    long_expect.insert(long_expect.end(), long_plain.begin(), long_plain.end());
    std::vector<kr_obj_t> hundred = ints(0, 100);
    // A counter of 3 that claims a length of -50, followed by plain 8 and 9, must still arrive as
    // 0, 1, 2, 8, 9.
    std::vector<kr_obj_t> lying = ints(0, 3);
    lying.push_back(I(8));
    lying.push_back(I(9));

    // expect_kw holds names and values in turn, so its size is twice n_kw. Repeated names are not
    // merged: a=1 followed by a ** dict with a=3 reaches the callee as two pairs.
    struct Case {
        const char *name;
        bool have_self;
        kr_obj_t self;
        std::vector<Arg> pos;
        std::vector<Kw> kws;
        std::vector<kr_obj_t> expect_pos;
        std::vector<kr_obj_t> expect_kw;
    };
    std::vector<Case> cases = {
        {"list, plain, tuple", false, 0, {{list_of({I(1), I(2)}), true}, {I(3)}, {tuple_of({I(4), I(5)}), true}}, {},
         {I(1), I(2), I(3), I(4), I(5)}, {}},
        {"iterator expands by iteration", false, 0, {{new_counter(3, 3), true}}, {}, ints(0, 3), {}},
        {"estimate far too small", false, 0, {{new_counter(100, 0), true}}, {}, hundred, {}},
        {"negative length, plain args after", false, 0, {{new_counter(3, -50), true}, {I(8)}, {I(9)}}, {}, lying,
         {}},
        {"empty starred", false, 0, {{tuple_of({}), true}, {I(1)}, {list_of({}), true}}, {}, {I(1)}, {}},
        {"positional and ** dict", false, 0, {{I(1)}}, {{KR_OBJ_NULL, dict_of({{qa, I(2)}})}}, {I(1)}, {qa, I(2)}},
        {"keyword then ** with the same name", false, 0, {}, {{qa, I(1)}, {KR_OBJ_NULL, dict_of({{qa, I(3)}})}}, {},
         {qa, I(1), qa, I(3)}},
        {"empty ** dict", false, 0, {}, {{KR_OBJ_NULL, dict_of({})}, {qb, I(4)}}, {}, {qb, I(4)}},
        {"** non-dict mapping through keys and __getitem__", false, 0, {},
         {{KR_OBJ_NULL, KR_OBJ_FROM_PTR(&mapping_obj)}}, {}, {qb, I(2), qa, I(1)}},
        {"method with self precedes expansion", true, S, {{list_of({I(1), I(2)}), true}}, {{qa, I(3)}},
         {S, I(1), I(2)}, {qa, I(3)}},
        {"method with null self", true, KR_OBJ_NULL, {{list_of({I(1), I(2)}), true}}, {}, {I(1), I(2)}, {}},
        {"arguments from position 32 on never expand", false, 0, long_pos, {}, long_expect, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_obj_t exc = star_call(c.have_self, c.self, c.pos, c.kws);
        ASSERT_EQ(exc, KR_OBJ_NULL) << message_of(exc);
        EXPECT_EQ(g_rec.n_args, c.expect_pos.size());
        EXPECT_EQ(g_rec.n_kw, c.expect_kw.size() / 2);
        std::vector<kr_obj_t> expect = c.expect_pos;
        expect.insert(expect.end(), c.expect_kw.begin(), c.expect_kw.end());
        EXPECT_EQ(g_rec.words, expect);
        // rt::pystack is the bottom of the frame stack, so a block left behind by either the
        // preparation or the call shows as a higher position.
        EXPECT_EQ(KR_STATE_THREAD(pystack_cur), rt::pystack);
    }
}

TEST_F(Call, StarFormErrorsReleaseTheArray) {
    struct Case {
        const char *name;
        std::vector<Arg> pos;
        std::vector<Kw> kws;
        const kr_obj_type_t *type;
        const char *text;
    };
    std::vector<Case> cases = {
        {"starred None", {{kr_const_none, true}}, {}, &kr_type_TypeError, "'NoneType' object isn't iterable"},
        {"** dict with an int key", {}, {{KR_OBJ_NULL, dict_of({{I(1), I(2)}})}}, &kr_type_TypeError,
         "can't convert 'int' object to str implicitly"},
        {"** of an object without keys", {}, {{KR_OBJ_NULL, I(3)}}, &kr_type_AttributeError,
         "'int' object has no attribute 'keys'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_obj_t exc = star_call(false, KR_OBJ_NULL, c.pos, c.kws);
        // The checks below read the exception object, so a row that does not raise has to stop the
        // test here.
        ASSERT_NE(exc, KR_OBJ_NULL);
        EXPECT_EQ(type_of(exc), c.type);
        EXPECT_EQ(message_of(exc), c.text);
        EXPECT_EQ(KR_STATE_THREAD(pystack_cur), rt::pystack);
    }
}

// With a frame stack too small for the expansion, growing must fail with the
// frame stack's error; an array that was not grown would instead write past
// the end, into the guard bytes that follow.
TEST_F(Call, StarFormNeverWritesPastItsArray) {
    alignas(8) static uint8_t small[256 + 512];
    // Three estimates that are wrong in different ways for 100 items: none, negative, and a small
    // positive number. The array must grow from each of them.
    for (kr_int_t reported : {0, -50, 2}) {
        SCOPED_TRACE(reported);
        memset(small, 0xa5, sizeof(small));
        // Only the first 256 bytes are given to the frame stack. 100 expanded words need 400 bytes
        // even at 4 bytes a word, so the expansion cannot fit; the other 512 bytes are the guard.
        kr_pystack_init(small, small + 256);
        kr_obj_t exc = star_call(false, KR_OBJ_NULL, {{new_counter(100, reported), true}}, {});
        EXPECT_EQ(type_of(exc), &kr_type_RuntimeError);
        EXPECT_EQ(KR_STATE_THREAD(pystack_cur), small);
        for (size_t i = 256; i < sizeof(small); i++) {
            ASSERT_EQ(small[i], 0xa5) << "written at " << i;
        }
    }
    // The frame stack must not stay on the small buffer, so the fixture's own is put back.
    kr_pystack_init(rt::pystack, rt::pystack + sizeof(rt::pystack));
}

// ===== attribute and method lookup ================================================================

// Thing: an attr slot answering `x` and handing everything else to its table.
struct thing_t {
    kr_obj_base_t base;
    // KR_OBJ_NULL means the object has no x; a load then goes on to the table.
    kr_obj_t x;
};
// dest[0] tells the request apart: KR_OBJ_NULL asks for a load, anything else for a store of
// dest[1], or a delete when dest[1] is KR_OBJ_NULL. A load answers in dest[0], or sets dest[1] to
// the marker to send the lookup on to the type's table.
void thing_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    thing_t *self = (thing_t *)(uintptr_t)self_in;
    if (dest[0] == KR_OBJ_NULL) {
        if (attr == KR_QSTR_x && self->x != KR_OBJ_NULL) {
            dest[0] = self->x;
        } else {
            dest[1] = KR_OBJ_MARKER;  // let the method table answer
        }
    } else if (attr == KR_QSTR_x) {
        self->x = dest[1];  // store, or delete with KR_OBJ_NULL
        // Clearing dest[0] reports the store as done. For another name it is left alone, which
        // kr_store_attr takes as a refusal and turns into an AttributeError, as StoreAndDelete
        // checks with meth.
        dest[0] = KR_OBJ_NULL;
    }
}
// Returns its argument, so calling a bound method without arguments gives back the self that was
// bound.
kr_obj_t ret_arg(kr_obj_t o) { return o; }
KR_DEFINE_CONST_FUN_OBJ_1(ret_arg_obj, ret_arg);
// Takes no arguments, which suits a static method: nothing is bound in front of the call.
kr_obj_t ret_seven() { return I(7); }
KR_DEFINE_CONST_FUN_OBJ_0(ret_seven_obj, ret_seven);

// The wrapper holds its type and the plain function. A lookup must hand out the inner function;
// only the wrapper's type decides whether something is bound to it.
const kr_obj_static_class_method_t thing_smeth = {{&kr_type_staticmethod}, KR_ROM_PTR(&ret_seven_obj)};
const kr_obj_static_class_method_t thing_cmeth = {{&kr_type_classmethod}, KR_ROM_PTR(&ret_arg_obj)};
// Declared ahead because Thing's table holds this type's address as its nested entry.
extern const kr_obj_type_t gadget_type;
const kr_rom_map_elem_t thing_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_meth), KR_ROM_PTR(&ret_arg_obj)},
    {KR_ROM_QSTR(KR_QSTR_smeth), KR_ROM_PTR(&thing_smeth)},
    {KR_ROM_QSTR(KR_QSTR_cmeth), KR_ROM_PTR(&thing_cmeth)},
    {KR_ROM_QSTR(KR_QSTR_nested), KR_ROM_PTR(&gadget_type)},
    {KR_ROM_QSTR(KR_QSTR_konst), KR_ROM_INT(5)},
};
KR_DEFINE_CONST_DICT(thing_locals_dict, thing_locals_table);
KR_DEFINE_CONST_OBJ_TYPE(thing_type, KR_QSTR_Thing, 0, KR_SLOT(attr, thing_attr),
                         KR_SLOT(locals_dict, const_cast<kr_obj_dict_t *>(&thing_locals_dict)));
kr_obj_t new_thing() { return KR_OBJ_FROM_PTR(kr_obj_malloc(thing_t, &thing_type)); }

// Gadget: no attr slot, properties in its table.
kr_obj_t g_set_args[2];
int g_deleted;
kr_obj_t get_ten(kr_obj_t self) {
    (void)self;
    return I(10);
}
KR_DEFINE_CONST_FUN_OBJ_1(get_ten_obj, get_ten);
kr_obj_t set_record(kr_obj_t self, kr_obj_t v) {
    // The gadget is a constant object with nothing to store into, so the setter leaves both words
    // here for the test to read.
    g_set_args[0] = self;
    g_set_args[1] = v;
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(set_record_obj, set_record);
kr_obj_t del_record(kr_obj_t self) {
    (void)self;
    g_deleted++;
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(del_record_obj, del_record);
kr_obj_t get_raise_value(kr_obj_t self) {
    (void)self;
    // Deliberately not an AttributeError: the protected lookup treats the two kinds differently
    // unless it is told to catch everything.
    kr_raise_ValueError(KR_ERROR_TEXT("getter failed"));
}
KR_DEFINE_CONST_FUN_OBJ_1(get_raise_value_obj, get_raise_value);

// Properties are made at run time, through the class; the table rows below
// are filled by the Attr fixture for each test.
kr_obj_t make_property(kr_obj_t get, kr_obj_t set, kr_obj_t del) {
    // The order is getter, setter, deleter; None in a place means the property lacks that
    // operation.
    const kr_obj_t args[3] = {get, set, del};
    return kr_call_function_n_kw(KR_OBJ_FROM_PTR(&kr_type_property), 3, 0, args);
}
kr_obj_t prop_full;
// Not const, because the fixture writes the values. It does so by index, so the order of these
// rows must match the assignments in Attr::SetUp. Both gadget types share the table through
// gadget_locals_dict.
kr_rom_map_elem_t gadget_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_prop), KR_ROM_NONE},
    {KR_ROM_QSTR(KR_QSTR_prop_ro), KR_ROM_NONE},
    {KR_ROM_QSTR(KR_QSTR_prop_noget), KR_ROM_NONE},
    {KR_ROM_QSTR(KR_QSTR_prop_raise), KR_ROM_NONE},
};
KR_DEFINE_CONST_DICT(gadget_locals_dict, gadget_locals_table);
// KR_TF_ACCESSORS is what makes a lookup on an instance run the getter. plain_gadget_type has the
// same table without the flag, and there prop reads as absent.
constinit const kr_obj_type_t gadget_type = kr_obj_type_build(
    KR_QSTR_Gadget, KR_TF_ACCESSORS, KR_SLOT(locals_dict, const_cast<kr_obj_dict_t *>(&gadget_locals_dict)));
const kr_obj_base_t gadget_obj = {&gadget_type};
kr_obj_t gadget() { return KR_OBJ_FROM_PTR(&gadget_obj); }

// The same table on a type that does not declare accessors.
KR_DEFINE_CONST_OBJ_TYPE(plain_gadget_type, KR_QSTR_Gadget, 0,
                         KR_SLOT(locals_dict, const_cast<kr_obj_dict_t *>(&gadget_locals_dict)));
const kr_obj_base_t plain_gadget_obj = {&plain_gadget_type};

// An attr slot that reports absence as final: its table is never searched.
void final_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    (void)self_in;
    (void)attr;
    (void)dest;
}
// Borrows Thing's table, so meth does exist there and its absence in a lookup is the slot's doing
// alone.
KR_DEFINE_CONST_OBJ_TYPE(final_type, KR_QSTR_x, 0, KR_SLOT(attr, final_attr),
                         KR_SLOT(locals_dict, const_cast<kr_obj_dict_t *>(&thing_locals_dict)));
const kr_obj_base_t final_obj = {&final_type};

// A type marked as a user class, for the member conversion.
KR_DEFINE_CONST_OBJ_TYPE(user_class_type, KR_QSTR_x, KR_TF_USER_CLASS);

class Attr : public rt::Env {
protected:
    void SetUp() override {
        // Has to come first, since make_property calls a class and so needs a working interpreter.
        rt::Env::SetUp();
        const kr_obj_t none = kr_const_none;
        prop_full = make_property(KR_OBJ_FROM_PTR(&get_ten_obj), KR_OBJ_FROM_PTR(&set_record_obj),
                                  KR_OBJ_FROM_PTR(&del_record_obj));
        gadget_locals_table[0].value = prop_full;
        gadget_locals_table[1].value = make_property(KR_OBJ_FROM_PTR(&get_ten_obj), none, none);
        // Without a getter the name still exists, but reading it raises AttributeError with a text
        // of its own, "unreadable attribute".
        gadget_locals_table[2].value = make_property(none, none, none);
        gadget_locals_table[3].value = make_property(KR_OBJ_FROM_PTR(&get_raise_value_obj), none, none);
        // Reachable from the globals, so no collection frees them during the test.
        kr_obj_t keep[4] = {gadget_locals_table[0].value, gadget_locals_table[1].value, gadget_locals_table[2].value,
                            gadget_locals_table[3].value};
        // A test that stores its own global x lets go of this tuple and must not use the gadget's
        // properties afterwards.
        kr_store_global(KR_QSTR_x, kr_obj_new_tuple(4, keep));
    }
};

TEST_F(Attr, ClassAttributeAnswersForEveryWord) {
    kr_obj_t dest[2];
    struct {
        kr_obj_t obj;
        const kr_obj_type_t *type;
    } cases[] = {{I(3), &kr_type_int}, {Q(KR_QSTR_x), &kr_type_str}, {new_thing(), &thing_type},
                 {KR_OBJ_FROM_PTR(&final_obj), &final_type}};
    for (auto &c : cases) {
        // dest is not initialised, so the lookup has to write both words. The rows include
        // immediate words and a type whose attr slot hides its table; __class__ must be answered
        // for these too.
        kr_load_method_maybe(c.obj, KR_QSTR___class__, dest);
        EXPECT_EQ(dest[0], KR_OBJ_FROM_PTR(c.type));
        EXPECT_EQ(dest[1], KR_OBJ_NULL);
    }
}

TEST_F(Attr, MethodPairFromSlotAndTable) {
    kr_obj_t t = new_thing();
    ((thing_t *)(uintptr_t)t)->x = I(42);
    kr_obj_t tt = KR_OBJ_FROM_PTR(&thing_type);
    // d0 is the value or function found and d1 the self to pass in front of the arguments;
    // KR_OBJ_NULL in d1 means that d0 is used as it is.
    struct Case {
        const char *name;
        kr_obj_t obj;
        qstr attr;
        kr_obj_t d0, d1;  // d0 KR_OBJ_MARKER: a new object is expected
    } cases[] = {
        {"slot answers", t, KR_QSTR_x, I(42), KR_OBJ_NULL},
        {"native method binds the instance", t, KR_QSTR_meth, KR_OBJ_FROM_PTR(&ret_arg_obj), t},
        {"static method unwrapped, unbound", t, KR_QSTR_smeth, KR_OBJ_FROM_PTR(&ret_seven_obj), KR_OBJ_NULL},
        {"class method through instance binds its type", t, KR_QSTR_cmeth, KR_OBJ_FROM_PTR(&ret_arg_obj), tt},
        {"class method through the class binds the class", tt, KR_QSTR_cmeth, KR_OBJ_FROM_PTR(&ret_arg_obj), tt},
        {"nested class unchanged and unbound", t, KR_QSTR_nested, KR_OBJ_FROM_PTR(&gadget_type), KR_OBJ_NULL},
        {"immediate value", t, KR_QSTR_konst, I(5), KR_OBJ_NULL},
        {"absent", t, KR_QSTR_nope, KR_OBJ_NULL, KR_OBJ_NULL},
        {"property calls its getter", gadget(), KR_QSTR_prop, I(10), KR_OBJ_NULL},
        {"property without accessors flag reads as absent", KR_OBJ_FROM_PTR(&plain_gadget_obj), KR_QSTR_prop,
         KR_OBJ_NULL, KR_OBJ_NULL},
        {"property through the class is the property", KR_OBJ_FROM_PTR(&gadget_type), KR_QSTR_prop,
         prop_full, KR_OBJ_NULL},
        {"final absence hides the table", KR_OBJ_FROM_PTR(&final_obj), KR_QSTR_meth, KR_OBJ_NULL, KR_OBJ_NULL},
        {"class __name__", tt, KR_QSTR___name__, Q(KR_QSTR_Thing), KR_OBJ_NULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from -1 shows that both words are written even when the name is absent, which
        // this lookup reports by KR_OBJ_NULL in dest[0] and not by raising.
        kr_obj_t dest[2] = {I(-1), I(-1)};
        kr_load_method_maybe(c.obj, c.attr, dest);
        EXPECT_EQ(dest[0], c.d0);
        EXPECT_EQ(dest[1], c.d1);
    }
}

TEST_F(Attr, MemberConversionByOwner) {
    kr_obj_t fun = KR_OBJ_FROM_PTR(&ret_arg_obj);
    // Both words start empty before each conversion, so a dest[1] that is not written reads as
    // unbound.
    kr_obj_t dest[2] = {KR_OBJ_NULL, KR_OBJ_NULL};
    kr_convert_member_lookup(KR_OBJ_NULL, &kr_type_object, fun, dest);
    EXPECT_EQ(dest[0], fun);  // methods of object stay unwrapped
    EXPECT_EQ(dest[1], KR_OBJ_NULL);

    kr_obj_t inst = new_thing();
    dest[0] = dest[1] = KR_OBJ_NULL;
    // The owner's flag decides here: the same function found in Thing's table is bound to the
    // instance, as the lookup of meth in MethodPairFromSlotAndTable shows.
    kr_convert_member_lookup(inst, &user_class_type, fun, dest);
    EXPECT_EQ(dest[0], fun);  // a native function in a user class's namespace stays unbound
    EXPECT_EQ(dest[1], KR_OBJ_NULL);

    // A class method reached with a class as self binds that class.
    dest[0] = dest[1] = KR_OBJ_NULL;
    // Self and owner differ so that binding the owner, Thing, could not pass.
    kr_convert_member_lookup(KR_OBJ_FROM_PTR(&gadget_type), &thing_type, KR_OBJ_FROM_PTR(&thing_cmeth), dest);
    EXPECT_EQ(dest[1], KR_OBJ_FROM_PTR(&gadget_type));
}

TEST_F(Attr, NativeMethodThroughItsClassChecksTheFirstArgument) {
    static kr_obj_t checked;
    kr_obj_t dest[2];
    kr_load_method(KR_OBJ_FROM_PTR(&thing_type), KR_QSTR_meth, dest);
    checked = dest[0];
    // A lookup on the class has no instance to bind, so the function comes wrapped in an object
    // that compares the type of the first argument with Thing when it is called.
    EXPECT_EQ(type_of(checked), &kr_type_checked_fun);
    EXPECT_EQ(dest[1], KR_OBJ_NULL);

    kr_obj_t t = new_thing();
    EXPECT_EQ(kr_call_function_1(checked, t), t);
    kr_obj_t exc = catch_exc([](void *) { kr_call_function_1(checked, I(1)); });
    EXPECT_EQ(type_of(exc), &kr_type_TypeError);
    EXPECT_EQ(message_of(exc), "self must be of type Thing, not int");
    // Without a positional argument nothing is checked: the function reports it.
    exc = catch_exc([](void *) { kr_call_function_0(checked); });
    EXPECT_EQ(message_of(exc), "function takes 1 positional arguments but 0 were given");
}

TEST_F(Attr, MissingAttributeMessages) {
    static kr_obj_t obj;
    struct {
        kr_obj_t obj;
        const char *text;
    } cases[] = {
        {new_thing(), "'Thing' object has no attribute 'nope'"},
        {KR_OBJ_FROM_PTR(&thing_type), "type object 'Thing' has no attribute 'nope'"},
        {I(4), "'int' object has no attribute 'nope'"},
    };
    for (auto &c : cases) {
        obj = c.obj;
        kr_obj_t exc = catch_exc([](void *) { kr_load_attr(obj, KR_QSTR_nope); });
        EXPECT_EQ(type_of(exc), &kr_type_AttributeError);
        EXPECT_EQ(message_of(exc), c.text);
    }
    // Here the name exists but cannot be read: the exception type is the same as for a missing
    // name, only the text differs.
    obj = gadget();
    kr_obj_t exc = catch_exc([](void *) { kr_load_attr(obj, KR_QSTR_prop_noget); });
    EXPECT_EQ(type_of(exc), &kr_type_AttributeError);
    EXPECT_EQ(message_of(exc), "unreadable attribute");
}

TEST_F(Attr, LoadAttrBindsANewMethodObjectEachTime) {
    kr_obj_t t = new_thing();
    kr_obj_t m1 = kr_load_attr(t, KR_QSTR_meth);
    kr_obj_t m2 = kr_load_attr(t, KR_QSTR_meth);
    EXPECT_NE(m1, m2);
    // The method object supplies t as the only argument, and ret_arg hands it back.
    EXPECT_EQ(kr_call_function_0(m1), t);
    EXPECT_EQ(kr_load_attr(t, KR_QSTR_konst), I(5));  // plain values come back as they are
}

TEST_F(Attr, NextOfAnIteratorIsTheBuiltinNextBound) {
    kr_obj_t c = new_counter(2, 2);
    kr_obj_t dest[2];
    // The counter has an iternext slot but no table with __next__ in it, so the lookup makes up
    // the pair from the builtin next and the iterator.
    kr_load_method(c, KR_QSTR___next__, dest);
    EXPECT_EQ(dest[0], KR_OBJ_FROM_PTR(&kr_builtin_next_obj));
    EXPECT_EQ(dest[1], c);
    // dest can serve directly as the call's word array: the function, its self, and no arguments
    // after them.
    EXPECT_EQ(kr_call_method_n_kw(0, 0, dest), I(0));
    EXPECT_EQ(kr_call_method_n_kw(0, 0, dest), I(1));
}

TEST_F(Attr, StoreAndDelete) {
    static kr_obj_t t;
    t = new_thing();
    kr_store_attr(t, KR_QSTR_x, I(8));
    EXPECT_EQ(kr_load_attr(t, KR_QSTR_x), I(8));
    // Storing KR_OBJ_NULL is how a delete is asked for; the gadget's deleter below is reached the
    // same way.
    kr_store_attr(t, KR_QSTR_x, KR_OBJ_NULL);
    EXPECT_EQ(((thing_t *)(uintptr_t)t)->x, KR_OBJ_NULL);

    g_set_args[0] = g_set_args[1] = KR_OBJ_NULL;
    kr_store_attr(gadget(), KR_QSTR_prop, I(6));
    // The gadget is one constant object, so a second gadget() gives the same word as the one
    // stored to.
    EXPECT_EQ(g_set_args[0], gadget());
    EXPECT_EQ(g_set_args[1], I(6));
    g_deleted = 0;
    kr_store_attr(gadget(), KR_QSTR_prop, KR_OBJ_NULL);
    EXPECT_EQ(g_deleted, 1);

    // The refused cases share one exception type and one form of text, whether the name is
    // missing, belongs to a method, is a property without setter or deleter, or sits on a native
    // class.
    struct {
        void (*op)(void *);
        const char *text;
    } refusals[] = {
        // The slot refuses; the table is not asked even though it has entries.
        {[](void *) { kr_store_attr(t, KR_QSTR_meth, I(1)); }, "can't set attribute 'meth'"},
        {[](void *) { kr_store_attr(gadget(), KR_QSTR_prop_ro, I(1)); }, "can't set attribute 'prop_ro'"},
        {[](void *) { kr_store_attr(gadget(), KR_QSTR_prop_ro, KR_OBJ_NULL); }, "can't set attribute 'prop_ro'"},
        {[](void *) { kr_store_attr(gadget(), KR_QSTR_nope, I(1)); }, "can't set attribute 'nope'"},
        {[](void *) { kr_store_attr(new_counter(1, 1), KR_QSTR_x, KR_OBJ_NULL); }, "can't set attribute 'x'"},
        {[](void *) { kr_store_attr(KR_OBJ_FROM_PTR(&thing_type), KR_QSTR_konst, I(1)); },
         "can't set attribute 'konst'"},
    };
    for (auto &r : refusals) {
        kr_obj_t exc = catch_exc(r.op);
        EXPECT_EQ(type_of(exc), &kr_type_AttributeError);
        EXPECT_EQ(message_of(exc), r.text);
    }
}

TEST_F(Attr, ProtectedLookupSwallowsByFlag) {
    static bool all;
    static kr_obj_t dest[2];
    struct {
        qstr attr;
        bool catch_all;
        const kr_obj_type_t *propagated;  // null: swallowed
    } cases[] = {
        {KR_QSTR_prop_raise, false, &kr_type_ValueError},
        {KR_QSTR_prop_raise, true, nullptr},
        {KR_QSTR_prop_noget, false, nullptr},  // AttributeError
        {KR_QSTR_prop, false, nullptr},
    };
    // dest is static and read after the loop, so the row with prop, whose getter returns 10, must
    // stay last.
    for (auto &c : cases) {
        static qstr attr;
        attr = c.attr;
        all = c.catch_all;
        // With the flag off only an AttributeError is swallowed and the ValueError comes through;
        // with it on, the ValueError is swallowed as well.
        kr_obj_t exc = catch_exc([](void *) { kr_load_method_protected(gadget(), attr, dest, all); });
        if (c.propagated != nullptr) {
            EXPECT_EQ(type_of(exc), c.propagated);
        } else {
            EXPECT_EQ(exc, KR_OBJ_NULL);
        }
    }
    EXPECT_EQ(dest[0], I(10));  // the last lookup found the property's value
}

TEST_F(Attr, GetiterFallsBackToGetitem) {
    kr_obj_iter_buf_t buf;
    // The iterator is built inside this buffer, so the buffer has to live as long as the iterator
    // is used.
    kr_obj_t it = kr_getiter(KR_OBJ_FROM_PTR(&mapping_obj), &buf);
    EXPECT_EQ(it, KR_OBJ_FROM_PTR(&buf));  // built in the caller's buffer
    kr_obj_t exc = catch_exc([](void *) { kr_getiter(I(1), nullptr); });
    EXPECT_EQ(message_of(exc), "'int' object isn't iterable");
    exc = catch_exc([](void *) { kr_iternext(I(1)); });
    EXPECT_EQ(message_of(exc), "'int' object isn't an iterator");
}

// ===== classes: type and object ==================================================================

KR_DEFINE_CONST_OBJ_TYPE(child_type, KR_QSTR_x, 0, KR_SLOT(parent, (const void *)&thing_type));
kr_obj_type_t g_multi_type;  // bases given as a tuple, set up at run time

std::string printed(kr_obj_t o) {
    vstr_t v;
    kr_print_t print;
    // Ties print to v, so that what the print helper writes is collected in v; the text is then
    // taken by length.
    vstr_init_print(&v, 16, &print);
    kr_obj_print_helper(&print, o, PRINT_REPR);
    return std::string(v.buf, v.len);
}

TEST_F(Attr, ClassAttributesNameDictBases) {
    kr_obj_t tt = KR_OBJ_FROM_PTR(&thing_type);
    // The class gives out its table itself, not a copy; a type without a table, as counter_type
    // below, gives the shared empty dict.
    EXPECT_EQ(kr_load_attr(tt, KR_QSTR___dict__), KR_OBJ_FROM_PTR(&thing_locals_dict));
    EXPECT_EQ(kr_load_attr(KR_OBJ_FROM_PTR(&counter_type), KR_QSTR___dict__), KR_OBJ_FROM_PTR(&kr_const_empty_dict_obj));
    EXPECT_EQ(kr_load_attr(KR_OBJ_FROM_PTR(&kr_type_object), KR_QSTR___bases__), kr_const_empty_tuple);

    // Thing declares no parent and still reports object as its base, while kr_obj_is_subclass_fast
    // follows declared parents only and does not count object as one.
    struct {
        const kr_obj_type_t *cls;
        kr_obj_t base;
    } cases[] = {{&thing_type, KR_OBJ_FROM_PTR(&kr_type_object)}, {&child_type, tt}};
    for (auto &c : cases) {
        kr_obj_t bases = kr_load_attr(KR_OBJ_FROM_PTR(c.cls), KR_QSTR___bases__);
        // Checked before the cast below, which would otherwise read a different object as a tuple.
        ASSERT_TRUE(kr_obj_is_exact_type(bases, &kr_type_tuple));
        kr_obj_tuple_t *t = (kr_obj_tuple_t *)(uintptr_t)bases;
        ASSERT_EQ(t->len, 1u);
        EXPECT_EQ(t->items[0], c.base);
    }
    EXPECT_EQ(printed(tt), "<class 'Thing'>");
}

TEST_F(Attr, CallingClasses) {
    kr_obj_t exc = catch_exc([](void *) { kr_call_function_0(KR_OBJ_FROM_PTR(&thing_type)); });
    EXPECT_EQ(message_of(exc), "can't create 'Thing' instances");
    kr_obj_t o = kr_call_function_0(KR_OBJ_FROM_PTR(&kr_type_object));
    EXPECT_EQ(type_of(o), &kr_type_object);
    exc = catch_exc([](void *) { kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_object), I(1)); });
    EXPECT_EQ(message_of(exc), "function takes 0 positional arguments but 1 were given");

    kr_obj_t sm = kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_staticmethod), I(5));
    EXPECT_EQ(type_of(sm), &kr_type_staticmethod);
    // The argument is kept as given and not checked for being callable: even the integer 5 is
    // accepted.
    EXPECT_EQ(((kr_obj_static_class_method_t *)(uintptr_t)sm)->fun, I(5));
    exc = catch_exc([](void *) { kr_call_function_0(KR_OBJ_FROM_PTR(&kr_type_classmethod)); });
    EXPECT_EQ(message_of(exc), "function takes 1 positional arguments but 0 were given");
}

TEST_F(Attr, SubclassTestFollowsParentsDepthFirst) {
    kr_obj_t bases_items[2] = {KR_OBJ_FROM_PTR(&counter_type), KR_OBJ_FROM_PTR(&child_type)};
    kr_obj_t bases = kr_obj_new_tuple(2, bases_items);
    // Keeps the tuple reachable while the type's parent slot points to it.
    kr_store_global(KR_QSTR_x, bases);
    g_multi_type = kr_obj_type_build(KR_QSTR_x, 0);
    // The parent slot takes either a single type, as in child_type, or a tuple of types, as here;
    // the subclass test has to handle both.
    KR_OBJ_TYPE_SET_SLOT(&g_multi_type, parent, (const void *)(uintptr_t)bases, 0);
    kr_obj_t multi = KR_OBJ_FROM_PTR(&g_multi_type), child = KR_OBJ_FROM_PTR(&child_type);
    kr_obj_t thing = KR_OBJ_FROM_PTR(&thing_type);
    EXPECT_TRUE(kr_obj_is_subclass_fast(child, thing));
    // counter_type comes first and has no parent, so the search must go on to child_type and from
    // there to its parent Thing.
    EXPECT_TRUE(kr_obj_is_subclass_fast(multi, thing));  // through the last base
    EXPECT_TRUE(kr_obj_is_subclass_fast(multi, KR_OBJ_FROM_PTR(&counter_type)));  // through the first
    EXPECT_FALSE(kr_obj_is_subclass_fast(thing, child));
    EXPECT_FALSE(kr_obj_is_subclass_fast(child, KR_OBJ_FROM_PTR(&kr_type_object)));  // no declared base
    // A word that is not a class gives false; nothing is raised.
    EXPECT_FALSE(kr_obj_is_subclass_fast(I(1), thing));
    EXPECT_TRUE(kr_obj_is_subclass_fast(I(1), I(1)));  // identity first, for any words
}

// ===== sequence unpacking and Python-level iterators ================================================

std::vector<kr_obj_t> list_items(kr_obj_t l) {
    size_t len;
    kr_obj_t *items;
    kr_obj_list_get(l, &len, &items);
    return std::vector<kr_obj_t>(items, items + len);
}

TEST_F(Call, UnpackSequence) {
    kr_obj_t items[3];
    // Values are stored in reverse, the last one at index 0, so (1, 2) becomes items {2, 1}.
    kr_unpack_sequence(tuple_of({I(1), I(2)}), 2, items);
    EXPECT_EQ(items[0], I(2));
    EXPECT_EQ(items[1], I(1));
    kr_unpack_sequence(new_counter(3, 3), 3, items);  // through iteration
    EXPECT_EQ(items[0], I(2));
    EXPECT_EQ(items[2], I(0));

    static kr_obj_t seq;
    static kr_obj_t out[2];
    // The number after "need more than" is how many values were found; the one after "expected" is
    // how many were wanted.
    struct {
        kr_obj_t seq;
        const char *text;
        bool untouched;  // exact tuples and lists write nothing before failing
    } cases[] = {
        {list_of({I(1)}), "need more than 1 values to unpack", true},
        {tuple_of({I(1), I(2), I(3)}), "too many values to unpack (expected 2)", true},
        {new_counter(3, 3), "too many values to unpack (expected 2)", false},
        {new_counter(1, 1), "need more than 1 values to unpack", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        seq = c.seq;
        // -1 occurs in none of the sequences, so a changed word shows a write. Only exact tuples
        // and lists are held to leaving it, since their length is known before the first value is
        // stored.
        out[0] = out[1] = I(-1);
        kr_obj_t exc = catch_exc([](void *) { kr_unpack_sequence(seq, 2, out); });
        EXPECT_EQ(type_of(exc), &kr_type_ValueError);
        EXPECT_EQ(message_of(exc), c.text);
        if (c.untouched) {
            EXPECT_EQ(out[0], I(-1));
            EXPECT_EQ(out[1], I(-1));
        }
    }
    // The extra value of an iterator was taken.
    kr_obj_t it = new_counter(3, 3);
    seq = it;
    catch_exc([](void *) { kr_unpack_sequence(seq, 2, out); });
    // 0 and 1 fill the two targets; 2 has to be taken to learn that there are too many, which
    // leaves next at 3.
    EXPECT_EQ(((counter_t *)(uintptr_t)it)->next, 3);
}

TEST_F(Call, UnpackWithAStarredTarget) {
    kr_obj_t items[4];
    kr_obj_t src = tuple_of({I(1), I(2), I(3), I(4)});
    // The low 8 bits count the targets before the starred one and the bits above them those after
    // it. The order is reversed again: for a, *b, c = (1, 2, 3, 4) the items are c = 4, b = [2, 3]
    // and a = 1.
    kr_unpack_ex(src, 1 | (1 << 8), items);
    EXPECT_EQ(items[0], I(4));
    EXPECT_EQ(list_items(items[1]), (std::vector<kr_obj_t>{I(2), I(3)}));
    EXPECT_EQ(items[2], I(1));

    // Two values just cover the two plain targets, so the starred one gets an empty list and not
    // an error.
    kr_unpack_ex(list_of({I(1), I(2)}), 1 | (1 << 8), items);
    EXPECT_EQ(items[0], I(2));
    EXPECT_TRUE(list_items(items[1]).empty());
    EXPECT_EQ(items[2], I(1));

    // A starred target alone: always a new list, also of an exact list.
    kr_obj_t l = list_of({I(7), I(8)});
    kr_unpack_ex(l, 0, items);
    // Sharing the source list would let a change through the target alter the source as well.
    EXPECT_NE(items[0], l);
    EXPECT_EQ(list_items(items[0]), (std::vector<kr_obj_t>{I(7), I(8)}));
    kr_unpack_ex(tuple_of({}), 0, items);
    EXPECT_TRUE(list_items(items[0]).empty());

    // Through iteration: 0..4 into one leading and two trailing targets.
    kr_unpack_ex(new_counter(5, 5), 1 | (2 << 8), items);
    EXPECT_EQ(items[0], I(4));
    EXPECT_EQ(items[1], I(3));
    EXPECT_EQ(list_items(items[2]), (std::vector<kr_obj_t>{I(1), I(2)}));
    EXPECT_EQ(items[3], I(0));

    static kr_obj_t seq;
    static kr_obj_t out[4];
    // One leading and two trailing targets need at least three values. For a tuple the message
    // gives its length.
    struct {
        kr_obj_t seq;
        const char *text;
    } cases[] = {
        {tuple_of({I(1)}), "need more than 1 values to unpack"},
        {tuple_of({I(1), I(2)}), "need more than 2 values to unpack"},
        {new_counter(2, 2), "need more than 1 values to unpack"},  // n_before, whatever the rest held
        {new_counter(0, 0), "need more than 0 values to unpack"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        seq = c.seq;
        kr_obj_t exc = catch_exc([](void *) { kr_unpack_ex(seq, 1 | (2 << 8), out); });
        EXPECT_EQ(message_of(exc), c.text);
    }
}

// An iterator written the Python way: __next__ raises StopIteration with a value.
kr_obj_t pyiter_next(kr_obj_t self) {
    (void)self;
    // Ends at the very first step, so the value 5 is the only thing this iterator ever delivers.
    kr_raise_StopIteration(I(5));
}
KR_DEFINE_CONST_FUN_OBJ_1(pyiter_next_obj, pyiter_next);
const kr_rom_map_elem_t pyiter_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___next__), KR_ROM_PTR(&pyiter_next_obj)},
};
KR_DEFINE_CONST_DICT(pyiter_locals_dict, pyiter_locals_table);
KR_DEFINE_CONST_OBJ_TYPE(pyiter_type, KR_QSTR_x, 0,
                         KR_SLOT(locals_dict, const_cast<kr_obj_dict_t *>(&pyiter_locals_dict)));
const kr_obj_base_t pyiter_obj = {&pyiter_type};

TEST_F(Call, IternextOfAPythonIterator) {
    KR_STATE_THREAD(stop_iteration_arg) = KR_OBJ_NULL;
    // kr_iternext turns the StopIteration into KR_OBJ_NULL and keeps its value in
    // stop_iteration_arg. kr_iternext_allow_raise lets the exception through, so its callers must
    // be ready for both ways of ending.
    EXPECT_EQ(kr_iternext(KR_OBJ_FROM_PTR(&pyiter_obj)), KR_OBJ_NULL);
    EXPECT_EQ(KR_STATE_THREAD(stop_iteration_arg), I(5));
    kr_obj_t exc = catch_exc([](void *) { kr_iternext_allow_raise(KR_OBJ_FROM_PTR(&pyiter_obj)); });
    EXPECT_EQ(type_of(exc), &kr_type_StopIteration);
    // A native iterator ends without a value: the slot is cleared before its call.
    KR_STATE_THREAD(stop_iteration_arg) = I(9);
    EXPECT_EQ(kr_iternext(new_counter(0, 0)), KR_OBJ_NULL);
    EXPECT_EQ(KR_STATE_THREAD(stop_iteration_arg), KR_OBJ_NULL);
}

// ===== names =====================================================================================

class Names : public rt::Env {};

TEST_F(Names, StateAfterInit) {
    kr_obj_dict_t *main_dict = &KR_STATE_VM(dict_main);
    // At module level locals and globals are the same dict; LookupChain makes them differ to act
    // out a class body.
    EXPECT_EQ(kr_globals_get(), main_dict);
    EXPECT_EQ(kr_locals_get(), main_dict);
    EXPECT_EQ(kr_obj_dict_len(KR_OBJ_FROM_PTR(main_dict)), 1u);
    EXPECT_EQ(kr_load_name(KR_QSTR___name__), Q(KR_QSTR___main__));
    kr_obj_list_t *path = (kr_obj_list_t *)(uintptr_t)KR_STATE_VM(sys_mutable)[0];
    ASSERT_EQ(path->len, 1u);
    EXPECT_EQ(path->items[0], Q(KR_QSTR_));
    EXPECT_EQ(KR_STATE_VM(kr_sys_argv_obj).len, 0u);
    EXPECT_EQ(kr_obj_dict_len(KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_loaded_modules_dict))), 0u);
    EXPECT_EQ(KR_STATE_THREAD(kr_pending_exception), KR_OBJ_NULL);
    // Null means that nothing overrides the builtins; the tests below that need an override put a
    // dict here.
    EXPECT_EQ(KR_STATE_VM(kr_module_builtins_override_dict), nullptr);
    EXPECT_EQ(type_of(KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_kbd_exception))), &kr_type_KeyboardInterrupt);
}

TEST_F(Names, LookupChain) {
    // The builtins table answers last.
    EXPECT_EQ(kr_load_name(KR_QSTR_next), KR_OBJ_FROM_PTR(&kr_builtin_next_obj));
    // The override dict beats builtins; a global beats the override.
    kr_obj_t override = dict_of({{Q(KR_QSTR_len), I(333)}});
    KR_STATE_VM(kr_module_builtins_override_dict) = (kr_obj_dict_t *)(uintptr_t)override;
    EXPECT_EQ(kr_load_global(KR_QSTR_len), I(333));
    kr_store_global(KR_QSTR_len, I(444));
    EXPECT_EQ(kr_load_name(KR_QSTR_len), I(444));
    // Inside a class body (locals not globals) the local shadows the global.
    kr_obj_t class_ns = dict_of({});
    // From here on kr_store_name, kr_load_name and kr_delete_name work on this dict first, while
    // kr_load_global passes it by.
    kr_locals_set((kr_obj_dict_t *)(uintptr_t)class_ns);
    kr_store_name(KR_QSTR_len, I(555));
    EXPECT_EQ(kr_load_name(KR_QSTR_len), I(555));
    EXPECT_EQ(kr_load_global(KR_QSTR_len), I(444));
    // Removes only the local 555; the global 444 shows again.
    kr_delete_name(KR_QSTR_len);
    EXPECT_EQ(kr_load_name(KR_QSTR_len), I(444));
    // Leaves the class body. Deleting the global then uncovers the 333 of the override dict, the
    // next place in the chain.
    kr_locals_set(kr_globals_get());
    kr_delete_global(KR_QSTR_len);
    EXPECT_EQ(kr_load_name(KR_QSTR_len), I(333));
}

TEST_F(Names, UndefinedNames) {
    kr_obj_t exc = catch_exc([](void *) { kr_load_name(KR_QSTR_nope); });
    EXPECT_EQ(type_of(exc), &kr_type_NameError);
    EXPECT_EQ(message_of(exc), "name 'nope' isn't defined");
    // Deleting an undefined name is the dict's KeyError with the name itself.
    exc = catch_exc([](void *) { kr_delete_name(KR_QSTR_nope); });
    EXPECT_EQ(type_of(exc), &kr_type_KeyError);
    ASSERT_EQ(args_of(exc)->len, 1u);
    EXPECT_EQ(args_of(exc)->items[0], Q(KR_QSTR_nope));
}

TEST_F(Names, BuildClassComesFromOverrideOnly) {
    kr_obj_t builtin = KR_OBJ_FROM_PTR(&kr_builtin___build_class___obj);
    kr_store_global(KR_QSTR___build_class__, I(1));  // a global has no effect
    EXPECT_EQ(kr_load_build_class(), builtin);
    kr_obj_t override = dict_of({{Q(KR_QSTR___build_class__), I(2)}});
    KR_STATE_VM(kr_module_builtins_override_dict) = (kr_obj_dict_t *)(uintptr_t)override;
    EXPECT_EQ(kr_load_build_class(), I(2));
}

TEST_F(Names, RaiseRestoresDictionariesThroughTheJumpCallback) {
    static kr_obj_dict_t *caller_globals;
    caller_globals = kr_globals_get();
    static kr_obj_t other;
    other = dict_of({});
    kr_obj_t exc = catch_exc([](void *) {
        // The order matters: the node takes the caller's dictionaries, then it is pushed, and only
        // then are they replaced. Pushed unfilled it would restore nothing usable, and pushed
        // later it would miss a raise after the change.
        nlr_jump_callback_node_globals_locals_t node;
        node.globals = kr_globals_get();
        node.locals = kr_locals_get();
        nlr_push_jump_callback(&node.callback, kr_globals_locals_set_from_nlr_jump_callback);
        kr_globals_set((kr_obj_dict_t *)(uintptr_t)other);
        kr_locals_set((kr_obj_dict_t *)(uintptr_t)other);
        // Raises, so the callback runs during the unwinding and the lambda needs no step of its
        // own to remove the node.
        kr_load_name(KR_QSTR_nope);  // NameError
    });
    EXPECT_EQ(type_of(exc), &kr_type_NameError);
    // Both words must be back although nothing after the raise in the lambda ran.
    EXPECT_EQ(kr_globals_get(), caller_globals);
    EXPECT_EQ(kr_locals_get(), caller_globals);
}

TEST_F(Names, MakeStopIterationLeavesTheValue) {
    // KR_OBJ_NULL is the same answer an exhausted iterator gives, so a native iterator can return
    // this call's result to end with a value and without raising.
    EXPECT_EQ(kr_make_stop_iteration(I(9)), KR_OBJ_NULL);
    EXPECT_EQ(KR_STATE_THREAD(stop_iteration_arg), I(9));
}

}  // namespace
