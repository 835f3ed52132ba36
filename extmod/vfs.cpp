// The virtual filesystem router: finds the mount that holds a path and
// forwards the operation to the mounted volume's method of the same name.
#include "extmod/vfs.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-module/sdcardio/__init__.h"

namespace {

constexpr int KR_EPERM = 1;
constexpr int KR_ENODEV = 19;
constexpr int KR_EINVAL = 22;
// Items of an os.stat result, and the directory bit of its mode.
constexpr size_t STAT_RESULT_LEN = 10;
constexpr kr_int_t STAT_MODE_DIR = 0x4000;

// lookup for a str or bytes path; the inner path keeps the argument's type.
kr_vfs_mount_t *lookup_path(kr_obj_t path_in, kr_obj_t *path_out) {
    // Reads the text of either type. *path_out stays KR_OBJ_NULL for the two markers, which
    // kr_vfs_proxy_call refuses before it looks at its arguments.
    const char *path = kr_obj_str_get_str(path_in);
    const char *p_out;
    *path_out = KR_OBJ_NULL;
    kr_vfs_mount_t *vfs = kr_vfs_lookup_path(path, &p_out);
    // Both markers must be excluded: they are not mounts, and the lookup leaves p_out unset for
    // them.
    if (vfs != KR_VFS_AT_ROOT && vfs != KR_VFS_NO_MOUNT) {
        *path_out = kr_obj_new_str_copy(kr_obj_get_type(path_in), (const uint8_t *)p_out, std::strlen(p_out));
    }
    return vfs;
}

}  // namespace

kr_vfs_mount_t *kr_vfs_lookup_path(const char *path, const char **path_out) {
    // A relative path goes unchanged to the current volume, which resolves it against its own
    // directory. With no current volume it is taken from the root, so "sd/a" then means the same
    // as "/sd/a".
    if (*path != '/' && KR_STATE_VM(vfs_cur) != nullptr) {
        *path_out = path;
        return KR_STATE_VM(vfs_cur);
    }
    // Comes before the table is read, so the walk below sees the mounts as this call leaves them.
    automount_sd_card();
    const char *full = path;
    if (*path == '/') {
        path++;
    }
    // An empty path or a bare "/" names the level above the mounts, even when a volume is mounted
    // at "/".
    if (*path == '\0') {
        return KR_VFS_AT_ROOT;
    }
    for (kr_vfs_mount_t *vfs = KR_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        // A root mount matches every path that reaches it and gets the path whole. As the list
        // runs from newest to oldest, it also hides any mount older than itself.
        if (vfs->len == 1) {
            *path_out = full;
            return vfs;
        }
        size_t n = vfs->len - 1;
        // The prefix must end at a component boundary. For a mount at "/sd", n is 2: "/sd/a.txt"
        // yields "/a.txt", "/sd" yields "/", and "/sdx" goes on to the next mount. Equal prefixes
        // mean path has at least n characters, so path[n] can be read.
        if (std::strncmp(path, vfs->str + 1, n) == 0) {
            if (path[n] == '/') {
                *path_out = path + n;
                return vfs;
            }
            if (path[n] == '\0') {
                *path_out = "/";
                return vfs;
            }
        }
    }
    return KR_VFS_NO_MOUNT;
}

kr_obj_t kr_vfs_proxy_call(kr_vfs_mount_t *vfs, qstr method_name, size_t n_args, const kr_obj_t *args) {
    // Both markers are turned into errors before vfs->obj is touched, so callers may pass a lookup
    // result straight in.
    if (vfs == KR_VFS_NO_MOUNT) {
        kr_raise_OSError(KR_ENODEV);
    }
    if (vfs == KR_VFS_AT_ROOT) {
        kr_raise_OSError(KR_EPERM);
    }
    // Method and self, then room for two arguments; n_args must not exceed 2.
    kr_obj_t meth[2 + 2];
    kr_load_method(vfs->obj, method_name, meth);
    for (size_t i = 0; i < n_args; i++) {
        meth[2 + i] = args[i];
    }
    return kr_call_method_n_kw(n_args, 0, meth);
}

