// compile, eval and exec, and the code object compile returns. Parsing and
// compiling are the parse-compile-execute service's; this file picks the
// source, its name, the input kind and the dictionaries, and runs code objects.
#include "py/builtin.h"

#include "py/lexer.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/runtime_exec.h"

namespace {

struct kr_obj_code_t {
    kr_obj_base_t base;
    kr_obj_t module_fun;  // the compiled module-level function, not yet run
};

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(kr_type_code, KR_QSTR_code, 0);

namespace {

kr_obj_t kr_obj_new_code(kr_obj_t module_fun) {
    kr_obj_code_t *code = kr_obj_malloc(kr_obj_code_t, &kr_type_code);
    code->module_fun = module_fun;
    return KR_OBJ_FROM_PTR(code);
}

// Runs the code object's function with [globals] and [locals] current. The
// function's module context is shared by everything compiled with it, so its
// functions see these globals from now on.
kr_obj_t code_execute(kr_obj_code_t *code, kr_obj_dict_t *globals, kr_obj_dict_t *locals) {
    nlr_jump_callback_node_globals_locals_t ctx;
    kr_push_globals_locals(&ctx, globals, locals);
    if (kr_obj_is_exact_type(code->module_fun, &kr_type_fun_bc)) {
        kr_obj_fun_bc_t *fun = KR_OBJ_TO_PTR(code->module_fun);
        const_cast<kr_module_context_t *>(fun->context)->module.globals = globals;
    }
    kr_obj_t ret = kr_call_function_0(code->module_fun);
    nlr_pop_jump_callback(true);
    return ret;
}

kr_obj_t kr_builtin_compile(size_t n_args, const kr_obj_t *args) {
    (void)n_args;
    size_t len;
    const char *str = kr_obj_str_get_data(args[0], &len);
    qstr filename = kr_obj_str_get_qstr(args[1]);
    kr_lexer_t *lex = kr_lexer_new_from_str_len(filename, str, len, 0);
    kr_parse_input_kind_t kind;
    switch (kr_obj_str_get_qstr(args[2])) {
        case KR_QSTR_single: kind = KR_PARSE_SINGLE_INPUT; break;
        case KR_QSTR_exec: kind = KR_PARSE_FILE_INPUT; break;
        case KR_QSTR_eval: kind = KR_PARSE_EVAL_INPUT; break;
        default:
            kr_lexer_free(lex);
            kr_raise_ValueError(KR_ERROR_TEXT("bad compile mode"));
    }
    return kr_obj_new_code(kr_parse_compile_execute(lex, kind, nullptr, nullptr));
}

// The dict argument [arg], which must be exactly a dict when not None.
kr_obj_dict_t *dict_arg(kr_obj_t arg) {
    if (!kr_obj_is_exact_type(arg, &kr_type_dict)) {
        kr_raise_msg(&kr_type_TypeError, nullptr);
    }
    return (kr_obj_dict_t *)KR_OBJ_TO_PTR(arg);
}

kr_obj_t eval_exec_helper(size_t n_args, const kr_obj_t *args, kr_parse_input_kind_t kind) {
    kr_obj_dict_t *globals = kr_globals_get();
    kr_obj_dict_t *locals = kr_locals_get();
    if (n_args > 1 && args[1] != kr_const_none) {
        globals = dict_arg(args[1]);
        locals = globals;
    }
    if (n_args > 2 && args[2] != kr_const_none) {
        locals = dict_arg(args[2]);
    }
    if (kr_obj_is_exact_type(args[0], &kr_type_code)) {
        return code_execute((kr_obj_code_t *)KR_OBJ_TO_PTR(args[0]), globals, locals);
    }
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(args[0], &bufinfo, KR_BUF_READ);
    kr_lexer_t *lex = kr_lexer_new_from_str_len(KR_QSTR__lt_string_gt_, (const char *)bufinfo.buf, bufinfo.len, 0);
    return kr_parse_compile_execute(lex, kind, globals, locals);
}

kr_obj_t kr_builtin_eval(size_t n_args, const kr_obj_t *args) {
    return eval_exec_helper(n_args, args, KR_PARSE_EVAL_INPUT);
}
kr_obj_t kr_builtin_exec(size_t n_args, const kr_obj_t *args) {
    return eval_exec_helper(n_args, args, KR_PARSE_FILE_INPUT);
}

}  // namespace

KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_builtin_compile_obj, 3, 6, kr_builtin_compile);
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_builtin_eval_obj, 1, 3, kr_builtin_eval);
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kr_builtin_exec_obj, 1, 3, kr_builtin_exec);
