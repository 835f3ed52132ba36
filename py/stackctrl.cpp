// Native stack top and budget, kept in the thread state.
#include "py/stackctrl.h"

#include "py/krstate.h"

void kr_stack_set_top(void *top) {
    KR_STATE_THREAD(stack_top) = (char *)top;
}

void kr_stack_set_limit(kr_uint_t limit) {
    KR_STATE_THREAD(stack_limit) = limit;
}

