// Generators and coroutines: making an instance with its frame inline, the
// resume step on the bytecode machine, and the Python-visible methods.
#include "py/objgenerator.h"

#include <cstddef>

#include "py/cstack.h"
#include "py/krprint.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objtype.h"

// Calling a generator or coroutine function binds the arguments into a frame stored inside a new
// instance, without running the body. Iteration, send, throw and close all go through
// kr_obj_gen_resume, which runs that frame until it yields, returns or raises. Two fields carry
// the state between steps: a null ip marks a finished frame, and pend_exc is None when idle,
// KR_OBJ_NULL while running, or an exception waiting to be thrown at the next resume.
kr_obj_exception_t kr_static_GeneratorExit_obj;

static kr_obj_t generatorexit(void) {
    // One static object serves every close, so it is initialised again before each use.
    kr_obj_exception_initialize0(&kr_static_GeneratorExit_obj, &kr_type_GeneratorExit);
    return kr_static_GeneratorExit;
}

static kr_obj_gen_instance_t *gen_of(kr_obj_t self_in) { return KR_OBJ_TO_PTR(self_in); }

// --- generator and coroutine functions ----------------------------------------------------------
static kr_obj_t gen_wrap_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_obj_fun_bc_t *fun = KR_OBJ_TO_PTR(self_in);
    // The signature is decoded once, for the frame size and the binding.
    kr_bc_signature_t sig;
    const uint8_t *after_sig = kr_bc_decode_signature_memo(fun->bytecode, &sig);
    // Both wrapper types share this call slot, so the type of the called object decides which kind
    // of instance is made.
    const kr_obj_type_t *type =
        kr_obj_get_type(self_in) == &kr_type_gen_wrap ? &kr_type_gen_instance : &kr_type_coro_instance;
    // The frame is the tail of the instance and its length depends on the signature, hence the
    // fixed part up to code_state plus the computed frame size.
    size_t size = offsetof(kr_obj_gen_instance_t, code_state) + kr_code_state_size(sig.n_state, sig.n_exc_stack);
    kr_obj_gen_instance_t *o = (kr_obj_gen_instance_t *)kr_obj_malloc_helper(size, type);
    // None, not KR_OBJ_NULL, because KR_OBJ_NULL would make the first resume fail as already
    // executing.
    o->pend_exc = kr_const_none;
    o->code_state.fun_bc = fun;
    o->code_state.n_state = (uint16_t)sig.n_state;
    kr_setup_code_state_sig(&o->code_state, &sig, after_sig, n_args, n_kw, args);
    return KR_OBJ_FROM_PTR(o);
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_gen_wrap, KR_QSTR_generator, KR_TF_METHOD_BINDS, KR_SLOT(call, gen_wrap_call),
                         KR_SLOT(attr, kr_obj_fun_bc_attr));
KR_DEFINE_CONST_OBJ_TYPE(kr_type_coro_wrap, KR_QSTR_coroutine, KR_TF_METHOD_BINDS, KR_SLOT(call, gen_wrap_call),
                         KR_SLOT(attr, kr_obj_fun_bc_attr));

