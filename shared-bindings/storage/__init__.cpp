// The storage module's Python interface: argument tables and checks, and the
// refusals this board answers without calling anything (no USB drive).
#include "shared-bindings/storage/__init__.h"

#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Turns Python calls on the storage module into calls of the common_hal_storage functions. Each
// wrapper parses its arguments, converts paths to C strings, and passes them on; errors travel
// back as exceptions, so the wrappers that do return give None, except getmount, which returns the
// mounted object. Some requests end here: an extended erase and the three USB drive calls raise
// without reaching the layer below.
kr_obj_t storage_mount(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_filesystem, ARG_mount_path, ARG_readonly };
    // readonly is keyword-only here, while remount also takes it by position.
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_filesystem, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_mount_path, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_readonly, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The path is converted before the filesystem is checked, so when both arguments are wrong the
    // error concerns the path.
    const char *mount_path = kr_obj_str_get_str(args[ARG_mount_path].u_obj);
    // Only a VfsFat is accepted; a filesystem object written in Python is refused before anything
    // is mounted.
    kr_obj_t vfs_obj = kr_arg_validate_type(args[ARG_filesystem].u_obj, &kr_fat_vfs_type, KR_QSTR_filesystem);
    common_hal_storage_mount(vfs_obj, mount_path, args[ARG_readonly].u_bool);
    return kr_const_none;
}
// The minimum of 0 positional arguments lets filesystem and mount_path be given by keyword. The
// REQUIRED flags in the table are what insist on them.
KR_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 0, storage_mount);

kr_obj_t storage_umount(kr_obj_t mnt_in) {
    // A string can be an interned qstr or a str object, and both must count as a path. Anything
    // else, an instance of a str subclass included, is taken as the mounted object itself. So
    // umount("/sd") looks up a path and umount(vfs) looks up an object.
    if (kr_obj_is_qstr(mnt_in) || kr_obj_is_exact_type(mnt_in, &kr_type_str)) {
        common_hal_storage_umount_path(kr_obj_str_get_str(mnt_in));
    } else {
        common_hal_storage_umount_object(mnt_in);
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

kr_obj_t storage_remount(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_mount_path, ARG_readonly, ARG_disable_concurrent_write_protection };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_mount_path, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_readonly, KR_ARG_BOOL, {.u_bool = false}},
        {KR_QSTR_disable_concurrent_write_protection, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    const char *mount_path = kr_obj_str_get_str(args[ARG_mount_path].u_obj);
    // Both flags default to false, so remount("/") with no more arguments asks for a writable
    // volume with the write protection left on.
    common_hal_storage_remount(mount_path, args[ARG_readonly].u_bool,
                               args[ARG_disable_concurrent_write_protection].u_bool);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 0, storage_remount);

kr_obj_t storage_getmount(kr_obj_t mnt_in) {
    return common_hal_storage_getmount(kr_obj_str_get_str(mnt_in));
}
KR_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

kr_obj_t storage_map_file(kr_obj_t file_in) {
    // Declared noreturn, which is why no return statement follows.
    common_hal_storage_map_file(file_in);
}
KR_DEFINE_CONST_FUN_OBJ_1(storage_map_file_obj, storage_map_file);

kr_obj_t storage_erase_filesystem(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_extended };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_extended, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    // extended is taken as an object and judged by its truth value: None, False and 0 go on to the
    // erase, while 1 or True raises NotImplementedError.
    if (kr_obj_is_true(args[ARG_extended].u_obj)) {
        kr_raise_NotImplementedError_varg(KR_ERROR_TEXT("%q=%q"), KR_QSTR_extended, KR_QSTR_True);
    }
    // False is the only value that can get this far. The call formats the drive and restarts, so
    // no result is ever handed back to Python.
    common_hal_storage_erase_filesystem(false);
}
KR_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// There is no USB drive on this board to turn on or off.
[[noreturn]] void refuse_usb_change() {
    kr_raise_msg(&kr_type_RuntimeError, KR_ERROR_TEXT("Cannot change USB devices now"));
}

// This and the two functions below exist so that a script calling them gets a RuntimeError that
// explains the refusal, not an AttributeError for a missing name.
kr_obj_t storage_disable_usb_drive(void) {
    refuse_usb_change();
}
KR_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_disable_usb_drive);

kr_obj_t storage_enable_usb_drive(void) {
    refuse_usb_change();
}
KR_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_enable_usb_drive);

kr_obj_t storage_unsafe_disable_usb_drive(void) {
    refuse_usb_change();
}
KR_DEFINE_CONST_FUN_OBJ_0(storage_unsafe_disable_usb_drive_obj, storage_unsafe_disable_usb_drive);

// VfsFat is the same type object that mount checks against, so scripts can build the filesystem
// from this module and pass it straight to mount.
const kr_rom_map_elem_t storage_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_storage)},
    {KR_ROM_QSTR(KR_QSTR_mount), KR_ROM_PTR(&storage_mount_obj)},
    {KR_ROM_QSTR(KR_QSTR_umount), KR_ROM_PTR(&storage_umount_obj)},
    {KR_ROM_QSTR(KR_QSTR_remount), KR_ROM_PTR(&storage_remount_obj)},
    {KR_ROM_QSTR(KR_QSTR_getmount), KR_ROM_PTR(&storage_getmount_obj)},
    {KR_ROM_QSTR(KR_QSTR_map_file), KR_ROM_PTR(&storage_map_file_obj)},
    {KR_ROM_QSTR(KR_QSTR_erase_filesystem), KR_ROM_PTR(&storage_erase_filesystem_obj)},
    {KR_ROM_QSTR(KR_QSTR_disable_usb_drive), KR_ROM_PTR(&storage_disable_usb_drive_obj)},
    {KR_ROM_QSTR(KR_QSTR_enable_usb_drive), KR_ROM_PTR(&storage_enable_usb_drive_obj)},
    {KR_ROM_QSTR(KR_QSTR_unsafe_disable_usb_drive), KR_ROM_PTR(&storage_unsafe_disable_usb_drive_obj)},
    {KR_ROM_QSTR(KR_QSTR_VfsFat), KR_ROM_PTR(&kr_fat_vfs_type)},
};
KR_DEFINE_CONST_DICT(storage_module_globals, storage_module_globals_table);

}  // namespace

// Without this declaration the const record would have internal linkage and other sources could
// not refer to it.
extern const kr_obj_module_t storage_module;
constinit const kr_obj_module_t storage_module = {{&kr_type_module}, (kr_obj_dict_t *)&storage_module_globals};
KR_REGISTER_MODULE(KR_QSTR_storage, storage_module);
