// The supervisor module's C interface: the next-code request that a program
// sets and the main loop applies and frees, and the 29-bit millisecond tick.
#pragma once

#include <cstdint>

#include "py/obj.h"

// Flags of a next-code request's options.
enum : uint8_t {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 1,
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 2,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 4,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 8,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 16,
    SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 32,
};

// One port-heap block: this record, the file name and its NUL, then (when
// named) the working directory and its NUL. Nothing in it points into the
// collected heap, so it outlives the interpreter between runs.
struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory;  // null when no directory is named
    const char *filename;           // never null; empty: the default names
};

// The request in force, or null. Only set_next_code_file and the main loop
// replace or free it, setting it to null or a new block at once.
extern supervisor_next_code_info_t *next_code_configuration;

// The traceback text the main loop kept, in a port-heap block, from the last
// boot.py or code.py run that ended with an exception; null when none. The
// main loop writes and frees it; the module only reads (and copies) it.
extern char *prev_traceback_string;

// The milliseconds since start less 65536, modulo 2^29, as a small int.
kr_obj_t supervisor_ticks_ms(void);
// The same value as a machine word, from [ms] milliseconds since start.
static inline kr_uint_t supervisor_ticks_ms_from(uint64_t ms) {
    return ((kr_uint_t)ms + 0x1FFF0000u) & 0x1FFFFFFFu;
}
