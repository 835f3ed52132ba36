// The port's view of the main thread's native stack, for the interpreter's
// stack top and recursion budget.
#pragma once

#include <cstdint>

// Bytes of the main thread's stack that the port reports to the interpreter.
// The host stack is far larger, so the interpreter's own limit stops recursion.
constexpr uint32_t PORT_STACK_SPAN = 24288;

// The top (highest address) of the main thread's stack, lowered to the end of
// the host memory mapping that holds the current stack pointer.
void *port_stack_get_top();
// The lowest usable address: port_stack_get_top() minus PORT_STACK_SPAN.
void *port_stack_get_limit();
