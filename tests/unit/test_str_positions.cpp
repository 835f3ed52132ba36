// Code-point positions of str texts: the word-at-a-time UTF-8 walks and the memo
// of recent long texts (len, indexing, slicing, search positions) against a plain
// model, with texts evicted and blocks freed and reused; and the remembered
// interned numbers of one-character results across a table reset.
#include "types_fixture.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/unicode.h"

namespace {

const byte *B(const std::string &s) { return reinterpret_cast<const byte *>(s.data()); }

// The model: the byte offsets at which code points start (every byte that is
// not a continuation byte).
struct Model {
    std::string text;
    std::vector<size_t> starts;
    explicit Model(std::string t) : text(std::move(t)) {
        for (size_t i = 0; i < text.size(); i++) {
            if (((uint8_t)text[i] & 0xc0) != 0x80) {
                starts.push_back(i);
            }
        }
    }
    size_t chars() const { return starts.size(); }
    // Code points that start before byte offset b.
    size_t index_of(size_t b) const { return std::lower_bound(starts.begin(), starts.end(), b) - starts.begin(); }
    // Where a slice bound i lands: negative counts from the end, out of range clamps.
    size_t bound(long i) const {
        long n = (long)chars();
        if (i < 0) {
            i += n;
            if (i < 0) {
                return 0;
            }
        }
        return i >= n ? text.size() : starts[i];
    }
};

// Random valid UTF-8: ASCII runs and multibyte code points in a given mix.
std::string random_text(std::mt19937 &rng, size_t min_bytes, int percent_multibyte, bool ascii_head) {
    static const char *const multi[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xdf\xbf"};
    std::string s;
    if (ascii_head) {
        s.append(rng() % 600, 'h');
    }
    while (s.size() < min_bytes) {
        if ((int)(rng() % 100) < percent_multibyte) {
            s += multi[rng() % 4];
        } else {
            s += (char)('a' + rng() % 26);
        }
    }
    return s;
}

// --- the UTF-8 walks ---------------------------------------------------------------------------
TEST(Utf8Walks, AgreeWithTheModelAtEveryOffset) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; round++) {
        Model m(random_text(rng, 1 + rng() % 90, round % 5 * 20, round % 3 == 0));
        const byte *d = B(m.text);
        const size_t len = m.text.size();
        EXPECT_EQ(utf8_charlen(d, len), m.chars());
        size_t ascii = 0;
        while (ascii < len && (uint8_t)m.text[ascii] < 0x80) {
            ascii++;
        }
        EXPECT_EQ(utf8_ascii_prefix(d, len), ascii);
        for (size_t b = 0; b <= len; b++) {
            size_t before = m.index_of(b);
            ASSERT_EQ(utf8_ptr_to_index(d, d + b), before) << m.text << " @" << b;
            for (size_t n = 0; n <= m.chars() - before + 1; n++) {
                const byte *want = before + n < m.chars() ? d + m.starts[before + n] : d + len;
                ASSERT_EQ(utf8_skip_forward(d + b, d + len, n), want) << m.text << " @" << b << " +" << n;
            }
            for (size_t n = 1; n <= before + 1; n++) {
                const byte *want = n <= before ? d + m.starts[before - n] : nullptr;
                ASSERT_EQ(utf8_skip_back(d, d + b, n), want) << m.text << " @" << b << " -" << n;
            }
        }
    }
}

TEST(Utf8Walks, EncodingCheckAcrossAsciiWords) {
    std::string ok(37, 'a');
    ok += "\xe2\x82\xac";
    ok.append(19, 'b');
    struct Case {
        std::string text;
        bool utf8;
        bool ascii;
    } cases[] = {
        {ok, true, false},
        {std::string(40, 'x'), true, true},
        {std::string(16, 'x') + "\xc3", false, false},               // truncated at the end
        {std::string(16, 'x') + "\xc3" + std::string(9, 'y'), false, false},  // lead without continuation
        {std::string(8, 'x') + "\x80" + std::string(8, 'y'), false, false},   // stray continuation
        {std::string(24, 'x') + "\xf8\x80\x80\x80", false, false},  // lead above F7
    };
    for (const Case &c : cases) {
        EXPECT_EQ(unicode_encoding_check(KR_ENCODING_UTF8, B(c.text), c.text.size()), c.utf8) << c.text;
        EXPECT_EQ(unicode_encoding_check(KR_ENCODING_ASCII, B(c.text), c.text.size()), c.ascii) << c.text;
    }
}

// --- the memo ------------------------------------------------------------------------------------
class StrPositions : public types::Env {};

struct Live {
    Model model;
    kr_obj_t obj;
    const uint8_t *data() const { return ((const kr_obj_str_t *)(uintptr_t)obj)->data; }
};

kr_obj_t new_str(const std::string &s) { return kr_obj_new_str(s.data(), s.size()); }

