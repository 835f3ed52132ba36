// The RTOS byte ring buffer over caller storage: one producer and one
// consumer, no lock of its own. Positions are 16-bit (each runs over twice
// the capacity), which bounds a ring at RING_BUF_MAX_SIZE bytes.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint16_t ring_buf_idx_t;

// Largest capacity: the 16-bit positions run over [0, 2 * size).
constexpr size_t RING_BUF_MAX_SIZE = 32768;

struct ring_buf {
    uint8_t *buffer;
    ring_buf_idx_t size;  // capacity in bytes (0: holds nothing)
    ring_buf_idx_t head;  // producer position, in [0, 2 * size)
    ring_buf_idx_t tail;  // consumer position, in [0, 2 * size)
};

// An empty ring of [size] bytes over [data]. A size of 0 or a null [data]
// gives a ring that holds nothing; so does a size above RING_BUF_MAX_SIZE,
// which callers must refuse before they get here.
void ring_buf_init(ring_buf *buf, uint32_t size, uint8_t *data);
// Appends min([size], free) bytes of [data]; returns that count. Never blocks.
uint32_t ring_buf_put(ring_buf *buf, const uint8_t *data, uint32_t size);
// Removes min([size], stored) of the oldest bytes into [data] (null: they
// are discarded); returns the count.
uint32_t ring_buf_get(ring_buf *buf, uint8_t *data, uint32_t size);
// Copies min([size], stored) of the oldest bytes without removing them.
uint32_t ring_buf_peek(ring_buf *buf, uint8_t *data, uint32_t size);
// Bytes stored, bytes free, the capacity.
uint32_t ring_buf_size_get(const ring_buf *buf);
uint32_t ring_buf_space_get(const ring_buf *buf);
inline uint32_t ring_buf_capacity_get(const ring_buf *buf) { return buf->size; }
inline bool ring_buf_is_empty(const ring_buf *buf) { return buf->head == buf->tail; }
// Empties the ring.
void ring_buf_reset(ring_buf *buf);
