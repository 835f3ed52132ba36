// The FERROLODE drive's block device: native read, write and control over the
// flash translation layer, behind a made-up master boot record in block 0,
// and the drive's dirty flag with its claim on the supervisor tick.
#pragma once

#include <cstdint>

#include "extmod/vfs_fat.h"

// Makes [vfs] the drive's volume object: the VfsFat type, native bindings
// (flags 0x05), block size 512, partition 1. The flash layer is initialised
// by the first mount, not here.
void supervisor_flash_init_vfs(fs_user_mount_t *vfs);
// Drops the tick claim if the drive is dirty, then writes the flash layer's
// current page back (keeping its RAM cache).
void supervisor_flash_flush(void);
// Marks the drive dirty, claiming the tick on the first call after a flush.
void supervisor_flash_mark_dirty(void);

// The native functions bound into the volume ([self_in] is its binding).
kr_uint_t flash_read_blocks(kr_obj_t self_in, uint8_t *dest, uint32_t block_num, uint32_t num_blocks);
kr_uint_t flash_write_blocks(kr_obj_t self_in, const uint8_t *src, uint32_t block_num, uint32_t num_blocks);
bool flash_ioctl(kr_obj_t self_in, size_t cmd, size_t arg, kr_int_t *out_value);
