// Safe mode: the current mode, the start-up decision from the saved word and
// the start-up window, the restart into a safe mode and its notice.
#include "supervisor/shared/safe_mode.h"

#include <cstdio>

#include "ports/zephyr-fl/common-hal/microcontroller/Processor.h"
#include "ports/zephyr-fl/supervisor/port.h"
#include "py/krprint.h"
#include "rtos/host.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/translate/translate.h"

namespace {

// Saved-word marker of a safe-mode request: the guard bytes, the reason in bits 8-15.
constexpr uint32_t SAFE_MODE_MARKER = 0xAD0000AF;
constexpr uint32_t SAFE_MODE_MARKER_MASK = 0xFF0000FF;
// Written while the start-up window is open: a restart then means the user's request.
constexpr uint32_t SAFE_MODE_USER_MARKER = 0xAD0011AF;

// Default start-up window, and the window after a button press.
constexpr uint32_t SAFE_MODE_DELAY_DEFAULT_MS = 1000;
// Windows of 2^32 ms or more fall back to the default.
constexpr float SAFE_MODE_DELAY_LIMIT_MS = 4294967296.0f;

safe_mode_t _safe_mode = SAFE_MODE_NONE;

uint32_t safe_mode_delay_ms() {
    kr_float_t secs = 1.0f;
    settings_get_float("FERROLODE_SAFE_MODE_DELAY", &secs);
    float ms = secs * 1000.0f;
    if (secs >= 0.0f && ms < SAFE_MODE_DELAY_LIMIT_MS) {
        return (uint32_t)ms;
    }
    return SAFE_MODE_DELAY_DEFAULT_MS;
}

}  // namespace

safe_mode_t get_safe_mode() { return _safe_mode; }

void set_safe_mode(safe_mode_t safe_mode) { _safe_mode = safe_mode; }

safe_mode_t wait_for_safe_mode_reset() {
    uint32_t reset_state = port_get_saved_word();
    safe_mode_t reason = SAFE_MODE_NONE;
    if ((reset_state & SAFE_MODE_MARKER_MASK) == SAFE_MODE_MARKER) {
        reason = (safe_mode_t)((reset_state >> 8) & 0xFF);
    }
    if (reason != SAFE_MODE_NONE) {
        // The reason is taken once. The word reaches the retained file now, so
        // that ending the process and starting again does not re-enter it.
        port_set_saved_word(SAFE_MODE_MARKER);
        port_commit_saved_word();
        _safe_mode = reason;
        return reason;
    }
    _safe_mode = SAFE_MODE_NONE;
    mcu_reset_reason_t cause = common_hal_mcu_processor_get_reset_reason();
    if (cause == MCU_RESET_REASON_BROWNOUT || cause == MCU_RESET_REASON_WATCHDOG ||
        cause == MCU_RESET_REASON_RESCUE_DEBUG) {
        return SAFE_MODE_NONE;
    }
    port_set_saved_word(SAFE_MODE_USER_MARKER);
    uint32_t window = safe_mode_delay_ms();
    uint64_t start_ticks = supervisor_ticks_ms64();
    bool boot_in_safe_mode = false;
    uint64_t diff = 0;
    while (diff < window) {
        if (!boot_in_safe_mode && port_boot_button_pressed()) {
            boot_in_safe_mode = true;
            start_ticks = supervisor_ticks_ms64();
            window = SAFE_MODE_DELAY_DEFAULT_MS;
        }
        diff = supervisor_ticks_ms64() - start_ticks;
        // A polling wait, paced as the others are: the window lasts its
        // second on the wall clock too, and the host is served throughout.
        rtos_pace_point();
    }
    // Either way the word read on entry goes back; a button request needs no marker.
    port_set_saved_word(reset_state);
    return boot_in_safe_mode ? SAFE_MODE_USER : SAFE_MODE_NONE;
}

void safe_mode_on_next_reset(safe_mode_t reason) { port_set_saved_word(SAFE_MODE_MARKER | ((uint32_t)reason << 8)); }

