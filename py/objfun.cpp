// The constant native function types: call slots that check the argument
// counts and hand the arguments to the native function. Bytecode functions:
// their record, attributes and the call that runs the bytecode machine.
#include "py/objfun.h"

#include <cassert>

#include "py/bc.h"
#include "py/cstack.h"
#include "py/krprint.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/vm.h"

static kr_obj_t fun_builtin_0_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)args;
    kr_arg_check_num(n_args, n_kw, 0, 0, false);
    const kr_obj_fun_builtin_fixed_t *self = KR_OBJ_TO_PTR(self_in);
    return self->fun._0();
}

static kr_obj_t fun_builtin_1_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 1, 1, false);
    const kr_obj_fun_builtin_fixed_t *self = KR_OBJ_TO_PTR(self_in);
    return self->fun._1(args[0]);
}

static kr_obj_t fun_builtin_2_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 2, 2, false);
    const kr_obj_fun_builtin_fixed_t *self = KR_OBJ_TO_PTR(self_in);
    return self->fun._2(args[0], args[1]);
}

static kr_obj_t fun_builtin_3_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 3, 3, false);
    const kr_obj_fun_builtin_fixed_t *self = KR_OBJ_TO_PTR(self_in);
    return self->fun._3(args[0], args[1], args[2]);
}

static kr_obj_t fun_builtin_var_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    const kr_obj_fun_builtin_var_t *self = KR_OBJ_TO_PTR(self_in);
    kr_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        // A fixed view over the caller's key/value pairs; nothing is copied.
        kr_map_t kw_args;
        kr_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

#define KR_FUN_BUILTIN_FLAGS (KR_TF_METHOD_BINDS | KR_TF_NATIVE_FUN)
KR_DEFINE_CONST_OBJ_TYPE(kr_type_fun_builtin_0, KR_QSTR_function, KR_FUN_BUILTIN_FLAGS,
                         KR_SLOT(call, fun_builtin_0_call));
KR_DEFINE_CONST_OBJ_TYPE(kr_type_fun_builtin_1, KR_QSTR_function, KR_FUN_BUILTIN_FLAGS,
                         KR_SLOT(call, fun_builtin_1_call));
KR_DEFINE_CONST_OBJ_TYPE(kr_type_fun_builtin_2, KR_QSTR_function, KR_FUN_BUILTIN_FLAGS,
                         KR_SLOT(call, fun_builtin_2_call));
KR_DEFINE_CONST_OBJ_TYPE(kr_type_fun_builtin_3, KR_QSTR_function, KR_FUN_BUILTIN_FLAGS,
                         KR_SLOT(call, fun_builtin_3_call));
KR_DEFINE_CONST_OBJ_TYPE(kr_type_fun_builtin_var, KR_QSTR_function, KR_FUN_BUILTIN_FLAGS,
                         KR_SLOT(call, fun_builtin_var_call));

// --- bytecode functions ------------------------------------------------------------------------
// The call runs the bytecode machine on a frame of the Python frame stack;
// generator and coroutine functions share the record under other types
// (py/objgenerator.cpp).

qstr kr_obj_fun_bc_get_name(const kr_obj_fun_bc_t *fun) {
    const uint8_t *p = fun->bytecode;
    while (*p++ & 0x80) {  // signature bytes
    }
    while (*p++ & 0x80) {  // size-field bytes
    }
    return fun->context->constants.qstr_table[kr_decode_uint_value(p)];
}

static void fun_bc_print(const kr_print_t *print, kr_obj_t o_in, kr_print_kind_t kind) {
    (void)kind;
    const kr_obj_fun_bc_t *fun = KR_OBJ_TO_PTR(o_in);
    kr_printf(print, "<function %q at %p>", kr_obj_fun_bc_get_name(fun), (void *)(uintptr_t)o_in);
}

void kr_obj_fun_bc_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    if (dest[0] != KR_OBJ_NULL) {
        return;  // no attribute of a function can be stored or deleted
    }
    const kr_obj_fun_bc_t *self = KR_OBJ_TO_PTR(self_in);
    if (attr == KR_QSTR___name__) {
        dest[0] = KR_OBJ_NEW_QSTR(kr_obj_fun_bc_get_name(self));
    } else if (attr == KR_QSTR___globals__) {
        dest[0] = KR_OBJ_FROM_PTR(self->context->module.globals);
    }
}

