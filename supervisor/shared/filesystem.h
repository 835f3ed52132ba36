// The supervisor's drive layer: the FERROLODE drive's creation and flushing,
// routing of absolute paths to volumes, the write-protection rule and the
// writer lock, and the supervisor's file API over FAT volumes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extmod/vfs_fat.h"

// How the supervisor sees the object of any mount.
union supervisor_vfs_t {
    struct {
        kr_obj_base_t base;
        kr_vfs_blockdev_t blockdev;
    } common;
    fs_user_mount_t fat;
};

// --- drive set-up and flushing -------------------------------------------------------
// Mounts the drive at "/" (formatting it with the default files when it holds
// no filesystem and [create_allowed], or always with [force_create]); true on
// success, and then the drive is the whole mount table and the current mount.
bool filesystem_init(bool create_allowed, bool force_create);
// Writes all pending drive data and releases the flash page cache.
void filesystem_flush(void);
// The 1 ms tick's countdown to a timed flush, and the main thread's half.
void filesystem_tick(void);
void filesystem_background(void);
bool filesystem_present(void);
// The drive's volume, or null when it is not present.
supervisor_vfs_t *filesystem_ferrolode(void);
// At the end of a run, once its heap is gone: gives back the drive's sharing
// entries that the run's file records still held (records collected without
// a close), so that the next run finds those files free. The drive is the
// one volume that outlives a run.
void filesystem_release_run_shares(void);
// The volume that holds the absolute [path_in] and in *[path_under_mount] the
// path to give it; null when no mount holds it or its volume is no VfsFat.
supervisor_vfs_t *filesystem_for_path(const char *path_in, const char **path_under_mount);

// --- write protection and the writer lock --------------------------------------------
void filesystem_set_writable_by_usb(supervisor_vfs_t *vfs, bool usb_writable);
void filesystem_set_internal_writable_by_usb(bool writable);
void filesystem_set_concurrent_write_protection(supervisor_vfs_t *vfs, bool concurrent_write_protection);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_write_protection);
// False exactly when concurrent write protection and USB-writable are both set
// and no writer lifts the protection.
bool filesystem_is_writable_by_python(supervisor_vfs_t *vfs);
// The shared, nesting writer lock: refused only when no level is held and the
// block-device lock is taken; while held, Python writes are allowed.
bool filesystem_lock(supervisor_vfs_t *fs_mount);
void filesystem_unlock(supervisor_vfs_t *fs_mount);
bool blockdev_lock(supervisor_vfs_t *fs_mount);
void blockdev_unlock(supervisor_vfs_t *fs_mount);

// --- the supervisor's file API ---------------------------------------------------------
// Results are the engine's FRESULT codes.
typedef FRESULT supervisor_fs_err_t;

enum : uint32_t {
    SUPERVISOR_VFS_READ = 0x01,
    SUPERVISOR_VFS_WRITE = 0x02,
    SUPERVISOR_VFS_OPEN_ALWAYS = 0x04,    // create when missing
    SUPERVISOR_VFS_CREATE_ALWAYS = 0x08,  // create, emptying an existing file (wins over 0x04)
};

struct supervisor_vfs_file_t {
    bool open;
    uint32_t fattime;  // time stamp given at open, 0 for the FAT clock
    union {
        FIL fat;
    } file;
};

struct supervisor_vfs_dir_t {
    bool open;
    union {
        FF_DIR fat;
    } dir;
};

// True when [fs_mount] is a FAT volume on a native block device.
bool filesystem_native_fatfs(supervisor_vfs_t *fs_mount);
bool supervisor_vfs_supported(supervisor_vfs_t *vfs);

// [mtime_ns]: nanoseconds since 1970, 0 to let the FAT clock stamp. A null
// [vfs] gives FR_NO_FILE. Operations on a handle that is not open give
// FR_INT_ERR (its size reads 0).
supervisor_fs_err_t supervisor_vfs_open_file(supervisor_vfs_t *vfs, const char *path, uint32_t flags,
                                             uint64_t mtime_ns, supervisor_vfs_file_t *file);
supervisor_fs_err_t supervisor_vfs_close_file(supervisor_vfs_file_t *file);
supervisor_fs_err_t supervisor_vfs_read_file(supervisor_vfs_file_t *file, void *buf, size_t len, size_t *bytes_read);
supervisor_fs_err_t supervisor_vfs_write_file(supervisor_vfs_file_t *file, const void *buf, size_t len,
                                              size_t *bytes_written);
supervisor_fs_err_t supervisor_vfs_seek_file(supervisor_vfs_file_t *file, size_t offset);
size_t supervisor_vfs_file_size(supervisor_vfs_file_t *file);
supervisor_fs_err_t supervisor_vfs_truncate_file(supervisor_vfs_file_t *file);

// Each output may be null; all are zeroed first.
supervisor_fs_err_t supervisor_vfs_stat(supervisor_vfs_t *vfs, const char *path, bool *is_dir, size_t *size,
                                        uint64_t *mtime_ns);
supervisor_fs_err_t supervisor_vfs_mkdir(supervisor_vfs_t *vfs, const char *path, uint64_t mtime_ns);
supervisor_fs_err_t supervisor_vfs_rename(supervisor_vfs_t *vfs, const char *old_path, const char *new_path);
supervisor_fs_err_t supervisor_vfs_unlink(supervisor_vfs_t *vfs, const char *path);

supervisor_fs_err_t supervisor_vfs_opendir(supervisor_vfs_t *vfs, const char *path, supervisor_vfs_dir_t *dir);
// The next entry's name (cut to [name_len] - 1 bytes); the empty name at the
// end. [is_dir], [size] and [mtime_ns] may be null.
supervisor_fs_err_t supervisor_vfs_readdir(supervisor_vfs_dir_t *dir, char *name, size_t name_len, bool *is_dir,
                                           size_t *size, uint64_t *mtime_ns);
supervisor_fs_err_t supervisor_vfs_rewinddir(supervisor_vfs_dir_t *dir);
supervisor_fs_err_t supervisor_vfs_closedir(supervisor_vfs_dir_t *dir);
