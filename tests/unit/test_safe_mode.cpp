// Safe mode: the start-up decision from the saved word and the reset cause,
// the start-up window's length from settings.toml, and the notice for each
// kind of reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive_fixture.h"
#include "ports/zephyr-fl/supervisor/port.h"
#include "rtos/device.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/tick.h"

namespace {

// Runs the start-up decision in simulated time and compares the chosen mode, the time spent, the
// saved word left behind and the printed text with tables of cases. The inputs are global state:
// the saved word, the reset cause and the settings file. Each test sets the ones it needs and then
// calls decide(), which captures standard output around the decision. The notices are checked
// separately by printing each reason and rebuilding the full expected text.
class SafeMode : public drive::Env {
protected:
    // Mode, saved word and settings outlive the test object, so they are put back here. An empty
    // settings file means the default window of 1000 ms.
    void TearDown() override {
        set_safe_mode(SAFE_MODE_NONE);
        port_set_saved_word(0);
        write_file("/settings.toml", "");
        drive::Env::TearDown();
    }
    // The decision for [word], and the simulated milliseconds it took.
    safe_mode_t decide(uint32_t word, uint64_t *window_ms = nullptr) {
        // Must come before the decision, which takes the word as its input.
        port_set_saved_word(word);
        uint64_t start = supervisor_ticks_ms64();
        testing::internal::CaptureStdout();
        safe_mode_t mode = wait_for_safe_mode_reset();
        printed = testing::internal::GetCapturedStdout();
        if (window_ms) {
            *window_ms = supervisor_ticks_ms64() - start;
        }
        return mode;
    }
    // Holds the output of the latest decide() call only; each call overwrites it.
    std::string printed;
};

struct WordCase {
    // A marker has 0xAD in the top byte and 0xAF in the lowest, with the reason in bits 8 to 15.
    // 0xAD1209AF thus carries reason 9, and its 0x12 plays no part.
    uint32_t word;
    safe_mode_t mode;
    // Once a marker with a reason is used, it is rewritten to 0xAD0000AF. That word carries reason
    // 0 and decides for no safe mode, so one request does not repeat at the next start.
    uint32_t word_after;
};

TEST_F(SafeMode, SavedWordDecides) {
    const std::vector<WordCase> cases = {
        {0xAD0009AF, SAFE_MODE_NO_HEAP, 0xAD0000AF},
        {0xAD1209AF, SAFE_MODE_NO_HEAP, 0xAD0000AF},   // bits 16-23 are ignored
        {0xAD00C8AF, (safe_mode_t)200, 0xAD0000AF},    // any byte is taken
        {0xAE0009AF, SAFE_MODE_NONE, 0xAE0009AF},      // not a marker: window, word restored
        {0xAD0009AE, SAFE_MODE_NONE, 0xAD0009AE},
        {0xAD0000AF, SAFE_MODE_NONE, 0xAD0000AF},
        {0, SAFE_MODE_NONE, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decide(c.word), c.mode) << std::hex << c.word;
        // The stored mode has to agree with the returned one, since other code asks for it through
        // the getter.
        EXPECT_EQ(get_safe_mode(), c.mode) << std::hex << c.word;
        EXPECT_EQ(port_get_saved_word(), c.word_after) << std::hex << c.word;
    }
}

struct DelayCase {
    // The whole content of settings.toml for the case, not just a value.
    const char *setting;
    uint64_t window_ms;
};

TEST_F(SafeMode, WindowLengthFromSettings) {
    // The setting is in seconds, so 2.5 gives 2500 ms. Negative, non-finite, oversized and quoted
    // values fall back to 1000 ms, but 0 is accepted and closes the window at once.
    const std::vector<DelayCase> cases = {
        {"", 1000}, {"FERROLODE_SAFE_MODE_DELAY = 2.5\n", 2500}, {"FERROLODE_SAFE_MODE_DELAY = -1\n", 1000},
        {"FERROLODE_SAFE_MODE_DELAY = nan\n", 1000}, {"FERROLODE_SAFE_MODE_DELAY = inf\n", 1000},
        {"FERROLODE_SAFE_MODE_DELAY = 5000000\n", 1000}, {"FERROLODE_SAFE_MODE_DELAY = 0\n", 0},
        {"FERROLODE_SAFE_MODE_DELAY = \"2\"\n", 1000},
    };
    for (const auto &c : cases) {
        write_file("/settings.toml", c.setting);
        uint64_t ms;
        EXPECT_EQ(decide(0, &ms), SAFE_MODE_NONE) << c.setting;
        // The window polls the clock, each read 100 microseconds after the last.
        EXPECT_GE(ms, c.window_ms) << c.setting;
        EXPECT_LE(ms, c.window_ms + 1) << c.setting;
    }
    // Checks the output of the last case alone, so the quoted "2" row has to stay at the end of
    // the table.
    EXPECT_EQ(printed,
              "An error occurred while retrieving 'FERROLODE_SAFE_MODE_DELAY':\r\nInvalid format\r\n");
}

struct CauseCase {
    uint32_t cause_bits;
    uint64_t window_ms;
};

// After a brown-out or a watchdog reset there is no window and the saved word
// is left as it was; every other cause opens the window.
TEST_F(SafeMode, ResetCauseDecidesTheWindow) {
    // The brown-out, watchdog and CPU lock-up rows expect no window. A cause with no bits set is
    // treated like an ordinary reset and gets the full 1000 ms.
    const std::vector<CauseCase> cases = {
        {0, 1000},           {RESET_POR, 1000},      {RESET_SOFTWARE, 1000},   {RESET_PIN, 1000},
        {RESET_BROWNOUT, 0}, {RESET_WATCHDOG, 0}, {RESET_CPU_LOCKUP, 0},
    };
    // TearDown does not restore the reset cause, so the test does it itself. The checks in the
    // loop are non-fatal, which lets a failing case still reach the restore.
    uint32_t saved = fl_reset_cause;
    for (const auto &c : cases) {
        fl_reset_cause = c.cause_bits;
        uint64_t ms;
        // 0x12345678 lacks the marker bytes, so the word cannot select a mode and must still be
        // there afterwards, with or without a window.
        EXPECT_EQ(decide(0x12345678, &ms), SAFE_MODE_NONE) << std::hex << c.cause_bits;
        EXPECT_GE(ms, c.window_ms) << std::hex << c.cause_bits;
        EXPECT_LE(ms, c.window_ms + 1) << std::hex << c.cause_bits;
        EXPECT_EQ(port_get_saved_word(), 0x12345678u) << std::hex << c.cause_bits;
    }
    fl_reset_cause = saved;
}

struct NoticeCase {
    safe_mode_t reason;
    const char *text;
    // Selects the two extra lines of a crash notice: the one ahead of the reason text and the
    // request for a report after it.
    bool crash;
};

TEST_F(SafeMode, Notices) {
    // Every value of the type, and one beyond it.
    const std::vector<NoticeCase> cases = {
        {SAFE_MODE_BROWNOUT, "Power dipped. Make sure you are providing enough power.", false},
        {SAFE_MODE_FLASH_WRITE_FAIL, "Failed to write internal flash.", true},
        {SAFE_MODE_GC_ALLOC_OUTSIDE_VM, "Heap allocation when VM not running.", true},
        {SAFE_MODE_HARD_FAULT, "Hard fault: memory access or instruction error.", true},
        {SAFE_MODE_INTERRUPT_ERROR, "Interrupt error.", true},
        {SAFE_MODE_MANUAL, "Unknown reason.", true},
        {SAFE_MODE_NLR_JUMP_FAIL, "NLR jump failed. Likely memory corruption.", true},
        {SAFE_MODE_NO_FERROLODE, "FERROLODE drive could not be found or created.", false},
        {SAFE_MODE_NO_HEAP, "Unable to allocate to the heap.", true},
        {SAFE_MODE_PROGRAMMATIC, "The `microcontroller` module was used to boot into safe mode.", false},
        {SAFE_MODE_SAFEMODE_PY_ERROR, "Unknown reason.", true},
        {SAFE_MODE_SDK_FATAL_ERROR, "Third-party firmware fatal error.", true},
        {SAFE_MODE_STACK_OVERFLOW, "Stack overflow. Increase stack size.", false},
        {SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO, "Boot device must be first (interface #0).", false},
        {SAFE_MODE_USB_TOO_MANY_ENDPOINTS, "USB devices need more endpoints than are available.", false},
        {SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES, "USB devices specify too many interface names.", false},
        {SAFE_MODE_USER, "You pressed the reset button during boot.", false},
        {SAFE_MODE_WATCHDOG, "Internal watchdog timer expired.", false},
        {(safe_mode_t)19, "Unknown reason.", true},
        {(safe_mode_t)200, "Unknown reason.", true},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        print_safe_mode_message(c.reason);
        std::string out = testing::internal::GetCapturedStdout();
        // The text is built in printing order: header, crash line, reason, report request, reset
        // hint. A reason such as SAFE_MODE_USER, with crash false, gets only the header, reason
        // and hint.
        std::string want = "\r\nYou are in safe mode because:\r\n";
        if (c.crash) {
            want += "Ferrolite core code crashed hard. Whoops!\r\n";
        }
        want += c.text;
        if (c.crash) {
            want += "\r\nPlease file an issue with your program at https://github.com/tindrel/ferrolite/issues.";
        }
        want += "\r\nPress reset to exit safe mode.\r\n";
        // Comparing the complete output also catches stray or missing line breaks.
        EXPECT_EQ(out, want) << (int)c.reason;
    }
    // Without a reason nothing at all is printed, not even the header.
    testing::internal::CaptureStdout();
    print_safe_mode_message(SAFE_MODE_NONE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
