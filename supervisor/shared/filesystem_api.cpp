// The supervisor's file API: files and directories of a FAT volume on a
// native block device for C code outside any program, with open/closed state
// on every handle and nanosecond time stamps set through the FAT clock's
// override for the one engine call they apply to.
#include <cstring>

#include "shared/timeutils/timeutils.h"
#include "supervisor/shared/fatfs.h"
#include "supervisor/shared/filesystem.h"

namespace {

constexpr uint64_t NS_PER_SECOND = 1000000000ULL;
constexpr int FAT_YEAR_BASE = 1980;

// Translates bit by bit, so the API's flags and the engine's mode bits may have different values.
// The WRITE, OPEN_ALWAYS and CREATE_ALWAYS set that make_file passes becomes FILE_WRITE |
// FILE_CREATE_ALWAYS: at most one of the two creation modes reaches the engine.
BYTE engine_mode(uint32_t flags) {
    BYTE mode = 0;
    if (flags & SUPERVISOR_VFS_READ) {
        mode |= FILE_READ;
    }
    if (flags & SUPERVISOR_VFS_WRITE) {
        mode |= FILE_WRITE;
    }
    if (flags & SUPERVISOR_VFS_CREATE_ALWAYS) {
        mode |= FILE_CREATE_ALWAYS;
    } else if (flags & SUPERVISOR_VFS_OPEN_ALWAYS) {
        mode |= FILE_OPEN_ALWAYS;
    }
    return mode;
}

// 0 has to stay 0, the mark for "no time given". Converted like any other value it would mean
// 1970, and 1970 - 1980 = -10 would land in the 7-bit year field as 118, the year 2098.
DWORD fattime_of(uint64_t mtime_ns) {
    return mtime_ns != 0 ? fattime_from_ns(mtime_ns) : 0;
}

// Runs one engine call with the FAT clock overridden by [fattime] (none for 0).
template <typename F> FRESULT stamped(DWORD fattime, F call) {
    // The override is one global value that every time stamp is taken from, so it is set only
    // around this call.
    if (fattime != 0) {
        override_fattime(fattime);
    }
    FRESULT res = call();
    // Done after a failed call too; a stamp left in place would mark every later change on any
    // volume.
    if (fattime != 0) {
        override_fattime(0);
    }
    return res;
}

// Fills the outputs of stat and readdir from an entry.
void fill_entry(const FILINFO *fno, bool *is_dir, size_t *size, uint64_t *mtime_ns) {
    bool dir = (fno->fattrib & ATTR_DIRECTORY) != 0;
    if (is_dir != nullptr) {
        *is_dir = dir;
    }
    // A directory's size is not stored: it keeps the 0 from zero_outputs, which both callers run
    // first.
    if (size != nullptr && !dir) {
        *size = (uint32_t)fno->fsize;
    }
    if (mtime_ns != nullptr) {
        // Unpacks the two 16-bit halves of a FAT time. Date 0x4921 gives 36 + 1980 = 2016, month
        // 9, day 1; time 0x8571 gives 16:43 and 17 * 2 = 34 seconds. Seconds are stored halved, so
        // an odd second reads back as the even one before it.
        kr_uint_t seconds = timeutils_mktime_1970(FAT_YEAR_BASE + (fno->fdate >> 9), (fno->fdate >> 5) & 15,
                                                  fno->fdate & 31, fno->ftime >> 11, (fno->ftime >> 5) & 63,
                                                  (fno->ftime & 31) * 2);
        *mtime_ns = (uint64_t)seconds * NS_PER_SECOND;
    }
}

// Run before any early return, so that a failed call or the end of a directory leaves false and
// zeros rather than old values.
void zero_outputs(bool *is_dir, size_t *size, uint64_t *mtime_ns) {
    if (is_dir != nullptr) {
        *is_dir = false;
    }
    if (size != nullptr) {
        *size = 0;
    }
    if (mtime_ns != nullptr) {
        *mtime_ns = 0;
    }
}

}  // namespace

