// The port heap: memory that lasts for the whole process, outside the
// collected heap, in one region below 2 GiB managed by the TLSF allocator.
#pragma once

#include <cstddef>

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
