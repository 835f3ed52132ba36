// Byte ring buffer.
#include "py/ringbuf.h"

#include "py/misc.h"

// Bytes enter at next_write and leave at next_read, and both indexes wrap to 0 at size. The used
// count alone tells full from empty, since the indexes are equal in both cases. The 16-bit and
// multi-byte transfers are built on ringbuf_put and ringbuf_get, so wrapping is handled only
// there.
bool ringbuf_init(ringbuf_t *r, uint8_t *buf, size_t size) {
    r->buf = buf;
    // A caller array of 4 GiB or more is used up to the 32-bit capacity, never wrapped.
    r->size = size > UINT32_MAX ? UINT32_MAX : (uint32_t)size;
    r->used = 0;
    r->next_read = 0;
    r->next_write = 0;
    return buf != nullptr;
}

bool ringbuf_alloc(ringbuf_t *r, size_t size) {
    if (size == 0) {
        return ringbuf_init(r, nullptr, 0);
    }
    if (size > UINT32_MAX) {
        m_malloc_fail(size); // the size field is 32 bits; never truncate a request
    }
    return ringbuf_init(r, static_cast<uint8_t *>(m_malloc(size)), size);
}

int ringbuf_put(ringbuf_t *r, uint8_t v) {
    // A buffer of size 0 is always full, so its null storage is never written.
    if (r->used >= r->size) {
        return -1;
    }
    r->buf[r->next_write] = v;
    if (++r->next_write >= r->size) {
        r->next_write = 0;
    }
    ++r->used;
    return 0;
}

int ringbuf_get(ringbuf_t *r) {
    if (r->used == 0) {
        return -1;
    }
    uint8_t v = r->buf[r->next_read];
    if (++r->next_read >= r->size) {
        r->next_read = 0;
    }
    --r->used;
    return v;
}

int ringbuf_put16(ringbuf_t *r, uint16_t v) {
    // Both bytes are checked for up front; otherwise a lone high byte could remain and shift every
    // later pair.
    if (ringbuf_num_empty(r) < 2) {
        return -1;
    }
    ringbuf_put(r, (uint8_t)(v >> 8));
    ringbuf_put(r, (uint8_t)(v & 0xff));
    return 0;
}

int ringbuf_get16(ringbuf_t *r) {
    if (r->used < 2) {
        return -1;
    }
    // Separate statements fix the read order: 0x12 then 0x34 gives 0x1234.
    int hi = ringbuf_get(r);
    int lo = ringbuf_get(r);
    return (hi << 8) | lo;
}

size_t ringbuf_put_n(ringbuf_t *r, const uint8_t *buf, size_t bufsize) {
    for (size_t i = 0; i < bufsize; ++i) {
        if (ringbuf_put(r, buf[i]) < 0) {
            return i;
        }
    }
    return bufsize;
}

size_t ringbuf_get_n(ringbuf_t *r, uint8_t *buf, size_t bufsize) {
    for (size_t i = 0; i < bufsize; ++i) {
        int v = ringbuf_get(r);
        if (v < 0) {
            return i;
        }
        buf[i] = (uint8_t)v;
    }
    return bufsize;
}

void ringbuf_clear(ringbuf_t *r) {
    // The stored bytes are not erased, only forgotten.
    r->used = 0;
    r->next_read = 0;
    r->next_write = 0;
}

size_t ringbuf_num_empty(const ringbuf_t *r) { return r->size - r->used; }

size_t ringbuf_num_filled(const ringbuf_t *r) { return r->used; }
