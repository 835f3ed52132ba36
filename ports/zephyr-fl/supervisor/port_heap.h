// The port heap: memory that lasts for the whole process, outside the
// collected heap, in one region below 2 GiB managed by the TLSF allocator.
#pragma once

#include <cstddef>

#include "py/obj.h"

// Default size of the port heap's region, and the largest pool the allocator
// is built for unless a larger region is chosen.
constexpr size_t FERROLODE_DEFAULT_RAM_SIZE = 523264;

// Chooses the region's size for port_heap_init (test infrastructure that needs
// a bigger board). No effect once the port heap exists.
void port_heap_set_region_size(size_t bytes);

// Maps the region and builds the allocator over it; once, at start-up.
// Further calls do nothing.
void port_heap_init(void);

// A block of at least [size] bytes, 16-byte aligned, or null (also before
// port_heap_init). [dma_capable] is ignored: all memory qualifies.
void *port_malloc(size_t size, bool dma_capable);
// port_malloc, cleared to zeros; null passed through.
void *port_malloc_zero(size_t size, bool dma_capable);
// Gives [ptr] back; null is ignored.
void port_free(void *ptr);
// Resizes [ptr], possibly moving it; null [ptr] is port_malloc. Null on
// failure, the old block then still valid.
void *port_realloc(void *ptr, size_t size, bool dma_capable);
// The largest request port_malloc could satisfy now; 65536 with no port heap.
size_t port_heap_get_largest_free_size(void);

// Frees an object that may live in either heap: None is ignored, an object of
// the collected heap goes back there, anything else to the port heap.
void ferrolode_free_obj(kr_obj_t obj);
// A zeroed outer-heap object of [num_bytes] whose type field is [type]; null
// when the port heap cannot supply it. The collector never scans it.
void *kr_obj_port_malloc_helper(size_t num_bytes, const kr_obj_type_t *type);
// An outer-heap tuple of [n] items copied from [items] (null: items left null
// for the caller to fill); the shared empty tuple for 0; KR_OBJ_NULL when the
// port heap cannot supply it.
kr_obj_t kr_obj_new_port_tuple(size_t n, const kr_obj_t *items);
