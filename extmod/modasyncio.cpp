// The _asyncio module: the native core of a cooperative scheduler written in
// Python. TaskQueue is a pairing heap of tasks ordered by their due tick
// (milliseconds modulo 2^29); Task is one coroutine under the scheduler, its
// own heap node, and can be awaited, cancelled and asked whether it is done.
#include "extmod/modasyncio.h"

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/pairheap.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/__init__.h"

// Holds the native state a Python scheduler works on: tasks sorted by due tick, and the links from
// a waiting task to what it waits for. Awaiting an unfinished Task turns its state into a queue of
// waiters; task_iternext pushes the running task there and points that task's data at the awaited
// one. task_cancel follows those data links to the end of the chain and leaves the CancelledError
// class in the last task's data. The native code finds the running task, the run queue and that
// class in this shared dict, so the scheduler must keep its entries current.
kr_obj_t kr_asyncio_context = KR_OBJ_NULL;

void kr_asyncio_reset(void) { kr_asyncio_context = KR_OBJ_NULL; }

// The variable lies outside the collected heap, so without this mark a collection could free the
// dict while the scheduler still uses it.
void kr_asyncio_gc_collect(void) {
    if (kr_asyncio_context != KR_OBJ_NULL) {
        gc_collect_root(&kr_asyncio_context, 1);
    }
}

// Declared ahead because the functions below need their addresses before the definitions appear.
// The extern also gives these const objects external linkage, which a namespace-scope const lacks
// by default.
extern const kr_obj_type_t task_queue_type;
extern const kr_obj_type_t task_type;

namespace {

// Ticks are compared by their difference folded into -2^28 .. 2^28 - 1.
constexpr kr_uint_t TICKS_PERIOD_MASK = 0x1FFFFFFF;
constexpr kr_uint_t TICKS_HALF_PERIOD = 0x10000000;

// The heap node must stay the first member, since task pointers and node pointers are cast
// straight into each other. While the task is unfinished, state is True when nobody has awaited it
// and a TaskQueue once somebody has; None or False means done, and False is set when a finished
// task is awaited. The data field holds the task being waited for, a pending exception, or None.
struct kr_obj_task_t {
    kr_pairheap_t pairheap;
    kr_obj_t coro;
    kr_obj_t data;
    kr_obj_t state;
    kr_obj_t ph_key;
    // The queue that holds the task, KR_OBJ_NULL while none does: the links
    // cannot tell a lone root from a task in no queue.
    kr_obj_t queue;
};

struct kr_obj_task_queue_t {
    kr_obj_base_t base;
    kr_obj_task_t *heap;
};

// Unsigned arithmetic lets the difference wrap cleanly. With t1 = 5 and t0 = 0x1FFFFFFE the masked
// sum is 0x10000007, and taking off half the period leaves 7: t1 is 7 ms later although its number
// is smaller. A distance of exactly 2^28 comes out as -2^28.
kr_int_t ticks_diff(kr_obj_t t1_in, kr_obj_t t0_in) {
    kr_uint_t t1 = (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(t1_in);
    kr_uint_t t0 = (kr_uint_t)KR_OBJ_SMALL_INT_VALUE(t0_in);
    return (kr_int_t)((t1 - t0 + TICKS_HALF_PERIOD) & TICKS_PERIOD_MASK) - (kr_int_t)TICKS_HALF_PERIOD;
}

// The order is only meaningful while the keys in one queue lie less than 2^28 ms apart, about
// three days; beyond that a later tick compares as earlier.
int task_lt(kr_pairheap_t *n1, kr_pairheap_t *n2) {
    return ticks_diff(((kr_obj_task_t *)n1)->ph_key, ((kr_obj_task_t *)n2)->ph_key) < 0;
}

// The context's entry under [key]; KeyError with the key when it is missing,
// and also when no context was given in this run.
kr_obj_t context_get(qstr key) {
    if (kr_asyncio_context == KR_OBJ_NULL) {
        nlr_raise(kr_obj_new_exception_arg1(&kr_type_KeyError, KR_OBJ_NEW_QSTR(key)));
    }
    return kr_obj_subscr(kr_asyncio_context, KR_OBJ_NEW_QSTR(key), KR_OBJ_MARKER);
}

kr_obj_task_t *task_arg(kr_obj_t obj) {
    if (!kr_obj_is_obj(obj) || !kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(obj)),
                                                        KR_OBJ_FROM_PTR(&task_type))) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be of type %q, not %q"), KR_QSTR_task, KR_QSTR_Task,
                                kr_obj_get_type_qstr(obj));
    }
    return (kr_obj_task_t *)KR_OBJ_TO_PTR(obj);
}

