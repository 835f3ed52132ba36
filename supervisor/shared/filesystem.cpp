// The drive layer: the FERROLODE drive mounted at "/" (formatted with its
// default files when it holds no filesystem), its flush countdown and
// flushes, and routing of absolute paths to volumes. Write protection and
// the writer lock: filesystem_lock; the supervisor's file API: filesystem_api.
#include "supervisor/shared/filesystem.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/krstate.h"
#include "ports/zephyr-fl/supervisor/internal_flash.h"
#include "supervisor/shared/flash.h"
#include "shared-module/sdcardio/__init__.h"

namespace {

// The flush countdown, in ticks of 1 ms.
constexpr uint32_t FLUSH_INTERVAL_MS = 1000;

supervisor_vfs_t _ferrolode_mount;
kr_vfs_mount_t _ferrolode_vfs;
volatile uint32_t filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
volatile bool filesystem_flush_requested = false;

const char LABEL[] = "FERROLODE";
const char PLACEHOLDER_TEXT[] = "SD cards mounted at /sd will hide this file from Python.\n";
const char CODE_TEXT[] = "print(\"Hello World!\")\n";

// Writes a fresh file with [text]; failures are passed over.
void make_file(supervisor_vfs_t *vfs, const char *path, const char *text, size_t len) {
    supervisor_vfs_file_t file;
    if (supervisor_vfs_open_file(vfs, path,
                                 SUPERVISOR_VFS_WRITE | SUPERVISOR_VFS_OPEN_ALWAYS | SUPERVISOR_VFS_CREATE_ALWAYS, 0,
                                 &file) != FR_OK) {
        return;
    }
    size_t written;
    supervisor_vfs_write_file(&file, text, len, &written);
    supervisor_vfs_close_file(&file);
}

// Formats the drive and lays down its default contents; false when the
// format, the label or /lib fails.
bool make_drive(supervisor_vfs_t *vfs) {
    FATFS *fs = &vfs->fat.fatfs;
    uint8_t work[FF_SS];
    if (f_mkfs(fs, MKFS_ANY, 0, work, sizeof(work)) != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    if (f_setlabel(fs, LABEL) != FR_OK) {
        return false;
    }
    f_mkdir(fs, "/sd");
    make_file(vfs, "/sd/placeholder.txt", PLACEHOLDER_TEXT, sizeof(PLACEHOLDER_TEXT) - 1);
    make_file(vfs, "/settings.toml", "", 0);
    make_file(vfs, "/code.py", CODE_TEXT, sizeof(CODE_TEXT) - 1);
    if (f_mkdir(fs, "/lib") != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    return true;
}

}  // namespace

// --- drive set-up and flushing -------------------------------------------------------------

bool filesystem_init(bool create_allowed, bool force_create) {
    _ferrolode_vfs.len = 0;
    _ferrolode_mount.common.blockdev.flags = 0;
    supervisor_flash_init_vfs(&_ferrolode_mount.fat);
    FRESULT res = f_mount(&_ferrolode_mount.fat.fatfs);
    if ((res == FR_NO_FILESYSTEM && create_allowed) || force_create) {
        if (!make_drive(&_ferrolode_mount)) {
            return false;
        }
    } else if (res != FR_OK) {
        return false;
    }
    _ferrolode_vfs.str = "/";
    _ferrolode_vfs.len = 1;
    _ferrolode_vfs.obj = KR_OBJ_FROM_PTR(&_ferrolode_mount);
    _ferrolode_vfs.next = nullptr;
    KR_STATE_VM(vfs_mount_table) = &_ferrolode_vfs;
    KR_STATE_VM(vfs_cur) = &_ferrolode_vfs;
    sdcardio_init();
    return true;
}

void filesystem_tick(void) {
    if (filesystem_flush_interval_ms == 1) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    } else {
        filesystem_flush_interval_ms = filesystem_flush_interval_ms - 1;
    }
}

void filesystem_background(void) {
    if (filesystem_flush_requested) {
        filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
        supervisor_flash_flush();
        filesystem_flush_requested = false;
    }
}

void filesystem_flush(void) {
    filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    supervisor_flash_flush();
    supervisor_flash_release_cache();
}

void filesystem_set_internal_writable_by_usb(bool writable) {
    filesystem_set_writable_by_usb(&_ferrolode_mount, writable);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_ferrolode_mount, concurrent_write_protection);
}

bool filesystem_present(void) {
    return _ferrolode_vfs.len != 0;
}

supervisor_vfs_t *filesystem_ferrolode(void) {
    return filesystem_present() ? &_ferrolode_mount : nullptr;
}

void filesystem_release_run_shares(void) {
    // Also when a program unmounted the drive: its table still holds them.
    f_release_run_shares(&_ferrolode_mount.fat.fatfs);
}

supervisor_vfs_t *filesystem_for_path(const char *path_in, const char **path_under_mount) {
    const char *path_out;
    kr_vfs_mount_t *vfs = kr_vfs_lookup_path(path_in, &path_out);
    if (vfs == KR_VFS_NO_MOUNT) {
        return nullptr;
    }
    *path_under_mount = path_in;
    if (vfs == KR_VFS_AT_ROOT) {
        return filesystem_ferrolode();
    }
    // Only a FAT volume is one (the test runner mounts host folders too).
    if (!kr_obj_is_type(vfs->obj, &kr_fat_vfs_type)) {
        return nullptr;
    }
    if (vfs->len != 1) {
        *path_under_mount += vfs->len;
    }
    return (supervisor_vfs_t *)KR_OBJ_TO_PTR(vfs->obj);
}
