// The FAT volume object shared by the VfsFat class, the disk glue, the drive
// and the supervisor: its record, the class, the engine-result-to-errno table
// and the file-object entry points.
#pragma once

#include "extmod/vfs.h"
#include "extmod/vfs_blockdev.h"
#include "lib/oofatfs/ff.h"
#include "py/gc.h"
#include "py/obj.h"

// One FAT volume: its device binding, the engine's work area (whose drive
// field is this object) and the nesting depth of its writer lock.
// [device_exc] holds an exception the device raised during an engine call (a
// Python device's method, or a keyboard interrupt in an SD card's transfer):
// the disk glue keeps it there and answers the engine with a disk error, so
// that the engine finishes its call with its state intact, and the volume or
// file operation raises it once the engine has returned (fat_check).
struct fs_user_mount_t {
    kr_obj_base_t base;
    kr_vfs_blockdev_t blockdev;
    FATFS fatfs;
    int8_t lock_count;
    kr_obj_t device_exc;
};

extern const kr_obj_type_t kr_fat_vfs_type;
extern const kr_obj_type_t kr_type_vfs_fat_fileio;
extern const kr_obj_type_t kr_type_vfs_fat_textio;

// The OSError number of an engine result.
int fresult_to_errno(FRESULT res);
// OSError with the number of [res].
[[noreturn]] void kr_raise_OSError_fresult(FRESULT res);
// After an engine call on [vfs]: raises the exception its device raised during
// the call, if any, else OSError for a failed [res]; returns when all is well.
void fat_check(fs_user_mount_t *vfs, FRESULT res);
// Takes the exception the device of [vfs] raised during the last engine call
// (KR_OBJ_NULL when none) and clears it.
kr_obj_t fat_take_device_exc(fs_user_mount_t *vfs);
// True while a device's method runs inside an engine operation. The engine
// is not re-entrant: volume and file operations are refused meanwhile
// (OSError 16, EBUSY), so a device that reaches for a volume cannot disturb
// the operation it serves.
bool fat_engine_busy(void);
// After a collection: closes the files open for reading on [vfs] whose
// objects only the native stack still names (a program's dropped reader that
// a stale slot of an unoptimised build's frame keeps in view). True when it
// closed any.
bool fat_close_dropped_readers(fs_user_mount_t *vfs);
// Runs the engine call [op] on [vfs]. When the sharing rule refuses it, the
// file may still be open only through an object the program has dropped and
// the collector not yet finalised: one collection closes such files, and the
// call is made again; then once more after closing dropped readers that a
// stale native word kept from the collector.
template <typename F> FRESULT fat_call_shared(fs_user_mount_t *vfs, F op) {
    FRESULT res = op();
    if ((res == FR_LOCKED || res == FR_TOO_MANY_OPEN_FILES) && vfs->device_exc == KR_OBJ_NULL) {
        gc_collect();
        res = op();
        if ((res == FR_LOCKED || res == FR_TOO_MANY_OPEN_FILES) && vfs->device_exc == KR_OBJ_NULL &&
            fat_close_dropped_readers(vfs)) {
            res = op();
        }
    }
    return res;
}
// OSError 16 (EBUSY) while fat_engine_busy().
void fat_check_engine_free(void);
// OSError 30 (EROFS) unless Python may write [vfs] now.
void verify_fs_writable(fs_user_mount_t *vfs);
// The importer's probe on a volume; never raises.
kr_import_stat_t fat_vfs_import_stat(void *volume, const char *path);
// The engine's open-mode bits of open's [mode]; *[text] is true for a
// TextIOWrapper. ValueError "Invalid mode" unless it has exactly one of r, w,
// x, a, at most one "+", at most one of b and t, and nothing else.
BYTE fat_parse_mode(const char *mode, bool *text);
// VfsFat.open: a FileIO or TextIOWrapper over [path] of [volume].
kr_obj_t fat_vfs_open(kr_obj_t volume, kr_obj_t path, kr_obj_t mode);
extern const kr_obj_fun_builtin_fixed_t fat_vfs_open_obj;
// Collector root hook: the files whose close their finaliser left for later.
void fat_file_gc_collect(void);
// True when [file] is exactly a FAT file opened in byte mode.
bool kr_obj_is_fileio(kr_obj_t file);
// Hands the closing of the FAT file [file] to the object that opened it for
// its own use and holds it (the GIF writer on a path): the file's finaliser
// no longer closes it, so that the owner's finaliser, which the collector
// may run after the file's, still writes to it before closing it with
// fat_file_close_owned.
void fat_file_hand_over(kr_obj_t file);
// Closes a file handed over. A close that fails drops the record with its
// share (what it had not synced is lost) and answers its errno, else 0; an
// exception the device raised is raised once the file is closed or dropped.
// Inside an engine operation the close is left to a background pass.
int fat_file_close_owned(kr_obj_t file);
