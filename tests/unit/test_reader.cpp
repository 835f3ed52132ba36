// The in-memory byte reader: bytes as unsigned values, a sticky end mark, and
// which free_len values make close give the buffer back to the heap.
#include <gtest/gtest.h>

#include "py/gc.h"
#include "py/reader.h"

namespace {

struct Reader : testing::Test {
    alignas(16) static inline uint8_t heap[64 * 1024];
    void SetUp() override { gc_init(heap, heap + sizeof(heap)); }
    void TearDown() override { gc_deinit(); }
    static size_t heap_used() {
        gc_info_t info;
        gc_info(&info);
        return info.used;
    }
};

TEST_F(Reader, EmptyBufferGivesEndMarkEveryTime) {
    kr_reader_t r;
    kr_reader_new_mem(&r, nullptr, 0, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.readbyte(r.data), KR_READER_EOF);
    }
    r.close(r.data);
}

TEST_F(Reader, BytesAreUnsignedThenEndMarkSticks) {
    const uint8_t data[] = {0x41, 0xff, 0x00};
    kr_reader_t r;
    kr_reader_new_mem(&r, data, sizeof(data), 0);
    EXPECT_EQ(r.readbyte(r.data), 65u);
    EXPECT_EQ(r.readbyte(r.data), 255u); // not confused with the end mark
    EXPECT_EQ(r.readbyte(r.data), 0u);
    EXPECT_EQ(r.readbyte(r.data), KR_READER_EOF);
    EXPECT_EQ(r.readbyte(r.data), KR_READER_EOF);
    EXPECT_EQ(KR_READER_EOF, (kr_uint_t)-1);
    r.close(r.data);
}

TEST_F(Reader, CloseFreesBufferOnlyWhenOwned) {
    struct Case {
        size_t free_len;
        bool buffer_freed;
    } cases[] = {{0, false}, {(size_t)-1, false}, {5, true}, {1, true}};
    for (const Case &c : cases) {
        size_t before = heap_used();
        uint8_t *buf = static_cast<uint8_t *>(m_malloc(5));
        size_t with_buf = heap_used();
        ASSERT_GT(with_buf, before);
        kr_reader_t r;
        kr_reader_new_mem(&r, buf, 5, c.free_len);
        EXPECT_GT(heap_used(), with_buf); // the state is a heap block too
        r.close(r.data);
        EXPECT_EQ(heap_used(), c.buffer_freed ? before : with_buf) << c.free_len;
        if (!c.buffer_freed) {
            m_free(buf);
        }
        EXPECT_EQ(heap_used(), before);
    }
}

} // namespace
