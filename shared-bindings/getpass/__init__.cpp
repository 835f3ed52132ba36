// The getpass module: getpass(prompt=None, stream=None), the prompt going to
// the stream when one is given, else to the console.
#include "py/argcheck.h"
#include "py/krprint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/getpass/__init__.h"

namespace {

// Turns a Python call into a C prompt string and an optional print target, then leaves the reading
// of the password to the shared module. A prompt of None keeps the built-in text, and a stream of
// None passes a null print target. Any other stream must first pass the write check and is then
// wrapped with the stream write adaptor. What the shared call returns goes back to Python
// unchanged.
kr_obj_t getpass_getpass(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_prompt, ARG_stream, ARG_COUNT };
    static const kr_arg_t allowed_args[ARG_COUNT] = {
        {KR_QSTR_prompt, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
        {KR_QSTR_stream, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    };
    kr_arg_val_t args[ARG_COUNT];
    kr_arg_parse_all(n_args, pos_args, kw_args, ARG_COUNT, allowed_args, args);
    const char *prompt = "Password: ";
    if (args[ARG_prompt].u_obj != kr_const_none) {
        prompt = kr_obj_str_get_str(args[ARG_prompt].u_obj);
    }
    kr_obj_t stream = args[ARG_stream].u_obj;
    if (stream == kr_const_none) {
        return shared_module_getpass_getpass(prompt, nullptr);
    }
    kr_get_stream_raise(stream, KR_STREAM_OP_WRITE);
    // This record lives on the stack, so the pointer passed on the next line is valid only until
    // that call returns.
    kr_print_t print = {KR_OBJ_TO_PTR(stream), kr_stream_write_adaptor};
    return shared_module_getpass_getpass(prompt, &print);
}
// The 0 is the least number of positional arguments, so a bare getpass() is accepted and both
// defaults apply.
KR_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

const kr_rom_map_elem_t getpass_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_getpass)},
    {KR_ROM_QSTR(KR_QSTR_getpass), KR_ROM_PTR(&getpass_getpass_obj)},
};
KR_DEFINE_CONST_DICT(getpass_module_globals, getpass_module_globals_table);

}  // namespace

extern const kr_obj_module_t getpass_module;
constinit const kr_obj_module_t getpass_module = {{&kr_type_module}, (kr_obj_dict_t *)&getpass_module_globals};
KR_REGISTER_MODULE(KR_QSTR_getpass, getpass_module);
