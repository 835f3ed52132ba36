// Memory mapped below 2 GiB, so that every address in it fits the 32-bit
// object word. The port heap's region comes from here.
#pragma once

#include <cstddef>

// Maps [bytes] of zeroed, readable and writable memory below 2 GiB; the
// mapping lasts for the process. Null when the host refuses it.
void *rtos_lowmem_map(size_t bytes);
