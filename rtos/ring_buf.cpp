// The RTOS byte ring buffer. Both positions run over twice the capacity, so a
// full ring (head - tail == size) differs from an empty one without a count
// that both sides would write.
#include "rtos/ring_buf.h"

#include <cstring>

namespace {

uint32_t stored(const ring_buf *buf) {
    uint32_t span = 2u * buf->size;
    return (buf->head + span - buf->tail) % (span == 0 ? 1 : span);
}

// Copies [n] bytes between the ring at position [pos] and [ext], in up to two
// pieces around the storage's end; returns the position after them.
ring_buf_idx_t copy_at(const ring_buf *buf, ring_buf_idx_t pos, uint8_t *ext, uint32_t n, bool into_ring) {
    uint32_t off = pos % buf->size;
    uint32_t first = buf->size - off < n ? buf->size - off : n;
    if (ext != nullptr) {
        if (into_ring) {
            std::memcpy(buf->buffer + off, ext, first);
            std::memcpy(buf->buffer, ext + first, n - first);
        } else {
            std::memcpy(ext, buf->buffer + off, first);
            std::memcpy(ext + first, buf->buffer, n - first);
        }
    }
    return (ring_buf_idx_t)((pos + n) % (2u * buf->size));
}

}  // namespace

void ring_buf_init(ring_buf *buf, uint32_t size, uint8_t *data) {
    if (data == nullptr || size > RING_BUF_MAX_SIZE) {
        size = 0;
    }
    buf->buffer = data;
    buf->size = (ring_buf_idx_t)size;
    buf->head = 0;
    buf->tail = 0;
}

uint32_t ring_buf_size_get(const ring_buf *buf) { return buf->size == 0 ? 0 : stored(buf); }

uint32_t ring_buf_space_get(const ring_buf *buf) { return buf->size - ring_buf_size_get(buf); }

uint32_t ring_buf_put(ring_buf *buf, const uint8_t *data, uint32_t size) {
    uint32_t n = ring_buf_space_get(buf);
    n = size < n ? size : n;
    if (n > 0) {
        buf->head = copy_at(buf, buf->head, const_cast<uint8_t *>(data), n, true);
    }
    return n;
}

uint32_t ring_buf_peek(ring_buf *buf, uint8_t *data, uint32_t size) {
    uint32_t n = ring_buf_size_get(buf);
    n = size < n ? size : n;
    if (n > 0) {
        copy_at(buf, buf->tail, data, n, false);
    }
    return n;
}

uint32_t ring_buf_get(ring_buf *buf, uint8_t *data, uint32_t size) {
    uint32_t n = ring_buf_size_get(buf);
    n = size < n ? size : n;
    if (n > 0) {
        buf->tail = copy_at(buf, buf->tail, data, n, false);
    }
    return n;
}

void ring_buf_reset(ring_buf *buf) {
    buf->head = 0;
    buf->tail = 0;
}
