// Bound methods: a callable paired with the object it was looked up on, made
// only when a method is used as a value; and the call with an extra first
// argument that instance __call__ shares.
#include "py/objtype.h"
#include "py/pystack.h"
#include "py/runtime.h"

namespace {

struct kr_obj_bound_meth_t {
    kr_obj_base_t base;
    kr_obj_t meth;
    kr_obj_t self;
};

kr_obj_t bound_meth_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_obj_bound_meth_t *self = KR_OBJ_TO_PTR(self_in);
    return kr_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

kr_obj_t bound_meth_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    kr_obj_bound_meth_t *self = KR_OBJ_TO_PTR(self_in);
    if (op == KR_UNARY_OP_HASH) {
        return KR_OBJ_NEW_SMALL_INT((kr_int_t)(self->meth ^ self->self));
    }
    return KR_OBJ_NULL;
}

kr_obj_t bound_meth_binary_op(kr_binary_op_t op, kr_obj_t lhs_in, kr_obj_t rhs_in) {
    // Equality is only asked between two bound methods: identity of both fields.
    if (op != KR_BINARY_OP_EQUAL) {
        return KR_OBJ_NULL;
    }
    kr_obj_bound_meth_t *lhs = KR_OBJ_TO_PTR(lhs_in);
    kr_obj_bound_meth_t *rhs = KR_OBJ_TO_PTR(rhs_in);
    return kr_obj_new_bool(lhs->self == rhs->self && lhs->meth == rhs->meth);
}

void bound_meth_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    if (dest[0] != KR_OBJ_NULL) {
        return;  // stores and deletes are refused
    }
    kr_obj_bound_meth_t *self = KR_OBJ_TO_PTR(self_in);
    kr_load_method_maybe(self->meth, attr, dest);
}

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(kr_type_bound_meth, KR_QSTR_bound_method, 0, KR_SLOT(call, bound_meth_call),
                         KR_SLOT(unary_op, bound_meth_unary_op), KR_SLOT(binary_op, bound_meth_binary_op),
                         KR_SLOT(attr, bound_meth_attr));

kr_obj_t kr_call_method_self_n_kw(kr_obj_t meth, kr_obj_t self, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    // The extra argument goes on the frame stack, not the collected heap; a
    // raise releases it with the frame-stack top.
    size_t n = n_args + 2 * n_kw;
    kr_obj_t *array = (kr_obj_t *)kr_pystack_alloc((n + 1) * sizeof(kr_obj_t));
    array[0] = self;
    if (n != 0) {
        std::memcpy(array + 1, args, n * sizeof(kr_obj_t));
    }
    kr_obj_t res = kr_call_function_n_kw(meth, n_args + 1, n_kw, array);
    kr_pystack_free(array);
    return res;
}

void kr_obj_bound_meth_parts(kr_obj_t self_in, kr_obj_t *meth, kr_obj_t *self) {
    const kr_obj_bound_meth_t *o = KR_OBJ_TO_PTR(self_in);
    *meth = o->meth;
    *self = o->self;
}

kr_obj_t kr_obj_new_bound_meth(kr_obj_t meth, kr_obj_t self) {
    kr_obj_bound_meth_t *o = kr_obj_malloc(kr_obj_bound_meth_t, &kr_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return KR_OBJ_FROM_PTR(o);
}
