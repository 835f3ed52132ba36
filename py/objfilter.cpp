// filter(function, iterable): the items of iterable for which function (or,
// with None, the item itself) is true.
#include "py/objiterators.h"
#include "py/runtime.h"

namespace {

// Pulls lazily from the source iterator obtained at construction. One step may consume many
// rejected items before it returns a match, and it returns KR_OBJ_NULL once the source gives no
// more.
struct kr_obj_filter_t {
    kr_obj_base_t base;
    kr_obj_t fun;
    kr_obj_t iter;
};

kr_obj_t filter_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 2, 2, false);
    kr_obj_filter_t *o = (kr_obj_filter_t *)kr_obj_malloc_helper(sizeof(kr_obj_filter_t), type);
    o->fun = args[0];
    o->iter = kr_getiter(args[1], nullptr);
    return KR_OBJ_FROM_PTR(o);
}

kr_obj_t filter_iternext(kr_obj_t self_in) {
    kr_obj_filter_t *self = KR_OBJ_TO_PTR(self_in);
    kr_obj_t item;
    while ((item = kr_iternext(self->iter)) != KR_OBJ_NULL) {
        // With None as fun, value stays the item and is tested directly. Otherwise only the truth
        // of the call's result counts, and the original item is what gets returned.
        kr_obj_t value = item;
        if (self->fun != kr_const_none) {
            value = kr_call_function_n_kw(self->fun, 1, 0, &item);
        }
        if (kr_obj_is_true(value)) {
            return item;
        }
    }
    return KR_OBJ_NULL;
}

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(kr_type_filter, KR_QSTR_filter, KR_TF_ITER_NEXT, KR_SLOT(make_new, filter_make_new),
                         KR_SLOT_ITERNEXT(filter_iternext));
