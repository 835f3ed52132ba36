// Interned strings: hashes, the generated constant pools, lookup across the
// static, main and run-time pools, numbering, chunk growth, the length limit,
// memory failures and the reset at the end of a run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "py/krstate.h"
#include "py/qstr.h"
#include "tests/unit/heap_fixture.h"

namespace {

std::string text_of(qstr q) {
    size_t len;
    const uint8_t *d = qstr_data(q, &len);
    return std::string((const char *)d, len);
}

qstr intern(const std::string &s) { return qstr_from_strn(s.data(), s.size()); }
qstr find(const std::string &s) { return qstr_find_strn(s.data(), s.size()); }

class Qstr : public HeapTest<32 * 1024> {};

TEST(QstrHash, KnownValues) {
    struct {
        const char *text;
        size_t len;
        size_t hash;
    } cases[] = {
        {"", 0, 5},
        {"abc", 3, 133},
        {"__init__", 8, 95},
        {"hm", 2, 1},  // raw result 0 becomes 1
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qstr_compute_hash(c.text, c.len), c.hash) << c.text;
    }
}

// The hash taken four bytes a step against the formula a byte at a time, for
// every length around the steps and bytes of every value (high bytes too,
// which a signed read would get wrong), from the start and from a stored state.
TEST(QstrHash, StepsAgreeWithTheFormulaByteByByte) {
    std::string text;
    for (size_t i = 0; i < 300; i++) {
        text.push_back((char)((i * 97 + 13) & 0xff));
    }
    for (size_t start = 0; start < 4; start++) {
        for (size_t len = 0; len + start <= 41; len++) {
            uint32_t h = 5381;
            for (size_t i = 0; i < len; i++) {
                h = (h * 33) ^ (uint8_t)text[start + i];
            }
            size_t want = (h & 0xff) == 0 ? 1 : (h & 0xff);
            EXPECT_EQ(qstr_compute_hash(text.data() + start, len), want) << start << " " << len;
            EXPECT_EQ(qstr_hash_state(7u, text.data() + start, len) & 0xff,
                      qstr_hash_state(qstr_hash_state(7u, text.data() + start, len / 3),
                                      text.data() + start + len / 3, len - len / 3) & 0xff)
                << start << " " << len;
        }
    }
}

TEST_F(Qstr, FixedNumbersAndNames) {
    EXPECT_EQ(KR_QSTRnull, 0u);
    EXPECT_EQ(KR_QSTR_, 1u);
    EXPECT_EQ(KR_QSTR___init__, 17u);
    EXPECT_EQ(KR_QSTRnumber_of_static, 217u);
    struct {
        qstr q;
        const char *text;
    } names[] = {
        {KR_QSTR__lt_module_gt_, "<module>"},
        {KR_QSTR__lt_lambda_gt_, "<lambda>"},
        {KR_QSTR_utf_hyphen_8, "utf-8"},
        {KR_QSTR__space_, " "},
        {KR_QSTR__star_, "*"},
        {KR_QSTR__slash_, "/"},
        {KR_QSTR__, "_"},
        {KR_QSTR_little, "little"},
        {KR_QSTR___lt__, "__lt__"},
        {KR_QSTR___hash__, "__hash__"},
        {KR_QSTR__percent__hash_o, "%#o"},
        {KR_QSTR__brace_open__colon__hash_b_brace_close_, "{:#b}"},
    };
    for (const auto &n : names) {
        EXPECT_EQ(text_of(n.q), n.text);
        EXPECT_EQ(find(n.text), n.q) << n.text;
    }
    // The last two are not static names: they sit in the main pool.
    EXPECT_GE(KR_QSTR__percent__hash_o, KR_QSTRnumber_of_static);
    EXPECT_LT(KR_QSTR__brace_open__colon__hash_b_brace_close_, KR_QSTRnumber_of);
}

TEST_F(Qstr, NumbersZeroAndOne) {
    size_t len = 99;
    EXPECT_STREQ(qstr_str(KR_QSTRnull), "");
    EXPECT_EQ(qstr_len(KR_QSTRnull), 0u);
    EXPECT_EQ(qstr_hash(KR_QSTRnull), 0u);
    EXPECT_STREQ((const char *)qstr_data(KR_QSTR_, &len), "");
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(qstr_hash(KR_QSTR_), 5u);
    EXPECT_EQ(qstr_find_strn("", 0), KR_QSTR_);
    EXPECT_EQ(qstr_from_str(""), KR_QSTR_);
}

