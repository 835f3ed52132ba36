// map(function, iterable, ...): function applied to one item of each iterable
// per step, ending with the shortest iterable.
#include "py/objiterators.h"
#include "py/runtime.h"

namespace {

// The iterators follow the record in one allocation, so their number is fixed when the map is
// made. n_iters is also the number of arguments fun receives at each step.
struct kr_obj_map_t {
    kr_obj_base_t base;
    kr_uint_t n_iters;
    kr_obj_t fun;
    kr_obj_t iters[];
};

kr_obj_t map_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 2, KR_OBJ_FUN_ARGS_MAX, false);
    // args[0] is the function, so map(f, a, b) has n_args 3 and needs room for 2 iterators.
    kr_obj_map_t *o = (kr_obj_map_t *)kr_obj_malloc_helper(sizeof(kr_obj_map_t) + (n_args - 1) * sizeof(kr_obj_t), type);
    o->n_iters = (kr_uint_t)(n_args - 1);
    o->fun = args[0];
    for (size_t i = 0; i < n_args - 1; i++) {
        o->iters[i] = kr_getiter(args[i + 1], nullptr);
    }
    return KR_OBJ_FROM_PTR(o);
}

kr_obj_t map_iternext(kr_obj_t self_in) {
    kr_obj_map_t *self = KR_OBJ_TO_PTR(self_in);
    kr_obj_t *nextses = m_new(kr_obj_t, self->n_iters);
    for (size_t i = 0; i < self->n_iters; i++) {
        kr_obj_t next = kr_iternext(self->iters[i]);
        // The first iterator to end finishes the step without calling fun, but items already taken
        // from earlier iterables are lost: map(f, [1, 2], [5]) has consumed the 2 when [5] ends.
        if (next == KR_OBJ_NULL) {
            m_del(kr_obj_t, nextses, self->n_iters);
            return KR_OBJ_NULL;
        }
        nextses[i] = next;
    }
    return kr_call_function_n_kw(self->fun, self->n_iters, 0, nextses);
}

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(kr_type_map, KR_QSTR_map, KR_TF_ITER_NEXT, KR_SLOT(make_new, map_make_new),
                         KR_SLOT_ITERNEXT(map_iternext));
