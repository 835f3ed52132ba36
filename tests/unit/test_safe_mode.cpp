// Safe mode: the start-up decision from the saved word, the start-up window's
// length from settings.toml, and the notice for each kind of reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive_fixture.h"
#include "ports/zephyr-fl/supervisor/port.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/tick.h"

namespace {

class SafeMode : public drive::Env {
protected:
    void TearDown() override {
        set_safe_mode(SAFE_MODE_NONE);
        port_set_saved_word(0);
        write_file("/settings.toml", "");
        drive::Env::TearDown();
    }
    // The decision for [word], and the simulated milliseconds it took.
    safe_mode_t decide(uint32_t word, uint64_t *window_ms = nullptr) {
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
    std::string printed;
};

struct WordCase {
    uint32_t word;
    safe_mode_t mode;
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
        EXPECT_EQ(get_safe_mode(), c.mode) << std::hex << c.word;
        EXPECT_EQ(port_get_saved_word(), c.word_after) << std::hex << c.word;
    }
}

struct DelayCase {
    const char *setting;
    uint64_t window_ms;
};

TEST_F(SafeMode, WindowLengthFromSettings) {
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
    EXPECT_EQ(printed,
              "An error occurred while retrieving 'FERROLODE_SAFE_MODE_DELAY':\r\nInvalid format\r\n");
}

struct NoticeCase {
    safe_mode_t reason;
    const char *text;
    bool crash;
};

TEST_F(SafeMode, Notices) {
    const std::vector<NoticeCase> cases = {
        {SAFE_MODE_NO_FERROLODE, "FERROLODE drive could not be found or created.", false},
        {SAFE_MODE_USER, "You pressed the reset button during boot.", false},
        {SAFE_MODE_NO_HEAP, "Unable to allocate to the heap.", true},
        {SAFE_MODE_NLR_JUMP_FAIL, "NLR jump failed. Likely memory corruption.", true},
        {SAFE_MODE_MANUAL, "Unknown reason.", true},
        {(safe_mode_t)200, "Unknown reason.", true},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        print_safe_mode_message(c.reason);
        std::string out = testing::internal::GetCapturedStdout();
        std::string want = "\r\nYou are in safe mode because:\r\n";
        if (c.crash) {
            want += "Ferrolite core code crashed hard. Whoops!\r\n";
        }
        want += c.text;
        if (c.crash) {
            want += "\r\nPlease file an issue with your program at https://github.com/tindrel/ferrolite/issues.";
        }
        want += "\r\nPress reset to exit safe mode.\r\n";
        EXPECT_EQ(out, want) << (int)c.reason;
    }
    testing::internal::CaptureStdout();
    print_safe_mode_message(SAFE_MODE_NONE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
