// Workflow lifecycle (the only workflow is Bluetooth LE's) and the namespace
// operations workflows run on the supervisor's file API under the writer lock.
#include "supervisor/shared/workflow.h"

#include <cstring>

#include "py/krstate.h"
#include "py/stackctrl.h"
#include "supervisor/shared/bluetooth/bluetooth.h"
#include "supervisor/shared/serial.h"

// Brings up serial first, then resets the Bluetooth layer before starting its workflow; the later
// reset only repeats the last step.
void supervisor_workflow_start() {
    serial_init();
    bleio_reset();
    supervisor_start_bluetooth();
}

void supervisor_workflow_reset() { supervisor_start_bluetooth(); }

namespace {

// Room for one directory entry's name and its NUL.
constexpr size_t NAME_BUF = 256;

// The supported mount holding [path], with the path inside it; null when none.
supervisor_vfs_t *supported_mount(const char *path, const char **inner) {
    // Sets the inner path as a side effect; callers use it only after a non-null result.
    supervisor_vfs_t *mount = filesystem_for_path(path, inner);
    return mount != nullptr && supervisor_vfs_supported(mount) ? mount : nullptr;
}

}  // namespace

supervisor_fs_err_t supervisor_workflow_move(const char *old_path, const char *new_path) {
    const char *old_inner, *new_inner;
    supervisor_vfs_t *old_mount = supported_mount(old_path, &old_inner);
    supervisor_vfs_t *new_mount = supported_mount(new_path, &new_inner);
    // A rename works within one mount. Testing the old mount for null is enough, since a null new
    // mount then differs from it.
    if (old_mount == nullptr || old_mount != new_mount) {
        return FR_NO_PATH;
    }
    // Each operation that gets the lock has to release it on every path after this point, failures
    // included.
    if (!filesystem_lock(old_mount)) {
        return FR_WRITE_PROTECTED;
    }
    supervisor_fs_err_t result = supervisor_vfs_rename(old_mount, old_inner, new_inner);
    filesystem_unlock(old_mount);
    return result;
}

supervisor_fs_err_t supervisor_workflow_mkdir(uint64_t mtime_ns, const char *full_path) {
    const char *inner;
    supervisor_vfs_t *mount = supported_mount(full_path, &inner);
    if (mount == nullptr) {
        return FR_NO_PATH;
    }
    // The root of a mount, given as an empty path or "/", counts as existing without a stat. This
    // test comes before the lock, so an existing path reports FR_EXIST even when the lock could
    // not be had.
    if (inner[0] == '\0' || std::strcmp(inner, "/") == 0 ||
        supervisor_vfs_stat(mount, inner, nullptr, nullptr, nullptr) == FR_OK) {
        return FR_EXIST;
    }
    if (!filesystem_lock(mount)) {
        return FR_WRITE_PROTECTED;
    }
    supervisor_fs_err_t result = supervisor_vfs_mkdir(mount, inner, mtime_ns);
    filesystem_unlock(mount);
    return result;
}

// Empties the directory but leaves the directory itself to the caller, which must already hold the
// mount's lock. The first error ends the work at every level, and entries deleted by then stay
// deleted.
supervisor_fs_err_t supervisor_workflow_delete_directory_contents(supervisor_vfs_t *mount, const char *path) {
    // Each level of nesting keeps a name buffer and a path on the stack, so a deep tree ends in an
    // error here instead of overrunning the stack.
    if (kr_stack_usage() >= KR_STATE_THREAD(stack_limit)) {
        return FR_INT_ERR;
    }
    supervisor_vfs_dir_t dir;
    // The closedir after the loop also runs when opendir failed, so the flag needs a defined value
    // from the start.
    dir.open = false;
    supervisor_fs_err_t result = FR_OK;
    size_t path_len = std::strlen(path);
    bool has_slash = path_len > 0 && path[path_len - 1] == '/';
    while (result == FR_OK) {
        // Opens the directory afresh for each entry and reads just the first one. Deleting changes
        // the listing, and closing before the recursion means no level holds a directory open
        // while a deeper one works.
        result = supervisor_vfs_opendir(mount, path, &dir);
        if (result != FR_OK) {
            break;
        }
        char name[NAME_BUF];
        result = supervisor_vfs_readdir(&dir, name, sizeof(name), nullptr, nullptr, nullptr);
        supervisor_vfs_closedir(&dir);
        // An empty name with FR_OK marks the end of the listing, so an emptied directory returns
        // FR_OK.
        if (result != FR_OK || name[0] == '\0') {
            break;
        }
        size_t name_len = std::strlen(name);
        // Sized for path, slash, name and NUL: "/lib" and "a.py" need 4 + 1 + 4 + 1 = 10 bytes. A
        // path that already ends in a slash leaves one byte unused.
        char entry[path_len + 1 + name_len + 1];
        std::memcpy(entry, path, path_len);
        size_t pos = path_len;
        if (!has_slash) {
            entry[pos++] = '/';
        }
        std::memcpy(entry + pos, name, name_len + 1);
        bool is_dir = false;
        result = supervisor_vfs_stat(mount, entry, &is_dir, nullptr, nullptr);
        if (result != FR_OK) {
            break;
        }
        // A subdirectory is emptied first, so the unlink below meets either a file or an empty
        // directory.
        if (is_dir) {
            result = supervisor_workflow_delete_directory_contents(mount, entry);
            if (result != FR_OK) {
                break;
            }
        }
        result = supervisor_vfs_unlink(mount, entry);
    }
    supervisor_vfs_closedir(&dir);
    return result;
}

supervisor_fs_err_t supervisor_workflow_delete_recursive(const char *full_path) {
    const char *inner;
    supervisor_vfs_t *mount = supported_mount(full_path, &inner);
    if (mount == nullptr) {
        return FR_NO_PATH;
    }
    // Held from the stat to the last unlink, so the whole tree is removed under one lock.
    if (!filesystem_lock(mount)) {
        return FR_WRITE_PROTECTED;
    }
    bool is_dir = false;
    supervisor_fs_err_t result = supervisor_vfs_stat(mount, inner, &is_dir, nullptr, nullptr);
    if (result == FR_OK && is_dir) {
        result = supervisor_workflow_delete_directory_contents(mount, inner);
    }
    // Reached with FR_OK for a plain file or for a directory whose contents are all gone; after a
    // partial failure the directory stays.
    if (result == FR_OK) {
        result = supervisor_vfs_unlink(mount, inner);
    }
    filesystem_unlock(mount);
    return result;
}