// --- resuming -----------------------------------------------------------------------------------
kr_vm_return_kind_t kr_obj_gen_resume(kr_obj_t self_in, kr_obj_t send_value, kr_obj_t throw_value,
                                      kr_obj_t *ret_val) {
    kr_cstack_check();
    kr_obj_gen_instance_t *self = gen_of(self_in);
    kr_code_state_t *cs = &self->code_state;
    // A finished generator returns None again on each resume. This test comes before the pend_exc
    // ones, so an exception pended after the end is not thrown.
    if (cs->ip == nullptr) {
        *ret_val = kr_const_none;
        return KR_VM_RETURN_NORMAL;
    }
    if (self->pend_exc == KR_OBJ_NULL) {
        kr_raise_ValueError(KR_ERROR_TEXT("generator already executing"));
    }
    // A pended exception takes precedence over the caller's: after pend_throw(E), a close() throws
    // E into the body instead of GeneratorExit.
    if (self->pend_exc != kr_const_none) {
        throw_value = self->pend_exc;
    }
    // A stack pointer one below state[0] means an empty value stack, so no yield is waiting.
    // Otherwise sp is at the slot of the last yield, and the sent value written there becomes the
    // result of that yield expression.
    if (cs->sp == &cs->state[0] - 1) {
        // Not started: nothing to receive a value. A throw (no value sent) is
        // accepted like None.
        if (send_value != kr_const_none && send_value != KR_OBJ_NULL) {
            kr_raise_TypeError(KR_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        *cs->sp = send_value;
    }
    // Marks the generator as running, so a body that resumes itself gets the ValueError above. It
    // is set only after the checks that can raise; set earlier, a rejected send would leave the
    // generator locked.
    self->pend_exc = KR_OBJ_NULL;
    // The body must see the globals of its own module, whoever resumes it. The caller's are saved
    // afresh on each resume, since the caller may differ.
    cs->old_globals = kr_globals_get();
    kr_globals_set(cs->fun_bc->context->module.globals);
    kr_cstack_scrub_for(self);
    kr_vm_return_kind_t kind = kr_execute_bytecode(cs, throw_value);
    kr_globals_set(cs->old_globals);
    // Ends the running state for every outcome, and also drops a pended exception now that it has
    // been delivered.
    self->pend_exc = kr_const_none;
    switch (kind) {
        // The yielded value is taken from the stack top and replaced by None, so the suspended
        // frame no longer refers to it there.
        case KR_VM_RETURN_YIELD:
            *ret_val = *cs->sp;
            *cs->sp = kr_const_none;
            break;
        // The machine leaves the exception in state[0]. Clearing ip finishes the generator, so a
        // later resume cannot re-enter the failed frame.
        case KR_VM_RETURN_EXCEPTION: {
            cs->ip = nullptr;
            kr_obj_t exc = cs->state[0];
            // A StopIteration escaping the body would look like normal exhaustion to the consumer,
            // so it is replaced by a RuntimeError. The returned kind stays KR_VM_RETURN_EXCEPTION.
            if (kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(exc)),
                                        KR_OBJ_FROM_PTR(&kr_type_StopIteration))) {
                exc = kr_obj_new_exception_msg(&kr_type_RuntimeError,
                                               KR_ERROR_TEXT("generator raised StopIteration"));
            }
            *ret_val = exc;
            break;
        }
        default:
            cs->ip = nullptr;
            *ret_val = *cs->sp;
            break;
    }
    return kind;
}

// One step with the outcome made a result or an exception. A return value of
// None counts as no value.
static kr_obj_t gen_resume_and_raise(kr_obj_t self_in, kr_obj_t send_value, kr_obj_t throw_value,
                                     bool raise_stop_iteration) {
    kr_obj_t ret;
    switch (kr_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case KR_VM_RETURN_YIELD:
            return ret;
        case KR_VM_RETURN_EXCEPTION:
            nlr_raise(ret);
        default: {
            kr_obj_t value = ret == kr_const_none ? KR_OBJ_NULL : ret;
            // The send and throw methods raise StopIteration, while the iternext slot passes false
            // and returns what kr_make_stop_iteration gives.
            if (raise_stop_iteration) {
                kr_raise_StopIteration(value);
            }
            return kr_make_stop_iteration(value);
        }
    }
}

kr_obj_t kr_obj_gen_instance_next(kr_obj_t self_in) {
    return gen_resume_and_raise(self_in, kr_const_none, KR_OBJ_NULL, false);
}

// --- methods ------------------------------------------------------------------------------------
static kr_obj_t gen_instance_send(kr_obj_t self_in, kr_obj_t value) {
    return gen_resume_and_raise(self_in, value, KR_OBJ_NULL, true);
}
KR_DEFINE_CONST_FUN_OBJ_2(kr_gen_instance_send_obj, gen_instance_send);

// throw(type[, value[, traceback]]): value when given and not None, else type.
static kr_obj_t gen_instance_throw(size_t n_args, const kr_obj_t *args) {
    // args[0] is the generator, so g.throw(T, v) arrives with n_args 3 and throws v, while
    // g.throw(T, None) throws T. A traceback in args[3] is accepted but not used.
    kr_obj_t exc = (n_args >= 3 && args[2] != kr_const_none) ? args[2] : args[1];
    return gen_resume_and_raise(args[0], kr_const_none, exc, true);
}
static KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

