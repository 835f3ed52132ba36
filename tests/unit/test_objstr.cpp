// str and bytes: creation and interning, equality and hashes, the accessors'
// errors, buffer takeover, printed forms, operators, subscripts and iteration.
#include "types_fixture.h"
#include "py/objlist.h"

namespace {

class Str : public types::Env {};

using types::printed;

// The length is passed explicitly, so text with embedded zero bytes arrives whole.
kr_obj_t str(const std::string &s) { return kr_obj_new_str(s.data(), s.size()); }
kr_obj_t bytes(const std::string &s) { return kr_obj_new_bytes((const uint8_t *)s.data(), s.size()); }
// Reads str and bytes objects alike, interned words included, and copies by length so that zero
// bytes are kept.
std::string text(kr_obj_t o) {
    size_t len;
    const char *d = kr_obj_str_get_data(o, &len);
    return std::string(d, len);
}

TEST_F(Str, InternedTextIsReturnedAsItsWord) {
    EXPECT_EQ(str("print"), KR_OBJ_NEW_QSTR(KR_QSTR_print));
    EXPECT_EQ(str(""), KR_OBJ_NEW_QSTR(KR_QSTR_));
    // Text that is not in the intern table becomes a str object of its own instead of a word.
    kr_obj_t o = str("not yet interned text");
    ASSERT_TRUE(kr_obj_is_exact_type(o, &kr_type_str));
    // bytes are never interned.
    kr_obj_t b = bytes("print");
    EXPECT_TRUE(kr_obj_is_exact_type(b, &kr_type_bytes));

    // A vstr whose text is interned gives the word and gives its block up.
    vstr_t vstr;
    // The block of 16 has room for the 5 characters, so the vstr owns real memory that the call
    // below has to give up.
    vstr_init(&vstr, 16);
    vstr_add_str(&vstr, "print");
    EXPECT_EQ(kr_obj_new_str_from_vstr(&vstr), KR_OBJ_NEW_QSTR(KR_QSTR_print));
    EXPECT_EQ(vstr.buf, nullptr);
    EXPECT_EQ(vstr.alloc, 0u);
    // Only buf and alloc are reset. len still says 5, so after the call it no longer describes
    // readable memory.
    EXPECT_EQ(vstr.len, 5u);
}

TEST_F(Str, HashAndEqualityAgreeWithTheInternedForm) {
    kr_obj_t o = str("hello types");
    // rec looks into the record behind o, so the stored hash can be compared directly with that of
    // the interned word.
    const kr_obj_str_t *rec = KR_OBJ_TO_PTR(o);
    // Interning the same text afterwards: equal, and the same hash.
    qstr q = kr_obj_str_get_qstr(o);
    kr_obj_t w = KR_OBJ_NEW_QSTR(q);
    // Interning does not turn o into the word: two different handles now stand for one text, and
    // equality has to bridge them.
    EXPECT_NE(o, w);
    EXPECT_EQ(rec->hash, qstr_hash(q));
    EXPECT_EQ(kr_unary_op(KR_UNARY_OP_HASH, o), kr_unary_op(KR_UNARY_OP_HASH, w));
    EXPECT_TRUE(kr_obj_str_equal(o, w));
    EXPECT_TRUE(kr_obj_equal(w, o));
    EXPECT_EQ(kr_obj_str_get_qstr(o), q);  // interned once
    // Same length, different last character, so the length alone cannot decide this one.
    EXPECT_FALSE(kr_obj_str_equal(o, str("hello typeS")));

    // A record whose hash is not yet known compares by bytes.
    kr_obj_str_t *raw = KR_OBJ_TO_PTR(kr_obj_new_str_copy(&kr_type_str, nullptr, 11));
    // The record was made with length 11 and no data; it is pointed at the 11 bytes of a literal,
    // which outlives it.
    raw->data = (const uint8_t *)"hello types";
    EXPECT_TRUE(kr_obj_str_equal(KR_OBJ_FROM_PTR(raw), o));
    // Asking for the hash computes it from the bytes, and it must match the one stored when o was
    // created.
    EXPECT_EQ(kr_obj_str_get_hash(KR_OBJ_FROM_PTR(raw)), rec->hash);

    // str never equals bytes, and comparing raises nothing.
    EXPECT_FALSE(kr_obj_equal(str("abc"), bytes("abc")));
    EXPECT_TRUE(kr_obj_equal(bytes("abc"), bytes("abc")));
}

// Carries the pointer and length through the single void pointer that rt::catch_exc hands to its
// callback.
struct Bad {
    const char *data;
    size_t len;
};
void make_str(void *p) {
    Bad *b = (Bad *)p;
    kr_obj_new_str(b->data, b->len);
}

TEST_F(Str, InvalidUtf8RaisesUnicodeErrorWithoutArguments) {
    // In turn: a byte that cannot occur in UTF-8, a two-byte lead with nothing after it, a
    // three-byte sequence cut after two, and a continuation byte without a lead.
    Bad cases[] = {{"\xff", 1}, {"\xc3", 1}, {"\xe2\x82", 2}, {"a\x80", 2}};
    for (Bad &b : cases) {
        kr_obj_t exc = rt::catch_exc(make_str, &b);
        ASSERT_NE(exc, KR_OBJ_NULL);
        EXPECT_EQ(rt::type_of(exc), &kr_type_UnicodeError);
        EXPECT_EQ(rt::args_of(exc)->len, 0u);
    }
    // The lead byte 0xc3 with its continuation byte is complete, so the same call raises nothing.
    Bad good = {"\xc3\xa9", 2};
    EXPECT_EQ(rt::catch_exc(make_str, &good), KR_OBJ_NULL);
}

// Both wrappers expect a pointer to an object handle and drop the result, since only the exception
// matters.
void get_qstr(void *p) { kr_obj_str_get_qstr(*(kr_obj_t *)p); }
void get_str(void *p) { kr_obj_str_get_str(*(kr_obj_t *)p); }

TEST_F(Str, AccessorErrors) {
    struct Case {
        void (*f)(void *);
        kr_obj_t arg;
        const kr_obj_type_t *type;
        const char *msg;
    } cases[] = {
        {get_qstr, bytes("key"), &kr_type_TypeError, "can't convert 'bytes' object to str implicitly"},
        {get_qstr, str(std::string(300, 'z')), &kr_type_RuntimeError, "name too long"},
        {get_str, KR_OBJ_NEW_SMALL_INT(5), &kr_type_TypeError, "can't convert 'int' object to str implicitly"},
        {get_str, kr_const_none, &kr_type_TypeError, "can't convert 'NoneType' object to str implicitly"},
    };
    for (Case &c : cases) {
        kr_obj_t exc = rt::catch_exc(c.f, &c.arg);
        EXPECT_EQ(rt::type_of(exc), c.type);
        // The message is compared for the TypeError rows; for the 300-character name the exception
        // type is what counts.
        if (c.type == &kr_type_TypeError) {
            EXPECT_EQ(rt::message_of(exc), c.msg);
        }
    }
    // bytes pass the str-or-bytes test; interning bytes gives a str.
    EXPECT_EQ(text(bytes("ab")), "ab");
    // Interning goes by content, so the bytes object and the str of the same text end at one word.
    EXPECT_EQ(kr_obj_str_intern_checked(bytes("key")), KR_OBJ_NEW_QSTR(kr_obj_str_get_qstr(str("key"))));
}

TEST_F(Str, BuffersAreReadOnly) {
    kr_buffer_info_t info;
    kr_obj_t e_acute = str("\xc3\xa9");
    EXPECT_TRUE(kr_get_buffer(e_acute, &info, KR_BUF_READ));
    // The buffer length counts bytes, so the single character here has length 2.
    EXPECT_EQ(info.len, 2u);
    EXPECT_EQ(info.typecode, 'B');
    EXPECT_FALSE(kr_get_buffer(e_acute, &info, KR_BUF_WRITE));
    // Read-write access is refused just like plain write access, because it includes writing.
    EXPECT_FALSE(kr_get_buffer(bytes("x"), &info, KR_BUF_RW));
    // An interned word must offer its text through the same buffer interface as a str object.
    EXPECT_TRUE(kr_get_buffer(KR_OBJ_NEW_QSTR(KR_QSTR_print), &info, KR_BUF_READ));
    EXPECT_EQ(std::string((const char *)info.buf, info.len), "print");
}

// Each row pairs the raw text with its repr. Escapes take the shortest form that fits the code
// point: two hex digits below 0x100, four below 0x10000, eight above. Zero bytes need the explicit
// length given to std::string.
TEST_F(Str, PrintedForms) {
    struct Case {
        std::string s;
        const char *repr;
    } str_cases[] = {
        {"", "''"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"'\"", "'\\'\"'"},
        {"\t\n\r\\", "'\\t\\n\\r\\\\'"},
        {std::string("\0\x0b\x7f", 3), "'\\x00\\x0b\\x7f'"},
        {"\xc2\x80\xc2\xa0\xc2\xad\xc2\xa1\xc3\xa9", "'\\x80\\xa0\\xad\xc2\xa1\xc3\xa9'"},
        {"\xe2\x80\x80\xe2\x80\x90\xe2\x80\xa8\xef\xbf\xbf\xef\xbf\xbe", "'\\u2000\xe2\x80\x90\\u2028\\uffff\xef\xbf\xbe'"},
        {"\xed\xa0\x80", "'\\ud800'"},
        {"\xf0\x9f\xbf\xbf\xf0\x9f\x98\x80", "'\\U0001ffff\xf0\x9f\x98\x80'"},
    };
    for (const Case &c : str_cases) {
        // Made with the copying constructor because str() may return an interned word, as it does
        // for the empty text; this way each row prints a str record.
        kr_obj_t o = kr_obj_new_str_copy(&kr_type_str, (const uint8_t *)c.s.data(), c.s.size());
        // Single quotes are the default. Double quotes are used when the text has a single quote
        // and no double one, as in "it's"; with both present the single quote is escaped.
        EXPECT_EQ(printed(o, PRINT_REPR), c.repr);
        EXPECT_EQ(printed(o, PRINT_STR), c.s);
    }
    // In bytes each value from 0x7f up is escaped on its own as two hex digits; nothing is decoded
    // as UTF-8.
    Case bytes_cases[] = {
        {"'", "b\"'\""},
        {"'\"", "b'\\'\"'"},
        {std::string("\0\x7f\x80\xff", 4), "b'\\x00\\x7f\\x80\\xff'"},
        {"\t\n\r\\", "b'\\t\\n\\r\\\\'"},
    };
    for (const Case &c : bytes_cases) {
        kr_obj_t o = bytes(c.s);
        EXPECT_EQ(printed(o, PRINT_REPR), c.repr);
        // For bytes PRINT_STR gives the same form as PRINT_REPR, and PRINT_RAW is the one that
        // writes the content itself.
        EXPECT_EQ(printed(o, PRINT_STR), c.repr);
        EXPECT_EQ(printed(o, PRINT_RAW), c.s);
    }
    // JSON uses double quotes and the four-digit escape for control characters, while the two-byte
    // character passes through unchanged.
    EXPECT_EQ(printed(str(std::string("\x08\xc3\xa9\"", 4)), PRINT_JSON), "\"\\u0008\xc3\xa9\\\"\"");
}

TEST_F(Str, Operators) {
    kr_obj_t ab = str("ab");
    // Concatenation; an empty side gives the other operand itself.
    EXPECT_EQ(text(kr_binary_op(KR_BINARY_OP_ADD, ab, str("cd"))), "abcd");
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_ADD, str(""), ab), ab);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_ADD, ab, str("")), ab);
    kr_obj_t bx = bytes("x");
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_ADD, bytes(""), bx), bx);
    // bytes take any buffer on the right, a str's bytes included; not the reverse.
    kr_obj_t mixed = kr_obj_str_binary_op(KR_BINARY_OP_ADD, bytes("ab"), str("cd"));
    // The result takes its type from the left operand.
    EXPECT_TRUE(kr_obj_is_exact_type(mixed, &kr_type_bytes));
    EXPECT_EQ(text(mixed), "abcd");
    // The operator function is called directly here, which makes its answer for an unsupported
    // pair visible: a null object rather than an exception.
    EXPECT_EQ(kr_obj_str_binary_op(KR_BINARY_OP_ADD, ab, bytes("cd")), KR_OBJ_NULL);

    // Repetition.
    EXPECT_EQ(text(kr_binary_op(KR_BINARY_OP_MULTIPLY, ab, KR_OBJ_NEW_SMALL_INT(3))), "ababab");
    EXPECT_EQ(text(kr_binary_op(KR_BINARY_OP_MULTIPLY, KR_OBJ_NEW_SMALL_INT(3), ab)), "ababab");
    // A negative count acts as zero, and an empty str result is the interned empty word.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_MULTIPLY, ab, KR_OBJ_NEW_SMALL_INT(-2)), KR_OBJ_NEW_QSTR(KR_QSTR_));
    // Empty bytes likewise come back as one shared constant object, so identity can be compared.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_MULTIPLY, bx, KR_OBJ_NEW_SMALL_INT(0)),
              KR_OBJ_FROM_PTR(&kr_const_empty_bytes_obj));
    // True counts as the integer 1.
    EXPECT_EQ(text(kr_binary_op(KR_BINARY_OP_MULTIPLY, ab, kr_const_true)), "ab");

    // Ordering by unsigned bytes; a proper prefix first.
    struct Cmp {
        kr_obj_t l, r;
        kr_binary_op_t op;
        bool want;
    } cmps[] = {
        {str("abc"), str("abd"), KR_BINARY_OP_LESS, true},
        {str("ab"), str("abc"), KR_BINARY_OP_LESS, true},
        {str("abc"), str("ab"), KR_BINARY_OP_LESS, false},
        {str("abc"), str("abc"), KR_BINARY_OP_LESS_EQUAL, true},
        {str("abc"), str("abc"), KR_BINARY_OP_LESS, false},
        {str("z"), str("\xc3\xa9"), KR_BINARY_OP_LESS, true},
        {bytes("\x7f"), bytes("\x80"), KR_BINARY_OP_LESS, true},
        {bytes("b"), bytes("a"), KR_BINARY_OP_MORE_EQUAL, true},
    };
    // The rows with bytes from 0x80 up tell unsigned from signed comparison: 0x7f sorts before
    // 0x80, but read as signed chars they would be 127 and -128 and swap places.
    for (const Cmp &c : cmps) {
        EXPECT_EQ(kr_binary_op(c.op, c.l, c.r), kr_obj_new_bool(c.want));
    }

    // Membership.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, str("b"), str("abc")), kr_const_true);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, str(""), str("abc")), kr_const_true);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, str("d"), str("abc")), kr_const_false);
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, bytes("bc"), bytes("abc")), kr_const_true);
    // An integer on the left is looked up as a byte value: 98 is the code of b.
    EXPECT_EQ(kr_binary_op(KR_BINARY_OP_IN, KR_OBJ_NEW_SMALL_INT(98), bytes("abc")), kr_const_true);
}

