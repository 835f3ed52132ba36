// Safe mode: the reasons for it and the restart into it. The full start-up
// handling (the notice, the saved reason, the halt when already in a safe
// mode) belongs to the supervisor's safe-mode unit.
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    SAFE_MODE_NONE = 0,
    SAFE_MODE_BROWNOUT = 1,
    SAFE_MODE_FLASH_WRITE_FAIL = 2,
    SAFE_MODE_GC_ALLOC_OUTSIDE_VM = 3,
    SAFE_MODE_HARD_FAULT = 4,
    SAFE_MODE_INTERRUPT_ERROR = 5,
    SAFE_MODE_MANUAL = 6,
    SAFE_MODE_NLR_JUMP_FAIL = 7,
    SAFE_MODE_NO_FERROLODE = 8,
    SAFE_MODE_NO_HEAP = 9,
    SAFE_MODE_PROGRAMMATIC = 10,
    SAFE_MODE_SAFEMODE_PY_ERROR = 11,
    SAFE_MODE_SDK_FATAL_ERROR = 12,
    SAFE_MODE_STACK_OVERFLOW = 13,
    SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO = 14,
    SAFE_MODE_USB_TOO_MANY_ENDPOINTS = 15,
    SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES = 16,
    SAFE_MODE_USER = 17,
    SAFE_MODE_WATCHDOG = 18,
} safe_mode_t;

// Stores the saved-word marker that makes the next start enter safe mode for
// [reason] (0xAD0000AF + (reason << 8)).
void safe_mode_on_next_reset(safe_mode_t reason);

// Restarts the board into safe mode for [reason]; never returns.
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);

// A non-local return found no handler: restarts into SAFE_MODE_NLR_JUMP_FAIL.
// [val] is not reported.
[[noreturn]] void nlr_jump_fail(void *val);
