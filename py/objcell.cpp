// Cells and closures. A closure passes its cells to the function as leading
// positional arguments; the function's frame set-up puts them in their slots.
#include "py/objcell.h"

#include "py/runtime.h"

namespace {

// Calls with this many words or fewer build their array on the native stack.
constexpr size_t CLOSURE_STACK_ARGS = 5;

kr_obj_t closure_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_obj_closure_t *self = KR_OBJ_TO_PTR(self_in);
    size_t n_rest = n_args + 2 * n_kw;
    size_t total = self->n_closed + n_rest;
    kr_obj_t local[CLOSURE_STACK_ARGS];
    kr_obj_t *array = total <= CLOSURE_STACK_ARGS ? local : m_new(kr_obj_t, total);
    std::memcpy(array, self->closed, self->n_closed * sizeof(kr_obj_t));
    if (n_rest != 0) {
        std::memcpy(array + self->n_closed, args, n_rest * sizeof(kr_obj_t));
    }
    kr_obj_t res = kr_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, array);
    if (array != local) {
        m_free(array);
    }
    return res;
}

void closure_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    if (dest[0] != KR_OBJ_NULL) {
        return;  // stores and deletes are refused, as for a plain function
    }
    kr_obj_closure_t *self = KR_OBJ_TO_PTR(self_in);
    kr_load_method_maybe(self->fun, attr, dest);
}

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(kr_type_cell, KR_QSTR_, 0);
KR_DEFINE_CONST_OBJ_TYPE(kr_type_closure, KR_QSTR_closure, KR_TF_METHOD_BINDS, KR_SLOT(call, closure_call),
                         KR_SLOT(attr, closure_attr));

kr_obj_t kr_obj_new_cell(kr_obj_t obj) {
    kr_obj_cell_t *o = kr_obj_malloc(kr_obj_cell_t, &kr_type_cell);
    o->obj = obj;
    return KR_OBJ_FROM_PTR(o);
}

kr_obj_t kr_obj_new_closure(kr_obj_t fun, size_t n_closed_over, const kr_obj_t *closed) {
    kr_obj_closure_t *o = kr_obj_malloc_var(kr_obj_closure_t, closed, kr_obj_t, n_closed_over, &kr_type_closure);
    o->fun = fun;
    o->n_closed = n_closed_over;
    std::memcpy(o->closed, closed, n_closed_over * sizeof(kr_obj_t));
    return KR_OBJ_FROM_PTR(o);
}
