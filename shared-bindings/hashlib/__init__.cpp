// The hashlib module: new(name, data=None) and nothing else; the Hash class
// is reached only as the type of what new returns.
#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/hashlib/Hash.h"
#include "shared-bindings/hashlib/__init__.h"

namespace {

// Creates a hash object for a named algorithm and optionally feeds it its first bytes. The object
// is allocated first and then set up in place; a false result from the setup becomes a ValueError.
// Initial data goes through the same function as Python's update, so it meets the same buffer and
// status checks. If that feed raises, the caller never receives the object.
kr_obj_t hashlib_new(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_name, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_data, KR_ARG_OBJ, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);

    const char *algorithm = kr_obj_str_get_str(vals[ARG_name].u_obj);
    hashlib_hash_obj_t *self = kr_obj_malloc(hashlib_hash_obj_t, &hashlib_hash_type);
    if (!common_hal_hashlib_new(self, algorithm)) {
        kr_raise_ValueError(KR_ERROR_TEXT("Unsupported hash algorithm"));
    }
    kr_obj_t self_obj = KR_OBJ_FROM_PTR(self);
    // None means no initial data, so nothing is fed. An empty bytes object is not None and still
    // goes through update, with a length of 0.
    if (vals[ARG_data].u_obj != kr_const_none) {
        hashlib_hash_update(self_obj, vals[ARG_data].u_obj);
    }
    return self_obj;
}
// The 1 asks for at least one positional argument, which is the algorithm name.
KR_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 1, hashlib_new);

const kr_rom_map_elem_t hashlib_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_hashlib)},
    {KR_ROM_QSTR(KR_QSTR_new), KR_ROM_PTR(&hashlib_new_obj)},
};
KR_DEFINE_CONST_DICT(hashlib_module_globals, hashlib_module_globals_table);

}  // namespace

extern const kr_obj_module_t hashlib_module;
constinit const kr_obj_module_t hashlib_module = {{&kr_type_module}, (kr_obj_dict_t *)&hashlib_module_globals};
KR_REGISTER_MODULE(KR_QSTR_hashlib, hashlib_module);
