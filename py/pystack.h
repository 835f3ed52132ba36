// The Python frame stack: a fixed region taken from the port heap for each
// run, used as a bump allocator by bytecode frames and call argument arrays.
// A block is released together with every block taken after it; a non-local
// return releases everything taken inside the abandoned calls.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "py/krstate.h"

// Every block is a multiple of this; with an aligned start every block is aligned.
#define KR_PYSTACK_ALIGN (8)

// The frame stack becomes [start, end), empty.
void kr_pystack_init(void *start, void *end);

// Raises RuntimeError("pystack exhausted").
[[noreturn]] void kr_pystack_exhausted();

// A block of [n_bytes] rounded up to a multiple of 8, at the current top, not
// cleared. Raises RuntimeError("pystack exhausted") when it does not fit, and
// then takes nothing. n_bytes 0 gives the current top. Inline: every call of
// a bytecode function takes its frame here.
static inline void *kr_pystack_alloc(size_t n_bytes) {
    size_t left = (size_t)(KR_STATE_THREAD(pystack_end) - KR_STATE_THREAD(pystack_cur));
    // Checked before rounding too, so a request near SIZE_MAX cannot wrap to a small block.
    size_t n = (n_bytes + (KR_PYSTACK_ALIGN - 1)) & ~(size_t)(KR_PYSTACK_ALIGN - 1);
    if (n_bytes > left || n > left) {
        kr_pystack_exhausted();
    }
    uint8_t *block = KR_STATE_THREAD(pystack_cur);
    KR_STATE_THREAD(pystack_cur) = block + n;
    return block;
}

// Releases the block at [ptr] and every block taken after it. [ptr] must lie
// between the start and the current top (checked in debug builds).
static inline void kr_pystack_free(void *ptr) {
    assert((uint8_t *)ptr >= KR_STATE_THREAD(pystack_start));
    assert((uint8_t *)ptr <= KR_STATE_THREAD(pystack_cur));
    KR_STATE_THREAD(pystack_cur) = (uint8_t *)ptr;
}

// Gives the last block at [ptr] a new size at the same address, its bytes
// untouched. When the new size does not fit, RuntimeError is raised after the
// release (the handler's saved top is restored by the jump).
static inline void *kr_pystack_realloc(void *ptr, size_t n_bytes) {
    kr_pystack_free(ptr);
    return kr_pystack_alloc(n_bytes);
}

// Scratch memory for one function's own use.
static inline void *kr_local_alloc(size_t n_bytes) { return kr_pystack_alloc(n_bytes); }
static inline void kr_local_free(void *ptr) { kr_pystack_free(ptr); }

// Argument arrays built while a call unpacks starred arguments; the old and
// freed sizes are not needed by a bump allocator.
static inline void *kr_nonlocal_alloc(size_t n_bytes) { return kr_pystack_alloc(n_bytes); }
static inline void *kr_nonlocal_realloc(void *ptr, size_t old_n_bytes, size_t new_n_bytes) {
    (void)old_n_bytes;
    return kr_pystack_realloc(ptr, new_n_bytes);
}
static inline void kr_nonlocal_free(void *ptr, size_t n_bytes) {
    (void)n_bytes;
    kr_pystack_free(ptr);
}
