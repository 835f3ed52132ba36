// The recursion check: operations that recurse (calls, generator resumes,
// printing, iteration, sorting, formatting, regular expressions) call
// kr_cstack_check on entry so deep recursion raises before the stack runs out.
#pragma once

#include "py/krstate.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// Bytes of native stack in use, measured from the recorded top.
static inline kr_uint_t kr_cstack_usage() {
    return kr_stack_usage();
}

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

// The scrub for an entry that a native loop repeats (sum(), list(), map()
// over a generator, a function called per item): [owner] is what the entry
// runs. The entry right after the last scrub's, for the same owner from the
// same native frame, finds below it only the machine frame that owner's last
// run left and what the loop's own step did between the two runs, and skips
// the scrub. Any other entry scrubs and takes the memo.
extern const void *kr_cstack_scrub_owner;
extern uintptr_t kr_cstack_scrub_sp;
static inline void kr_cstack_scrub_for(const void *owner) {
    uintptr_t sp = kr_stack_position();
    if (owner == kr_cstack_scrub_owner && sp == kr_cstack_scrub_sp) {
        return;
    }
    kr_cstack_scrub();
    kr_cstack_scrub_owner = owner;
    kr_cstack_scrub_sp = sp;
}

// The next entry scrubs whatever it runs: for native work that leaves many
// object words on the stack (a collection, the compiler).
static inline void kr_cstack_scrub_forget() {
    kr_cstack_scrub_owner = nullptr;
}
