// Safe mode: the reasons for it, the current safe mode, the start-up decision
// from the saved word and the user's window, the restart into a safe mode (or
// the halt when already in one) and the notice that says why.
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

// The current safe mode, decided once at start-up.
safe_mode_t get_safe_mode();
void set_safe_mode(safe_mode_t safe_mode);

// The start-up decision: a reason saved before the last restart (taken once:
// the marker without a reason is written back and committed to the retained
// file at once), else the user's request during the start-up window, else
// SAFE_MODE_NONE.
safe_mode_t wait_for_safe_mode_reset();

// Stores the saved-word marker that makes the next start enter safe mode for
// [reason] (0xAD0000AF + (reason << 8)).
void safe_mode_on_next_reset(safe_mode_t reason);

// Prints why the board is in safe mode [reason]; nothing for SAFE_MODE_NONE.
void print_safe_mode_message(safe_mode_t reason);

// Restarts the board into safe mode for [reason]; when already in a safe mode
// (neither side SAFE_MODE_NONE or SAFE_MODE_BROWNOUT) reports on the RTOS
// console and halts instead. Never returns.
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);

// A non-local return found no handler: restarts into SAFE_MODE_NLR_JUMP_FAIL.
// [val] is not reported.
[[noreturn]] void nlr_jump_fail(void *val);