// Every built-in string is found again by its text, carries the hash of its
// text, and the main pool is strictly ascending (bisection depends on it).
TEST_F(Qstr, EveryBuiltinRoundTrips) {
    for (qstr q = 1; q < KR_QSTRnumber_of; q++) {
        size_t len;
        const uint8_t *d = qstr_data(q, &len);
        ASSERT_EQ(d[len], 0) << q;
        ASSERT_EQ(qstr_len(q), len);
        ASSERT_EQ(qstr_hash(q), qstr_compute_hash(d, len)) << q;
        ASSERT_EQ(qstr_find_strn((const char *)d, len), q) << text_of(q);
    }
    for (qstr q = KR_QSTRnumber_of_static + 1; q < KR_QSTRnumber_of; q++) {
        EXPECT_LT(text_of(q - 1), text_of(q));
    }
    // Each blob ends with one more NUL after its last text's.
    const qstr_pool_t *pools[] = {&kr_qstr_const_pool_static, &kr_qstr_const_pool};
    for (const qstr_pool_t *p : pools) {
        EXPECT_EQ(p->blob[p->offsets[p->len]], 0);
        EXPECT_EQ(p->offsets[0], 0);
        EXPECT_LT(p->alloc, p->len);
    }
    EXPECT_EQ(kr_qstr_const_pool.total_prev_len, KR_QSTRnumber_of_static);
    EXPECT_EQ(kr_qstr_const_pool.prev, &kr_qstr_const_pool_static);
    EXPECT_EQ(kr_qstr_const_pool.is_sorted, 1u);
    EXPECT_EQ(kr_qstr_const_pool_static.is_sorted, 0u);
}

TEST_F(Qstr, LookupMisses) {
    // Near misses of built-ins: prefixes, extensions, same hash different text.
    const char *absent[] = {"__init_", "__init__x", "utf-", "<modul", "zzzzzz_not_interned", "\xff"};
    for (const char *s : absent) {
        EXPECT_EQ(qstr_find_strn(s, std::strlen(s)), KR_QSTRnull) << s;
    }
    // Only the first 8 bytes of "__init__x" are sought here.
    EXPECT_EQ(qstr_find_strn("__init__x", 8), KR_QSTR___init__);
}

TEST_F(Qstr, InterningABuiltinAllocatesNothing) {
    size_t used = heap_used();
    EXPECT_EQ(qstr_from_str("__init__"), 17u);
    EXPECT_EQ(intern(text_of(KR_QSTRnumber_of - 1)), KR_QSTRnumber_of - 1);
    EXPECT_EQ(heap_used(), used);
    EXPECT_EQ(KR_STATE_VM(last_pool), &kr_qstr_const_pool);
    EXPECT_EQ(KR_STATE_VM(qstr_last_chunk), nullptr);
}

// Run-time numbers are dense from KR_QSTRnumber_of; the first pool has room
// for 20, the next for 40, then 80, each linked to the one before.
TEST_F(Qstr, RunTimePoolsNumberDenselyAndDouble) {
    for (int i = 0; i < 20 + 40 + 1; i++) {
        qstr q = intern("rt_name_" + std::to_string(i));
        ASSERT_EQ(q, KR_QSTRnumber_of + i);
        if (i == 20) {
            const qstr_pool_t *p = KR_STATE_VM(last_pool);
            EXPECT_EQ(p->alloc, 40u);
            EXPECT_EQ(p->len, 1u);
            EXPECT_EQ(p->total_prev_len, KR_QSTRnumber_of + 20);
            EXPECT_EQ(p->prev->alloc, 20u);
            EXPECT_EQ(p->prev->prev, &kr_qstr_const_pool);
        }
    }
    EXPECT_EQ(KR_STATE_VM(last_pool)->alloc, 80u);
    // Everything is found again from the newest pool, built-ins included.
    for (int i = 0; i < 61; i++) {
        std::string s = "rt_name_" + std::to_string(i);
        EXPECT_EQ(find(s), KR_QSTRnumber_of + i);
        EXPECT_EQ(intern(s), KR_QSTRnumber_of + i);
        EXPECT_EQ(text_of(KR_QSTRnumber_of + i), s);
        EXPECT_EQ(qstr_hash(KR_QSTRnumber_of + i), qstr_compute_hash(s.data(), s.size()));
    }
    EXPECT_EQ(find("__call__"), KR_QSTR___call__);
    EXPECT_EQ(find("rt_name_61"), KR_QSTRnull);
}