static kr_obj_t gen_instance_close(kr_obj_t self_in) {
    kr_obj_t ret;
    switch (kr_obj_gen_resume(self_in, kr_const_none, generatorexit(), &ret)) {
        // The body caught GeneratorExit and yielded again. The generator is still suspended then,
        // not finished.
        case KR_VM_RETURN_YIELD:
            kr_raise_RuntimeError(KR_ERROR_TEXT("generator ignored GeneratorExit"));
        case KR_VM_RETURN_EXCEPTION:
            // GeneratorExit leaving the body is the expected end of a close; another exception
            // goes on to the caller.
            if (kr_obj_exception_match(ret, KR_OBJ_FROM_PTR(&kr_type_GeneratorExit))) {
                return kr_const_none;
            }
            nlr_raise(ret);
        // Reached when the body returned, or when the generator had already finished, so closing
        // twice is harmless.
        default:
            return kr_const_none;
    }
}
static KR_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

static kr_obj_t gen_instance_pend_throw(kr_obj_t self_in, kr_obj_t exc) {
    kr_obj_gen_instance_t *self = gen_of(self_in);
    if (self->pend_exc == KR_OBJ_NULL) {
        kr_raise_ValueError(KR_ERROR_TEXT("generator already executing"));
    }
    // Nothing runs here; the exception waits for the next resume. The previous one is returned, so
    // passing None cancels it: after pend_throw(E), pend_throw(None) returns E and leaves the
    // generator idle.
    kr_obj_t prev = self->pend_exc;
    self->pend_exc = exc;
    return prev;
}
static KR_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

// A coroutine is its own iterator, since its type has the iternext slot, so awaiting it needs no
// wrapper.
static kr_obj_t coro_instance_await(kr_obj_t self_in) { return self_in; }
static KR_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, coro_instance_await);

static const kr_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_close), KR_ROM_PTR(&gen_instance_close_obj)},
    {KR_ROM_QSTR(KR_QSTR_send), KR_ROM_PTR(&kr_gen_instance_send_obj)},
    {KR_ROM_QSTR(KR_QSTR_throw), KR_ROM_PTR(&gen_instance_throw_obj)},
    {KR_ROM_QSTR(KR_QSTR_pend_throw), KR_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static KR_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

static const kr_rom_map_elem_t coro_instance_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_close), KR_ROM_PTR(&gen_instance_close_obj)},
    {KR_ROM_QSTR(KR_QSTR_send), KR_ROM_PTR(&kr_gen_instance_send_obj)},
    {KR_ROM_QSTR(KR_QSTR_throw), KR_ROM_PTR(&gen_instance_throw_obj)},
    {KR_ROM_QSTR(KR_QSTR_pend_throw), KR_ROM_PTR(&gen_instance_pend_throw_obj)},
    {KR_ROM_QSTR(KR_QSTR___await__), KR_ROM_PTR(&coro_instance_await_obj)},
};
static KR_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

// --- printing -----------------------------------------------------------------------------------
static void gen_instance_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    kr_printf(print, "<generator object '%q' at %p>", kr_obj_fun_bc_get_name(gen_of(self_in)->code_state.fun_bc),
              (void *)(uintptr_t)self_in);
}
static void coro_instance_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    (void)kind;
    kr_printf(print, "<coroutine object '%q' at %p>", kr_obj_fun_bc_get_name(gen_of(self_in)->code_state.fun_bc),
              (void *)(uintptr_t)self_in);
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_gen_instance, KR_QSTR_generator, KR_TF_ITER_NEXT, KR_SLOT(print, gen_instance_print),
                         KR_SLOT_ITERNEXT(kr_obj_gen_instance_next),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&gen_instance_locals_dict));
// Stepping is shared with generators; the differences are the printed form and the extra __await__
// method.
KR_DEFINE_CONST_OBJ_TYPE(kr_type_coro_instance, KR_QSTR_coroutine, KR_TF_ITER_NEXT,
                         KR_SLOT(print, coro_instance_print), KR_SLOT_ITERNEXT(kr_obj_gen_instance_next),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&coro_instance_locals_dict));

