// Memory mapped below 2 GiB, so that every address in it fits the 32-bit
// object word. The port heap's region comes from here.
#pragma once

#include <cstddef>

// Maps [bytes] of zeroed, readable and writable memory below 2 GiB; the
// mapping lasts for the process. Null when the host refuses it.
void *rtos_lowmem_map(size_t bytes);
// Gives the host back the whole pages inside [start, start + bytes) of a low
// mapping: they no longer count in the process's memory and read as zeros
// when next touched. For memory its owner has stopped using.
void rtos_lowmem_release(void *start, size_t bytes);
