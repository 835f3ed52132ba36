// The native stack's recorded top and byte budget: where the collector's stack
// scan ends and how much stack Python code may use before a recursion error.
#pragma once

#include "py/misc.h"

// The top becomes the current stack position (a local of this call).
void kr_stack_ctrl_init();
// The top becomes [top]; the stack grows downward from it.
void kr_stack_set_top(void *top);
// Python code may use [limit] bytes of native stack, counted down from the top.
void kr_stack_set_limit(kr_uint_t limit);
// Bytes of native stack in use: the top minus the position of a local of this call.
kr_uint_t kr_stack_usage();
