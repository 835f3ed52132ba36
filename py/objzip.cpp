// zip(*iterables): tuples of one item from each iterable, ending with the
// shortest; a zip of no iterables yields nothing.
#include "py/objiterators.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

struct kr_obj_zip_t {
    kr_obj_base_t base;
    kr_uint_t n_iters;
    kr_obj_t iters[];
};

kr_obj_t zip_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 0, KR_OBJ_FUN_ARGS_MAX, false);
    kr_obj_zip_t *o = (kr_obj_zip_t *)kr_obj_malloc_helper(sizeof(kr_obj_zip_t) + n_args * sizeof(kr_obj_t), type);
    o->n_iters = (kr_uint_t)n_args;
    for (size_t i = 0; i < n_args; i++) {
        o->iters[i] = kr_getiter(args[i], nullptr);
    }
    return KR_OBJ_FROM_PTR(o);
}

kr_obj_t zip_iternext(kr_obj_t self_in) {
    kr_obj_zip_t *self = KR_OBJ_TO_PTR(self_in);
    kr_obj_tuple_t *tuple = nullptr;
    for (size_t i = 0; i < self->n_iters; i++) {
        kr_obj_t next = kr_iternext(self->iters[i]);
        if (next == KR_OBJ_NULL) {
            return KR_OBJ_NULL;  // a partly filled tuple is left to the collector
        }
        if (tuple == nullptr) {
            tuple = KR_OBJ_TO_PTR(kr_obj_new_tuple(self->n_iters, nullptr));
        }
        tuple->items[i] = next;
    }
    return tuple == nullptr ? KR_OBJ_NULL : KR_OBJ_FROM_PTR(tuple);
}

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(kr_type_zip, KR_QSTR_zip, KR_TF_ITER_NEXT, KR_SLOT(make_new, zip_make_new),
                         KR_SLOT_ITERNEXT(zip_iternext));
