// Low mappings: anonymous memory below 2 GiB, at the same addresses in every
// run where the host allows (else wherever MAP_32BIT puts it).
#include "rtos/lowmem.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

// Low mappings are laid out one after another from here, with an unmapped
// gap between them (a stack that overflows faults instead of running into
// the next mapping). Fixed places make every run alike: object ids and
// hashes, and what the collector's scan of the stack finds, repeat.
constexpr uintptr_t LOWMEM_BASE = 0x40000000;
constexpr uintptr_t LOWMEM_LIMIT = 0x80000000;
constexpr uintptr_t LOWMEM_GAP = 1 << 20;
constexpr uintptr_t PAGE = 4096;
uintptr_t next_place = LOWMEM_BASE;

}  // namespace

void *rtos_lowmem_map(size_t bytes, bool reserve) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | (reserve ? 0 : MAP_NORESERVE);
    uintptr_t span = ((uintptr_t)bytes + PAGE - 1) & ~(PAGE - 1);
    if (span <= LOWMEM_LIMIT - next_place) {
        void *want = (void *)next_place;
        void *p = mmap(want, bytes, PROT_READ | PROT_WRITE, flags | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == want) {
            next_place += span + LOWMEM_GAP;
            return p;
        }
        if (p != MAP_FAILED) {
            munmap(p, bytes);  // a host that took the place as a mere hint
        }
    }
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags | MAP_32BIT, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void rtos_lowmem_release(void *start, size_t bytes) {
    uintptr_t lo = ((uintptr_t)start + PAGE - 1) & ~(PAGE - 1);
    uintptr_t hi = ((uintptr_t)start + bytes) & ~(PAGE - 1);
    if (hi > lo) {
        madvise((void *)lo, hi - lo, MADV_DONTNEED);
    }
}
