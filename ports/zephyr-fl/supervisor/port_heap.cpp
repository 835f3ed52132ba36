// The port heap: region set-up and the port_malloc family over TLSF.
#include "ports/zephyr-fl/supervisor/port_heap.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "rtos/lowmem.h"
#include "rtos/tlsf.h"

namespace {

// Answer of the size query while no port heap exists.
constexpr size_t NO_HEAP_LARGEST_FREE = 65536;
// Regions smaller than this are skipped.
constexpr size_t MIN_REGION = 1024;
constexpr size_t RAM_REGION_COUNT = 1;

struct ram_bounds_t {
    uint8_t *start;
    uint8_t *end;
};

size_t ferrolode_max_ram_size = FERROLODE_DEFAULT_RAM_SIZE;
ram_bounds_t ram_bounds[RAM_REGION_COUNT];
tlsf_t heap;
pool_t pools[RAM_REGION_COUNT];
uint8_t valid_pool_count;

bool largest_free_visitor(void *, size_t size, bool used, void *user) {
    size_t *largest = (size_t *)user;
    if (!used && size > *largest) {
        *largest = size;
    }
    return true;
}

}  // namespace

void port_heap_set_region_size(size_t bytes) {
    if (valid_pool_count == 0) {
        ferrolode_max_ram_size = bytes;
    }
}

void port_heap_init(void) {
    if (valid_pool_count != 0) {
        return;
    }
    uint8_t *region = (uint8_t *)rtos_lowmem_map(ferrolode_max_ram_size);
    if (region != nullptr) {
        ram_bounds[0] = {region, region + ferrolode_max_ram_size};
    }
    for (size_t i = 0; i < RAM_REGION_COUNT; i++) {
        uint8_t *start = ram_bounds[i].start;
        size_t size = (size_t)(ram_bounds[i].end - start);
        if (size < MIN_REGION) {
            std::fprintf(stderr, "Skipping region because the linker filled it up.\n");
            continue;
        }
        std::fprintf(stderr, "Init heap at %p - %p with size %d\n", (void *)start, (void *)ram_bounds[i].end,
                     (int)size);
        if (heap == nullptr) {
            heap = tlsf_create_with_pool(start, size, ferrolode_max_ram_size);
            if (heap == nullptr) {
                std::fprintf(stderr, "Heap creation failed at %p; trying the next region\n", (void *)start);
                pools[i] = nullptr;
                continue;
            }
            pools[i] = tlsf_get_pool(heap);
        } else {
            pools[i] = tlsf_add_pool(heap, start + 4, size - 4);
            if (pools[i] == nullptr) {
                continue;
            }
        }
        valid_pool_count++;
    }
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    if (valid_pool_count == 0) {
        return nullptr;
    }
    return tlsf_malloc(heap, size);
}

void *port_malloc_zero(size_t size, bool dma_capable) {
    void *p = port_malloc(size, dma_capable);
    if (p != nullptr) {
        std::memset(p, 0, size);
    }
    return p;
}

void port_free(void *ptr) {
    if (ptr == nullptr || valid_pool_count == 0) {
        return;
    }
    tlsf_free(heap, ptr);
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    if (valid_pool_count == 0) {
        return nullptr;
    }
    return tlsf_realloc(heap, ptr, size);
}

size_t port_heap_get_largest_free_size(void) {
    if (valid_pool_count == 0) {
        return NO_HEAP_LARGEST_FREE;
    }
    size_t largest = 0;
    for (size_t i = 0; i < RAM_REGION_COUNT; i++) {
        if (pools[i] != nullptr) {
            tlsf_walk_pool(pools[i], largest_free_visitor, &largest);
        }
    }
    return tlsf_fit_size(heap, largest);
}
