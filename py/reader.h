// Byte readers: the byte source the lexer and the compiled-module loader pull
// from, and the reader over a buffer in memory. File and console readers fill
// the same record with functions of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"

// Returned by readbyte once the data are exhausted, and at every call after.
constexpr kr_uint_t KR_READER_EOF = (kr_uint_t)-1;

struct kr_reader_t {
    void *data;                        // the reader's own state
    kr_uint_t (*readbyte)(void *data); // next byte 0..255, or KR_READER_EOF
    void (*close)(void *data);         // releases the state; called once, last
};

// State of the in-memory reader; a scanned heap block, so a heap buffer stays
// alive through [beg] while the reader exists.
struct kr_reader_mem_t {
    size_t free_len; // 0: caller keeps the buffer; (size_t)-1: permanent data; else freed on close
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};

// Fills [reader] with a reader over the [len] bytes at [buf]; [free_len] says
// what close does with the buffer (see kr_reader_mem_t). Raises MemoryError
// when the state cannot be allocated, leaving [reader] unchanged.
void kr_reader_new_mem(kr_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);
// The byte at the current position (0..255) and advances, or KR_READER_EOF at the end.
kr_uint_t kr_reader_mem_readbyte(void *data);
// Frees the buffer when the reader owns it, then the state.
void kr_reader_mem_close(void *data);
