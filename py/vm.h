// The bytecode machine's frame record and entry points: one activation of a
// bytecode function (locals, value stack, exception-handler stack), the
// machine that runs it, and frame set-up with argument binding.
// Generators keep the same record inline (py/objgenerator.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/bc.h"
#include "py/obj.h"
#include "py/objcell.h"
#include "py/objfun.h"
#include "py/runtime.h"

// One exception-handler entry of a frame. [val_sp] carries a tag in bit 1:
// set for a finally-type block (SETUP_FINALLY, SETUP_WITH), clear for an
// except block; the pointer is the word with its two low bits cleared.
// [prev_exc] is null until the exception handler enters the block.
struct kr_exc_stack_t {
    const uint8_t *handler;
    kr_obj_t *val_sp;
    kr_obj_base_t *prev_exc;
};
#define KR_EXC_STACK_FINALLY_TAG ((uintptr_t)2)

// A frame: header, then n_state object words, then the handler entries. The
// value stack grows upward from state[0] (sp one below it when empty); local i
// lives at state[n_state - 1 - i]. A frame that ends with an exception leaves
// it in state[0].
struct kr_code_state_t {
    kr_obj_fun_bc_t *fun_bc;
    const uint8_t *ip;   // opcode of the running instruction; resume address after a yield
    kr_obj_t *sp;        // top item, saved at exits and before FOR_ITER / YIELD_FROM
    uint16_t n_state;
    uint16_t exc_sp_idx; // handler entries in use (written at a yield and at a call)
    // The frame that called this one inside the same run of the machine (its
    // address: frames live below 4 GiB), 0 for the frame the machine was
    // entered with. Set by the machine; frame set-up clears it.
    uint32_t caller;
    kr_obj_dict_t *old_globals;  // the caller's globals, put back when the frame ends
    kr_obj_t state[];
};

// The handler entries follow the state words, rounded up to the entry's
// alignment (the 64-bit build keeps native pointers in them).
static inline size_t kr_code_state_state_bytes(size_t n_state) {
    size_t b = n_state * sizeof(kr_obj_t);
    return (b + alignof(kr_exc_stack_t) - 1) & ~(alignof(kr_exc_stack_t) - 1);
}
// Bytes of a whole frame of [n_state] words and [n_exc_stack] handler entries.
static inline size_t kr_code_state_size(size_t n_state, size_t n_exc_stack) {
    return sizeof(kr_code_state_t) + kr_code_state_state_bytes(n_state) + n_exc_stack * sizeof(kr_exc_stack_t);
}
static inline kr_exc_stack_t *kr_code_state_exc_stack(kr_code_state_t *cs) {
    return (kr_exc_stack_t *)((uint8_t *)cs->state + kr_code_state_state_bytes(cs->n_state));
}
static_assert(offsetof(kr_code_state_t, state) % alignof(kr_exc_stack_t) == 0);
// The caller link sits in what was padding: frames are no larger for it.
static_assert(offsetof(kr_code_state_t, state) == 5 * sizeof(void *));

// Runs [code_state] from its ip until the function returns (KR_VM_RETURN_NORMAL,
// value at code_state->sp), yields (KR_VM_RETURN_YIELD, value at sp; ip, sp and
// exc_sp_idx describe the suspension) or lets an exception escape
// (KR_VM_RETURN_EXCEPTION, exception in state[0]). The caller has made the
// function's module globals current and, for a resumed generator, written the
// sent value over the last yielded one. [inject_exc] (KR_OBJ_NULL or anything
// a raise statement accepts) is raised at the resume point, or thrown into the
// delegate when the frame is suspended in YIELD_FROM. Never raises itself.
// A call from bytecode to a plain bytecode function (or a closure of one) runs
// in this same run, without native recursion: the callee's frame is taken from
// the frame stack and linked to its caller, and its return or escaping
// exception switches back to the caller, so call depth is bounded by the frame
// stack alone. Only the frame entered with ends the run.
kr_vm_return_kind_t kr_execute_bytecode(kr_code_state_t *code_state, kr_obj_t inject_exc);

