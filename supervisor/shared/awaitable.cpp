// Awaitables and the async lock: the awaitable's steps, its poll for the
// asyncio core, cancellation, and the lock's queue of waiting awaitables.
#include "supervisor/shared/awaitable.h"

#include <cstddef>

#include "py/nlr.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Steps back from the flag to the record around it, so that a callback given only [done] can find
// its awaitable. The flag must be the done member of a ferrolode_awaitable_obj_t; for a standalone
// flag the result would point at unrelated memory.
ferrolode_awaitable_obj_t *awaitable_of_flag(ferrolode_async_flag_t *done) {
    return (ferrolode_awaitable_obj_t *)((char *)done - offsetof(ferrolode_awaitable_obj_t, done));
}

// Registers the current asyncio task as waiting to read [awaitable], when the
// asyncio core is loaded and a task runs. Imports nothing.
void asyncio_wait(ferrolode_awaitable_obj_t *awaitable) {
    kr_map_elem_t *elem = kr_map_lookup(&KR_STATE_VM(kr_loaded_modules_dict).map,
                                        KR_OBJ_NEW_QSTR(KR_QSTR_asyncio_dot_core), KR_MAP_LOOKUP);
    if (elem == nullptr) {
        return;
    }
    kr_obj_t core = elem->value;
    if (kr_load_attr(core, KR_QSTR_cur_task) == kr_const_none) {
        return;
    }
    // kr_load_method fills the first two slots with the method and its self; the two arguments
    // follow, 0 choosing the read side.
    kr_obj_t call[4];
    kr_load_method(kr_load_attr(core, KR_QSTR__io_queue), KR_QSTR__enqueue, call);
    call[2] = KR_OBJ_FROM_PTR(awaitable);
    call[3] = KR_OBJ_NEW_SMALL_INT(0);
    kr_call_method_n_kw(2, 0, call);
}

// One step: KR_OBJ_NULL with the stop-iteration value set when the await ends,
// None while it waits.
kr_obj_t awaitable_iternext(kr_obj_t self_in) {
    ferrolode_awaitable_obj_t *self = (ferrolode_awaitable_obj_t *)KR_OBJ_TO_PTR(self_in);
    if (self->state == FERROLODE_AWAITABLE_FINISHED) {
        return kr_make_stop_iteration(kr_const_none);
    }
    if (self->state == FERROLODE_AWAITABLE_NEW) {
        kr_map_t kw;
        // The map is a view of the pairs stored after the positional arguments, and it lives only
        // in this block, so start must not keep its address.
        kr_map_init_fixed_table(&kw, self->n_kw, &self->args[self->n_args]);
        // Cleared before start, because start may complete at once and set the flag itself, as
        // lock_enter_start does for a free lock. The test below then goes straight to end in the
        // same step.
        self->done = false;
        self->context = self->fun->start(&self->done, self->n_args, self->args, &kw);
        self->state = FERROLODE_AWAITABLE_RUNNING;
    }
    if (!self->done) {
        asyncio_wait(self);
        return kr_const_none;
    }
    // Marked before end runs, so that if end raises, a later step or close neither calls end again
    // nor cancels.
    self->state = FERROLODE_AWAITABLE_FINISHED;
    return kr_make_stop_iteration(self->fun->end(self->args[0], self->context, &self->done));
}

// Only a running operation has something to undo: a new one has not been started, and a finished
// one was already ended or cancelled. Setting the state first makes a repeated call, such as close
// and then the finaliser, do nothing more.
void awaitable_cancel(ferrolode_awaitable_obj_t *self) {
    uint8_t old = self->state;
    self->state = FERROLODE_AWAITABLE_FINISHED;
    if (old == FERROLODE_AWAITABLE_RUNNING) {
        self->fun->cancel(self->args[0], self->context, &self->done);
    }
}

kr_obj_t awaitable_send(kr_obj_t self_in, kr_obj_t value) {
    (void)value;
    kr_obj_t r = awaitable_iternext(self_in);
    if (r == KR_OBJ_NULL) {
        kr_raise_StopIteration(KR_STATE_THREAD(stop_iteration_arg));
    }
    return r;
}
KR_DEFINE_CONST_FUN_OBJ_2(awaitable_send_obj, awaitable_send);

