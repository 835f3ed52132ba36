// The virtual filesystem router: the mount table, the lookup of a path's mount
// and inner path, forwarding of operations to the mounted volume, `open`,
// unmounting, and the importer's probe.
#pragma once

#include "py/obj.h"

// One mount; the table is a list from the newest mount to the oldest.
struct kr_vfs_mount_t {
    const char *str;  // absolute mount path; "/" for the root mount
    size_t len;
    kr_obj_t obj;  // the mounted volume
    kr_vfs_mount_t *next;
};

typedef enum : uint8_t {
    KR_IMPORT_STAT_NO_EXIST = 0,
    KR_IMPORT_STAT_DIR = 1,
    KR_IMPORT_STAT_FILE = 2,
} kr_import_stat_t;

// The protocol record of a volume type (its protocol slot).
struct kr_vfs_proto_t {
    uint16_t name;  // KR_QSTR_protocol_vfs
    kr_import_stat_t (*import_stat)(void *volume, const char *path);
};

// Lookup markers: the root above all mounts, and no mount at all.
#define KR_VFS_AT_ROOT ((kr_vfs_mount_t *)nullptr)
#define KR_VFS_NO_MOUNT ((kr_vfs_mount_t *)1)

// The mount holding [path] (inner path in *[path_out]), or one of the markers.
kr_vfs_mount_t *kr_vfs_lookup_path(const char *path, const char **path_out);
// Calls the method [method_name] of the mount's volume with up to two
// arguments; ENODEV for no mount, EPERM for the root above all mounts.
kr_obj_t kr_vfs_proxy_call(kr_vfs_mount_t *vfs, qstr method_name, size_t n_args, const kr_obj_t *args);
// The built-in open(file, mode='r', buffering=-1, encoding=None).
kr_obj_t kr_vfs_open(size_t n_args, const kr_obj_t *args, kr_map_t *kw_args);
extern const kr_obj_fun_builtin_var_t kr_vfs_open_obj;
// Unmounts by mount path or volume object; EINVAL when not mounted.
kr_obj_t kr_vfs_umount(kr_obj_t mnt_in);
// The importer's probe of a NUL-terminated path; never raises for a missing
// path or a volume whose stat raises.
kr_import_stat_t kr_vfs_import_stat(const char *path);
