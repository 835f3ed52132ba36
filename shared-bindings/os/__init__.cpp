// The os module's Python interface: argument conversion, the module table and
// uname(); the work is done by the common_hal_os_ functions.
#include "shared-bindings/os/__init__.h"

#include "py/argcheck.h"
#include "py/buildinfo.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "ports/zephyr-fl/common-hal/os/__init__.h"
#include "supervisor/shared/settings.h"

namespace {

// --- uname --------------------------------------------------------------------------------

constexpr char CHIP_NAME[] = "nRF54LM20A";
// Kept as an array, not a pointer, so that sizeof gives its size. That size counts the closing
// NUL, which is why the lengths passed below are sizeof minus 1.
constexpr char MACHINE_TEXT[] = "nRF54LM20 simulated boards (BabbleSim) with nRF54LM20A";

// Put together at compile time: the release literal and " on " are joined by the preprocessor's
// adjacent strings, then the build date is added. The result carries its own length, so no sizeof
// is needed for it.
constexpr release_text_t version_text = text_with_build_date(KR_RELEASE_TEXT " on ");

// Defines a constant str object around bytes that already exist. The object only points at them,
// so data must have static lifetime. The hash is computed with the function used for interned
// names, and len must leave out the NUL.
#define OS_CONST_STR(name, data, len) \
    const kr_obj_str_t name = {{&kr_type_str}, qstr_compute_hash(data, len), len, (const uint8_t *)(data)}
OS_CONST_STR(chip_obj, CHIP_NAME, sizeof(CHIP_NAME) - 1);
OS_CONST_STR(release_obj, KR_RELEASE_TEXT, sizeof(KR_RELEASE_TEXT) - 1);
OS_CONST_STR(version_obj, version_text.text, version_text.len);
OS_CONST_STR(machine_obj, MACHINE_TEXT, sizeof(MACHINE_TEXT) - 1);

// The field names pair up with the values in uname_obj by position, so a new or moved field has to
// change in both places, together with the count of 5.
const qstr uname_fields[] = {KR_QSTR_sysname, KR_QSTR_nodename, KR_QSTR_release, KR_QSTR_version,
                             KR_QSTR_machine};
// The chip name fills both of the first two fields, sysname and nodename; release, version and
// machine follow.
const KR_DEFINE_ATTRTUPLE(uname_obj, uname_fields, 5, KR_OBJ_FROM_PTR(&chip_obj), KR_OBJ_FROM_PTR(&chip_obj),
                          KR_OBJ_FROM_PTR(&release_obj), KR_OBJ_FROM_PTR(&version_obj),
                          KR_OBJ_FROM_PTR(&machine_obj));

// Every call returns the same constant tuple, so nothing is allocated.
kr_obj_t os_uname(void) {
    return KR_OBJ_FROM_PTR(&uname_obj);
}
KR_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

// getenv reads a value into a growable string of this first capacity.
constexpr size_t GETENV_INITIAL_CAPACITY = 64;

// --- paths --------------------------------------------------------------------------------

kr_obj_t os_chdir(kr_obj_t path_in) {
    // A directory that can't be entered raises out of this call, so None is returned only after
    // the change took effect.
    common_hal_os_chdir(kr_obj_str_get_str(path_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

kr_obj_t os_getcwd(void) {
    return common_hal_os_getcwd();
}
KR_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

// The raw value of [key] in settings.toml as a str, or [default] when the
// file or the key is missing or the value cannot be read.
kr_obj_t os_getenv(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_key, ARG_default };
    // Unlike the default of msgpack's pack, this one is not keyword-only: getenv("KEY", "x") and
    // getenv("KEY", default="x") are the same call.
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_key, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_default, KR_ARG_OBJ, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Converted before the growable string is set up, so a key that is not a string fails with no
    // buffer to give back.
    const char *key = kr_obj_str_get_str(args[ARG_key].u_obj);
    vstr_t vstr;
    vstr_init(&vstr, GETENV_INITIAL_CAPACITY);
    // On success the string's contents become the returned str, and the vstr must not be cleared
    // or used afterwards.
    if (settings_get_raw_vstr(key, &vstr) == SETTINGS_OK) {
        return kr_obj_new_str_from_vstr(&vstr);
    }
    // The buffer is still owned here, since no str was made from it, and may hold part of a value;
    // it is released before the fallback is returned. The fallback goes back exactly as given and
    // need not be a str.
    vstr_clear(&vstr);
    return args[ARG_default].u_obj;
}
KR_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 0, os_getenv);

kr_obj_t os_listdir(size_t n_args, const kr_obj_t *args) {
    // The count is 0 or 1 by the function object's limits. Without an argument the current
    // directory is fetched as a str object, so both cases go through the same conversion below.
    kr_obj_t path = n_args == 1 ? args[0] : common_hal_os_getcwd();
    return common_hal_os_listdir(kr_obj_str_get_str(path));
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

kr_obj_t os_mkdir(kr_obj_t path_in) {
    common_hal_os_mkdir(kr_obj_str_get_str(path_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

// Also serves as os.unlink: the module table lists this one function object under both names.
kr_obj_t os_remove(kr_obj_t path_in) {
    common_hal_os_remove(kr_obj_str_get_str(path_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

// Argument order is old name, then new name. Neither path is made absolute here; the C interface
// takes them as given.
kr_obj_t os_rename(kr_obj_t old_path, kr_obj_t new_path) {
    common_hal_os_rename(kr_obj_str_get_str(old_path), kr_obj_str_get_str(new_path));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

kr_obj_t os_rmdir(kr_obj_t path_in) {
    common_hal_os_rmdir(kr_obj_str_get_str(path_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

kr_obj_t os_stat(kr_obj_t path_in) {
    return common_hal_os_stat(kr_obj_str_get_str(path_in));
}
KR_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

kr_obj_t os_statvfs(kr_obj_t path_in) {
    return common_hal_os_statvfs(kr_obj_str_get_str(path_in));
}
KR_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

// Both arguments must be present, as the function object is of the two-argument kind; a caller
// without particular times still has to pass something.
kr_obj_t os_utime(kr_obj_t path_in, kr_obj_t times) {
    common_hal_os_utime(kr_obj_str_get_str(path_in), times);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

kr_obj_t os_urandom(kr_obj_t size_in) {
    // Negative sizes have to be refused before the cast below, where -1 would turn into the
    // largest size_t. Zero is allowed.
    kr_int_t size = kr_arg_validate_int_min(kr_obj_get_int(size_in), 0, KR_QSTR_size);
    vstr_t vstr;
    // Sets the length at once, not just the capacity, so that the random bytes can be written
    // straight into the buffer that the bytes object is then made from.
    vstr_init_len(&vstr, (size_t)size);
    // A false result means that there is no random source. It becomes an exception, so a program
    // never receives a buffer that was not filled.
    if (!common_hal_os_urandom((uint8_t *)vstr.buf, (kr_uint_t)size)) {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("No hardware random available"));
    }
    return kr_obj_new_bytes_from_vstr(&vstr);
}
KR_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

kr_obj_t os_sync(void) {
    common_hal_os_sync();
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

// What programs can see of the module: a function defined above stays unreachable until it has a
// row here. sep is the one entry besides __name__ that is a plain interned string, not a function.
const kr_rom_map_elem_t os_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_os)},
    {KR_ROM_QSTR(KR_QSTR_uname), KR_ROM_PTR(&os_uname_obj)},
    {KR_ROM_QSTR(KR_QSTR_chdir), KR_ROM_PTR(&os_chdir_obj)},
    {KR_ROM_QSTR(KR_QSTR_getcwd), KR_ROM_PTR(&os_getcwd_obj)},
    {KR_ROM_QSTR(KR_QSTR_getenv), KR_ROM_PTR(&os_getenv_obj)},
    {KR_ROM_QSTR(KR_QSTR_listdir), KR_ROM_PTR(&os_listdir_obj)},
    {KR_ROM_QSTR(KR_QSTR_mkdir), KR_ROM_PTR(&os_mkdir_obj)},
    {KR_ROM_QSTR(KR_QSTR_remove), KR_ROM_PTR(&os_remove_obj)},
    {KR_ROM_QSTR(KR_QSTR_rename), KR_ROM_PTR(&os_rename_obj)},
    {KR_ROM_QSTR(KR_QSTR_rmdir), KR_ROM_PTR(&os_rmdir_obj)},
    {KR_ROM_QSTR(KR_QSTR_stat), KR_ROM_PTR(&os_stat_obj)},
    {KR_ROM_QSTR(KR_QSTR_statvfs), KR_ROM_PTR(&os_statvfs_obj)},
    {KR_ROM_QSTR(KR_QSTR_unlink), KR_ROM_PTR(&os_remove_obj)},
    {KR_ROM_QSTR(KR_QSTR_utime), KR_ROM_PTR(&os_utime_obj)},
    {KR_ROM_QSTR(KR_QSTR_sync), KR_ROM_PTR(&os_sync_obj)},
    {KR_ROM_QSTR(KR_QSTR_urandom), KR_ROM_PTR(&os_urandom_obj)},
    {KR_ROM_QSTR(KR_QSTR_sep), KR_ROM_QSTR(KR_QSTR__slash_)},
};
KR_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);

}  // namespace

extern const kr_obj_module_t os_module;
// constinit makes the compiler reject the definition if it would need code at startup, so the
// module object is complete before anything runs.
constinit const kr_obj_module_t os_module = {{&kr_type_module}, (kr_obj_dict_t *)&os_module_globals};
KR_REGISTER_MODULE(KR_QSTR_os, os_module);
