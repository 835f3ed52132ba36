// Low mappings: anonymous memory placed below 2 GiB by the host (MAP_32BIT).
#include "rtos/lowmem.h"

#include <sys/mman.h>

void *rtos_lowmem_map(size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
