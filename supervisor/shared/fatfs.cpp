// The FAT clock (fixed default, caller override, conversion from nanoseconds)
// and volume serial numbers for the engine's format.
#include "supervisor/shared/fatfs.h"

#include "rtos/device.h"
#include "shared/timeutils/timeutils.h"

namespace {

uint32_t _time_override = 0;

uint32_t ld_le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

uint32_t get_fattime(void) {
    return _time_override != 0 ? _time_override : FAT_DEFAULT_TIME;
}

void override_fattime(uint32_t time) {
    _time_override = time;
}

uint32_t fattime_from_ns(uint64_t ns) {
    timeutils_struct_time_t tm;
    timeutils_seconds_since_epoch_to_struct_time(
        (timeutils_timestamp_t)((int64_t)ns / 1000000000LL), &tm);
    return ((uint32_t)tm.tm_year - 1980) << 25 | (uint32_t)tm.tm_mon << 21 | (uint32_t)tm.tm_mday << 16 |
           (uint32_t)tm.tm_hour << 11 | (uint32_t)tm.tm_min << 5 | (uint32_t)tm.tm_sec >> 1;
}

uint32_t make_volid(void) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    if (sys_csrand_get(bytes, sizeof bytes) != 0) {
        // The simulated processor has no readable unique id: its zero fill.
        bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0;
    }
    return ld_le32(bytes);
}
