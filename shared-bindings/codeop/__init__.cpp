// The codeop module: compile_command answers None while the REPL's
// continuation rule asks for more input, else compiles the source.
#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/repl.h"
#include "py/runtime.h"

namespace {

// The text of [obj], which must be a str (bytes are refused).
const char *get_arg_str(kr_obj_t obj, qstr arg_name) {
    kr_arg_validate_type_string(obj, arg_name);
    return kr_obj_str_get_str(obj);
}

// Parses the arguments, tries the text against the REPL rule, then hands the objects to the
// builtin compile. Only source is required.
kr_obj_t compile_command(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_source, ARG_filename, ARG_symbol, ARG_COUNT };
    // A one-argument call compiles in single mode, as for one interactive statement.
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_source, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_filename, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_QSTR(KR_QSTR__lt_input_gt_)}},
        {KR_QSTR_symbol, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_QSTR(KR_QSTR_single)}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args, pos_args, kw_args, ARG_COUNT, allowed_args, args);
    // Only source is type-checked here; filename and symbol go to compile as given.
    const char *text = get_arg_str(args[ARG_source].u_obj, KR_QSTR_source);
    // The rule runs before compiling, so unfinished input gives None and never reaches the
    // compiler, which could otherwise report it as a syntax error.
    if (kr_repl_continue_with_input(text)) {
        return kr_const_none;
    }
    // The order follows compile's positional parameters: source, filename, mode. An exception
    // raised by compile passes on to the caller.
    kr_obj_t compile_args[3] = {args[ARG_source].u_obj, args[ARG_filename].u_obj, args[ARG_symbol].u_obj};
    return kr_call_function_n_kw(KR_OBJ_FROM_PTR(&kr_builtin_compile_obj), 3, 0, compile_args);
}
KR_DEFINE_CONST_FUN_OBJ_KW(compile_command_obj, 1, compile_command);

const kr_rom_map_elem_t codeop_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_codeop)},
    {KR_ROM_QSTR(KR_QSTR_compile_command), KR_ROM_PTR(&compile_command_obj)},
};
KR_DEFINE_CONST_DICT(codeop_module_globals, codeop_module_globals_table);

}  // namespace

extern const kr_obj_module_t codeop_module;
constinit const kr_obj_module_t codeop_module = {{&kr_type_module}, (kr_obj_dict_t *)&codeop_module_globals};
KR_REGISTER_MODULE(KR_QSTR_codeop, codeop_module);
