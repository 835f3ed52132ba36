// Two-level segregated-fit allocator over caller-given pools: constant-time
// allocation and release, 16-byte-aligned blocks, neighbours merged on free.
// Used by the port heap; knows nothing of the interpreter.
#pragma once

#include <cstddef>

typedef void *tlsf_t;  // an allocator: its control structure
typedef void *pool_t;  // one pool of an allocator

// Called for each block of a pool: its payload, usable size and whether it is
// in use. The walk goes on while the visitor returns true.
typedef bool (*tlsf_walker)(void *ptr, size_t size, bool used, void *user);

// Lays the control structure, sized for pools of up to [max_pool_size] bytes,
// at the start of [mem] and makes the rest the first pool. Null when [mem] is
// not 4-byte aligned or [bytes] leaves no room for a pool.
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_pool_size);
// The first pool of [tlsf].
pool_t tlsf_get_pool(tlsf_t tlsf);
// Adds [mem, mem + bytes) as a further pool; null when it is too small or
// larger than the allocator was sized for.
pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);

// A 16-byte-aligned block of at least [size] bytes (0 counts as 1), or null.
// Requests of 2^32 bytes or more are refused.
void *tlsf_malloc(tlsf_t tlsf, size_t size);
// Gives [ptr] back; null is ignored. A free block keeps the allocator's
// links in the first TLSF_FREE_LINK_BYTES of its payload and nothing else in
// it: the rest may be handed back to the host before the block is freed.
void tlsf_free(tlsf_t tlsf, void *ptr);
constexpr size_t TLSF_FREE_LINK_BYTES = 16;
// Resizes [ptr] in place when its neighbour allows, else moves it. Null [ptr]
// allocates; [size] 0 shrinks to the smallest block (never frees). Null on
// failure, and [ptr] is then untouched and still owned by the caller.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size);
// Usable bytes of the block at [ptr]: at least what was asked.
size_t tlsf_block_size(void *ptr);
// Calls [walker] for every block of [pool] in address order.
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user);
// The largest request that a free block of [size] bytes is certain to
// satisfy; 0 for 0.
size_t tlsf_fit_size(tlsf_t tlsf, size_t size);