kr_code_state_t *kr_fun_bc_new_frame(kr_obj_fun_bc_t *fun, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    // The signature is decoded once, for the frame size and the binding.
    kr_bc_signature_t sig;
    const uint8_t *after_sig = kr_bc_decode_signature_memo(fun->bytecode, &sig);
    kr_code_state_t *frame = (kr_code_state_t *)kr_pystack_alloc(kr_code_state_size(sig.n_state, sig.n_exc_stack));
    frame->fun_bc = fun;
    frame->n_state = (uint16_t)sig.n_state;
    kr_setup_code_state_sig(frame, &sig, after_sig, n_args, n_kw, args);
    return frame;
}

kr_obj_t kr_fun_bc_call(kr_obj_t self_in, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_cstack_check();
    kr_obj_fun_bc_t *self = KR_OBJ_TO_PTR(self_in);
    // A raise before the frame is freed below (binding errors included) is
    // released by the landing's restore of the frame-stack top.
    kr_code_state_t *frame = kr_fun_bc_new_frame(self, n_args, n_kw, args);
    frame->old_globals = kr_globals_get();
    kr_globals_set(self->context->module.globals);
    kr_cstack_scrub_for(self);
    kr_vm_return_kind_t kind = kr_execute_bytecode(frame, KR_OBJ_NULL);
    kr_globals_set(frame->old_globals);
    assert(kind != KR_VM_RETURN_YIELD);
    // Read the result before the block is given back.
    kr_obj_t result = kind == KR_VM_RETURN_NORMAL ? *frame->sp : frame->state[0];
    kr_pystack_free(frame);
    if (kind != KR_VM_RETURN_NORMAL) {
        nlr_raise(result);
    }
    return result;
}

kr_obj_t kr_obj_new_fun_bc(const kr_obj_t *def_args, const uint8_t *code, const kr_module_context_t *context,
                           kr_raw_code_t *const *child_table) {
    size_t n_def = 0;
    size_t n_extra = 0;
    kr_obj_tuple_t *def_pos = nullptr;
    // The compiler passes a tuple and a dict (or nothing); a compiled module's
    // bad code may pass anything, which is refused rather than read.
    if (def_args != nullptr && def_args[0] != KR_OBJ_NULL) {
        if (!kr_obj_is_exact_type(def_args[0], &kr_type_tuple)) {
            kr_raise_TypeError(nullptr);
        }
        def_pos = KR_OBJ_TO_PTR(def_args[0]);
        n_def = def_pos->len;
        n_extra = n_def;
    }
    if (def_args != nullptr && def_args[1] != KR_OBJ_NULL) {
        if (!kr_obj_is_exact_type(def_args[1], &kr_type_dict)) {
            kr_raise_TypeError(nullptr);
        }
        n_extra += 1;
    }
    // Frame set-up takes as many defaults as the signature declares, and the
    // dict when it declares keyword defaults: they must be here.
    kr_bc_signature_t sig;
    kr_bc_decode_signature(code, &sig);
    if (n_def != sig.n_def_pos_args || ((sig.scope_flags & SCOPE_FLAG_KW_DEFAULTS) && n_extra == n_def)) {
        kr_raise_TypeError(nullptr);
    }
    kr_obj_fun_bc_t *o = kr_obj_malloc_var(kr_obj_fun_bc_t, extra_args, kr_obj_t, n_extra, &kr_type_fun_bc);
    o->bytecode = code;
    o->context = context;
    o->child_table = child_table;
    for (size_t i = 0; i < n_def; i++) {
        o->extra_args[i] = def_pos->items[i];
    }
    if (n_extra > n_def) {
        o->extra_args[n_def] = def_args[1];
    }
    return KR_OBJ_FROM_PTR(o);
}

KR_DEFINE_CONST_OBJ_TYPE(kr_type_fun_bc, KR_QSTR_function, KR_TF_METHOD_BINDS, KR_SLOT(print, fun_bc_print),
                         KR_SLOT(call, kr_fun_bc_call), KR_SLOT(attr, kr_obj_fun_bc_attr));
