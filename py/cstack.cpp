// The scrub of the stack the machine's frame will take (the recursion check
// is inline in the header).
#include "py/cstack.h"

#include <cstring>

// Room for the machine's frame, with a margin for builds that lay it out larger.
#define KR_CSTACK_SCRUB_BYTES (1024)

const void *kr_cstack_scrub_owner;
uintptr_t kr_cstack_scrub_sp;

KR_NOINLINE void kr_cstack_scrub() {
    kr_cstack_scrub_owner = nullptr;
    uint8_t area[KR_CSTACK_SCRUB_BYTES];
    std::memset(area, 0, sizeof(area));
    // The stores must happen although nothing reads the area.
    __asm__ volatile("" : : "r"(area) : "memory");
}
