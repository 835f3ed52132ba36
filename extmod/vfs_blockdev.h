// The block-device protocol: how a FAT volume is bound to its device (Python
// methods or native C functions) and the read, write and control calls made
// through that binding. The disk glue (vfs_fat_diskio) is its one caller.
#pragma once

#include "py/obj.h"

// Flag bits of a binding; no other bits are used.
enum : uint16_t {
    BDEV_FLAG_NATIVE = 0x01,                         // the bindings hold C functions
    BDEV_FLAG_HAS_IOCTL = 0x04,                      // control questions go to ioctl
    BDEV_FLAG_NO_FILESYSTEM = 0x08,                  // construction found no FAT volume
    BDEV_FLAG_USB_WRITABLE = 0x10,                   // a USB host may write the volume
    BDEV_FLAG_CONCURRENT_WRITE_PROTECTION = 0x20,    // Python writes need the writer lock
    BDEV_FLAG_LOCKED = 0x40,                         // a writer holds the block-device lock
    BDEV_FLAG_IGNORE_WRITE_PROTECTION = 0x80,        // writes allowed whatever 0x10/0x20 say
};

// Control operations asked of a device (the same numbers for Python devices).
enum : uintptr_t {
    BDEV_OP_INIT = 1,
    BDEV_OP_DEINIT = 2,
    BDEV_OP_SYNC = 3,
    BDEV_OP_BLOCK_COUNT = 4,
    BDEV_OP_BLOCK_SIZE = 5,
};

// Native device functions. Transfers answer 0 on success; ioctl answers true
// when it handled [op], with the answer in *[out].
typedef kr_uint_t (*bdev_read_fun_t)(kr_obj_t self, uint8_t *buf, uint32_t block, uint32_t num_blocks);
typedef kr_uint_t (*bdev_write_fun_t)(kr_obj_t self, const uint8_t *buf, uint32_t block, uint32_t num_blocks);
typedef bool (*bdev_ioctl_fun_t)(kr_obj_t self, size_t op, size_t arg, kr_int_t *out);

// The binding of one volume to its device. Python form: words 0 and 1 are
// the method and self, the rest argument slots. Native form: word 0 None,
// word 1 the first argument of the C function, word 2 the function's address
// (the executable is linked low, so it fits the word; the collector ignores
// it, as it lies outside the heap).
struct kr_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    kr_obj_t readblocks[5];
    kr_obj_t writeblocks[5];  // word 0 KR_OBJ_NULL: the device is read-only
    union {
        kr_obj_t ioctl[4];
        struct {
            kr_obj_t sync[2];  // word 0 KR_OBJ_NULL when absent
            kr_obj_t count[2];
        } old;
    } u;
};

// Binds [bdev]'s readblocks, writeblocks and ioctl (or sync and count);
// flags and block_size must already hold their initial values. AttributeError
// when readblocks, or both ioctl and count, are missing.
void kr_vfs_blockdev_init(kr_vfs_blockdev_t *self, kr_obj_t bdev);
// Fills a native binding: word 1 of each call is [self_arg].
void kr_vfs_blockdev_init_native(kr_vfs_blockdev_t *self, kr_obj_t self_arg, bdev_read_fun_t read,
                                 bdev_write_fun_t write, bdev_ioctl_fun_t ioctl);
// 0 on success; a negative error number or another nonzero value on failure.
// A Python device's result: None is 0, a positive number -22 (EINVAL), a
// non-integer TypeError.
int kr_vfs_blockdev_read(kr_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, uint8_t *buf);
// As read; -30 (EROFS) when the device has no writeblocks.
int kr_vfs_blockdev_write(kr_vfs_blockdev_t *self, size_t block_num, size_t num_blocks, const uint8_t *buf);
// The device's answer to control [op] as an object (None when it gives none).
kr_obj_t kr_vfs_blockdev_ioctl(kr_vfs_blockdev_t *self, uintptr_t op, uintptr_t arg);
