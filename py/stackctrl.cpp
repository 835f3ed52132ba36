// Native stack top and budget, kept in the thread state.
#include "py/stackctrl.h"

#include "py/krstate.h"

// The address of a local of the calling frame. The empty asm hides from the
// compiler that the address outlives the local; only the position is used.
static inline __attribute__((always_inline)) char *here(char *local) {
    __asm__("" : "+r"(local));
    return local;
}

void kr_stack_ctrl_init() {
    char local;
    KR_STATE_THREAD(stack_top) = here(&local);
}

void kr_stack_set_top(void *top) {
    KR_STATE_THREAD(stack_top) = (char *)top;
}

void kr_stack_set_limit(kr_uint_t limit) {
    KR_STATE_THREAD(stack_limit) = limit;
}

kr_uint_t kr_stack_usage() {
    char local;
    return (kr_uint_t)((uintptr_t)KR_STATE_THREAD(stack_top) - (uintptr_t)here(&local));
}
