// The atexit module: register (which returns its callable, so that it serves
// as a decorator) and unregister.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/atexit/__init__.h"

namespace {

kr_obj_t atexit_register(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    // The callable is pos_args[0] and the rest are its own arguments. With the callable alone, the
    // count is 0 and the pointer null.
    shared_module_atexit_register(pos_args[0], n_args - 1, n_args > 1 ? pos_args + 1 : nullptr, kw_args);
    return pos_args[0];
}
// The minimum of one positional argument guarantees that pos_args[0] exists and that n_args - 1
// cannot wrap.
KR_DEFINE_CONST_FUN_OBJ_KW(atexit_register_obj, 1, atexit_register);

kr_obj_t atexit_unregister(kr_obj_t func) {
    // This is the address of the local parameter, so it is valid only for the duration of the
    // call.
    shared_module_atexit_unregister(&func);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(atexit_unregister_obj, atexit_unregister);

const kr_rom_map_elem_t atexit_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_atexit)},
    {KR_ROM_QSTR(KR_QSTR_register), KR_ROM_PTR(&atexit_register_obj)},
    {KR_ROM_QSTR(KR_QSTR_unregister), KR_ROM_PTR(&atexit_unregister_obj)},
};
KR_DEFINE_CONST_DICT(atexit_module_globals, atexit_module_globals_table);

}  // namespace

extern const kr_obj_module_t atexit_module;
constinit const kr_obj_module_t atexit_module = {{&kr_type_module}, (kr_obj_dict_t *)&atexit_module_globals};
KR_REGISTER_MODULE(KR_QSTR_atexit, atexit_module);
