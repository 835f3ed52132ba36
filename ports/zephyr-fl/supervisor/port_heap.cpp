// The port heap: region set-up and the port_malloc family over TLSF, under a
// lock (Bluetooth LE host work allocates from it in another context); the
// outer-heap objects built in it.
#include "ports/zephyr-fl/supervisor/port_heap.h"

#include <cstdint>
#include <cstring>

#include "ports/zephyr-fl/supervisor/port.h"
#include "py/gc.h"
#include "py/objtuple.h"
#include "rtos/control_ops.h"
#include "rtos/device.h"
#include "rtos/kernel.h"
#include "rtos/lowmem.h"
#include "rtos/tlsf.h"

namespace {

// Answer of the size query while no port heap exists.
constexpr size_t NO_HEAP_LARGEST_FREE = 65536;
// Regions smaller than this are skipped.
constexpr size_t MIN_REGION = 1024;
constexpr size_t RAM_REGION_COUNT = 1;
// Free blocks of at least this size give pages back to the host whenever a
// block reaches past every block handed out before, that is, when the
// process would otherwise take pages it never had. The collected heap's
// added areas go back when emptied, and a later, larger area often finds no
// room among them: without this their pages stayed in the process's memory
// beside the new area's (a program joining a 1 MB text kept about 4 MB of
// emptied areas resident at its peak). Giving pages back at every free
// instead made a heap that grows and empties areas in a loop take them again
// each time (eight times the page faults, a fifth more time).
constexpr size_t RELEASE_MIN = 64 * 1024;

struct ram_bounds_t {
    uint8_t *start;
    uint8_t *end;
};

size_t ferrolode_max_ram_size = FERROLODE_DEFAULT_RAM_SIZE;
ram_bounds_t ram_bounds[RAM_REGION_COUNT];
tlsf_t heap;
pool_t pools[RAM_REGION_COUNT];
uint8_t valid_pool_count;
// Serialises the allocator between the main thread and other RTOS threads.
// Other contexts run only at yield points of the one host thread, so taking
// it never waits in practice; it must not be used from interrupt context.
k_mutex heap_lock;

void lock_heap() { k_mutex_lock(&heap_lock, K_FOREVER); }
void unlock_heap() { k_mutex_unlock(&heap_lock); }

// One past the highest byte of any block handed out so far.
uintptr_t touched_end;

// Gives back up to [*budget] bytes of the free blocks' pages, from the end
// of each block (where the allocator reaches last when it splits one).
bool release_visitor(void *ptr, size_t size, bool used, void *user) {
    size_t *budget = (size_t *)user;
    if (!used && size >= RELEASE_MIN) {
        size_t n = size - TLSF_FREE_LINK_BYTES < *budget ? size - TLSF_FREE_LINK_BYTES : *budget;
        rtos_lowmem_release((uint8_t *)ptr + size - n, n);
        *budget -= n;
    }
    return *budget != 0;
}

// Notes the block [p] just handed out (the heap locked); when it reaches
// into pages no block had, the large free blocks give back as many bytes of
// theirs as it takes, so that the process keeps its size. Giving back more,
// the pages go back and forth as a heap that grows and empties areas in a
// loop takes them again (textproc: twice the page faults, 4% more time).
void note_block_end(void *p) {
    uintptr_t end = (uintptr_t)p + tlsf_block_size(p);
    if (end <= touched_end) {
        return;
    }
    size_t budget = end - (touched_end > (uintptr_t)p ? touched_end : (uintptr_t)p);
    touched_end = end;
    for (size_t i = 0; i < RAM_REGION_COUNT && budget != 0; i++) {
        if (pools[i] != nullptr) {
            tlsf_walk_pool(pools[i], release_visitor, &budget);
        }
    }
}

// The control socket's figures (below).
void heap_figures(rtos_heap_figures *out);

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
            printk("Skipping region because the linker filled it up.\n");
            continue;
        }
        printk("Init heap at %p - %p with size %d\n", (void *)start, (void *)ram_bounds[i].end, (int)size);
        if (heap == nullptr) {
            heap = tlsf_create_with_pool(start, size, ferrolode_max_ram_size);
            if (heap == nullptr) {
                printk("Heap creation failed at %p; trying the next region\n", (void *)start);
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
    if (valid_pool_count != 0) {
        rtos_control_heap_figures = heap_figures;
    }
    perfetto_emit_outer_heap_stats();
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    if (valid_pool_count == 0) {
        return nullptr;
    }
    lock_heap();
    void *p = tlsf_malloc(heap, size);
    if (p != nullptr) {
        note_block_end(p);
    }
    unlock_heap();
    if (p != nullptr) {
        perfetto_emit_outer_heap_stats();
    }
    return p;
}

void *port_malloc_zero(size_t size, bool dma_capable) {
    void *p = port_malloc(size, dma_capable);
    if (p != nullptr) {
        std::memset(p, 0, size);
    }
    return p;
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    if (valid_pool_count != 0) {
        lock_heap();
        tlsf_free(heap, ptr);
        unlock_heap();
    }
    perfetto_emit_outer_heap_stats();
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    if (valid_pool_count == 0) {
        return nullptr;
    }
    lock_heap();
    void *p = tlsf_realloc(heap, ptr, size);
    if (p != nullptr) {
        note_block_end(p);
    }
    unlock_heap();
    if (p != nullptr) {
        perfetto_emit_outer_heap_stats();
    }
    return p;
}

size_t port_heap_get_largest_free_size(void) {
    if (valid_pool_count == 0) {
        return NO_HEAP_LARGEST_FREE;
    }
    size_t largest = 0;
    lock_heap();
    for (size_t i = 0; i < RAM_REGION_COUNT; i++) {
        if (pools[i] != nullptr) {
            tlsf_walk_pool(pools[i], largest_free_visitor, &largest);
        }
    }
    size_t fit = tlsf_fit_size(heap, largest);
    unlock_heap();
    return fit;
}

// --- the control socket's view ----------------------------------------------------------------

namespace {
bool figures_visitor(void *, size_t size, bool used, void *user) {
    auto *f = static_cast<rtos_heap_figures *>(user);
    (used ? f->used_bytes : f->free_bytes) += size;
    f->used_blocks += used ? 1 : 0;
    return true;
}

void heap_figures(rtos_heap_figures *out) {
    *out = {};
    lock_heap();
    for (size_t i = 0; i < RAM_REGION_COUNT; i++) {
        if (pools[i] != nullptr) {
            tlsf_walk_pool(pools[i], figures_visitor, out);
        }
    }
    unlock_heap();
}
}  // namespace

// --- outer-heap objects -----------------------------------------------------------------------

void ferrolode_free_obj(kr_obj_t obj) {
    if (obj == kr_const_none) {
        return;
    }
    void *ptr = KR_OBJ_TO_PTR(obj);
    if (gc_alloc_possible() && gc_ptr_on_heap(ptr)) {
        gc_free(ptr);
    } else {
        port_free(ptr);
    }
}

void *kr_obj_port_malloc_helper(size_t num_bytes, const kr_obj_type_t *type) {
    auto *base = static_cast<kr_obj_base_t *>(port_malloc_zero(num_bytes, false));
    if (base != nullptr) {
        base->type = type;
    }
    return base;
}

kr_obj_t kr_obj_new_port_tuple(size_t n, const kr_obj_t *items) {
    if (n == 0) {
        return kr_const_empty_tuple;
    }
    auto *t = static_cast<kr_obj_tuple_t *>(
        kr_obj_port_malloc_helper(sizeof(kr_obj_tuple_t) + n * sizeof(kr_obj_t), &kr_type_tuple));
    if (t == nullptr) {
        return KR_OBJ_NULL;
    }
    t->len = n;
    if (items != nullptr) {
        std::memcpy(t->items, items, n * sizeof(kr_obj_t));
    }
    return KR_OBJ_FROM_PTR(t);
}
