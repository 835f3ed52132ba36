// The FERROLODE drive's block device: drive block 0 is a master boot record
// made up on every read (one FAT partition over every block of the flash
// layer), drive block k >= 1 is flash-layer block k - 1.
#include "supervisor/shared/flash.h"

#include <cstring>

#include "ports/zephyr-fl/supervisor/internal_flash.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr uint32_t BLOCK_SIZE = 512;
// The boot record's layout: 446 + 4 * 16 = 510, which leaves the last two bytes of the block for
// the signature.
constexpr size_t MBR_TABLE_OFFSET = 446;
constexpr size_t MBR_ENTRY_SIZE = 16;
constexpr size_t MBR_ENTRIES = 4;
constexpr uint8_t PARTITION_TYPE_FAT16 = 0x06;
constexpr uint8_t DRIVE_PARTITION = 1;

// True exactly while this file holds one tick request, made at the first write after a flush.
volatile bool filesystem_dirty = false;

void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8_t)(v >> (8 * i));
    }
}

// Fills one 16-byte entry. The cylinder fields are all 0xFF for a used entry, so readers go by the
// block numbers at offsets 8 and 12; a count of 0 gives an all-zero, unused entry.
void build_partition(uint8_t *entry, uint8_t boot, uint8_t type, uint32_t start, uint32_t count) {
    uint8_t chs = count != 0 ? 0xFF : 0x00;
    entry[0] = boot;
    std::memset(entry + 1, chs, 3);
    entry[4] = type;
    std::memset(entry + 5, chs, 3);
    put_le32(entry + 8, start);
    put_le32(entry + 12, count);
}

}  // namespace

void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->base.type = &kr_fat_vfs_type;
    vfs->blockdev.block_size = supervisor_flash_get_block_size();
    vfs->fatfs.drv = vfs;
    // Makes the engine use the first entry of the table that flash_read_blocks builds, and so
    // start at drive block 1.
    vfs->fatfs.part = DRIVE_PARTITION;
    // The block device itself is the callbacks' self, which flash_ioctl casts back to read
    // block_size.
    kr_obj_t self = KR_OBJ_FROM_PTR(&vfs->blockdev);
    kr_vfs_blockdev_init_native(&vfs->blockdev, self, flash_read_blocks, flash_write_blocks, flash_ioctl);
}

kr_uint_t flash_read_blocks(kr_obj_t self_in, uint8_t *dest, uint32_t block_num, uint32_t num_blocks) {
    if (block_num >= 1) {
        return supervisor_flash_read_blocks(dest, block_num - 1, num_blocks);
    }
    std::memset(dest, 0, MBR_TABLE_OFFSET);
    kr_int_t count = 0;
    flash_ioctl(self_in, BDEV_OP_BLOCK_COUNT, 0, &count);
    uint8_t *table = dest + MBR_TABLE_OFFSET;
    // The count includes the boot record, so it is taken off again: 2048 flash blocks give a drive
    // of 2049 and a partition of 2048 starting at 1.
    build_partition(table, 0, PARTITION_TYPE_FAT16, 1, (uint32_t)count - 1);
    for (size_t i = 1; i < MBR_ENTRIES; i++) {
        build_partition(table + i * MBR_ENTRY_SIZE, 0, 0, 0, 0);
    }
    dest[510] = 0x55;
    dest[511] = 0xAA;
    if (num_blocks <= 1) {
        return 0;
    }
    // The rest of a read that began at block 0 comes from the start of the flash: three blocks are
    // the boot record and flash blocks 0 and 1.
    return supervisor_flash_read_blocks(dest + BLOCK_SIZE, 0, num_blocks - 1);
}

kr_uint_t flash_write_blocks(kr_obj_t self_in, const uint8_t *src, uint32_t block_num, uint32_t num_blocks) {
    (void)self_in;
    // A longer write starting here is refused whole with 1, and none of its blocks reach the
    // flash.
    if (block_num == 0) {
        // The partition table cannot be changed; writing it alone counts as done.
        return num_blocks <= 1 ? 0 : 1;
    }
    kr_uint_t result = supervisor_flash_write_blocks(src, block_num - 1, num_blocks);
    supervisor_flash_mark_dirty();
    return result;
}

bool flash_ioctl(kr_obj_t self_in, size_t cmd, size_t arg, kr_int_t *out_value) {
    (void)arg;
    // Null is fine for init, deinit and sync; the two size queries store through it and need a
    // real pointer.
    if (out_value != nullptr) {
        *out_value = 0;
    }
    switch (cmd) {
        case BDEV_OP_INIT:
            supervisor_flash_init();
            return true;
        case BDEV_OP_DEINIT:
        case BDEV_OP_SYNC:
            supervisor_flash_flush();
            return true;
        case BDEV_OP_BLOCK_COUNT:
            *out_value = (kr_int_t)(1 + supervisor_flash_get_block_count());
            return true;
        case BDEV_OP_BLOCK_SIZE:
            *out_value = (kr_int_t)((kr_vfs_blockdev_t *)KR_OBJ_TO_PTR(self_in))->block_size;
            return true;
        default:
            return false;
    }
}

void supervisor_flash_mark_dirty(void) {
    // Many writes before a flush make one tick request, matched by the one release in
    // supervisor_flash_flush. The tick drives the countdown to the timed flush.
    if (!filesystem_dirty) {
        supervisor_enable_tick();
        filesystem_dirty = true;
    }
}

void supervisor_flash_flush(void) {
    if (filesystem_dirty) {
        filesystem_dirty = false;
        supervisor_disable_tick();
    }
    // Runs even when the flag is clear; only the tick release depends on it.
    port_internal_flash_flush();
}
