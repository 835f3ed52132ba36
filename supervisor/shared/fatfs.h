// The FAT clock and volume serial numbers: the packed FAT time the engine
// stamps changes with (a fixed moment unless a caller overrides it; the board
// has no calendar clock) and the serial number of each new volume.
#pragma once

#include <cstdint>

// Packed FAT time of 2016-09-01 16:43:34, used while no override is set.
constexpr uint32_t FAT_DEFAULT_TIME = 0x49218571;

// The override when nonzero, else FAT_DEFAULT_TIME.
uint32_t get_fattime(void);
// Sets the time get_fattime answers; 0 restores the fixed default.
void override_fattime(uint32_t time);
// Packs [ns] since 1970 (truncated to whole seconds, taken as unsigned 32-bit)
// as a FAT time; the 7-bit year field keeps the low bits of year - 1980.
uint32_t fattime_from_ns(uint64_t ns);
// Four random bytes as a little-endian number; without a random source, the
// first four bytes of the processor's unique id (zero here: the simulated
// board reports none).
uint32_t make_volid(void);
