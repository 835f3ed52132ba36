// Register capture for the collector: the callee-saved registers of the
// processor, copied where the native-stack scan sees them.
#pragma once

#include <cstdint>

// x86-64 callee-saved registers, in this order: rbx, rbp, r12, r13, r14, r15.
typedef uintptr_t gc_helper_regs_t[6];

// Copies the caller's callee-saved registers into [arr].
extern "C" void gc_helper_get_regs(gc_helper_regs_t arr);