// Both halves count: the type makes the union's fat member the valid view, and a FAT volume whose
// device lacks the native flag still answers false.
bool filesystem_native_fatfs(supervisor_vfs_t *fs_mount) {
    return fs_mount->common.base.type == &kr_fat_vfs_type && (fs_mount->common.blockdev.flags & BDEV_FLAG_NATIVE);
}

// The calls below do not make this test themselves; a caller that may hold another kind of volume
// asks here first.
bool supervisor_vfs_supported(supervisor_vfs_t *vfs) {
    return filesystem_native_fatfs(vfs);
}

// --- files ---------------------------------------------------------------------------------

supervisor_fs_err_t supervisor_vfs_open_file(supervisor_vfs_t *vfs, const char *path, uint32_t flags,
                                             uint64_t mtime_ns, supervisor_vfs_file_t *file) {
    // Lets a caller pass on the result of filesystem_for_path or filesystem_ferrolode unchecked.
    // The handle is not touched on this path, so its open flag means nothing afterwards.
    if (vfs == nullptr) {
        return FR_NO_FILE;
    }
    // Cleared before the engine runs: after a failed open the handle can still be passed on, where
    // close answers FR_OK and read or write FR_INT_ERR.
    file->open = false;
    file->fattime = 0;
    // A record in the collected heap (an OnDiskFont's) dies with the run.
    file->file.fat.run = gc_ptr_on_heap(file);
    // Opening can already create or empty a file and so stamp its entry, hence the override here
    // as well as at close.
    DWORD fattime = fattime_of(mtime_ns);
    FRESULT res = stamped(fattime, [&] { return f_open(&vfs->fat.fatfs, &file->file.fat, path, engine_mode(flags)); });
    if (res != FR_OK) {
        return res;
    }
    file->open = true;
    // Kept for supervisor_vfs_close_file, since FatFs stamps a changed file when it is closed and
    // the override is gone by then.
    file->fattime = fattime;
    return FR_OK;
}

supervisor_fs_err_t supervisor_vfs_close_file(supervisor_vfs_file_t *file) {
    if (!file->open) {
        return FR_OK;
    }
    // Cleared first, so a second close does nothing even when f_close fails. That failure is
    // reported only once, and after writing it can mean that buffered data was not stored.
    file->open = false;
    return stamped(file->fattime, [&] { return f_close(&file->file.fat); });
}

supervisor_fs_err_t supervisor_vfs_read_file(supervisor_vfs_file_t *file, void *buf, size_t len, size_t *bytes_read) {
    *bytes_read = 0;
    if (!file->open) {
        return FR_INT_ERR;
    }
    UINT n = 0;
    // Reaching the end of the file is no error: the result is FR_OK with fewer bytes than [len].
    FRESULT res = f_read(&file->file.fat, buf, (UINT)len, &n);
    *bytes_read = n;
    return res;
}

supervisor_fs_err_t supervisor_vfs_write_file(supervisor_vfs_file_t *file, const void *buf, size_t len,
                                              size_t *bytes_written) {
    *bytes_written = 0;
    if (!file->open) {
        return FR_INT_ERR;
    }
    UINT n = 0;
    // FatFs reports a full volume as FR_OK with a short count, so callers must compare
    // *bytes_written with [len] as well.
    FRESULT res = f_write(&file->file.fat, buf, (UINT)len, &n);
    *bytes_written = n;
    return res;
}

supervisor_fs_err_t supervisor_vfs_seek_file(supervisor_vfs_file_t *file, size_t offset) {
    if (!file->open) {
        return FR_INT_ERR;
    }
    // Only the low 32 bits of the offset count, the width of a FAT file size. Past the end, FatFs
    // extends a file open for writing and stops at the end of a read-only one.
    return f_lseek(&file->file.fat, (FSIZE_t)(uint32_t)offset);
}