// --- TaskQueue --------------------------------------------------------------------------

kr_obj_t task_queue_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)args;
    kr_arg_check_num(n_args, n_kw, 0, 0, false);
    kr_obj_task_queue_t *self = kr_obj_malloc(kr_obj_task_queue_t, type);
    self->heap = (kr_obj_task_t *)kr_pairheap_new(task_lt);
    return KR_OBJ_FROM_PTR(self);
}

// The heap's root node, or none for an empty queue (no member of a null task is formed).
kr_pairheap_t *queue_root(kr_obj_task_queue_t *self) {
    return self->heap == nullptr ? nullptr : &self->heap->pairheap;
}

// A task already in a queue, this one or another, is left where it is:
// linking it a second time would tie a heap into a loop or join two heaps.
void queue_push(kr_obj_task_queue_t *self, kr_obj_task_t *task, kr_obj_t key) {
    if (task->queue != KR_OBJ_NULL) {
        return;
    }
    // Pushing clears data, so a caller that wants to leave something there must write it after the
    // push, as task_iternext and task_cancel do. The key has to be set before the heap push,
    // because task_lt reads it.
    task->data = kr_const_none;
    task->ph_key = key;
    // A push can change the root, so the returned node replaces the old one.
    self->heap = (kr_obj_task_t *)kr_pairheap_push(task_lt, queue_root(self), &task->pairheap);
    task->queue = KR_OBJ_FROM_PTR(self);
}

// A task that this queue does not hold leaves every queue unchanged.
void queue_remove(kr_obj_task_queue_t *self, kr_obj_task_t *task) {
    if (task->queue != KR_OBJ_FROM_PTR(self)) {
        return;
    }
    self->heap = (kr_obj_task_t *)kr_pairheap_delete(task_lt, queue_root(self), &task->pairheap);
    // Clearing the owner is what allows the task to be pushed again; queue_push ignores a task
    // that still has one.
    task->queue = KR_OBJ_NULL;
}

kr_obj_t task_queue_peek(kr_obj_t self_in) {
    kr_obj_task_queue_t *self = (kr_obj_task_queue_t *)KR_OBJ_TO_PTR(self_in);
    // An empty queue gives None here, while pop raises IndexError.
    return self->heap == nullptr ? kr_const_none : KR_OBJ_FROM_PTR(self->heap);
}
KR_DEFINE_CONST_FUN_OBJ_1(task_queue_peek_obj, task_queue_peek);

kr_obj_t task_queue_push(size_t n_args, const kr_obj_t *args) {
    kr_obj_task_queue_t *self = (kr_obj_task_queue_t *)KR_OBJ_TO_PTR(args[0]);
    kr_obj_task_t *task = task_arg(args[1]);
    // Without an explicit key the task is due now.
    kr_obj_t key = supervisor_ticks_ms();
    if (n_args > 2) {
        // ticks_diff unpacks keys as small ints without checking, so other types are refused
        // before they enter the heap.
        if (!kr_obj_is_small_int(args[2])) {
            kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be of type %q, not %q"), KR_QSTR_key, KR_QSTR_int,
                                    kr_obj_get_type_qstr(args[2]));
        }
        key = args[2];
    }
    queue_push(self, task, key);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(task_queue_push_obj, 2, 3, task_queue_push);

kr_obj_t task_queue_pop(kr_obj_t self_in) {
    kr_obj_task_queue_t *self = (kr_obj_task_queue_t *)KR_OBJ_TO_PTR(self_in);
    // The head is fetched first because kr_pairheap_pop returns the new root, not the node it
    // removed.
    kr_obj_task_t *head = (kr_obj_task_t *)kr_pairheap_peek(task_lt, queue_root(self));
    if (head == nullptr) {
        kr_raise_msg(&kr_type_IndexError, KR_ERROR_TEXT("empty heap"));
    }
    self->heap = (kr_obj_task_t *)kr_pairheap_pop(task_lt, queue_root(self));
    head->queue = KR_OBJ_NULL;
    return KR_OBJ_FROM_PTR(head);
}
KR_DEFINE_CONST_FUN_OBJ_1(task_queue_pop_obj, task_queue_pop);