// Compares one position query on [t] with the model; [op] picks the kind.
void check_query(Live &t, unsigned op, long arg) {
    const Model &m = t.model;
    const uint8_t *d = t.data();
    const size_t len = m.text.size();
    switch (op % 4) {
        case 0:
            ASSERT_EQ(str_charlen(d, len), m.chars());
            ASSERT_EQ(kr_obj_len(t.obj), KR_OBJ_NEW_SMALL_INT((kr_int_t)m.chars()));
            break;
        case 1:
        case 2: {
            const uint8_t *p = str_index_to_ptr(&kr_type_str, d, len, KR_OBJ_NEW_SMALL_INT((kr_int_t)arg), true);
            ASSERT_EQ((size_t)(p - d), m.bound(arg)) << "index " << arg << " of " << m.text.size() << " bytes";
            break;
        }
        default: {
            // [arg] counts code points; the byte offset is scaled to reach the end.
            size_t b = arg <= 0 ? 0 : std::min(len, (size_t)arg * len / std::max<size_t>(m.chars(), 1));
            ASSERT_EQ(str_ptr_to_index(d, len, d + b), m.index_of(b)) << "offset " << b;
        }
    }
}

// Runs of neighbouring positions, forwards and backwards, then jumps, over a
// pool of texts larger than the memo, picked at random.
TEST_F(StrPositions, QueriesMatchTheModelWhileTextsAlternate) {
    std::mt19937 rng(11);
    std::vector<Live> pool;
    kr_obj_t keep = kr_obj_new_list(0, nullptr);  // keeps the texts alive for the collector
    for (int k = 0; k < 14; k++) {
        std::string s = random_text(rng, 256 + rng() % 1200, k % 7 * 15, k % 2 == 0);
        if (k == 0) {
            s = std::string(700, 'a');
        }
        kr_obj_t o = new_str(s);
        kr_obj_list_append(keep, o);
        pool.push_back({Model(s), o});
    }
    for (int step = 0; step < 6000; step++) {
        // Mostly a small working set, sometimes any text of the pool.
        Live &t = pool[rng() % 8 < 6 ? rng() % 3 : rng() % pool.size()];
        long n = (long)t.model.chars();
        long at = (long)(rng() % (n + 20)) - 10;
        long dir = rng() % 2 ? 1 : -1;
        unsigned op = rng();
        for (int run = rng() % 6; run >= 0; run--, at += dir) {
            check_query(t, op, op % 4 == 2 ? at - n : at);  // kind 2 asks the same place from the end
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// A text's block freed and taken over by another text of the same byte
// length must not be answered from what was remembered of the first.
TEST_F(StrPositions, ABlockTakenOverByAnotherTextIsForgotten) {
    const std::string a300(300, 'a');
    const std::string e2 = "\xc3\xa9";
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {a300, e2 + std::string(298, 'b')},
        {std::string(298, 'b') + e2, a300},
        {a300, std::string(150, 'c') + e2 + std::string(148, 'd')},
        {e2 + std::string(298, 'z'), std::string(298, 'z') + e2},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.before.size(), c.after.size());
        Live first{Model(c.before), new_str(c.before)};
        // Remember as much as possible about the first text.
        for (long i : {0L, 1L, 150L, 298L, 299L, -1L, -2L}) {
            check_query(first, 1, i);
        }
        check_query(first, 0, 0);
        check_query(first, 3, 200);
        const uint8_t *block = first.data();
        // The block comes back (as after a collection) with the new text.
        std::memcpy((void *)block, c.after.data(), c.after.size());
        vstr_t vstr = {};
        vstr.alloc = c.after.size() + 1;
        vstr.len = c.after.size();
        vstr.buf = (char *)block;
        Live second{Model(c.after), kr_obj_new_str_type_from_vstr(&kr_type_str, &vstr)};
        ASSERT_EQ(second.data(), block);
        for (long i : {0L, 1L, 150L, 151L, 298L, 299L, 300L, -1L, -2L, -299L, -300L, -301L}) {
            check_query(second, 1, i);
        }
        check_query(second, 0, 0);
        for (long b : {1L, 2L, 150L, 152L, 299L, 300L}) {
            check_query(second, 3, b);
        }
    }
}

// The same through the allocator: the first text's record (and its block,
// when the text has one of its own) are freed and a copy of another text is
// made; whichever block it gets, the answers are the new text's.
TEST_F(StrPositions, AFreedTextIsForgottenWhenItsBlockIsReused) {
    const std::string ascii(400, 'q');
    const std::string mixed = std::string(100, 'r') + "\xe2\x82\xac" + std::string(297, 's');
    for (int round = 0; round < 4; round++) {
        const std::string &before = round % 2 ? mixed : ascii;
        const std::string &after = round % 2 ? ascii : mixed;
        Live first{Model(before), new_str(before)};
        check_query(first, 0, 0);
        check_query(first, 1, 350);
        check_query(first, 3, 380);
        if (!kr_obj_str_data_is_inline((const kr_obj_str_t *)(uintptr_t)first.obj)) {
            gc_free((void *)first.data());
        }
        gc_free((void *)(uintptr_t)first.obj);
        Live second{Model(after), kr_obj_new_str_copy(&kr_type_str, (const uint8_t *)after.data(), after.size())};
        for (long i : {0L, 99L, 100L, 101L, 350L, 397L, 398L, 399L, -1L, -298L, -299L, -398L, -399L}) {
            check_query(second, 1, i);
        }
        check_query(second, 0, 0);
        check_query(second, 3, 380);
    }
}

// A text whose first byte is a continuation byte (possible through the
// unchecked constructors) keeps the plain walks' answers: the first byte
// counts as a code point going forwards, not going back or in len().
TEST_F(StrPositions, LeadingContinuationByteKeepsThePlainWalks) {
    std::string s = "\x80" + std::string(300, 'a');
    kr_obj_t o = kr_obj_new_str_copy(&kr_type_str, (const uint8_t *)s.data(), s.size());
    const uint8_t *d = ((const kr_obj_str_t *)(uintptr_t)o)->data;
    auto at = [&](long i) {
        return str_index_to_ptr(&kr_type_str, d, s.size(), KR_OBJ_NEW_SMALL_INT((kr_int_t)i), true) - d;
    };
    for (int twice = 0; twice < 2; twice++) {
        EXPECT_EQ(str_charlen(d, s.size()), 300u);
        EXPECT_EQ(at(0), 0);
        EXPECT_EQ(at(1), 1);
        EXPECT_EQ(at(300), 300);
        EXPECT_EQ(at(301), 301);  // out of range: the end
        EXPECT_EQ(at(-1), 300);
        EXPECT_EQ(at(-300), 1);
        EXPECT_EQ(at(-301), 0);  // out of range: the start
        EXPECT_EQ(str_ptr_to_index(d, s.size(), d + 5), 4u);
    }
}

TEST_F(StrPositions, OutOfRangeIndexRaisesOnLongTexts) {
    static kr_obj_t text;
    text = new_str(std::string(280, 'x') + "\xc3\xa9");
    for (kr_int_t i : {281, 282, -282, 100000}) {
        static kr_int_t index;
        index = i;
        kr_obj_t exc = rt::catch_exc([](void *) { kr_obj_subscr(text, KR_OBJ_NEW_SMALL_INT(index), KR_OBJ_MARKER); });
        ASSERT_NE(exc, KR_OBJ_NULL) << i;
        EXPECT_EQ(rt::type_of(exc), &kr_type_IndexError) << i;
        EXPECT_EQ(rt::message_of(exc), "string index out of range");
    }
    EXPECT_EQ(types::printed(kr_obj_subscr(text, KR_OBJ_NEW_SMALL_INT(-1), KR_OBJ_MARKER)), "'\xc3\xa9'");
    EXPECT_EQ(types::printed(kr_obj_subscr(text, KR_OBJ_NEW_SMALL_INT(-281), KR_OBJ_MARKER)), "'x'");
}

// s[i] of an ASCII character is an interned string whose number is
// remembered; after the table is reset that number may be unknown or belong
// to another text, and the result must still be the character's own word.
TEST_F(StrPositions, OneCharacterResultsSurviveATableReset) {
    kr_obj_t text = new_str(std::string(300, 'Z') + "~");
    auto char_at = [&](kr_int_t i) { return kr_obj_subscr(text, KR_OBJ_NEW_SMALL_INT(i), KR_OBJ_MARKER); };
    kr_obj_t z = char_at(0);
    ASSERT_TRUE(kr_obj_is_qstr(z));
    EXPECT_EQ(char_at(5), z);
    EXPECT_EQ(KR_OBJ_NEW_QSTR(qstr_from_strn("Z", 1)), z);
    // Reset with nothing interned since: the remembered number is unknown.
    qstr_reset();
    kr_obj_t z2 = char_at(1);
    EXPECT_EQ(types::printed(z2), "'Z'");
    EXPECT_EQ(KR_OBJ_NEW_QSTR(qstr_from_strn("Z", 1)), z2);
    // Reset, then other texts take the numbers first.
    qstr_reset();
    qstr tilde = qstr_from_strn("~", 1);
    qstr_from_strn("other", 5);
    EXPECT_EQ(KR_OBJ_NEW_QSTR(tilde), z2);  // the old number now names another character
    kr_obj_t z3 = char_at(2);
    EXPECT_EQ(types::printed(z3), "'Z'");
    EXPECT_EQ(KR_OBJ_NEW_QSTR(qstr_from_strn("Z", 1)), z3);
    EXPECT_EQ(char_at(-1), KR_OBJ_NEW_QSTR(tilde));
    // Iteration gives the same words.
    kr_obj_iter_buf_t buf;
    kr_obj_t it = kr_getiter(text, &buf);
    EXPECT_EQ(kr_iternext(it), z3);
}

}  // namespace
