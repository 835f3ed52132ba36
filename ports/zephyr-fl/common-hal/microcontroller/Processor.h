// microcontroller.cpu on the simulated board: fixed temperature, frequency
// and voltage, the unique id from the device id, and the reason of the last
// reset from the hardware reset-cause bits.
#pragma once

#include <cstdint>

#include "py/obj.h"

enum mcu_reset_reason_t : uint8_t {
    MCU_RESET_REASON_POWER_ON = 0,
    MCU_RESET_REASON_BROWNOUT = 1,
    MCU_RESET_REASON_SOFTWARE = 2,
    MCU_RESET_REASON_DEEP_SLEEP_ALARM = 3,
    MCU_RESET_REASON_RESET_PIN = 4,
    MCU_RESET_REASON_WATCHDOG = 5,
    MCU_RESET_REASON_UNKNOWN = 6,
    MCU_RESET_REASON_RESCUE_DEBUG = 7,
};

// Length of the unique id.
constexpr size_t COMMON_HAL_MCU_PROCESSOR_UID_LENGTH = 32;

kr_float_t common_hal_mcu_processor_get_temperature();  // 0.0
uint32_t common_hal_mcu_processor_get_frequency();      // 1,000,000 Hz
kr_float_t common_hal_mcu_processor_get_voltage();      // 3.3
// Fills the 32 bytes: the device id, zero-padded (a short or failed query is
// reported on the RTOS console).
void common_hal_mcu_processor_get_uid(uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH]);
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason();
