// The flash controller and the flash map of fixed partitions, simulated over
// a host file that survives the process. Erase sets a whole page to the
// erase value; writes are whole write blocks at aligned offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "rtos/device.h"

// Geometry of the board's flash (from its device tree).
constexpr size_t RTOS_FLASH_PAGE_SIZE = 4096;
constexpr size_t RTOS_FLASH_PAGE_COUNT = 509;
constexpr size_t RTOS_FLASH_SIZE = RTOS_FLASH_PAGE_SIZE * RTOS_FLASH_PAGE_COUNT;
constexpr uint8_t RTOS_FLASH_ERASE_VALUE = 0xFF;
constexpr size_t RTOS_FLASH_WRITE_BLOCK = 16;

struct flash_parameters {
    size_t write_block_size;
    uint8_t erase_value;
};
struct flash_pages_info {
    off_t start_offset;
    size_t size;
    uint32_t index;
};

// Device operations. Offsets are from the start of the device. Results: 0,
// or -EINVAL for a range outside the device or not aligned (writes to the
// write block, erases to pages), -EIO for a refused write (strict mode).
int flash_read(const device *dev, off_t offset, void *data, size_t len);
int flash_write(const device *dev, off_t offset, const void *data, size_t len);
int flash_erase(const device *dev, off_t offset, size_t size);
const flash_parameters *flash_get_parameters(const device *dev);
size_t flash_get_write_block_size(const device *dev);
size_t flash_get_page_count(const device *dev);
// The page holding [offset]: 0 and [info] filled, or -EINVAL past the end.
int flash_get_page_info_by_offs(const device *dev, off_t offset, flash_pages_info *info);

// --- the flash map --------------------------------------------------------------------------
struct flash_area {
    uint8_t fa_id;
    off_t fa_off;    // offset of the area in the device
    size_t fa_size;  // its length in bytes
    const device *fa_dev;
};
// Fixed partitions of the board: "filesystem" (2,052,096 bytes at 0) and
// "storage" (32 KiB right after it).
constexpr uint8_t FLASH_AREA_ID_filesystem = 0;
constexpr uint8_t FLASH_AREA_ID_storage = 1;
#define FIXED_PARTITION_ID(label) (FLASH_AREA_ID_##label)
constexpr size_t FLASH_AREA_SIZE_filesystem = 2052096;
constexpr size_t FLASH_AREA_SIZE_storage = 32 * 1024;

// Opens area [id]: 0 and *[fa] set, or -ENOENT for an unknown id.
int flash_area_open(uint8_t id, const flash_area **fa);
void flash_area_close(const flash_area *fa);
// Operations at offsets within the area; ranges must lie inside it (-EINVAL).
int flash_area_read(const flash_area *fa, off_t off, void *dst, size_t len);
int flash_area_write(const flash_area *fa, off_t off, const void *src, size_t len);
int flash_area_erase(const flash_area *fa, off_t off, size_t len);
const device *flash_area_get_device(const flash_area *fa);

// --- the backing store ---------------------------------------------------------------------
// Backs the flash with the host file [path], created filled with the erase
// value when missing or short. Every completed write or erase is in the file
// (a shared mapping), so the process may end at any moment without losing
// one. Returns 0, or -errno when the file cannot be used. Without a file the
// flash lives in memory (erased at start).
int rtos_flash_attach_file(const char *path);
// Strict mode: a write over bytes that are not erased is refused with -EIO
// and reported on the trace output (it catches faults of the layer above).
void rtos_flash_set_strict(bool strict);
// Drops the backing store (tests): the next use starts from erased memory.
void rtos_flash_detach_for_test();

// --- power cuts (tests) ------------------------------------------------------------------------
// Program and erase operations with valid arguments are numbered from 1 in
// the order they are asked for. A power cut at operation N leaves the
// flash as it was before N: RTOS_FLASH_CUT_EXIT ends the process there (with
// RTOS_FLASH_CUT_STATUS, after a line on standard error), as an abrupt end of
// the board would; RTOS_FLASH_CUT_FREEZE drops N and every later operation
// while reporting success, so that a test can start the layer above again in
// the same process. N = 0 turns the cut off.
enum rtos_flash_cut_mode { RTOS_FLASH_CUT_EXIT, RTOS_FLASH_CUT_FREEZE };
constexpr int RTOS_FLASH_CUT_STATUS = 75;
void rtos_flash_cut_power_at(uint64_t n, rtos_flash_cut_mode mode);
// Operations asked for since the process started (or the counter was reset).
uint64_t rtos_flash_operation_count();
void rtos_flash_reset_operation_count();
// Appends one line per operation to [path] ("write OFFSET LENGTH" or "erase
// OFFSET LENGTH", decimal), line N for operation N; nullptr stops the log.
// Returns 0, or -errno when the file cannot be opened.
int rtos_flash_log_operations(const char *path);
