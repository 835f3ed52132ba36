// The disk services the FAT engine reaches its medium through: result codes,
// control codes and status bits. The engine only calls these; the disk glue
// of the FAT volume layer implements them over the volume's block device.
#pragma once

#include <cstdint>

#include "lib/oofatfs/ff.h"

// Result of a disk service. The engine treats anything but RES_OK as failure.
typedef enum {
    RES_OK = 0,
    RES_ERROR = 1,
    RES_WRPRT = 2,
    RES_NOTRDY = 3,
    RES_PARERR = 4,
} DRESULT;

// Device status byte filled by DISK_INIT and DISK_STATUS.
typedef BYTE DSTATUS;
enum : BYTE {
    DISK_STA_NOT_READY = 0x01,  // the device answered its init question with non-zero
    DISK_STA_PROTECTED = 0x04,  // Python may not write the volume now
};

// Control codes of disk_ioctl and what each writes through its buffer.
enum : BYTE {
    DISK_CTRL_SYNC = 0,        // flush everything written; buffer may be null
    DISK_GET_BLOCK_COUNT = 1,  // DWORD: number of blocks
    DISK_GET_BLOCK_SIZE = 2,   // WORD: bytes per block (the engine never asks)
    DISK_GET_ERASE_BLOCK = 3,  // DWORD: erase block in blocks
    DISK_CTRL_TRIM = 4,        // not supported: RES_PARERR
    DISK_INIT = 5,             // DSTATUS after initialising the device
    DISK_STATUS = 6,           // DSTATUS now
};

// Transfer [count] whole 512-byte blocks from/to block [sector] of the device
// [drv] (the volume object that owns the engine's FATFS).
DRESULT disk_read(bdev_t drv, BYTE *buff, DWORD sector, UINT count);
DRESULT disk_write(bdev_t drv, const BYTE *buff, DWORD sector, UINT count);
// Ask the device one of the control codes above; [buff] receives the answer.
DRESULT disk_ioctl(bdev_t drv, BYTE cmd, void *buff);
