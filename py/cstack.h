// The recursion check: operations that recurse (calls, generator resumes,
// printing, iteration, sorting, formatting, regular expressions) call
// kr_cstack_check on entry so deep recursion raises before the stack runs out.
#pragma once

#include "py/krstate.h"
#include "py/misc.h"
#include "py/runtime.h"

// Bytes of native stack in use, measured from the recorded top.
kr_uint_t kr_cstack_usage();

// Raises RuntimeError "maximum recursion depth exceeded" once the usage has
// reached the limit (at the limit, not only above it). Inline, so the usage is
// measured from the caller's own frame: one subtraction and one comparison.
static inline void kr_cstack_check() {
    if ((size_t)kr_cstack_usage() >= KR_STATE_THREAD(stack_limit)) {
        kr_raise_recursion_depth();
    }
}

// Zeroes the native stack just below the caller's frame, where the frame of
// the next call it makes will lie. Made before the bytecode machine is
// entered: a slot of the machine's frame that no instruction writes would
// otherwise show the collector's scan of the stack whatever an earlier call
// (the compiler, a native method) left there, and keep alive for the whole
// run an object that a later allocation put at that address.
void kr_cstack_scrub();