size_t supervisor_vfs_file_size(supervisor_vfs_file_t *file) {
    return file->open ? (uint32_t)file->file.fat.obj.objsize : 0;
}

supervisor_fs_err_t supervisor_vfs_truncate_file(supervisor_vfs_file_t *file) {
    if (!file->open) {
        return FR_INT_ERR;
    }
    // Cuts at the current position, so seek first: after a seek to 100, a 300-byte file keeps its
    // first 100 bytes.
    return f_truncate(&file->file.fat);
}

// --- names ---------------------------------------------------------------------------------

supervisor_fs_err_t supervisor_vfs_stat(supervisor_vfs_t *vfs, const char *path, bool *is_dir, size_t *size,
                                        uint64_t *mtime_ns) {
    zero_outputs(is_dir, size, mtime_ns);
    FILINFO fno;
    FRESULT res = f_stat(&vfs->fat.fatfs, path, &fno);
    if (res != FR_OK) {
        return res;
    }
    fill_entry(&fno, is_dir, size, mtime_ns);
    return FR_OK;
}

supervisor_fs_err_t supervisor_vfs_mkdir(supervisor_vfs_t *vfs, const char *path, uint64_t mtime_ns) {
    return stamped(fattime_of(mtime_ns), [&] { return f_mkdir(&vfs->fat.fatfs, path); });
}

supervisor_fs_err_t supervisor_vfs_rename(supervisor_vfs_t *vfs, const char *old_path, const char *new_path) {
    return f_rename(&vfs->fat.fatfs, old_path, new_path);
}

supervisor_fs_err_t supervisor_vfs_unlink(supervisor_vfs_t *vfs, const char *path) {
    return f_unlink(&vfs->fat.fatfs, path);
}

// --- directories ---------------------------------------------------------------------------

supervisor_fs_err_t supervisor_vfs_opendir(supervisor_vfs_t *vfs, const char *path, supervisor_vfs_dir_t *dir) {
    dir->open = false;
    FRESULT res = f_opendir(&vfs->fat.fatfs, &dir->dir.fat, path);
    if (res != FR_OK) {
        return res;
    }
    dir->open = true;
    return FR_OK;
}

supervisor_fs_err_t supervisor_vfs_readdir(supervisor_vfs_dir_t *dir, char *name, size_t name_len, bool *is_dir,
                                           size_t *size, uint64_t *mtime_ns) {
    zero_outputs(is_dir, size, mtime_ns);
    if (!dir->open) {
        return FR_INT_ERR;
    }
    FILINFO fno;
    FRESULT res = f_readdir(&dir->dir.fat, &fno);
    if (res != FR_OK) {
        return res;
    }
    // The engine signals the end with FR_OK and an empty name, so a listing loop must test the
    // name and not just the result.
    if (fno.fname[0] == '\0') {
        name[0] = '\0';
        return FR_OK;
    }
    size_t len = std::strlen(fno.fname);
    // [name_len] must be at least 1, or the subtraction wraps. With 8, "settings.toml" becomes
    // "setting" and its terminator.
    if (len > name_len - 1) {
        len = name_len - 1;
    }
    std::memcpy(name, fno.fname, len);
    name[len] = '\0';
    fill_entry(&fno, is_dir, size, mtime_ns);
    return FR_OK;
}

supervisor_fs_err_t supervisor_vfs_rewinddir(supervisor_vfs_dir_t *dir) {
    if (!dir->open) {
        return FR_INT_ERR;
    }
    // A null entry is how FatFs is told to go back to the first one; nothing is read.
    f_readdir(&dir->dir.fat, nullptr);
    return FR_OK;
}

supervisor_fs_err_t supervisor_vfs_closedir(supervisor_vfs_dir_t *dir) {
    if (!dir->open) {
        return FR_OK;
    }
    // As with files, a second close is harmless whatever f_closedir returns.
    dir->open = false;
    return f_closedir(&dir->dir.fat);
}
