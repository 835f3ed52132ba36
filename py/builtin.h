// Built-in function objects defined outside the builtins module's own file:
// compile/eval/exec (builtinevex) and help (builtinhelp).
#pragma once

#include "py/obj.h"

// compile(source, filename, mode[, flags, dont_inherit, optimize]) -> code object.
extern const kr_obj_fun_builtin_var_t kr_builtin_compile_obj;
// eval(source_or_code[, globals[, locals]]) -> the expression's value.
extern const kr_obj_fun_builtin_var_t kr_builtin_eval_obj;
// exec(source_or_code[, globals[, locals]]) -> what the module code returns.
extern const kr_obj_fun_builtin_var_t kr_builtin_exec_obj;
// help([obj]): greeting, module list or an object's attributes on sys.stdout.
extern const kr_obj_fun_builtin_var_t kr_builtin_help_obj;
// The code object compile returns.
extern const kr_obj_type_t kr_type_code;
