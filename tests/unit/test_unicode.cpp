// UTF-8 stepping, ASCII character classes and case, and the encoding check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "py/unicode.h"

namespace {

const byte *B(const char *s) { return reinterpret_cast<const byte *>(s); }

TEST(Utf8, GetCharDecodesEachLength) {
    struct Case {
        const char *text;
        unichar cp;
    } cases[] = {
        {"A", 0x41},
        {"\xc3\xa9", 0xe9},
        {"\xe2\x82\xac", 0x20ac},
        {"\xf0\x9f\x98\x80", 0x1f600},
        {"\xdf\xbf", 0x7ff},
        {"\xef\xbf\xbf", 0xffff},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(utf8_get_char(B(c.text)), c.cp) << c.text;
        EXPECT_EQ(utf8_next_char(B(c.text)), B(c.text) + std::strlen(c.text)) << c.text;
    }
}

TEST(Utf8, ForwardAndBackwardStepsAgree) {
    // h é l l o € 😀 : byte offsets of each code point.
    const char *text = "h\xc3\xa9llo\xe2\x82\xac\xf0\x9f\x98\x80";
    const size_t len = std::strlen(text);
    const std::vector<size_t> starts = {0, 1, 3, 4, 5, 6, 9};
    const byte *p = B(text);
    for (size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(p, B(text) + starts[i]);
        EXPECT_EQ(utf8_ptr_to_index(B(text), p), i);
        p = utf8_next_char(p);
    }
    EXPECT_EQ(p, B(text) + len);
    EXPECT_EQ(utf8_ptr_to_index(B(text), p), starts.size());
    EXPECT_EQ(utf8_charlen(B(text), len), starts.size());
    // A range that ends inside a code point counts only the starts within it.
    EXPECT_EQ(utf8_charlen(B(text), 2), 2u);
    EXPECT_EQ(utf8_ptr_to_index(B(text), B(text) + 4), 3u);
}

// Code-point counts of texts of every length up to past the vector steps and
// of long ones (short ones read as overlapping words), against a count of the bytes that are not continuation bytes:
// a lead, continuation or ASCII byte placed at each position in turn, texts
// of continuation bytes only (every per-byte counter would pass 255 without
// the sums in between), and counts starting at every offset of a buffer.
TEST(Utf8, CharlenAgreesWithLeadByteCount) {
    auto model = [](const byte *p, size_t n) {
        size_t k = 0;
        for (size_t i = 0; i < n; i++) {
            k += (p[i] & 0xc0) != 0x80;
        }
        return k;
    };
    const byte kinds[] = {0x80, 0xbf, 0xc3, 0xe2, 0xf0, 0x7f, 0x41, 0xc0, 0xff, 0x00};
    std::vector<size_t> lens = {31, 32, 33, 47, 48, 63, 64, 65, 100};
    for (size_t len = 0; len <= 20; len++) {
        lens.push_back(len);
    }
    for (size_t len : lens) {
        for (byte fill : {(byte)'a', (byte)0x80, (byte)0xe9}) {
            for (size_t at = 0; at < len; at++) {
                for (byte b : kinds) {
                    std::vector<byte> t(len + 1, fill);
                    t[at] = b;
                    ASSERT_EQ(utf8_charlen(t.data(), len), model(t.data(), len)) << len << " " << at << " " << (int)b;
                }
            }
        }
    }
    for (size_t len : {3839, 3840, 3841, 3855, 3856, 3857, 7680, 8000, 10001}) {
        std::vector<byte> cont(len, 0x80);
        ASSERT_EQ(utf8_charlen(cont.data(), len), 0u) << len;
        std::vector<byte> mixed(len);
        for (size_t i = 0; i < len; i++) {
            mixed[i] = (byte)(i * 37 + len);
        }
        ASSERT_EQ(utf8_charlen(mixed.data(), len), model(mixed.data(), len)) << len;
    }
    std::vector<byte> buf(200);
    for (size_t i = 0; i < buf.size(); i++) {
        buf[i] = (byte)(i % 3 == 0 ? 0xc3 : i % 5 == 0 ? 'x' : 0xa9);
    }
    for (size_t off = 0; off < 40; off++) {
        for (size_t len = 0; off + len <= buf.size(); len += 7) {
            ASSERT_EQ(utf8_charlen(buf.data() + off, len), model(buf.data() + off, len)) << off << " " << len;
        }
    }
}

TEST(Utf8, HelloWithAccentIndexes) {
    const char *text = "h\xc3\xa9llo";
    EXPECT_EQ(utf8_charlen(B(text), 6), 5u);
    EXPECT_EQ(utf8_ptr_to_index(B(text), B(text) + 3), 2u);
    EXPECT_EQ(utf8_charlen(B(text), 0), 0u);
}

TEST(CharClass, MatchesAsciiDefinitionsAndNothingAbove127) {
    for (unichar c = 0; c < 0x200; ++c) {
        bool ascii = c < 128;
        bool upper = c >= 'A' && c <= 'Z';
        bool lower = c >= 'a' && c <= 'z';
        bool digit = c >= '0' && c <= '9';
        bool space = c == ' ' || (c >= 9 && c <= 13);
        bool xdigit = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        EXPECT_EQ(unichar_isupper(c), ascii && upper) << c;
        EXPECT_EQ(unichar_islower(c), ascii && lower) << c;
        EXPECT_EQ(unichar_isalpha(c), ascii && (upper || lower)) << c;
        EXPECT_EQ(unichar_isdigit(c), ascii && digit) << c;
        EXPECT_EQ(unichar_isspace(c), ascii && space) << c;
        EXPECT_EQ(unichar_isxdigit(c), ascii && xdigit) << c;
        EXPECT_EQ(unichar_isident(c), ascii && (upper || lower || digit || c == '_')) << c;
        EXPECT_EQ(unichar_toupper(c), lower ? c - 32 : c) << c;
        EXPECT_EQ(unichar_tolower(c), upper ? c + 32 : c) << c;
    }
    // Latin-1 look-alikes stay outside every class.
    EXPECT_FALSE(unichar_isspace(0x85));
    EXPECT_FALSE(unichar_isspace(0xa0));
    EXPECT_FALSE(unichar_isalpha(0xe9));
    EXPECT_FALSE(unichar_isupper(0xc9));
    EXPECT_EQ(unichar_toupper(0xe9), 0xe9u);
    EXPECT_FALSE(unichar_isident(0x1d400));
}

TEST(CharClass, XdigitValue) {
    const std::string digits = "0123456789abcdef";
    for (size_t v = 0; v < 16; ++v) {
        EXPECT_EQ(unichar_xdigit_value(digits[v]), v);
        EXPECT_EQ(unichar_xdigit_value(unichar_toupper(digits[v])), v);
    }
}

TEST(EncodingCheck, Utf8AndAscii) {
    struct Case {
        std::string bytes;
        bool utf8, ascii;
    } cases[] = {
        {"", true, true},
        {"plain text", true, true},
        {"\xc3", false, false},            // continuation still expected
        {"\x80", false, false},            // stray continuation byte
        {"\xf8\x88\x80\x80\x80", false, false},
        {"\xc0\x80", true, false},         // overlong form passes the structural check
        {"\xed\xa0\x80", true, false},     // encoded surrogate passes
        {"\xf7\xbf\xbf\xbf", true, false}, // above U+10FFFF passes
        {"\xc3\xa9", true, false},
        {"\xe2\x82\xac!", true, false},
        {"\xe2\x82" "A", false, false},   // lead byte cut short by an ASCII byte
        {"a\xf0\x9f\x98\x80z", true, false},
        {"\xc3\xa9\xa9", false, false},   // one continuation too many
    };
    for (const Case &c : cases) {
        const byte *p = B(c.bytes.data());
        EXPECT_EQ(unicode_encoding_check(KR_ENCODING_UTF8, p, c.bytes.size()), c.utf8) << testing::PrintToString(c.bytes);
        EXPECT_EQ(unicode_encoding_check(KR_ENCODING_ASCII, p, c.bytes.size()), c.ascii) << testing::PrintToString(c.bytes);
    }
    // Every byte below 0x80 is valid ASCII, and no byte at or above it is.
    for (int b = 0; b < 256; ++b) {
        byte one = (byte)b;
        EXPECT_EQ(unicode_encoding_check(KR_ENCODING_ASCII, &one, 1), b < 0x80) << b;
    }
}

} // namespace
