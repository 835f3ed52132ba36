// Byte ring buffer: a FIFO of bytes over a fixed array, with 16-bit values
// (high byte first) and multi-byte transfers. No locking: users whose producer
// runs in another context hold the interrupt lock around their call sequences.
#pragma once

#include <cstddef>
#include <cstdint>

// All [size] bytes are usable (fullness is counted in [used]).
// Invariant: next_write == (next_read + used) % size.
struct ringbuf_t {
    uint8_t *buf;        // storage, owned by the caller or the heap
    uint32_t size;       // capacity in bytes
    uint32_t used;       // bytes stored
    uint32_t next_read;  // index of the oldest byte
    uint32_t next_write; // index where the next byte goes
};

// Empties [r] over [buf] of [size] bytes; returns whether [buf] is not null.
bool ringbuf_init(ringbuf_t *r, uint8_t *buf, size_t size);
// ringbuf_init over a new scanned heap block; MemoryError when it cannot be had.
// Returns false (allocating nothing) for [size] 0.
bool ringbuf_alloc(ringbuf_t *r, size_t size);
// Appends [v]: 0, or -1 when full (nothing changes).
int ringbuf_put(ringbuf_t *r, uint8_t v);
// Removes and returns the oldest byte (0..255), or -1 when empty.
int ringbuf_get(ringbuf_t *r);
// Appends the high then the low byte of [v]: 0, or -1 (nothing stored) when fewer
// than 2 bytes are free.
int ringbuf_put16(ringbuf_t *r, uint16_t v);
// Removes two bytes, giving first * 256 + second, or -1 (nothing removed) when
// fewer than 2 are stored.
int ringbuf_get16(ringbuf_t *r);
// Appends bytes of [buf] in order until one does not fit; returns how many went in.
size_t ringbuf_put_n(ringbuf_t *r, const uint8_t *buf, size_t bufsize);
// Removes up to [bufsize] bytes in order into [buf]; returns how many.
size_t ringbuf_get_n(ringbuf_t *r, uint8_t *buf, size_t bufsize);
// Empties the buffer, keeping its storage.
void ringbuf_clear(ringbuf_t *r);
size_t ringbuf_num_empty(const ringbuf_t *r);
size_t ringbuf_num_filled(const ringbuf_t *r);
