// The native stack's recorded top and byte budget: where the collector's stack
// scan ends and how much stack Python code may use before a recursion error.
#pragma once

#include "py/krstate.h"
#include "py/misc.h"

// The top becomes [top]; the stack grows downward from it.
void kr_stack_set_top(void *top);
// Python code may use [limit] bytes of native stack, counted down from the top.
void kr_stack_set_limit(kr_uint_t limit);
// The native stack pointer where the caller stands (inline, so that it is
// the caller's own frame).
static inline uintptr_t kr_stack_position() {
    uintptr_t sp;
#if defined(__x86_64__)
    __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
#elif defined(__aarch64__)
    __asm__ volatile("mov %0, sp" : "=r"(sp));
#else
    sp = (uintptr_t)__builtin_frame_address(0);
#endif
    return sp;
}
// The top becomes the caller's stack position.
static inline void kr_stack_ctrl_init() {
    KR_STATE_THREAD(stack_top) = (char *)kr_stack_position();
}
// Bytes of native stack in use: the top minus the caller's stack position.
static inline kr_uint_t kr_stack_usage() {
    return (kr_uint_t)((uintptr_t)KR_STATE_THREAD(stack_top) - kr_stack_position());
}
