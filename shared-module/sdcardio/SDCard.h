// The SD card driver behind sdcardio.SDCard: SPI-mode initialisation, the
// capacity from the CSD, and 512-byte block reads (CMD17/CMD18) and writes
// (one CMD25 kept open across calls that continue at the next block), each
// operation a bus transaction under the bus lock with the card selected.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/busio/SPI.h"

struct sdcardio_sdcard_obj_t {
    kr_obj_base_t base;
    busio_spi_obj_t *bus;  // null: deinitialised
    kr_obj_t cs;           // the chip-select DigitalInOut
    int cdv;               // address units per block: 512 (byte addresses) or 1
    int baudrate;
    uint32_t sectors;
    uint32_t next_block;
    bool in_cmd25;
    // What an operation ended by an exception may have left open on the card
    // (SDCARD_RESTORE_WRITE, SDCARD_RESTORE_READ): set right before the next
    // command is sent.
    uint8_t restore;
    bool persistent_mount;
    bool own_cs;
};

enum : uint8_t {
    SDCARD_RESTORE_WRITE = 1,  // a CMD25 stream, perhaps with part of a block sent
    SDCARD_RESTORE_READ = 2,   // a CMD17/CMD18 sending data
};

extern const kr_obj_type_t sdcardio_SDCard_type;

// Initialises the card; OSError with the initialisation's message (or errno
// 11 when the bus cannot be had) on failure.
void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus, kr_obj_t cs,
                                          int baudrate);
void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self);
bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self);
void common_hal_sdcardio_sdcard_mark_deinit(sdcardio_sdcard_obj_t *self);
void common_hal_sdcardio_check_for_deinit(sdcardio_sdcard_obj_t *self);
uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self);
// ValueError "Buffer must be a multiple of 512 bytes" for a length that is not.
int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, kr_buffer_info_t *buf);
int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block,
                                           kr_buffer_info_t *buf);
// Ends an open multi-block write: 0, or a negative error number.
int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self);

// Native block functions: 0, a negative error number (-110 no bus or card
// busy, -5 no answer or refused) or, for a read, a positive R1.
int sdcardio_sdcard_readblocks(kr_obj_t self, uint8_t *buf, uint32_t start_block, uint32_t nblocks);
int sdcardio_sdcard_writeblocks(kr_obj_t self, const uint8_t *buf, uint32_t start_block, uint32_t nblocks);
// The block device's control entry: sync (2, 3), block count (4), size (5).
bool sdcardio_sdcard_ioctl(kr_obj_t self_in, size_t cmd, size_t arg, kr_int_t *out_value);