// KR_BINARY_OP_CONTAINS takes the container first and the item second, the reverse of
// KR_BINARY_OP_IN above.
void contains_int(void *) { kr_obj_str_binary_op(KR_BINARY_OP_CONTAINS, kr_obj_new_str("abc", 3), KR_OBJ_NEW_SMALL_INT(1)); }

TEST_F(Str, MembershipOfANonStrRaises) {
    kr_obj_t exc = rt::catch_exc(contains_int);
    EXPECT_EQ(rt::type_of(exc), &kr_type_TypeError);
    EXPECT_EQ(rt::message_of(exc), "can't convert 'int' object to str implicitly");
}

// index is both input and output: subscr replaces it with the item it loaded.
struct Sub {
    kr_obj_t base, index;
};
void subscr(void *p) {
    Sub *s = (Sub *)p;
    // KR_OBJ_MARKER in the value place asks for a load. If this raises, the assignment is not
    // reached and index keeps its old value.
    s->index = kr_obj_subscr(s->base, s->index, KR_OBJ_MARKER);
}

TEST_F(Str, CodePointIndexing) {
    kr_obj_t hello = str("h\xc3\xa9llo");
    // Length counts code points: 5 here, although the text takes 6 bytes.
    EXPECT_EQ(kr_obj_len(hello), KR_OBJ_NEW_SMALL_INT(5));
    struct Case {
        kr_int_t i;
        const char *want;  // null: IndexError
    } cases[] = {{0, "h"}, {1, "\xc3\xa9"}, {2, "l"}, {-1, "o"}, {-5, "h"}, {-4, "\xc3\xa9"}, {5, nullptr}, {-6, nullptr}};
    // Valid indices run from -5 to 4. A negative one has the length added, so -4 becomes 1 and
    // finds the two-byte character; 5 and -6 fall just outside.
    for (const Case &c : cases) {
        Sub s = {hello, KR_OBJ_NEW_SMALL_INT(c.i)};
        kr_obj_t exc = rt::catch_exc(subscr, &s);
        if (c.want == nullptr) {
            EXPECT_EQ(rt::type_of(exc), &kr_type_IndexError) << c.i;
            EXPECT_EQ(rt::message_of(exc), "string index out of range");
        } else {
            ASSERT_EQ(exc, KR_OBJ_NULL) << c.i;
            // A single character comes back as an interned word, even the two-byte one.
            EXPECT_TRUE(kr_obj_is_qstr(s.index));
            EXPECT_EQ(text(s.index), c.want);
        }
    }
    Sub bad = {hello, kr_obj_new_float(1.0f)};
    EXPECT_EQ(rt::message_of(rt::catch_exc(subscr, &bad)), "string indices must be integers, not float");
    Sub byte = {bytes("abc"), KR_OBJ_NEW_SMALL_INT(-1)};
    ASSERT_EQ(rt::catch_exc(subscr, &byte), KR_OBJ_NULL);
    // Indexing bytes gives the byte's value as an integer, not a bytes object of length 1.
    EXPECT_EQ(byte.index, KR_OBJ_NEW_SMALL_INT('c'));
}