// Sets up [code_state] (fun_bc and n_state set, room for the state words and
// handler entries behind it) for a call with [n_args] positional values and
// [n_kw] (interned-string key, value) pairs at [args]: binds parameters,
// defaults, *args and **kwargs, wraps cell variables and leaves ip on the first
// opcode, sp on an empty stack and exc_sp_idx 0. Raises TypeError for a call
// that does not fit the parameters, MemoryError.
void kr_setup_code_state(kr_code_state_t *code_state, size_t n_args, size_t n_kw, const kr_obj_t *args);

// The cell variables of a frame whose parameters are bound: each of the
// [n_cell] locals listed at [cells] becomes a cell holding its value (a
// parameter's cell starts with the argument). Raises MemoryError.
static inline void kr_setup_cells(kr_obj_t *fastn, const uint8_t *cells, size_t n_cell) {
    for (size_t i = 0; i < n_cell; i++) {
        size_t local = cells[i];
        fastn[-(ptrdiff_t)local] = kr_obj_new_cell(fastn[-(ptrdiff_t)local]);
    }
}

// Clears the first [n] words of [state]: a handful of words, stored here four
// at a time, not through a call of memset.
static inline KR_ALWAYSINLINE void kr_code_state_clear(kr_obj_t *state, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        std::memset(&state[i], 0, 4 * sizeof(kr_obj_t));
        __asm__("" : "+r"(i));
    }
    for (; i < n; i++) {
        state[i] = KR_OBJ_NULL;
        __asm__("" : "+r"(i));
    }
}

// kr_setup_code_state_sig's work for the commonest calls, inline: positional
// arguments only ([n_lead] values at [lead], a closure's cells, then [n_args]
// at [args]), at most the positional parameters and at least those without
// defaults (the rest take their defaults), no star parameters or keyword-only
// ones. code_state->fun_bc is set. Returns false, having written nothing, for
// any other call.
static inline KR_ALWAYSINLINE bool kr_setup_code_state_simple(kr_code_state_t *code_state, const kr_bc_signature_t *sig,
                                                              const uint8_t *after_sig, size_t n_lead,
                                                              const kr_obj_t *lead, size_t n_args, size_t n_kw,
                                                              const kr_obj_t *args) {
    const uint32_t general = SCOPE_FLAG_STAR_PARAM | SCOPE_FLAG_DBL_STAR_PARAM | SCOPE_FLAG_KW_DEFAULTS;
    const size_t n_pos = sig->n_pos_args;
    if (n_kw != 0 || (sig->scope_flags & general) != 0 || sig->n_kwonly_args != 0 || n_pos > code_state->n_state) {
        return false;
    }
    const size_t n_given = n_lead + n_args;
    if (n_given != n_pos && (n_given > n_pos || n_given + sig->n_def_pos_args < n_pos)) {
        return false;
    }
    size_t n_info, n_cell;
    const uint8_t *code_info = kr_bc_decode_size(after_sig, &n_info, &n_cell);
    const uint8_t *cells = code_info + n_info;
    code_state->ip = cells + n_cell;
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    code_state->caller = 0;
    const size_t n_state = code_state->n_state;
    kr_code_state_clear(code_state->state, n_state - n_pos);
    kr_obj_t *fastn = &code_state->state[n_state - 1];
    for (size_t i = 0; i < n_lead; i++) {
        fastn[-(ptrdiff_t)i] = lead[i];
    }
    for (size_t i = 0; i < n_args; i++) {
        fastn[-(ptrdiff_t)(n_lead + i)] = args[i];
    }
    if (n_given != n_pos) {
        // The last n_def parameters have defaults, extra_args[0] the first of them's.
        const kr_obj_t *defaults = code_state->fun_bc->extra_args;
        const size_t first_default = n_pos - sig->n_def_pos_args;
        for (size_t i = n_given; i < n_pos; i++) {
            fastn[-(ptrdiff_t)i] = defaults[i - first_default];
        }
    }
    if (n_cell != 0) {
        kr_setup_cells(fastn, cells, n_cell);
    }
    return true;
}

// The positional-count TypeError "function takes %d positional arguments but
// %d were given"; [f] is not used in the message.
[[noreturn]] void fun_pos_args_mismatch(kr_obj_fun_bc_t *f, size_t expected, size_t given);
