// Shared set-up of the runtime tests: a heap and frame stack per test, helpers
// that catch a raise and read an exception back, and stand-ins for the few
// objects of units not written yet that the runtime reaches (the builtins
// table, `next`, `__build_class__`, property, bound methods, the __getitem__
// and stream-line iterators). Include from one test source per executable;
// drop a stand-in when its real unit lands (the link then reports it twice).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "rtos/main_thread.h"

namespace rt {

alignas(16) inline uint8_t heap[128 * 1024];
alignas(8) inline uint8_t pystack[8192];

// Heap, frame stack, empty chains and a fresh run (kr_init).
class Env : public ::testing::Test {
protected:
    void SetUp() override {
        KR_STATE_THREAD(nlr_top) = nullptr;
        KR_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        KR_STATE_THREAD(gc_lock_depth) = 0;
        // The whole main-thread stack is scanned; recursion is checked against 1 MiB.
        kr_stack_set_top(rtos_main_stack_end());
        kr_stack_set_limit(1024 * 1024);
        kr_pystack_init(pystack, pystack + sizeof(pystack));
        gc_init(heap, heap + sizeof(heap));
        kr_init();
    }
    void TearDown() override {
        EXPECT_EQ(KR_STATE_THREAD(nlr_top), nullptr);
        EXPECT_EQ(KR_STATE_THREAD(pystack_cur), pystack);  // every call gave its frame-stack blocks back
        KR_STATE_THREAD(gc_lock_depth) = 0;
        gc_deinit();
    }
};

// Runs f(ctx) inside a protected region: the exception it raised, or
// KR_OBJ_NULL when it returned. f is a plain function, so the frames a jump
// crosses hold no objects with destructors.
inline kr_obj_t catch_exc(void (*f)(void *), void *ctx = nullptr) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f(ctx);
        nlr_pop();
        return KR_OBJ_NULL;
    }
    return (kr_obj_t)(uintptr_t)nlr.ret_val;
}

inline kr_obj_tuple_t *args_of(kr_obj_t exc) { return ((kr_obj_exception_t *)(uintptr_t)exc)->args; }

inline std::string str_text(kr_obj_t s) {
    size_t len;
    const char *data = kr_obj_str_get_data(s, &len);
    return std::string(data, len);
}

// The message of an exception with exactly one str argument.
inline std::string message_of(kr_obj_t exc) {
    if (exc == KR_OBJ_NULL) {
        return "<nothing raised>";
    }
    kr_obj_tuple_t *args = args_of(exc);
    if (args->len != 1) {
        return "<" + std::to_string(args->len) + " args>";
    }
    return str_text(args->items[0]);
}

inline const kr_obj_type_t *type_of(kr_obj_t o) { return kr_obj_get_type(o); }

}  // namespace rt

// ===== stand-ins for units not written yet ===================================================

// builtins: two names, enough for the lookup chain.
static kr_obj_t standin_build_class(size_t n_args, const kr_obj_t *args) {
    (void)n_args;
    (void)args;
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_VAR(kr_builtin___build_class___obj, 2, standin_build_class);

static kr_obj_t standin_next(kr_obj_t it) {
    kr_obj_t item = kr_iternext_allow_raise(it);
    if (item == KR_OBJ_NULL) {
        kr_raise_StopIteration(KR_STATE_THREAD(stop_iteration_arg));
    }
    return item;
}
KR_DEFINE_CONST_FUN_OBJ_1(kr_builtin_next_obj, standin_next);

static const kr_rom_map_elem_t standin_builtins_table[] = {
    {KR_ROM_QSTR(KR_QSTR_abs), KR_ROM_INT(111)},
    {KR_ROM_QSTR(KR_QSTR_len), KR_ROM_INT(222)},
};
KR_DEFINE_CONST_DICT(kr_module_builtins_globals, standin_builtins_table);

// property: {base, [getter, setter, deleter]}.
struct standin_property_t {
    kr_obj_base_t base;
    kr_obj_t proxy[3];
};
KR_DEFINE_CONST_OBJ_TYPE(kr_type_property, KR_QSTR_function, 0);  // names are not read in these tests
const kr_obj_t *kr_obj_property_get(kr_obj_t self_in, size_t *n_proxy) {
    *n_proxy = 3;
    return ((standin_property_t *)(uintptr_t)self_in)->proxy;
}

// Bound method: calls meth with self put first (up to 15 argument words).
struct standin_bound_meth_t {
    kr_obj_base_t base;
    kr_obj_t meth;
    kr_obj_t self;
};
static kr_obj_t standin_bound_meth_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    standin_bound_meth_t *self = (standin_bound_meth_t *)(uintptr_t)self_in;
    kr_obj_t all[16];
    size_t n = n_args + 2 * n_kw;
    assert(n < 16);
    all[0] = self->self;
    memcpy(all + 1, args, n * sizeof(kr_obj_t));
    return kr_call_function_n_kw(self->meth, n_args + 1, n_kw, all);
}
KR_DEFINE_CONST_OBJ_TYPE(standin_type_bound_meth, KR_QSTR_function, 0, KR_SLOT(call, standin_bound_meth_call));
kr_obj_t kr_obj_new_bound_meth(kr_obj_t meth, kr_obj_t self) {
    standin_bound_meth_t *o = kr_obj_malloc(standin_bound_meth_t, &standin_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return KR_OBJ_FROM_PTR(o);
}

// The __getitem__ iterator: calls it with 0, 1, 2 ... until IndexError or StopIteration.
static kr_obj_t standin_getitem_iternext(kr_obj_t self_in) {
    kr_obj_iter_buf_t *it = (kr_obj_iter_buf_t *)(uintptr_t)self_in;
    kr_obj_t call[3] = {it->buf[0], it->buf[1], it->buf[2]};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_obj_t v = kr_call_method_n_kw(1, 0, call);
        nlr_pop();
        it->buf[2] = KR_OBJ_NEW_SMALL_INT(KR_OBJ_SMALL_INT_VALUE(it->buf[2]) + 1);
        return v;
    }
    kr_obj_t exc = (kr_obj_t)(uintptr_t)nlr.ret_val;
    if (kr_obj_exception_match(exc, KR_OBJ_FROM_PTR(&kr_type_IndexError)) ||
        kr_obj_exception_match(exc, KR_OBJ_FROM_PTR(&kr_type_StopIteration))) {
        return KR_OBJ_NULL;
    }
    nlr_jump(nlr.ret_val);
}
KR_DEFINE_CONST_OBJ_TYPE(standin_type_getitem_iter, KR_QSTR_function, KR_TF_ITER_NEXT,
                         KR_SLOT_ITERNEXT(standin_getitem_iternext));
kr_obj_t kr_obj_new_getitem_iter(kr_obj_t *args, kr_obj_iter_buf_t *iter_buf) {
    iter_buf->base.type = &standin_type_getitem_iter;
    iter_buf->buf[0] = args[0];
    iter_buf->buf[1] = args[1];
    iter_buf->buf[2] = KR_OBJ_NEW_SMALL_INT(0);
    return KR_OBJ_FROM_PTR(iter_buf);
}

// No stream type is iterated in these tests.
kr_obj_t kr_stream_unbuffered_iter(kr_obj_t self) {
    (void)self;
    return KR_OBJ_NULL;
}
