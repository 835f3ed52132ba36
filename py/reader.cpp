// The in-memory byte reader.
#include "py/reader.h"

kr_uint_t kr_reader_mem_readbyte(void *data) {
    kr_reader_mem_t *reader = static_cast<kr_reader_mem_t *>(data);
    if (reader->cur < reader->end) {
        return *reader->cur++;
    }
    return KR_READER_EOF;
}

void kr_reader_mem_close(void *data) {
    kr_reader_mem_t *reader = static_cast<kr_reader_mem_t *>(data);
    // Only the class of free_len matters: 0 and all-ones mean the buffer is not ours.
    if (reader->free_len != 0 && reader->free_len != (size_t)-1) {
        m_free(const_cast<uint8_t *>(reader->beg));
    }
    m_free(reader);
}

void kr_reader_new_mem(kr_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    // Allocated before [reader] is touched, so a MemoryError leaves it unchanged.
    kr_reader_mem_t *rm = static_cast<kr_reader_mem_t *>(m_malloc(sizeof(kr_reader_mem_t)));
    rm->free_len = free_len;
    rm->beg = buf;
    rm->cur = buf;
    rm->end = buf + len;
    reader->data = rm;
    reader->readbyte = kr_reader_mem_readbyte;
    reader->close = kr_reader_mem_close;
}
