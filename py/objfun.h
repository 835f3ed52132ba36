// Function objects: the constant native function types (fixed arity 0 to 3
// and variable arity with a signature word; records and definition macros are
// in py/obj.h) and the checked function of the attribute lookup.
#pragma once

#include "py/obj.h"

// Calls of the native function types test the counts first (kr_arg_check_num
// with k, k, no keywords; the signature word for the variable kind) and
// allocate nothing; a keyword-taking function gets its keywords as a fixed
// map over the caller's pairs, valid only during the call.

// A native method reached through its class without an instance: its call
// raises TypeError unless the first argument is of exactly the owner type.
extern const kr_obj_type_t kr_type_checked_fun;

// --- bytecode functions (made by the bytecode machine's side) ------------------------------
struct kr_module_context_t;
struct kr_raw_code_t;
// A function made from compiled code: its module context, the raw code's child
// table and function data, then the positional defaults one word each, then
// the keyword-defaults dict when present.
struct kr_obj_fun_bc_t {
    kr_obj_base_t base;
    const kr_module_context_t *context;
    kr_raw_code_t *const *child_table;
    const uint8_t *bytecode;  // function data, prelude first
    kr_obj_t extra_args[];
};
extern const kr_obj_type_t kr_type_fun_bc;
// The call slot of kr_type_fun_bc: a new frame, bound, run to its end.
kr_obj_t kr_fun_bc_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args);

struct kr_code_state_t;
struct kr_bc_signature_t;
// kr_setup_code_state for a caller that has already decoded the signature
// [sig] of the function's prelude; [after_sig] is the address just past it.
void kr_setup_code_state_sig(kr_code_state_t *code_state, const kr_bc_signature_t *sig, const uint8_t *after_sig,
                             size_t n_args, size_t n_kw, const kr_obj_t *args);
// A frame of [fun] on the frame stack, set up for a call with [n_args]
// positional values and [n_kw] keyword pairs at [args] (as
// kr_setup_code_state binds them). Raises what the binding raises and
// RuntimeError when the frame stack is full; the landing's restore of the
// frame-stack top gives the frame back then.
kr_code_state_t *kr_fun_bc_new_frame(kr_obj_fun_bc_t *fun, size_t n_args, size_t n_kw, const kr_obj_t *args);
// Calling these makes a generator or coroutine instead of running the code.
extern const kr_obj_type_t kr_type_gen_wrap;
extern const kr_obj_type_t kr_type_coro_wrap;
// A new function of type kr_type_fun_bc; [def_args] is null or {tuple or
// KR_OBJ_NULL, dict or KR_OBJ_NULL}. Raises MemoryError.
kr_obj_t kr_obj_new_fun_bc(const kr_obj_t *def_args, const uint8_t *code, const kr_module_context_t *context,
                           kr_raw_code_t *const *child_table);
// The interned name of a bytecode function (the code info's name index).
qstr kr_obj_fun_bc_get_name(const kr_obj_fun_bc_t *fun);
// Attribute slot of bytecode, generator and coroutine functions: loads
// __name__ and __globals__ (the module's globals dict); stores and deletes are
// refused (dest left as it is).
void kr_obj_fun_bc_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest);
