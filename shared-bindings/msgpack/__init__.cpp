// The msgpack module: pack(obj, stream, *, default=None) and
// unpack(stream, *, ext_hook=None, use_list=True), and the ExtType class.
#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/msgpack/ExtType.h"
#include "shared-module/msgpack/__init__.h"

namespace {

// Hooks: None, or a plain function or bound method (by its type's name).
bool is_hook(kr_obj_t hook) {
    // None stands for "no hook given" and is also the default in both argument tables, so it has
    // to pass.
    if (hook == kr_const_none) {
        return true;
    }
    // Immediate values such as small ints are not pointers to an object and can't be functions, so
    // they are turned away before the type's name is looked at.
    if (!kr_obj_is_obj(hook)) {
        return false;
    }
    // Comparing the name rather than one type's address lets several function types pass, as long
    // as they share the name. A class is refused although it can be called, since its own type is
    // named differently.
    qstr name = kr_obj_get_type(hook)->name;
    return name == KR_QSTR_function || name == KR_QSTR_bound_method;
}

// Checks the handler before the encoder starts, so a bad default raises with nothing written to
// the stream. The encoded bytes go to the stream and the call itself answers None.
kr_obj_t mod_msgpack_pack(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_obj, ARG_stream, ARG_default };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_obj, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_stream, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_default, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_obj_t handler = args[ARG_default].u_obj;
    if (!is_hook(handler)) {
        kr_raise_ValueError(KR_ERROR_TEXT("default is not a function"));
    }
    // An omitted default arrives here as None, not as a null object, so the encoder has to test
    // for None. The stream is handed on without a check.
    common_hal_msgpack_pack(args[ARG_obj].u_obj, args[ARG_stream].u_obj, handler);
    return kr_const_none;
}
// The 0 is the least number of positional arguments. The required ones are enforced by the
// argument table instead, which is what lets obj and stream be given by keyword as well.
KR_DEFINE_CONST_FUN_OBJ_KW(mod_msgpack_pack_obj, 0, mod_msgpack_pack);

// The mirror of pack: ext_hook passes the same test before the decoder is called, so a bad hook
// raises before anything is consumed from the stream. The decoded object is returned as it comes.
kr_obj_t mod_msgpack_unpack(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_stream, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_ext_hook, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
        {KR_QSTR_use_list, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = true}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_obj_t hook = args[ARG_ext_hook].u_obj;
    if (!is_hook(hook)) {
        kr_raise_ValueError(KR_ERROR_TEXT("ext_hook is not a function"));
    }
    return common_hal_msgpack_unpack(args[ARG_stream].u_obj, hook, args[ARG_use_list].u_bool);
}
KR_DEFINE_CONST_FUN_OBJ_KW(mod_msgpack_unpack_obj, 0, mod_msgpack_unpack);

const kr_rom_map_elem_t msgpack_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_msgpack)},
    {KR_ROM_QSTR(KR_QSTR_ExtType), KR_ROM_PTR(&mod_msgpack_exttype_type)},
    {KR_ROM_QSTR(KR_QSTR_pack), KR_ROM_PTR(&mod_msgpack_pack_obj)},
    {KR_ROM_QSTR(KR_QSTR_unpack), KR_ROM_PTR(&mod_msgpack_unpack_obj)},
};
KR_DEFINE_CONST_DICT(msgpack_module_globals, msgpack_module_globals_table);

}  // namespace

extern const kr_obj_module_t msgpack_module;
constinit const kr_obj_module_t msgpack_module = {{&kr_type_module}, (kr_obj_dict_t *)&msgpack_module_globals};
KR_REGISTER_MODULE(KR_QSTR_msgpack, msgpack_module);
