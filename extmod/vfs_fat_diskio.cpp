// The FAT engine's disk services over a volume's block-device binding: the
// drive handle is the volume object itself. An exception from a device is
// kept on the volume and reported to the engine as a disk error, so the
// engine always returns normally; the volume and file layers raise it
// afterwards.
#include "extmod/vfs_fat.h"
#include "lib/oofatfs/diskio.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"

namespace {

constexpr int KR_EROFS = 30;
constexpr WORD DEFAULT_BLOCK_SIZE = 512;

fs_user_mount_t *disk_get_volume(bdev_t drv) {
    return (fs_user_mount_t *)drv;
}

// Depth of device calls in progress: the engine is in the middle of an
// operation while a device's methods run.
int device_depth;

// Runs [fn] on [vfs]'s device; an exception is kept on the volume (the first
// one of an engine call wins) and [fn] counts as failed.
template <typename F> bool device_call(fs_user_mount_t *vfs, F fn) {
    nlr_buf_t nlr;
    device_depth++;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        device_depth--;
        return true;
    }
    device_depth--;
    if (vfs->device_exc == KR_OBJ_NULL) {
        vfs->device_exc = (kr_obj_t)(uintptr_t)nlr.ret_val;
    }
    return false;
}

// Device op asked for each control code, 0 for none.
uintptr_t device_op_of(BYTE cmd) {
    switch (cmd) {
        case DISK_CTRL_SYNC: return BDEV_OP_SYNC;
        case DISK_GET_BLOCK_COUNT: return BDEV_OP_BLOCK_COUNT;
        case DISK_GET_BLOCK_SIZE: return BDEV_OP_BLOCK_SIZE;
        case DISK_INIT: return BDEV_OP_INIT;
        default: return 0;
    }
}

DSTATUS protection_status(fs_user_mount_t *vfs) {
    return filesystem_is_writable_by_python((supervisor_vfs_t *)vfs) ? 0 : DISK_STA_PROTECTED;
}

}  // namespace

bool fat_engine_busy(void) {
    return device_depth != 0;
}

fs_user_mount_t *disk_get_device(void *bdev) {
    return disk_get_volume(bdev);
}

DRESULT disk_read(bdev_t drv, BYTE *buff, DWORD sector, UINT count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    fs_user_mount_t *vfs = disk_get_volume(drv);
    volatile int ret = -1;
    device_call(vfs, [&] { ret = kr_vfs_blockdev_read(&vfs->blockdev, sector, count, buff); });
    return ret == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(bdev_t drv, const BYTE *buff, DWORD sector, UINT count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    fs_user_mount_t *vfs = disk_get_volume(drv);
    volatile int ret = -1;
    device_call(vfs, [&] { ret = kr_vfs_blockdev_write(&vfs->blockdev, sector, count, buff); });
    if (ret == -KR_EROFS) {
        return RES_WRPRT;
    }
    return ret == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(bdev_t drv, BYTE cmd, void *buff) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    fs_user_mount_t *vfs = disk_get_volume(drv);
    volatile kr_obj_t answer = kr_const_none;
    uintptr_t op = device_op_of(cmd);
    if (op != 0) {
        bool ok = device_call(vfs, [&] { answer = kr_vfs_blockdev_ioctl(&vfs->blockdev, op, 0); });
        if (!ok) {
            return RES_ERROR;
        }
    }
    kr_obj_t ans = answer;
    switch (cmd) {
        case DISK_CTRL_SYNC:
            return RES_OK;
        case DISK_GET_BLOCK_COUNT: {
            volatile DWORD n = 0;
            if (!device_call(vfs, [&] { n = (DWORD)kr_obj_get_int(ans); })) {
                return RES_ERROR;
            }
            *(DWORD *)buff = n;
            return RES_OK;
        }
        case DISK_GET_BLOCK_SIZE: {
            volatile WORD n = DEFAULT_BLOCK_SIZE;
            if (ans != kr_const_none && !device_call(vfs, [&] { n = (WORD)kr_obj_get_int(ans); })) {
                return RES_ERROR;
            }
            *(WORD *)buff = n;
            vfs->blockdev.block_size = n;
            return RES_OK;
        }
        case DISK_GET_ERASE_BLOCK:
            *(DWORD *)buff = 1;
            return RES_OK;
        case DISK_INIT: {
            bool ready = ans == kr_const_none || ans == KR_OBJ_NEW_SMALL_INT(0);
            *(DSTATUS *)buff = ready ? protection_status(vfs) : (DSTATUS)DISK_STA_NOT_READY;
            return RES_OK;
        }
        case DISK_STATUS:
            *(DSTATUS *)buff = protection_status(vfs);
            return RES_OK;
        default:
            return RES_PARERR;
    }
}
