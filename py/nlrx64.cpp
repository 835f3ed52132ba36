// Non-local return, x86-64 half: nlr_push saves the callee-saved registers,
// the stack pointer and the resume address; nlr_jump restores them so that
// the nlr_push that opened the region returns a second time, with 1.
#include <cstddef>

#include "py/krstate.h"
#include "py/nlr.h"
#include "supervisor/shared/safe_mode.h"

#if !defined(__x86_64__)
#error "nlrx64.cpp is the x86-64 machine-state unit"
#endif

// Slot offsets used by the assembly below.
static_assert(offsetof(nlr_buf_t, regs) == 16, "regs offset is wired into nlr_push and nlr_jump");
static_assert(sizeof(void *) == 8 && NLR_NUM_REGS == 8);
static_assert(offsetof(nlr_buf_t, pystack) == 16 + 8 * NLR_NUM_REGS);

// Builds no frame of its own, so what it saves is the caller's state at the
// call: slot 0 the return address on top of the stack, slot 1 rbp, slot 2 rsp
// (pointing at that return address), slots 3-7 rbx, r12-r15. Then it tail-calls
// nlr_push_tail with the argument still in rdi, whose 0 goes straight back.
extern "C" __attribute__((naked, used)) unsigned int nlr_push(nlr_buf_t *) {
    __asm__ volatile(
        "movq (%rsp), %rax\n\t"
        "movq %rax, 16(%rdi)\n\t"
        "movq %rbp, 24(%rdi)\n\t"
        "movq %rsp, 32(%rdi)\n\t"
        "movq %rbx, 40(%rdi)\n\t"
        "movq %r12, 48(%rdi)\n\t"
        "movq %r13, 56(%rdi)\n\t"
        "movq %r14, 64(%rdi)\n\t"
        "movq %r15, 72(%rdi)\n\t"
        "jmp nlr_push_tail\n\t");
}

void nlr_jump(void *val) {
    nlr_buf_t *top = KR_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    // The callbacks run while top is still innermost and the frame stack is as
    // the raise left it; one that raises lands in this same region.
    nlr_call_jump_callbacks(top);
    KR_STATE_THREAD(pystack_cur) = top->pystack;
    KR_STATE_THREAD(nlr_top) = top->prev;

    // Reload the saved registers, put the resume address back into the stack
    // slot it came from (the opening function's later calls reused it) and
    // return through it with 1, exactly as a normal return of nlr_push.
    __asm__ volatile(
        "movq 40(%0), %%rbx\n\t"
        "movq 48(%0), %%r12\n\t"
        "movq 56(%0), %%r13\n\t"
        "movq 64(%0), %%r14\n\t"
        "movq 72(%0), %%r15\n\t"
        "movq 24(%0), %%rbp\n\t"
        "movq 32(%0), %%rsp\n\t"
        "movq 16(%0), %%rax\n\t"
        "movq %%rax, (%%rsp)\n\t"
        "movl $1, %%eax\n\t"
        "ret\n\t"
        :
        : "c"(top)
        : "memory");
    __builtin_unreachable();
}
