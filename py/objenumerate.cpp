// enumerate(iterable, start=0): (count, item) pairs as new tuples, the count
// starting at start and advancing by one per item.
#include "py/argcheck.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objiterators.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// Wraps an iterator and a running count in one object, so items are numbered lazily instead of
// being collected first. Construction parses the arguments and obtains the iterator. Each step
// then pulls one item, pairs it with the current count and advances the count for the next step.
struct kr_obj_enumerate_t {
    kr_obj_base_t base;
    kr_obj_t iter;
    kr_int_t cur;
};

kr_obj_t enumerate_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    enum { ARG_iterable, ARG_start };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_iterable, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_start, KR_ARG_INT, {.u_int = 0}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    kr_obj_enumerate_t *o = (kr_obj_enumerate_t *)kr_obj_malloc_helper(sizeof(kr_obj_enumerate_t), type);
    o->iter = kr_getiter(vals[ARG_iterable].u_obj, nullptr);
    o->cur = vals[ARG_start].u_int;
    return KR_OBJ_FROM_PTR(o);
}

kr_obj_t enumerate_iternext(kr_obj_t self_in) {
    kr_obj_enumerate_t *self = KR_OBJ_TO_PTR(self_in);
    // The item is pulled before the count is checked, so an exhausted iterator ends normally even
    // when the count has reached its limit.
    kr_obj_t next = kr_iternext(self->iter);
    if (next == KR_OBJ_NULL) {
        return KR_OBJ_NULL;
    }
    // A count past the largest machine word is refused rather than wrapped.
    if (self->cur == INT32_MAX) {
        kr_raise_msg(&kr_type_OverflowError, KR_ERROR_TEXT("small int overflow"));
    }
    kr_obj_t items[2] = {kr_obj_new_int(self->cur), next};
    // Advanced only after the current value was boxed: with start=5 the first pair holds 5 and cur
    // becomes 6.
    self->cur += 1;
    return kr_obj_new_tuple(2, items);
}

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(kr_type_enumerate, KR_QSTR_enumerate, KR_TF_ITER_NEXT,
                         KR_SLOT(make_new, enumerate_make_new), KR_SLOT_ITERNEXT(enumerate_iternext));
