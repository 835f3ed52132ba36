// The flash translation layer of the internal drive: the `filesystem` flash
// area as an array of 512-byte blocks, with a one-page write cache (RAM, or
// the scratch page at the end of the area) and crash-safe page write-back.
#pragma once

#include <cstdint>

#include "py/obj.h"

// Opens and measures the area, then completes a write-back that an abrupt
// end of the process interrupted; does nothing once initialised.
void supervisor_flash_init(void);
uint32_t supervisor_flash_get_block_size(void);
// 0 while the layer is not initialised.
uint32_t supervisor_flash_get_block_count(void);
// Transfer [num_blocks] blocks of 512 bytes: 0 on success, 1 on failure (the
// blocks before the failing one stay transferred).
kr_uint_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks);
kr_uint_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks);
// Writes the cached page back if it holds changes; in RAM mode it stays cached.
void port_internal_flash_flush(void);
// Writes the cached page back and frees the RAM cache.
void supervisor_flash_release_cache(void);

// Erases of pages holding blocks (the scratch page not counted) since start;
// for tests and figures.
uint32_t supervisor_flash_erase_count(void);
// Forgets all state (the RAM cache is dropped unwritten), so that the next
// supervisor_flash_init starts as at process start; for tests.
void supervisor_flash_reset_for_test(void);
