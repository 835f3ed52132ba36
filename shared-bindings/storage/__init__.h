// The C interface of the storage module: mounting, unmounting, looking up
// and remounting volumes, and erasing the drive.
#pragma once

#include "py/obj.h"

// Mounts [vfs_obj] (a VfsFat) at [mount_path]: RuntimeError "Mount point
// directory missing" unless the path is "/" or an existing directory, EPERM
// when it is a non-root mount or inside one; whatever the volume's mount raises.
void common_hal_storage_mount(kr_obj_t vfs_obj, const char *mount_path, bool readonly);
// EINVAL when no entry holds the object / no entry has exactly that path.
void common_hal_storage_umount_object(kr_obj_t vfs_obj);
void common_hal_storage_umount_path(const char *mount_path);
kr_obj_t common_hal_storage_getmount(const char *mount_path);
// Sets the USB-writable and concurrent-write-protection flags of the volume
// at "/" or at exactly a mount path (EINVAL otherwise) and clears its
// block-device lock.
void common_hal_storage_remount(const char *mount_path, bool readonly, bool disable_concurrent_write_protection);
// Formats the drive with its default files and restarts; never returns.
[[noreturn]] void common_hal_storage_erase_filesystem(bool extended);
// Always NotImplementedError.
[[noreturn]] kr_obj_t common_hal_storage_map_file(kr_obj_t file_in);
