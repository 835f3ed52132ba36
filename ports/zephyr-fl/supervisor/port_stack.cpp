// Stack bounds of the main thread, from the RTOS thread's stack and the host
// mapping that holds the current stack pointer.
#include "ports/zephyr-fl/supervisor/port_stack.h"

#include <cinttypes>
#include <cstdio>

#include "rtos/main_thread.h"

// End of the host mapping containing [addr], or 0 when it cannot be found.
static uintptr_t mapping_end_of(uintptr_t addr) {
    FILE *f = std::fopen("/proc/self/maps", "r");
    if (f == nullptr) {
        return 0;
    }
    uintptr_t found = 0;
    char line[512];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        uintptr_t lo, hi;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR, &lo, &hi) == 2 && lo <= addr && addr < hi) {
            found = hi;
            break;
        }
    }
    std::fclose(f);
    return found;
}

void *port_stack_get_top() {
    char local;
    uintptr_t sp = (uintptr_t)&local;
    uintptr_t top = (uintptr_t)rtos_main_stack_end();
    uintptr_t map_end = mapping_end_of(sp);
    // Off the main thread (or with no main thread) the thread's stack
    // information does not describe this stack; the mapping does.
    if (top == 0 || sp < (uintptr_t)rtos_main_stack_base() || sp >= top) {
        top = map_end;
    } else if (map_end != 0 && map_end < top) {
        top = map_end;
    }
    return (void *)top;
}

void *port_stack_get_limit() {
    return (char *)port_stack_get_top() - PORT_STACK_SPAN;
}