kr_obj_t task_queue_remove(kr_obj_t self_in, kr_obj_t task_in) {
    queue_remove((kr_obj_task_queue_t *)KR_OBJ_TO_PTR(self_in), task_arg(task_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(task_queue_remove_obj, task_queue_remove);

const kr_rom_map_elem_t task_queue_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_peek), KR_ROM_PTR(&task_queue_peek_obj)},
    {KR_ROM_QSTR(KR_QSTR_push), KR_ROM_PTR(&task_queue_push_obj)},
    {KR_ROM_QSTR(KR_QSTR_pop), KR_ROM_PTR(&task_queue_pop_obj)},
    {KR_ROM_QSTR(KR_QSTR_remove), KR_ROM_PTR(&task_queue_remove_obj)},
};
KR_DEFINE_CONST_DICT(task_queue_locals_dict, task_queue_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(task_queue_type, KR_QSTR_TaskQueue, 0, KR_SLOT(make_new, task_queue_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&task_queue_locals_dict));

// --- Task -------------------------------------------------------------------------------

namespace {

kr_obj_t task_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 1, 2, false);
    kr_obj_task_t *self = kr_obj_malloc(kr_obj_task_t, type);
    kr_pairheap_init_node(task_lt, &self->pairheap);
    self->coro = args[0];
    self->data = kr_const_none;
    self->state = kr_const_true;
    self->ph_key = KR_OBJ_NEW_SMALL_INT(0);
    self->queue = KR_OBJ_NULL;
    // The latest context given replaces the former one for all tasks; Task(coro) alone leaves it
    // as it is.
    if (n_args == 2) {
        kr_asyncio_context = args[1];
    }
    return KR_OBJ_FROM_PTR(self);
}

bool task_is_done(const kr_obj_task_t *self) { return self->state == kr_const_none || self->state == kr_const_false; }

