// The compressed message store: every message of the build expands to its
// exact text, the generated code tables are complete prefix codes, and the
// cases that switch code tables (escapes, dictionary words, non-ASCII, digits).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "py/misc.h"
#include "py/qstr.h"
#include "supervisor/shared/translate/translate.h"

namespace {

// Escapes expand through the interned-string table, which must be set up.
struct MessageStore : testing::Test {
    static void SetUpTestSuite() { qstr_init(); }
};

using namespace kr_translation_tables;

// The text a message expands to: its source text with line ends as CR LF.
std::string expected_text(const kr_translation_entry_t &e) {
    std::string out;
    for (size_t i = 0; i < e.text_len; ++i) {
        if (e.text[i] == '\n' && (i == 0 || e.text[i - 1] != '\r')) {
            out += '\r';
        }
        out += e.text[i];
    }
    return out;
}

std::string expand(kr_rom_error_text_t msg) {
    std::vector<char> buf(decompress_length(msg) + 8, '#');
    char *out = decompress(msg, buf.data());
    EXPECT_EQ(out, buf.data());
    size_t n = decompress_length(msg);
    EXPECT_EQ(buf[n - 1], '\0');
    EXPECT_EQ(buf[n], '#') << "wrote past decompress_length bytes";
    return std::string(buf.data(), n - 1);
}

TEST_F(MessageStore, EveryMessageExpandsToItsText) {
    size_t text_bytes = 0;
    for (size_t i = 0; i < kr_translation_count; ++i) {
        const kr_translation_entry_t &e = kr_translations[i];
        std::string want = expected_text(e);
        EXPECT_EQ(decompress_length(e.msg), want.size() + 1) << e.text;
        EXPECT_EQ(expand(e.msg), want) << e.text;
        text_bytes += want.size();
    }
    std::printf("[ info ] %zu messages, %zu text bytes, store %zu bytes + tables %zu bytes\n",
                kr_translation_count, text_bytes, message_bytes,
                sizeof(lengths) + sizeof(values_offset) + sizeof(values) + sizeof(words) +
                    sizeof(wlencount) + sizeof(class_map));
}

TEST_F(MessageStore, IndexIsSortedAndDistinctTextsHaveDistinctObjects) {
    std::map<std::string, kr_rom_error_text_t> by_text;
    for (size_t i = 0; i + 1 < kr_translation_count; ++i) {
        std::string a(kr_translations[i].text, kr_translations[i].text_len);
        std::string b(kr_translations[i + 1].text, kr_translations[i + 1].text_len);
        EXPECT_LT(a, b);
    }
    for (size_t i = 0; i < kr_translation_count; ++i) {
        std::string t = expected_text(kr_translations[i]);
        auto [it, fresh] = by_text.emplace(t, kr_translations[i].msg);
        EXPECT_TRUE(fresh || it->second == kr_translations[i].msg) << t;
    }
    std::vector<kr_rom_error_text_t> objs;
    for (auto &[t, m] : by_text) {
        objs.push_back(m);
    }
    std::sort(objs.begin(), objs.end());
    EXPECT_EQ(std::adjacent_find(objs.begin(), objs.end()), objs.end());
}

// Expansions are kept and copied out again: repeated passes in other orders,
// and a message alternating with each other one (so that every pair sharing
// a kept slot takes it from the other), still give each message its own text.
TEST_F(MessageStore, RepeatedExpansionsKeepEachText) {
    std::vector<std::string> want;
    for (size_t i = 0; i < kr_translation_count; ++i) {
        want.push_back(expected_text(kr_translations[i]));
    }
    for (size_t pass = 0; pass < 2; ++pass) {
        for (size_t k = 0; k < kr_translation_count; ++k) {
            size_t i = pass == 0 ? k : kr_translation_count - 1 - k;
            ASSERT_EQ(expand(kr_translations[i].msg), want[i]) << "pass " << pass;
        }
    }
    const size_t pivot = kr_translation_count / 2;
    for (size_t i = 0; i < kr_translation_count; ++i) {
        ASSERT_EQ(expand(kr_translations[i].msg), want[i]);
        ASSERT_EQ(expand(kr_translations[pivot].msg), want[pivot]) << "after " << want[i];
        ASSERT_EQ(expand(kr_translations[i].msg), want[i]) << "after " << want[pivot];
    }
}

// KR_ERROR_TEXT is a constant expression naming one object per text.
constinit kr_rom_error_text_t locale_name = KR_ERROR_TEXT("en_US");
static_assert(KR_ERROR_TEXT("en_US") == KR_ERROR_TEXT("en_US"));
static_assert(KR_ERROR_TEXT("en_US")->data == 5);
static_assert(KR_ERROR_TEXT("") != KR_ERROR_TEXT("en_US"));

TEST_F(MessageStore, LocaleNameAndEmptyMessage) {
    EXPECT_EQ(expand(locale_name), "en_US");
    kr_rom_error_text_t empty = KR_ERROR_TEXT("");
    EXPECT_EQ(decompress_length(empty), 1);
    EXPECT_EQ(expand(empty), "");
}

TEST_F(MessageStore, ExpansionCases) {
    struct Case {
        kr_rom_error_text_t msg;
        const char *text;
    } cases[] = {
        // Line ends become CR LF; an explicit CR LF is kept as it is.
        {KR_ERROR_TEXT(" output:\r\n"), " output:\r\n"},
        {KR_ERROR_TEXT("first line\nsecond line\n"), "first line\r\nsecond line\r\n"},
        // Characters above 127 (stored as single symbols 241..255) switch to the
        // non-ASCII table for the next symbol.
        {KR_ERROR_TEXT("ma\303\261ana \303\261\303\2779%d"), "ma\303\261ana \303\261\303\2779%d"},
        // Digits and percent signs select the table of their class.
        {KR_ERROR_TEXT("0123456789 %%d 42%"), "0123456789 %%d 42%"},
        {KR_ERROR_TEXT("[truncated due to length]"), "[truncated due to length]"},
        // Adjacent literals name the message of their joined text.
        {KR_ERROR_TEXT("joined \x31" "2 literals"), "joined 12 literals"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(expand(c.msg), c.text);
    }
}

// Objects lie back to back, so the bytes of one message run to the next object.
size_t object_size(kr_rom_error_text_t msg) {
    std::vector<const uint8_t *> starts;
    for (size_t i = 0; i < kr_translation_count; ++i) {
        starts.push_back(reinterpret_cast<const uint8_t *>(kr_translations[i].msg));
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    const uint8_t *first = starts.front();
    EXPECT_EQ(first, reinterpret_cast<const uint8_t *>(&kr_compressed_store));
    EXPECT_EQ(sizeof(kr_compressed_store), message_bytes);
    auto it = std::find(starts.begin(), starts.end(), reinterpret_cast<const uint8_t *>(msg));
    const uint8_t *next = it + 1 == starts.end() ? first + message_bytes : *(it + 1);
    return (size_t)(next - *it);
}

TEST_F(MessageStore, InternedStringEscapeKeepsLongNamesShort) {
    // A built-in interned name costs one escape code and 11 bits, far less than
    // its 15 characters would.
    kr_rom_error_text_t msg = KR_ERROR_TEXT("__build_class__");
    EXPECT_EQ(expand(msg), "__build_class__");
    EXPECT_LE(object_size(msg), 4u);
}

TEST_F(MessageStore, CodeTablesAreCompletePrefixCodes) {
    constexpr size_t max_len = 13;
    constexpr size_t num_tables = KR_ARRAY_SIZE(values_offset) - 1;
    ASSERT_EQ(KR_ARRAY_SIZE(lengths), num_tables * max_len);
    EXPECT_EQ(values_offset[num_tables], KR_ARRAY_SIZE(values));
    for (size_t t = 0; t < num_tables; ++t) {
        uint64_t kraft = 0; // sum of count(L) * 2^(13-L); complete iff 2^13
        size_t count = 0;
        for (size_t l = 0; l < max_len; ++l) {
            kraft += (uint64_t)lengths[t * max_len + l] << (max_len - 1 - l);
            count += lengths[t * max_len + l];
        }
        EXPECT_EQ(kraft, 1u << max_len) << "table " << t;
        EXPECT_EQ(count, (size_t)(values_offset[t + 1] - values_offset[t])) << "table " << t;
        // Each symbol appears once per table.
        std::vector<uint8_t> syms(values + values_offset[t], values + values_offset[t + 1]);
        std::sort(syms.begin(), syms.end());
        EXPECT_EQ(std::adjacent_find(syms.begin(), syms.end()), syms.end()) << "table " << t;
    }
    const uint8_t expected_map[7] = {0, 1, 1, 2, 2, 2, 1};
    EXPECT_EQ(std::memcmp(class_map, expected_map, 7), 0);
}

TEST_F(MessageStore, DictionaryLayout) {
    size_t entries = 0;
    size_t bytes = 0;
    for (size_t k = 0; k < KR_ARRAY_SIZE(wlencount); ++k) {
        entries += wlencount[k];
        bytes += wlencount[k] * (k + 2);
    }
    EXPECT_LE(entries, 113u);
    EXPECT_LE(bytes, KR_ARRAY_SIZE(words));
    // No entry refers to itself or to a later entry, so expansion cannot loop.
    size_t pos = 0;
    size_t index = 0;
    for (size_t k = 0; k < KR_ARRAY_SIZE(wlencount); ++k) {
        for (size_t e = 0; e < wlencount[k]; ++e, ++index) {
            for (size_t b = 0; b < k + 2; ++b, ++pos) {
                uint8_t v = words[pos];
                EXPECT_NE(v, 1) << "escape inside a dictionary entry";
                if (v >= 128 && v <= 240) {
                    EXPECT_LT((size_t)(v - 128), index);
                }
            }
        }
    }
}

} // namespace