// Many texts of one hash, spread over several pools and at their last slots:
// each is found under its own number, and a text of that hash that was never
// interned is not.
TEST_F(Qstr, TextsSharingAHash) {
    std::vector<std::string> same;
    std::string absent;
    for (int i = 0; same.size() < 40 || absent.empty(); i++) {
        std::string s = "h" + std::to_string(i);
        if (qstr_compute_hash(s.data(), s.size()) != 77) {
            continue;
        }
        if (same.size() < 40) {
            same.push_back(s);
        } else {
            absent = s;
        }
    }
    std::vector<qstr> numbers;
    for (size_t i = 0; i < same.size(); i++) {
        numbers.push_back(intern(same[i]));
        intern("filler_" + std::to_string(i));  // other hashes in between
    }
    for (size_t i = 0; i < same.size(); i++) {
        EXPECT_EQ(find(same[i]), numbers[i]) << same[i];
    }
    EXPECT_EQ(find(absent), KR_QSTRnull);
    EXPECT_EQ(find(same[0].substr(0, 1)), KR_QSTRnull);
}

// Thousands of run-time texts over many pools, a tenth of them of one 8-bit
// hash: every lookup gives the number a plain search of the pools gives, and
// texts never interned (prefixes, extensions, other cases) are not found.
class QstrMany : public HeapTest<4 * 1024 * 1024> {};
TEST_F(QstrMany, LookupAgreesWithAPlainSearch) {
    std::vector<std::string> texts;
    for (int i = 0; texts.size() < 3000; i++) {
        std::string s = "m" + std::to_string(i * 7);
        if (i % 10 != 0 || qstr_compute_hash(s.data(), s.size()) == 77) {
            texts.push_back(s);
        }
    }
    for (const std::string &t : texts) {
        intern(t);
    }
    auto plain = [](const std::string &s) -> qstr {
        for (qstr q = KR_QSTRnumber_of - 1; q > KR_QSTR_; q--) {
            if (text_of(q) == s) {
                return q;
            }
        }
        for (qstr q = KR_QSTRnumber_of; q < KR_QSTRnumber_of + 3000; q++) {
            if (text_of(q) == s) {
                return q;
            }
        }
        return KR_QSTRnull;
    };
    for (size_t i = 0; i < texts.size(); i += 7) {
        for (const std::string &s :
             {texts[i], texts[i] + "x", texts[i].substr(0, texts[i].size() - 1), "M" + texts[i].substr(1)}) {
            ASSERT_EQ(find(s), plain(s)) << s;
        }
    }
    for (const char *builtin : {"__init__", "append", "utf-8", "<module>", "little"}) {
        EXPECT_EQ(find(builtin), plain(builtin)) << builtin;
    }
}

// Short texts looked up before they are interned, interned between two
// lookups, and looked up again after a reset: every answer is the plain
// search's, however the recent answers of short texts were kept. Texts of 1
// to 8 bytes, with zero bytes and non-ASCII bytes, many more than are kept.
TEST_F(QstrMany, ShortTextsFoundAsInternedNowAcrossInterningAndReset) {
    std::vector<std::string> texts;
    for (int i = 0; i < 1200; i++) {
        std::string s = std::to_string(i * 13);
        s = s.substr(0, 1 + i % 8);
        if (i % 3 == 0) {
            s[i % s.size()] = '\0';
        } else if (i % 3 == 1) {
            s += "\xc3\xa9";
            s = s.substr(0, 8);
        }
        texts.push_back(s);
    }
    auto plain = [](const std::string &s, size_t runtime) -> qstr {
        for (qstr q = 2; q < KR_QSTRnumber_of + runtime; q++) {
            if (text_of(q) == s) {
                return q;
            }
        }
        return KR_QSTRnull;
    };
    for (int round = 0; round < 2; round++) {
        size_t runtime = 0;
        for (size_t i = 0; i < texts.size(); i++) {
            ASSERT_EQ(find(texts[i]), plain(texts[i], runtime)) << i;
        }
        for (size_t i = round; i < texts.size(); i += 2) {
            if (find(texts[i]) == KR_QSTRnull) {
                intern(texts[i]);
                runtime++;
            }
            // Looked up at once, and again after its neighbour's lookup.
            ASSERT_EQ(find(texts[i]), plain(texts[i], runtime)) << i;
            ASSERT_EQ(find(texts[(i + 1) % texts.size()]), plain(texts[(i + 1) % texts.size()], runtime)) << i;
        }
        for (size_t i = 0; i < texts.size(); i++) {
            ASSERT_EQ(find(texts[i]), plain(texts[i], runtime)) << i;
        }
        qstr_reset();
    }
}

