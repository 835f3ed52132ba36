// Processor services of the simulated board.
#include "ports/zephyr-fl/common-hal/microcontroller/Processor.h"

#include <cstring>

#include "ports/zephyr-fl/supervisor/port.h"
#include "rtos/device.h"

namespace {
constexpr uint32_t PROCESSOR_FREQUENCY_HZ = 1000000;
constexpr kr_float_t PROCESSOR_VOLTAGE = 3.3f;
}  // namespace

kr_float_t common_hal_mcu_processor_get_temperature() { return 0.0f; }
uint32_t common_hal_mcu_processor_get_frequency() { return PROCESSOR_FREQUENCY_HZ; }
kr_float_t common_hal_mcu_processor_get_voltage() { return PROCESSOR_VOLTAGE; }

void common_hal_mcu_processor_get_uid(uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH]) {
    long len = hwinfo_get_device_id(raw_id, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    // A failed query is treated as an id of length zero, so it goes through the short-id branch
    // too: both messages are printed and all 32 bytes are cleared.
    if (len < 0) {
        printk("UID retrieval failed: %d\n", (int)len);
        len = 0;
    }
    if ((size_t)len < COMMON_HAL_MCU_PROCESSOR_UID_LENGTH) {
        printk("UID shorter %d than defined length %d\n", (int)len, (int)COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
        // Only the tail is cleared: with an 8-byte device id, bytes 0 to 7 stay and bytes 8 to 31
        // become zero.
        std::memset(raw_id + len, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH - (size_t)len);
    }
}

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason() {
    uint32_t c = fl_reset_cause;
    if (c == 0) {
        return MCU_RESET_REASON_UNKNOWN;
    }
    // Several cause bits can be set at once, so the order of these tests is the priority: power-on
    // together with the reset pin reports POWER_ON. A CPU lockup is reported as a watchdog reset.
    if (c & RESET_POR) {
        return MCU_RESET_REASON_POWER_ON;
    }
    if (c & (RESET_WATCHDOG | RESET_CPU_LOCKUP)) {
        return MCU_RESET_REASON_WATCHDOG;
    }
    if (c & RESET_BROWNOUT) {
        return MCU_RESET_REASON_BROWNOUT;
    }
    if (c & RESET_SOFTWARE) {
        return MCU_RESET_REASON_SOFTWARE;
    }
    if (c & RESET_PIN) {
        return MCU_RESET_REASON_RESET_PIN;
    }
    return MCU_RESET_REASON_UNKNOWN;
}
