// Write protection of volumes and the writer lock: whether Python may write
// a volume now, decided from its block-device flags, and the shared, nesting
// lock that supervisor writers and Python files opened for writing hold.
#include "supervisor/shared/filesystem.h"

namespace {

// Touches one bit only, because the same word also holds the native mark, the lock and the
// protection bits.
void set_flag(supervisor_vfs_t *vfs, uint16_t flag, bool on) {
    if (on) {
        vfs->common.blockdev.flags |= flag;
    } else {
        vfs->common.blockdev.flags &= (uint16_t)~flag;
    }
}

}  // namespace

void filesystem_set_writable_by_usb(supervisor_vfs_t *vfs, bool usb_writable) {
    set_flag(vfs, BDEV_FLAG_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(supervisor_vfs_t *vfs, bool concurrent_write_protection) {
    set_flag(vfs, BDEV_FLAG_CONCURRENT_WRITE_PROTECTION, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_write_protection) {
    set_flag((supervisor_vfs_t *)vfs, BDEV_FLAG_IGNORE_WRITE_PROTECTION, ignore_write_protection);
}

bool filesystem_is_writable_by_python(supervisor_vfs_t *vfs) {
    uint16_t flags = vfs->common.blockdev.flags;
    constexpr uint16_t protected_bits = BDEV_FLAG_CONCURRENT_WRITE_PROTECTION | BDEV_FLAG_USB_WRITABLE;
    // Either protection bit alone leaves Python free to write. With both set, only the ignore bit,
    // which filesystem_lock sets, lets it through.
    return (flags & protected_bits) != protected_bits || (flags & BDEV_FLAG_IGNORE_WRITE_PROTECTION) != 0;
}

// Does not wait or count: a second taker gets false at once, even if it is the same caller.
bool blockdev_lock(supervisor_vfs_t *fs_mount) {
    if (fs_mount->common.blockdev.flags & BDEV_FLAG_LOCKED) {
        return false;
    }
    set_flag(fs_mount, BDEV_FLAG_LOCKED, true);
    return true;
}

void blockdev_unlock(supervisor_vfs_t *fs_mount) {
    set_flag(fs_mount, BDEV_FLAG_LOCKED, false);
}

bool filesystem_lock(supervisor_vfs_t *fs_mount) {
    // Only the first level takes the block-device lock; later ones skip the attempt, which would
    // fail against their own lock.
    if (fs_mount->fat.lock_count == 0 && !blockdev_lock(fs_mount)) {
        return false;
    }
    fs_mount->fat.lock_count++;
    set_flag(fs_mount, BDEV_FLAG_IGNORE_WRITE_PROTECTION, true);
    return true;
}

void filesystem_unlock(supervisor_vfs_t *fs_mount) {
    // Needs one earlier successful filesystem_lock per call. After two locks the first unlock
    // brings the count from 2 to 1 and changes nothing else; the second restores protection and
    // then frees the device.
    if (--fs_mount->fat.lock_count == 0) {
        set_flag(fs_mount, BDEV_FLAG_IGNORE_WRITE_PROTECTION, false);
        blockdev_unlock(fs_mount);
    }
}