kr_obj_t task_done(kr_obj_t self_in) {
    return kr_obj_new_bool(task_is_done((kr_obj_task_t *)KR_OBJ_TO_PTR(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(task_done_obj, task_done);

kr_obj_t task_cancel(kr_obj_t self_in) {
    kr_obj_task_t *self = (kr_obj_task_t *)KR_OBJ_TO_PTR(self_in);
    // A finished task cannot be cancelled: the answer is False and nothing changes.
    if (task_is_done(self)) {
        return kr_const_false;
    }
    if (context_get(KR_QSTR_cur_task) == self_in) {
        kr_raise_msg(&kr_type_RuntimeError, KR_ERROR_TEXT("can't cancel self"));
    }
    // A task that waits on another task is cancelled where it waits: at the
    // end of the chain.
    while (kr_obj_is_obj(self->data) && kr_obj_is_subclass_fast(KR_OBJ_FROM_PTR(kr_obj_get_type(self->data)),
                                                                   KR_OBJ_FROM_PTR(&task_type))) {
        // If A awaits B and B awaits C, then A's data is B and B's data is C, so cancelling A
        // arrives at C.
        self = (kr_obj_task_t *)KR_OBJ_TO_PTR(self->data);
    }
    kr_obj_task_queue_t *run_queue = (kr_obj_task_queue_t *)KR_OBJ_TO_PTR(context_get(KR_QSTR__task_queue));
    kr_obj_t dest[2];
    kr_load_method_maybe(self->data, KR_QSTR_remove, dest);
    kr_obj_t now = supervisor_ticks_ms();
    if (dest[0] != KR_OBJ_NULL) {
        dest[1] = KR_OBJ_FROM_PTR(self);
        kr_call_method_n_kw(1, 0, dest);
        queue_push(run_queue, self, now);
    } else if (ticks_diff(self->ph_key, now) > 0) {
        // The task is due in the future, for example after a sleep. It must leave the queue before
        // it is pushed with the new key, or queue_push would ignore it. A task that is already due
        // keeps its place.
        queue_remove(run_queue, self);
        queue_push(run_queue, self, now);
    }
    // Written last, because queue_push resets data to None.
    self->data = context_get(KR_QSTR_CancelledError);
    return kr_const_true;
}
KR_DEFINE_CONST_FUN_OBJ_1(task_cancel_obj, task_cancel);

kr_obj_t task_getiter(kr_obj_t self_in, kr_obj_iter_buf_t *iter_buf) {
    (void)iter_buf;
    kr_obj_task_t *self = (kr_obj_task_t *)KR_OBJ_TO_PTR(self_in);
    // Three cases: a finished task is marked as awaited, the first await of an unfinished one
    // creates its waiter queue, and later awaits reuse that queue. Other states are refused.
    if (task_is_done(self)) {
        self->state = kr_const_false;
    } else if (self->state == kr_const_true) {
        self->state = task_queue_make_new(&task_queue_type, 0, 0, nullptr);
    } else if (!kr_obj_is_exact_type(self->state, &task_queue_type)) {
        kr_raise_msg(&kr_type_RuntimeError, KR_ERROR_TEXT("can't wait"));
    }
    return self_in;
}

kr_obj_t task_await(kr_obj_t self_in) { return task_getiter(self_in, nullptr); }
KR_DEFINE_CONST_FUN_OBJ_1(task_await_obj, task_await);

kr_obj_t task_iternext(kr_obj_t self_in) {
    kr_obj_task_t *self = (kr_obj_task_t *)KR_OBJ_TO_PTR(self_in);
    if (task_is_done(self)) {
        // None in data ends the await quietly; anything else is raised in the awaiting task. The
        // data stays in place, so a later await raises again.
        if (self->data == kr_const_none) {
            return KR_OBJ_NULL;
        }
        nlr_raise(kr_make_raise_obj(self->data));
    }
    // A state written between the two steps is refused rather than used as a queue.
    if (!kr_obj_is_exact_type(self->state, &task_queue_type)) {
        kr_raise_msg(&kr_type_RuntimeError, KR_ERROR_TEXT("can't wait"));
    }
    kr_obj_task_t *cur = task_arg(context_get(KR_QSTR_cur_task));
    // Waiters are keyed by the tick at which they began to wait. The link in data comes after the
    // push, which would otherwise erase it, and is what task_cancel follows.
    queue_push((kr_obj_task_queue_t *)KR_OBJ_TO_PTR(self->state), cur, supervisor_ticks_ms());
    cur->data = self_in;
    return kr_const_none;
}

const kr_getiter_iternext_custom_t task_getiter_iternext = {task_getiter, task_iternext};

void task_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    kr_obj_task_t *self = (kr_obj_task_t *)KR_OBJ_TO_PTR(self_in);
    // An empty dest[0] asks for a load: plain fields fill dest[0] only, while methods also put the
    // task in dest[1] to bind it. Otherwise a value in dest[1] is a store, and clearing dest[0]
    // reports that it was accepted. Only data and state can be written; deletes and other names
    // leave dest[0] set.
    if (dest[0] == KR_OBJ_NULL) {
        switch (attr) {
            case KR_QSTR_coro: dest[0] = self->coro; break;
            case KR_QSTR_data: dest[0] = self->data; break;
            case KR_QSTR_state: dest[0] = self->state; break;
            case KR_QSTR_ph_key: dest[0] = self->ph_key; break;
            case KR_QSTR_done: dest[0] = KR_OBJ_FROM_PTR(&task_done_obj); dest[1] = self_in; break;
            case KR_QSTR_cancel: dest[0] = KR_OBJ_FROM_PTR(&task_cancel_obj); dest[1] = self_in; break;
            case KR_QSTR___await__: dest[0] = KR_OBJ_FROM_PTR(&task_await_obj); dest[1] = self_in; break;
            default: break;
        }
    } else if (dest[1] != KR_OBJ_NULL) {
        if (attr == KR_QSTR_data) {
            self->data = dest[1];
            dest[0] = KR_OBJ_NULL;
        } else if (attr == KR_QSTR_state) {
            self->state = dest[1];
            dest[0] = KR_OBJ_NULL;
        }
    }
}

}  // namespace

// Iteration runs through the pair above, so awaiting a task goes through task_getiter and then
// task_iternext.
KR_DEFINE_CONST_OBJ_TYPE(task_type, KR_QSTR_Task, KR_TF_ITER_PAIR, KR_SLOT(make_new, task_make_new),
                         KR_SLOT(attr, task_attr), KR_SLOT_ITER_PAIR(&task_getiter_iternext));

namespace {
const kr_rom_map_elem_t kr_module_asyncio_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR__asyncio)},
    {KR_ROM_QSTR(KR_QSTR_TaskQueue), KR_ROM_PTR(&task_queue_type)},
    {KR_ROM_QSTR(KR_QSTR_Task), KR_ROM_PTR(&task_type)},
};
KR_DEFINE_CONST_DICT(kr_module_asyncio_globals, kr_module_asyncio_globals_table);
}  // namespace

// This prior extern declaration gives the const module object external linkage.
extern const kr_obj_module_t kr_module_asyncio;
constinit const kr_obj_module_t kr_module_asyncio = {{&kr_type_module},
                                                     (kr_obj_dict_t *)&kr_module_asyncio_globals};
KR_REGISTER_MODULE(KR_QSTR__asyncio, kr_module_asyncio);
