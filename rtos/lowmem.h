// Memory mapped below 2 GiB, so that every address in it fits the 32-bit
// object word. The port heap's region comes from here.
#pragma once

#include <cstddef>

// Maps [bytes] of zeroed, readable and writable memory below 2 GiB; the
// mapping lasts for the process. Mappings made in the same order get the
// same addresses in every run. [reserve] false: the host commits no swap
// for it (a stack that is mostly never touched). Null when the host
// refuses it.
void *rtos_lowmem_map(size_t bytes, bool reserve = true);
// Gives the host back the whole pages inside [start, start + bytes) of a low
// mapping: they no longer count in the process's memory and read as zeros
// when next touched. For memory its owner has stopped using.
void rtos_lowmem_release(void *start, size_t bytes);