TEST_F(Qstr, LengthLimit) {
    std::string longest(255, 'L');
    EXPECT_EQ(intern(longest), KR_QSTRnumber_of);
    EXPECT_EQ(qstr_len(KR_QSTRnumber_of), 255u);

    std::string too_long(256, 'M');
    const qstr_pool_t *pool = KR_STATE_VM(last_pool);
    size_t pool_len = pool->len;
    char *chunk = KR_STATE_VM(qstr_last_chunk);
    size_t chunk_used = KR_STATE_VM(qstr_last_used);
    kr_obj_t exc = raised_by([](void *text) { intern(*(std::string *)text); }, &too_long);
    ASSERT_NE(exc, KR_OBJ_NULL);
    EXPECT_EQ(kr_obj_get_type(exc), &kr_type_RuntimeError);
    EXPECT_EQ(exception_text(exc), "name too long");
    EXPECT_EQ(KR_STATE_VM(last_pool), pool);
    EXPECT_EQ(pool->len, pool_len);
    EXPECT_EQ(KR_STATE_VM(qstr_last_chunk), chunk);
    EXPECT_EQ(KR_STATE_VM(qstr_last_used), chunk_used);
    EXPECT_EQ(find(too_long), KR_QSTRnull);
}

TEST_F(Qstr, TextWithNulKeepsItsFullLength) {
    const char text[] = {'n', 'u', 'l', '\0', 'x'};
    qstr q = qstr_from_strn(text, sizeof(text));
    EXPECT_EQ(q, KR_QSTRnumber_of);
    EXPECT_EQ(qstr_len(q), sizeof(text));
    EXPECT_EQ(qstr_find_strn(text, sizeof(text)), q);
    EXPECT_EQ(qstr_find_strn(text, 3), KR_QSTRnull);
    EXPECT_EQ(qstr_from_strn(text, 3), q + 1);
}

