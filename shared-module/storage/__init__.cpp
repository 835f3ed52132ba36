// Mount management behind the storage module: program mounts on the
// collected heap at the head of the mount table, unmounting, lookup by exact
// mount path, the write flags of remount and the drive erase.
#include "shared-bindings/storage/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/krstate.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/shared/filesystem.h"
#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr int KR_EPERM = 1;
constexpr int KR_EINVAL = 22;
constexpr kr_int_t STAT_MODE_DIR = 0x4000;
// The wait before an erase, so that a person sees the board stop first.
constexpr uint32_t ERASE_DELAY_MS = 1000;

// True when [path] is an existing directory of the volume that holds it;
// every exception of the stat answers false.
bool is_directory(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return false;
    }
    kr_obj_t st = common_hal_os_stat(path);
    nlr_pop();
    kr_obj_t *items;
    size_t len;
    kr_obj_get_array(st, &len, &items);
    return len > 0 && kr_obj_is_small_int(items[0]) && (kr_obj_get_int(items[0]) & STAT_MODE_DIR) != 0;
}

kr_obj_t storage_object_from_path(const char *mount_path) {
    const char *abs_path = common_hal_os_path_abspath(mount_path);
    for (kr_vfs_mount_t *vfs = KR_STATE_VM(vfs_mount_table); vfs != nullptr; vfs = vfs->next) {
        if (std::strcmp(vfs->str, abs_path) == 0) {
            return vfs->obj;
        }
    }
    kr_raise_OSError(KR_EINVAL);
}

void remount_vfs(supervisor_vfs_t *fs_mount, bool readonly, bool disable_concurrent_write_protection) {
    filesystem_set_writable_by_usb(fs_mount, readonly);
    filesystem_set_concurrent_write_protection(fs_mount, !disable_concurrent_write_protection);
    blockdev_unlock(fs_mount);
}

}  // namespace

void common_hal_storage_mount(kr_obj_t vfs_obj, const char *mount_path, bool readonly) {
    const char *abs_path = common_hal_os_path_abspath(mount_path);
    kr_vfs_mount_t *entry = m_new(kr_vfs_mount_t, 1);
    entry->str = abs_path;
    entry->len = std::strlen(abs_path);
    entry->obj = vfs_obj;
    entry->next = nullptr;
    kr_obj_t args[2] = {kr_obj_new_bool(readonly), kr_const_false};
    bool at_root = std::strcmp(abs_path, "/") == 0;
    if (!at_root && !is_directory(abs_path)) {
        kr_raise_msg(&kr_type_RuntimeError, KR_ERROR_TEXT("Mount point directory missing"));
    }
    const char *path_out;
    kr_vfs_mount_t *existing = kr_vfs_lookup_path(abs_path, &path_out);
    if (existing != KR_VFS_NO_MOUNT && existing != KR_VFS_AT_ROOT && existing->len != 1) {
        kr_raise_OSError(KR_EPERM);
    }
    kr_vfs_proxy_call(entry, KR_QSTR_mount, 2, args);
    filesystem_set_writable_by_usb((supervisor_vfs_t *)KR_OBJ_TO_PTR(vfs_obj), readonly);
    filesystem_set_concurrent_write_protection((supervisor_vfs_t *)KR_OBJ_TO_PTR(vfs_obj), true);
    entry->next = KR_STATE_VM(vfs_mount_table);
    KR_STATE_VM(vfs_mount_table) = entry;
}

namespace {

// Unlinks the first entry that [matches] and calls its object's umount;
// OSError EINVAL when no entry matches.
template <typename F> void umount_entry(F matches) {
    for (kr_vfs_mount_t **link = &KR_STATE_VM(vfs_mount_table); *link != nullptr; link = &(*link)->next) {
        kr_vfs_mount_t *vfs = *link;
        if (!matches(vfs)) {
            continue;
        }
        *link = vfs->next;
        if (KR_STATE_VM(vfs_cur) == vfs) {
            KR_STATE_VM(vfs_cur) = nullptr;
        }
        kr_vfs_proxy_call(vfs, KR_QSTR_umount, 0, nullptr);
        return;
    }
    kr_raise_OSError(KR_EINVAL);
}

}  // namespace

void common_hal_storage_umount_object(kr_obj_t vfs_obj) {
    umount_entry([&](const kr_vfs_mount_t *vfs) { return vfs->obj == vfs_obj; });
}

// The entry mounted at the path named: one object mounted at two paths keeps
// its other entry.
void common_hal_storage_umount_path(const char *mount_path) {
    const char *abs_path = common_hal_os_path_abspath(mount_path);
    umount_entry([&](const kr_vfs_mount_t *vfs) { return std::strcmp(vfs->str, abs_path) == 0; });
}

kr_obj_t common_hal_storage_getmount(const char *mount_path) {
    return storage_object_from_path(mount_path);
}

void common_hal_storage_remount(const char *mount_path, bool readonly, bool disable_concurrent_write_protection) {
    const char *abs_path = common_hal_os_path_abspath(mount_path);
    const char *path_under_mount;
    supervisor_vfs_t *fs_mount = filesystem_for_path(abs_path, &path_under_mount);
    if (fs_mount == nullptr || (std::strcmp(abs_path, "/") != 0 && path_under_mount[0] != '\0')) {
        kr_raise_OSError(KR_EINVAL);
    }
    remount_vfs(fs_mount, readonly, disable_concurrent_write_protection);
}

void common_hal_storage_erase_filesystem(bool extended) {
    (void)extended;
    kr_hal_delay_ms(ERASE_DELAY_MS);
    filesystem_init(false, true);
    common_hal_mcu_on_next_reset(RUNMODE_NORMAL);
    common_hal_mcu_reset();
}

kr_obj_t common_hal_storage_map_file(kr_obj_t file_in) {
    (void)file_in;
    kr_raise_NotImplementedError(nullptr);
}