kr_obj_t awaitable_throw(kr_obj_t self_in, kr_obj_t exc) {
    // The callbacks never see the exception: the operation is cancelled first, then the exception
    // goes on to the caller.
    awaitable_cancel((ferrolode_awaitable_obj_t *)KR_OBJ_TO_PTR(self_in));
    nlr_raise(kr_make_raise_obj(exc));
}
KR_DEFINE_CONST_FUN_OBJ_2(awaitable_throw_obj, awaitable_throw);

kr_obj_t awaitable_close(kr_obj_t self_in) {
    awaitable_cancel((ferrolode_awaitable_obj_t *)KR_OBJ_TO_PTR(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(awaitable_close_obj, awaitable_close);

kr_uint_t awaitable_ioctl(kr_obj_t self_in, kr_uint_t request, uintptr_t arg, int *errcode) {
    ferrolode_awaitable_obj_t *self = (ferrolode_awaitable_obj_t *)KR_OBJ_TO_PTR(self_in);
    if (request == 3) {
        // Only bit 0 of the asked events is ever reported, and only once done is set: [arg] 5 then
        // gives 1, and 0 before.
        return self->done ? (kr_uint_t)(arg & 1) : 0;
    }
    *errcode = 22;
    return (kr_uint_t)-1;
}

const kr_stream_p_t awaitable_stream_p = {0, nullptr, nullptr, awaitable_ioctl, 0, 0, 0, 0};

// __del__ is close, so collecting an abandoned awaitable cancels its running operation; a lock
// waiter is thereby unlinked from the queue.
const kr_rom_map_elem_t awaitable_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR___await__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR_send), KR_ROM_PTR(&awaitable_send_obj)},
    {KR_ROM_QSTR(KR_QSTR_throw), KR_ROM_PTR(&awaitable_throw_obj)},
    {KR_ROM_QSTR(KR_QSTR_close), KR_ROM_PTR(&awaitable_close_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&awaitable_close_obj)},
};
KR_DEFINE_CONST_DICT(awaitable_locals_dict, awaitable_locals_dict_table);

// Only records the call: start runs at the first step, when the caller's [args] array may be gone,
// hence the copy.
kr_obj_t async_fun_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    const ferrolode_async_fun_obj_t *fun = (const ferrolode_async_fun_obj_t *)KR_OBJ_TO_PTR(self_in);
    kr_arg_check_num_sig(n_args, n_kw, fun->sig);
    // A keyword takes two slots, name and value: one positional and two keywords give 5 slots,
    // with the pairs starting at args[1].
    size_t n = n_args + 2 * n_kw;
    ferrolode_awaitable_obj_t *a = (ferrolode_awaitable_obj_t *)kr_obj_malloc_with_finaliser_helper(
        offsetof(ferrolode_awaitable_obj_t, args) + n * sizeof(kr_obj_t), &ferrolode_awaitable_type);
    a->fun = fun;
    a->context = nullptr;
    a->state = FERROLODE_AWAITABLE_NEW;
    a->n_args = (uint16_t)n_args;
    a->n_kw = (uint16_t)n_kw;
    a->next = nullptr;
    for (size_t i = 0; i < n; i++) {
        a->args[i] = args[i];
    }
    return KR_OBJ_FROM_PTR(a);
}

// --- the lock's callbacks ------------------------------------------------------------------------

void *lock_enter_start(ferrolode_async_flag_t *done, size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    (void)n_args, (void)kw_args;
    ferrolode_async_lock_obj_t *lock = (ferrolode_async_lock_obj_t *)KR_OBJ_TO_PTR(pos_args[0]);
    if (ferrolode_async_lock_try(lock)) {
        *done = true;
        return nullptr;
    }
    // Appending at the end keeps arrival order, as release takes from the front. [link] starts at
    // the list head itself, so an empty queue needs no separate case.
    ferrolode_awaitable_obj_t **link = &lock->waiting;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = awaitable_of_flag(done);
    return nullptr;
}