kr_obj_t kr_vfs_open(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_file, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = kr_const_none}},
        {KR_QSTR_mode, KR_ARG_OBJ, {.u_obj = KR_OBJ_NEW_QSTR(KR_QSTR_r)}},
        {KR_QSTR_buffering, KR_ARG_INT, {.u_int = -1}},
        {KR_QSTR_encoding, KR_ARG_OBJ, {.u_obj = kr_const_none}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_obj_t inner;
    kr_vfs_mount_t *vfs = lookup_path(args[ARG_file].u_obj, &inner);
    kr_obj_t call_args[2] = {inner, args[ARG_mode].u_obj};
    return kr_vfs_proxy_call(vfs, KR_QSTR_open, 2, call_args);
}
KR_DEFINE_CONST_FUN_OBJ_KW(kr_vfs_open_obj, 1, kr_vfs_open);

kr_obj_t kr_vfs_umount(kr_obj_t mnt_in) {
    const char *mnt_str = nullptr;
    size_t mnt_len = 0;
    if (kr_obj_is_qstr(mnt_in) || kr_obj_is_exact_type(mnt_in, &kr_type_str)) {
        mnt_str = kr_obj_str_get_data(mnt_in, &mnt_len);
    }
    // Walking the address of each link lets the first mount be removed like any other. The newest
    // match goes, and the path must equal the mount path exactly.
    for (kr_vfs_mount_t **link = &KR_STATE_VM(vfs_mount_table); *link != nullptr; link = &(*link)->next) {
        kr_vfs_mount_t *vfs = *link;
        bool same_path = mnt_str != nullptr && vfs->len == mnt_len && std::memcmp(vfs->str, mnt_str, mnt_len) == 0;
        if (same_path || vfs->obj == mnt_in) {
            *link = vfs->next;
            // Otherwise relative paths would still be sent to the unlinked mount.
            if (KR_STATE_VM(vfs_cur) == vfs) {
                KR_STATE_VM(vfs_cur) = nullptr;
            }
            // The volume is told after it has been unlinked, so an exception from its umount
            // method leaves it out of the table.
            kr_obj_t meth[2];
            kr_load_method(vfs->obj, KR_QSTR_umount, meth);
            kr_call_method_n_kw(0, 0, meth);
            return kr_const_none;
        }
    }
    kr_raise_OSError(KR_EINVAL);
}

kr_import_stat_t kr_vfs_import_stat(const char *path) {
    const char *path_out;
    kr_vfs_mount_t *vfs = kr_vfs_lookup_path(path, &path_out);
    // The markers cannot be dereferenced, and for the importer neither is a file or a directory it
    // could use.
    if (vfs == KR_VFS_AT_ROOT || vfs == KR_VFS_NO_MOUNT) {
        return KR_IMPORT_STAT_NO_EXIST;
    }
    const kr_obj_type_t *type = kr_obj_get_type(vfs->obj);
    if (KR_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        auto *proto = (const kr_vfs_proto_t *)KR_OBJ_TYPE_GET_SLOT(type, protocol);
        return proto->import_stat(KR_OBJ_TO_PTR(vfs->obj), path_out);
    }
    // Any other volume: its stat method, with every exception meaning "nothing".
    kr_obj_t path_o = kr_obj_new_str(path_out, std::strlen(path_out));
    kr_obj_t stat;
    nlr_buf_t nlr;
    // A raise inside the call resumes in the else branch with the buffer already popped; the
    // normal path has to pop it itself.
    if (nlr_push(&nlr) == 0) {
        stat = kr_vfs_proxy_call(vfs, KR_QSTR_stat, 1, &path_o);
        nlr_pop();
    } else {
        return KR_IMPORT_STAT_NO_EXIST;
    }
    kr_obj_t *items;
    // Outside the guard: a stat result that does not have ten items raises to the importer.
    kr_obj_get_array_fixed_n(stat, STAT_RESULT_LEN, &items);
    return (kr_obj_get_int(items[0]) & STAT_MODE_DIR) ? KR_IMPORT_STAT_DIR : KR_IMPORT_STAT_FILE;
}
