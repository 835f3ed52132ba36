// Non-local return: protected regions (nlr_buf_t) through which every Python
// exception travels, and jump callbacks that run clean-up steps on the way.
// The chain handling is portable (nlr.cpp); saving and restoring the machine
// state is the x86-64 unit's (nlrx64.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// Saved machine words: the resume address, rbp, rsp at entry to nlr_push,
// then rbx, r12, r13, r14, r15 (the x86-64 callee-saved registers).
#define NLR_NUM_REGS (8)

// The frame of a protected region. It lives in the stack frame of the
// function that opens the region, never on the heap; the collector scans it
// there, so the object in ret_val stays alive while the handler uses it.
struct nlr_buf_t {
    nlr_buf_t *prev;             // the region that was innermost at the push
    void *ret_val;               // the value given to nlr_jump (the exception)
    void *regs[NLR_NUM_REGS];    // machine state saved by nlr_push
    uint8_t *pystack;            // the frame stack's top at the push
    // The newest jump callback at the push: a jump runs the nodes linked
    // after it. (Comparing node and frame addresses instead would misjudge a
    // node in the opening function's own frame, whose layout the compiler picks.)
    struct nlr_jump_callback_node_t *jump_callback_top;
};

// A jump callback. A callback that needs data embeds the node as the first
// field of a larger record; fun receives the node's own address.
typedef void (*nlr_jump_callback_fun_t)(void *ctx);
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;  // the node that was newest at the push
    nlr_jump_callback_fun_t fun;
};

// Records of the interpreter's own clean-up steps; their handlers live with
// the code that pushes them.
struct nlr_jump_callback_node_globals_locals_t {
    nlr_jump_callback_node_t callback;
    kr_obj_dict_t *globals;
    kr_obj_dict_t *locals;
};
struct nlr_jump_callback_node_call_function_1_t {
    nlr_jump_callback_node_t callback;
    void (*func)(void *);
    void *arg;
};
struct nlr_jump_callback_node_unregister_module_t {
    nlr_jump_callback_node_t callback;
    qstr name;
};

// Opens a protected region on the caller-owned [nlr]: returns 0 now, and 1
// later at the same place when an nlr_jump lands on it (the region is then
// already closed and nlr->ret_val holds the value). The caller must close the
// region (nlr_pop, or by being jumped to) before it returns. As with setjmp, a
// local changed after the push and read after a landing must be volatile.
extern "C" unsigned int nlr_push(nlr_buf_t *nlr) __attribute__((returns_twice));

// The portable half of nlr_push: links [nlr] as innermost and records the
// frame stack's top and the newest jump callback. Always returns 0.
extern "C" unsigned int nlr_push_tail(nlr_buf_t *nlr);

// Closes the innermost region on the normal path. Leaves the frame stack and
// the callback chain alone.
void nlr_pop();

// Delivers [val] to the innermost region: runs the jump callbacks pushed
// inside it (newest first), restores its frame-stack top, unlinks it and
// resumes after its nlr_push with result 1. With no region open it calls
// nlr_jump_fail, which restarts the board into safe mode.
[[noreturn]] void nlr_jump(void *val);

// Raises an object: nlr_jump with the object's address.
[[noreturn]] static inline void nlr_raise(kr_obj_t o) { nlr_jump((void *)(uintptr_t)o); }

// Links the caller-owned [node] as the newest jump callback, calling [fun].
void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);

// Unlinks the newest jump callback, then calls it when [run_callback].
void nlr_pop_jump_callback(bool run_callback);

// Runs (and unlinks), newest first, every callback pushed since [nlr] was
// opened and still linked; older ones stay linked for their owners.
void nlr_call_jump_callbacks(nlr_buf_t *nlr);