TEST_F(Str, Iteration) {
    kr_obj_iter_buf_t buf;
    // One character each of 1, 2, 3 and 4 bytes: 10 bytes in all, but 4 items.
    kr_obj_t it = kr_getiter(str("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), &buf);
    std::string parts;
    kr_obj_t item;
    int n = 0;
    while ((item = kr_iternext(it)) != KR_OBJ_NULL) {
        // The separator makes the item boundaries visible, so a character split in the wrong place
        // would show in parts.
        parts += text(item) + "|";
        n++;
    }
    EXPECT_EQ(n, 4);
    EXPECT_EQ(parts, "a|\xc3\xa9|\xe2\x82\xac|\xf0\x9f\x98\x80|");
    // An exhausted iterator can be asked again and still reports the end.
    EXPECT_EQ(kr_iternext(it), KR_OBJ_NULL);

    // buf is reused, which is possible because the str iterator is finished with. Over bytes the
    // items are integers, and 0xff must come out as 255, not as a negative number.
    it = kr_getiter(bytes(std::string("\x00\xff", 2)), &buf);
    EXPECT_EQ(kr_iternext(it), KR_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(kr_iternext(it), KR_OBJ_NEW_SMALL_INT(255));
    EXPECT_EQ(kr_iternext(it), KR_OBJ_NULL);
    EXPECT_EQ(kr_iternext(it), KR_OBJ_NULL);
}

TEST_F(Str, Construction) {
    kr_obj_t five = KR_OBJ_NEW_SMALL_INT(5);
    EXPECT_EQ(text(kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_str), five)), "5");
    // Without an encoding, str of a bytes object gives its printed form, prefix and quotes
    // included; with the encoding argument below, the bytes are decoded as text.
    EXPECT_EQ(text(kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_str), bytes("ab"))), "b'ab'");
    kr_obj_t dec = kr_call_function_2(KR_OBJ_FROM_PTR(&kr_type_str), bytes("abc\xc3\xa9"),
                                      KR_OBJ_NEW_QSTR(KR_QSTR_utf_hyphen_8));
    EXPECT_EQ(text(dec), "abc\xc3\xa9");
    EXPECT_EQ(kr_call_function_n_kw(KR_OBJ_FROM_PTR(&kr_type_bytes), 0, 0, nullptr),
              KR_OBJ_FROM_PTR(&kr_const_empty_bytes_obj));
    // An integer argument is a count of zero bytes, not a byte value, so 3 gives three zeros.
    kr_obj_t zeros = kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_bytes), KR_OBJ_NEW_SMALL_INT(3));
    EXPECT_EQ(text(zeros), std::string(3, '\0'));
    // From a list each item becomes one byte: 65 is the code of A, and True is taken as 1.
    kr_obj_t ints[2] = {KR_OBJ_NEW_SMALL_INT(65), kr_const_true};
    kr_obj_t from_list = kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_bytes), kr_obj_new_list(2, ints));
    EXPECT_EQ(text(from_list), "A\x01");
}

}  // namespace
