// The iterator over __getitem__: walks an object that has no iterator of its
// own by calling its __getitem__ with 0, 1, 2 ... until IndexError or
// StopIteration. Built in caller-provided iterator storage; never allocated.
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"

namespace {

// The __getitem__ (function, self or KR_OBJ_NULL) and the next index.
struct kr_obj_getitem_iter_t {
    kr_obj_base_t base;
    kr_obj_t args[3];
};
static_assert(sizeof(kr_obj_getitem_iter_t) <= sizeof(kr_obj_iter_buf_t), "built in a kr_obj_iter_buf_t");

kr_obj_t it_iternext(kr_obj_t self_in) {
    kr_obj_getitem_iter_t *self = KR_OBJ_TO_PTR(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kr_obj_t value = kr_call_method_n_kw(1, 0, self->args);
        self->args[2] = KR_OBJ_NEW_SMALL_INT(KR_OBJ_SMALL_INT_VALUE(self->args[2]) + 1);
        nlr_pop();
        return value;
    }
    // Only these two exact types end the iteration; subclasses propagate.
    kr_obj_t exc = (kr_obj_t)(uintptr_t)nlr.ret_val;
    const kr_obj_type_t *t = ((kr_obj_base_t *)nlr.ret_val)->type;
    if (t == &kr_type_StopIteration || t == &kr_type_IndexError) {
        return KR_OBJ_NULL;
    }
    nlr_raise(exc);
}

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(kr_type_it, KR_QSTR_iterator, KR_TF_ITER_NEXT, KR_SLOT_ITERNEXT(it_iternext));

kr_obj_t kr_obj_new_getitem_iter(kr_obj_t *args, kr_obj_iter_buf_t *iter_buf) {
    auto *o = (kr_obj_getitem_iter_t *)iter_buf;
    o->base.type = &kr_type_it;
    o->args[0] = args[0];
    o->args[1] = args[1];
    o->args[2] = KR_OBJ_NEW_SMALL_INT(0);
    return KR_OBJ_FROM_PTR(o);
}
