// Function and closure objects made from raw code each time a definition runs.
// Raw-code records themselves are made and filled by the header functions of
// py/emitglue.h.

#include "py/emitglue.h"

#include <cassert>

#include "py/objcell.h"
#include "py/objfun.h"

kr_obj_t kr_make_function_from_proto_fun(kr_proto_fun_t proto_fun, const kr_module_context_t *context,
                                         const kr_obj_t *def_args) {
    const kr_raw_code_t *rc = (const kr_raw_code_t *)proto_fun;
    assert(rc != nullptr && rc->kind == KR_CODE_BYTECODE);
    kr_obj_t fun = kr_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    // An async function is a coroutine function even though it is also marked a generator.
    if (rc->is_async) {
        ((kr_obj_base_t *)KR_OBJ_TO_PTR(fun))->type = &kr_type_coro_wrap;
    } else if (rc->is_generator) {
        ((kr_obj_base_t *)KR_OBJ_TO_PTR(fun))->type = &kr_type_gen_wrap;
    }
    return fun;
}

kr_obj_t kr_make_closure_from_proto_fun(kr_proto_fun_t proto_fun, const kr_module_context_t *context,
                                        kr_uint_t n_closed_over, const kr_obj_t *args) {
    kr_obj_t fun;
    if (n_closed_over & KR_CLOSURE_HAS_DEFARGS) {
        fun = kr_make_function_from_proto_fun(proto_fun, context, args);
        args += 2;
    } else {
        fun = kr_make_function_from_proto_fun(proto_fun, context, nullptr);
    }
    return kr_obj_new_closure(fun, n_closed_over & 0xff, args);
}
