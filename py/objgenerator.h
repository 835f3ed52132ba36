// Generators and coroutines: the function types whose call makes an instance
// instead of running the code, and the instances that hold a whole frame and
// run it one step at a time on the bytecode machine.
#pragma once

#include "py/obj.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/vm.h"

// Generator and coroutine functions: call makes an instance (arguments bound
// at the call, no code run); attributes as bytecode functions.
extern const kr_obj_type_t kr_type_gen_wrap;
extern const kr_obj_type_t kr_type_coro_wrap;
// The instances: their own iterators, with close, send, throw, pend_throw
// (and __await__ for coroutines).
extern const kr_obj_type_t kr_type_gen_instance;
extern const kr_obj_type_t kr_type_coro_instance;

// One heap object: the frame lives inline after the fixed fields. pend_exc is
// None while idle, KR_OBJ_NULL while running, else an exception to throw in at
// the next resume. code_state.ip null marks a finished instance.
struct kr_obj_gen_instance_t {
    kr_obj_base_t base;
    kr_obj_t pend_exc;
    kr_code_state_t code_state;
};

// One step: sends [send_value] (None for plain iteration; KR_OBJ_NULL when
// throwing) or throws [throw_value] (KR_OBJ_NULL for none). Sets [*ret_val] to
// the yielded value, the return value or the escaped exception (a StopIteration
// becomes RuntimeError "generator raised StopIteration"). A finished instance
// answers KR_VM_RETURN_NORMAL with None. Raises RuntimeError at the native
// stack limit, ValueError "generator already executing" on a running instance,
// TypeError "can't send non-None value to a just-started generator".
kr_vm_return_kind_t kr_obj_gen_resume(kr_obj_t self_in, kr_obj_t send_value, kr_obj_t throw_value,
                                      kr_obj_t *ret_val);

// The instance's next item, KR_OBJ_NULL at its end (kr_iternext's answer
// for a generator, which it calls without the type dispatch).
kr_obj_t kr_obj_gen_instance_next(kr_obj_t self_in);

// send(), which the bytecode machine recognises to resume an idle instance
// itself.
extern const kr_obj_fun_builtin_fixed_t kr_gen_instance_send_obj;

// The one GeneratorExit that close() throws; freshly initialised on each use.
// The machine never hangs traceback entries or a context on it.
extern kr_obj_exception_t kr_static_GeneratorExit_obj;
#define kr_static_GeneratorExit (kr_obj_from_ptr(&kr_static_GeneratorExit_obj))
