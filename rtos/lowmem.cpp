// Low mappings: anonymous memory placed below 2 GiB by the host (MAP_32BIT).
#include "rtos/lowmem.h"

#include <sys/mman.h>

#include <cstdint>

void *rtos_lowmem_map(size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void rtos_lowmem_release(void *start, size_t bytes) {
    const uintptr_t page = 4096;
    uintptr_t lo = ((uintptr_t)start + page - 1) & ~(page - 1);
    uintptr_t hi = ((uintptr_t)start + bytes) & ~(page - 1);
    if (hi > lo) {
        madvise((void *)lo, hi - lo, MADV_DONTNEED);
    }
}
