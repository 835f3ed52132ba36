// The constant native function types: call slots that check the argument
// counts and hand the arguments to the native function.
#include "py/objfun.h"

#include "py/runtime.h"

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
