// The collector's register and native-stack scan. The capture itself is a few
// instructions of x86-64 assembly, so that no register is spilled or reused by
// compiled code before it is read.
#include "py/gc.h"
#include "py/gchelper.h"
#include "py/krstate.h"
#include "rtos/main_thread.h"

#include <cstdio>
#include <cstdlib>

// gc_helper_get_regs(arr): stores rbx, rbp, r12-r15 at arr[0..5] (arr in rdi).
asm(R"(
    .text
    .globl gc_helper_get_regs
    .type gc_helper_get_regs, @function
gc_helper_get_regs:
    movq %rbx, 0(%rdi)
    movq %rbp, 8(%rdi)
    movq %r12, 16(%rdi)
    movq %r13, 24(%rdi)
    movq %r14, 32(%rdi)
    movq %r15, 40(%rdi)
    ret
    .size gc_helper_get_regs, .-gc_helper_get_regs
)");

// The registers land in this frame, below every older frame; the scan runs
// from them up to the recorded stack top, as 32-bit words at 4-byte steps.
__attribute__((noinline)) void gc_helper_collect_regs_and_stack(void) {
    gc_helper_regs_t regs;
    gc_helper_get_regs(regs);
    const char *from = (const char *)regs;
    const char *top = kr_state_ctx.thread.stack_top;
    if (top == nullptr) {
        // No run has recorded its stack top: scan to the end of the main
        // thread's stack, which holds every older frame.
        top = (const char *)rtos_main_stack_end();
    }
    if (top == nullptr || top <= from) {
        std::fprintf(stderr, "gc: native stack top %p is not above the collector's frame %p\n",
                     (const void *)top, (const void *)from);
        std::abort();
    }
    gc_collect_native_root(regs, (size_t)(top - from) / 4);
    // Keeps regs alive until the scan is over.
    asm volatile("" : : "r"(regs) : "memory");
}