TEST_F(Qstr, ResetForgetsRunTimeStrings) {
    qstr a = intern("first_of_run");
    intern("second_of_run");
    EXPECT_EQ(a, KR_QSTRnumber_of);
    qstr_reset();
    EXPECT_EQ(KR_STATE_VM(last_pool), &kr_qstr_const_pool);
    EXPECT_EQ(KR_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(find("first_of_run"), KR_QSTRnull);
    EXPECT_EQ(intern("second_of_run"), KR_QSTRnumber_of);
    EXPECT_EQ(find("__init__"), KR_QSTR___init__);
}

// Texts of lengths no built-in string has (lookups of other such lengths are
// answered without a search) are found after interning, and forgotten, length
// and all, by a reset.
TEST_F(Qstr, RunTimeLengthsAreFoundAndForgotten) {
    std::vector<std::string> texts = {std::string(100, 'a'), std::string(255, 'b'), std::string(180, 'c')};
    for (const std::string &t : texts) {
        EXPECT_EQ(find(t), KR_QSTRnull);
    }
    std::vector<qstr> numbers;
    for (const std::string &t : texts) {
        numbers.push_back(intern(t));
    }
    for (size_t i = 0; i < texts.size(); i++) {
        EXPECT_EQ(find(texts[i]), numbers[i]);
        EXPECT_EQ(find(std::string(texts[i].size(), 'z')), KR_QSTRnull);
    }
    qstr_reset();
    for (const std::string &t : texts) {
        EXPECT_EQ(find(t), KR_QSTRnull);
    }
    EXPECT_EQ(intern(texts[1]), KR_QSTRnumber_of);
    EXPECT_EQ(find(texts[1]), KR_QSTRnumber_of);
    EXPECT_EQ(find(texts[0]), KR_QSTRnull);
}

// Run-time pools hang off the state's newest pool and chunks off their
// entries (the one being filled off the state), so a collection keeps them all.
TEST_F(Qstr, PoolsAndChunksSurviveACollection) {
    for (int i = 0; i < 30; i++) {
        intern("kept_" + std::to_string(i) + std::string(40, 'k'));
    }
    gc_collect();
    for (int i = 0; i < 64; i++) {
        std::memset(m_malloc(48), 0xee, 48);  // would overwrite anything wrongly freed
    }
    for (int i = 0; i < 30; i++) {
        std::string s = "kept_" + std::to_string(i) + std::string(40, 'k');
        ASSERT_EQ(text_of(KR_QSTRnumber_of + i), s);
        ASSERT_EQ(find(s), KR_QSTRnumber_of + i);
    }
}

// A 100-byte text takes a 128-byte chunk; a following 50-byte text grows it in
// place when the blocks after it are free, otherwise the chunk is cut back to
// what it holds and the text goes into a new chunk.
TEST_F(Qstr, ChunkGrowsInPlaceWhenItCan) {
    intern("s0");                              // chunk and first pool set up
    KR_STATE_VM(qstr_last_chunk) = nullptr;    // next text starts a fresh chunk after the pool
    qstr a = intern(std::string(100, 'a'));
    char *chunk = KR_STATE_VM(qstr_last_chunk);
    EXPECT_EQ(KR_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_EQ(KR_STATE_VM(qstr_last_used), 101u);
    size_t used = heap_used();
    qstr b = intern(std::string(50, 'b'));
    EXPECT_EQ(KR_STATE_VM(qstr_last_chunk), chunk);
    EXPECT_EQ(KR_STATE_VM(qstr_last_alloc), 179u);
    EXPECT_EQ(KR_STATE_VM(qstr_last_used), 152u);
    EXPECT_EQ(heap_used(), used + 64);  // 8 blocks became 12
    EXPECT_EQ(qstr_str(b), chunk + 101);
    EXPECT_EQ(text_of(a), std::string(100, 'a'));
}

TEST_F(Qstr, ChunkIsCutBackWhenItCannotGrow) {
    intern("s0");
    KR_STATE_VM(qstr_last_chunk) = nullptr;
    qstr a = intern(std::string(100, 'a'));
    char *chunk = KR_STATE_VM(qstr_last_chunk);
    void *volatile blocker = m_malloc(16);  // right after the chunk; kept alive to the end
    size_t used = heap_used();
    qstr b = intern(std::string(50, 'b'));
    EXPECT_NE(KR_STATE_VM(qstr_last_chunk), chunk);
    EXPECT_EQ(KR_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_EQ(KR_STATE_VM(qstr_last_used), 51u);
    EXPECT_EQ(heap_used(), used - 16 + 128);  // old chunk 8 -> 7 blocks, new chunk 8 blocks
    EXPECT_EQ(text_of(a), std::string(100, 'a'));
    EXPECT_EQ(text_of(b), std::string(50, 'b'));
    m_free(blocker);
}

// Fills the heap with one-block allocations, then frees runs of [run] blocks
// between kept ones: no request above [run] blocks can be met, while the small
// ones of making an exception still can. [blocks] lives on the test's stack,
// where the collector sees it.
void fragment_heap(void **blocks, size_t max, size_t run) {
    size_t n = 0;
    while (n < max && (blocks[n] = m_malloc_maybe(16)) != nullptr) {
        n++;
    }
    ASSERT_LT(n, max);
    for (size_t i = 0; i < n; i++) {
        if (i % (run + 1) != 0) {
            m_free(blocks[i]);
        }
    }
}

// No room for the first pool (17 blocks) but for the chunk (8): MemoryError
// for the pool block, and the chunk holding the orphaned text is dropped.
TEST_F(Qstr, NoMemoryForAPool) {
    void *blocks[2200];
    fragment_heap(blocks, KR_ARRAY_SIZE(blocks), 16);
    kr_obj_t exc = raised_by([](void *) { qstr_from_str("orphan"); });
    ASSERT_NE(exc, KR_OBJ_NULL);
    EXPECT_EQ(kr_obj_get_type(exc), &kr_type_MemoryError);
    size_t pool_bytes = sizeof(qstr_pool_t) + 20 * (sizeof(char *) + 2);
    EXPECT_EQ(exception_text(exc), "memory allocation failed, allocating " + std::to_string(pool_bytes) + " bytes");
    EXPECT_EQ(KR_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(KR_STATE_VM(last_pool), &kr_qstr_const_pool);
    EXPECT_EQ(qstr_find_strn("orphan", 6), KR_QSTRnull);
}

// No room for a 101-byte text (7 blocks), neither in a 128-byte chunk nor alone.
TEST_F(Qstr, NoMemoryForAChunk) {
    void *blocks[2200];
    fragment_heap(blocks, KR_ARRAY_SIZE(blocks), 6);
    std::string text(100, 'c');
    kr_obj_t exc = raised_by([](void *t) { intern(*(std::string *)t); }, &text);
    ASSERT_NE(exc, KR_OBJ_NULL);
    EXPECT_EQ(kr_obj_get_type(exc), &kr_type_MemoryError);
    EXPECT_EQ(exception_text(exc), "memory allocation failed, allocating 101 bytes");
    EXPECT_EQ(KR_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(KR_STATE_VM(last_pool), &kr_qstr_const_pool);
}

}  // namespace