void reset_into_safe_mode(safe_mode_t reason) {
    bool current_restartable = _safe_mode == SAFE_MODE_NONE || _safe_mode == SAFE_MODE_BROWNOUT;
    bool reason_restartable = reason == SAFE_MODE_NONE || reason == SAFE_MODE_BROWNOUT;
    if (current_restartable || reason_restartable) {
        // Said on the RTOS console, for whoever reads it before the restart.
        std::fprintf(stderr, "Restarting into safe mode, reason %d\n", (int)reason);
        safe_mode_on_next_reset(reason);
        reset_cpu();
    }
    std::fprintf(stderr, "Already in safe mode\n");
    std::fprintf(stderr, "Reason: %d\n", (int)reason);
    std::fprintf(stderr, "Current safe mode: %d\n", (int)_safe_mode);
    std::fflush(stderr);
    for (;;) {
        port_idle_until_interrupt();
    }
}

void nlr_jump_fail(void *val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}

namespace {

// The reasons whose notice has no crash header.
bool is_user_reason(safe_mode_t reason) {
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
        case SAFE_MODE_NO_FERROLODE:
        case SAFE_MODE_PROGRAMMATIC:
        case SAFE_MODE_STACK_OVERFLOW:
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
        case SAFE_MODE_USER:
        case SAFE_MODE_WATCHDOG:
            return true;
        default:
            return false;
    }
}

kr_rom_error_text_t reason_text(safe_mode_t reason) {
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
            return KR_ERROR_TEXT("Power dipped. Make sure you are providing enough power.");
        case SAFE_MODE_FLASH_WRITE_FAIL:
            return KR_ERROR_TEXT("Failed to write internal flash.");
        case SAFE_MODE_GC_ALLOC_OUTSIDE_VM:
            return KR_ERROR_TEXT("Heap allocation when VM not running.");
        case SAFE_MODE_HARD_FAULT:
            return KR_ERROR_TEXT("Hard fault: memory access or instruction error.");
        case SAFE_MODE_INTERRUPT_ERROR:
            return KR_ERROR_TEXT("Interrupt error.");
        case SAFE_MODE_NLR_JUMP_FAIL:
            return KR_ERROR_TEXT("NLR jump failed. Likely memory corruption.");
        case SAFE_MODE_NO_FERROLODE:
            return KR_ERROR_TEXT("FERROLODE drive could not be found or created.");
        case SAFE_MODE_NO_HEAP:
            return KR_ERROR_TEXT("Unable to allocate to the heap.");
        case SAFE_MODE_PROGRAMMATIC:
            return KR_ERROR_TEXT("The `microcontroller` module was used to boot into safe mode.");
        case SAFE_MODE_SDK_FATAL_ERROR:
            return KR_ERROR_TEXT("Third-party firmware fatal error.");
        case SAFE_MODE_STACK_OVERFLOW:
            return KR_ERROR_TEXT("Stack overflow. Increase stack size.");
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
            return KR_ERROR_TEXT("Boot device must be first (interface #0).");
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
            return KR_ERROR_TEXT("USB devices need more endpoints than are available.");
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
            return KR_ERROR_TEXT("USB devices specify too many interface names.");
        case SAFE_MODE_USER:
            return KR_ERROR_TEXT("You pressed the reset button during boot.");
        case SAFE_MODE_WATCHDOG:
            return KR_ERROR_TEXT("Internal watchdog timer expired.");
        default:
            return KR_ERROR_TEXT("Unknown reason.");
    }
}

}  // namespace

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(KR_ERROR_TEXT("\nYou are in safe mode because:\n"));
    if (!is_user_reason(reason)) {
        serial_write_compressed(KR_ERROR_TEXT("Ferrolite core code crashed hard. Whoops!\n"));
    }
    serial_write_compressed(reason_text(reason));
    if (!is_user_reason(reason)) {
        serial_write_compressed(KR_ERROR_TEXT("\nPlease file an issue with your program at "));
        serial_write_compressed(KR_ERROR_TEXT("https://github.com/tindrel/ferrolite/issues"));
        serial_write_compressed(KR_ERROR_TEXT("."));
    }
    serial_write_compressed(KR_ERROR_TEXT("\nPress reset to exit safe mode.\n"));
}