kr_obj_t lock_enter_end(kr_obj_t self_in, void *context, ferrolode_async_flag_t *done) {
    (void)context, (void)done;
    return self_in;
}

void lock_enter_cancel(kr_obj_t self_in, void *context, ferrolode_async_flag_t *done) {
    (void)context;
    ferrolode_async_lock_obj_t *lock = (ferrolode_async_lock_obj_t *)KR_OBJ_TO_PTR(self_in);
    // The flag is set but end has not run: the lock already belongs to this awaitable and must be
    // passed on, or it would stay held with nobody to release it.
    if (*done) {
        ferrolode_async_lock_release(lock);
        return;
    }
    ferrolode_awaitable_obj_t *me = awaitable_of_flag(done);
    for (ferrolode_awaitable_obj_t **link = &lock->waiting; *link != nullptr; link = &(*link)->next) {
        if (*link == me) {
            *link = me->next;
            return;
        }
    }
}

constinit const ferrolode_async_fun_obj_t lock_enter_obj = {
    {&ferrolode_async_fun_type}, KR_OBJ_FUN_MAKE_SIG(1, KR_OBJ_FUN_ARGS_MAX, true), lock_enter_start,
    lock_enter_end, lock_enter_cancel};

kr_obj_t lock_exit(size_t n_args, const kr_obj_t *args) {
    (void)n_args;
    ferrolode_async_lock_release((ferrolode_async_lock_obj_t *)KR_OBJ_TO_PTR(args[0]));
    // The returned lock is awaited in turn; lock_iternext ends that at once with None, which is
    // false, so an exception from the body is not suppressed.
    return args[0];
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(lock_exit_obj, 4, 4, lock_exit);

kr_obj_t lock_iternext(kr_obj_t self_in) {
    (void)self_in;
    return kr_make_stop_iteration(kr_const_none);
}

const kr_rom_map_elem_t lock_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR___aenter__), KR_ROM_PTR(&lock_enter_obj)},
    {KR_ROM_QSTR(KR_QSTR___aexit__), KR_ROM_PTR(&lock_exit_obj)},
};
KR_DEFINE_CONST_DICT(lock_locals_dict, lock_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(ferrolode_async_fun_type, KR_QSTR_function, KR_TF_METHOD_BINDS,
                         KR_SLOT(call, async_fun_call));
KR_DEFINE_CONST_OBJ_TYPE(ferrolode_awaitable_type, KR_QSTR_coroutine, KR_TF_ITER_NEXT,
                         KR_SLOT_ITERNEXT(awaitable_iternext), KR_SLOT(protocol, &awaitable_stream_p),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&awaitable_locals_dict));
KR_DEFINE_CONST_OBJ_TYPE(ferrolode_async_lock_type, KR_QSTR_Lock, KR_TF_ITER_NEXT,
                         KR_SLOT_ITERNEXT(lock_iternext),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&lock_locals_dict));

void ferrolode_async_lock_init(ferrolode_async_lock_obj_t *lock) {
    lock->base.type = &ferrolode_async_lock_type;
    lock->held = false;
    lock->waiting = nullptr;
}

bool ferrolode_async_lock_try(ferrolode_async_lock_obj_t *lock) {
    // A free lock has no waiters, since release clears held only when the queue is empty; a
    // newcomer therefore cannot overtake one.
    if (lock->held) {
        return false;
    }
    lock->held = true;
    return true;
}

// With B and C queued, the first release sets B's flag and leaves C waiting, the second sets C's,
// and the third clears held. Keeping held set during a handover stops ferrolode_async_lock_try
// from taking the lock before the woken waiter runs.
void ferrolode_async_lock_release(ferrolode_async_lock_obj_t *lock) {
    ferrolode_awaitable_obj_t *first = lock->waiting;
    if (first != nullptr) {
        lock->waiting = first->next;
        first->next = nullptr;
        first->done = true;
    } else {
        lock->held = false;
    }
}

void ferrolode_async_lock_deinit(ferrolode_async_lock_obj_t *lock) {
    // Each release unlinks one waiter, so the loop ends; it stops at the empty queue, before a
    // release that would clear held.
    while (lock->waiting != nullptr) {
        ferrolode_async_lock_release(lock);
    }
}
