// The Bluetooth LE workflow's start-up decision by reset reason and saved
// word, with no settings file (the workflow setting reads true) and the
// host's storage fresh. The workflow keeps its state for the life of the
// process, so each case is one start; CTest runs every case in a process
// of its own.
#include <gtest/gtest.h>

#include "ports/zephyr-fl/supervisor/port.h"
#include "rtos/bluetooth/bluetooth.h"
#include "rtos/bluetooth/host_internal.h"
#include "rtos/device.h"
#include "rtos/flash.h"
#include "rtos/kernel.h"
#include "supervisor/shared/bluetooth/bluetooth.h"
#include "supervisor/shared/tick.h"

namespace {

// Starts the workflow's decision after a reset of [cause] with [word] saved;
// the simulated milliseconds it took.
uint64_t start(uint32_t cause, uint32_t word) {
    rtos_kernel_reset_for_test();
    rtos_flash_detach_for_test();
    bt_host_reset_for_test();
    fl_reset_cause = cause;
    port_set_saved_word(word);
    uint64_t t0 = supervisor_ticks_ms64();
    supervisor_bluetooth_init();
    return supervisor_ticks_ms64() - t0;
}

struct Case {
    const char *what;
    uint32_t cause;
    uint32_t word_in;
    bool enabled;
    uint32_t word_out;
    bool window;
};

// One row per start; the row's index picks it in the parameterised case.
const Case cases[] = {
    {"watchdog: no workflow, word untouched", RESET_WATCHDOG, 0xBB0001BB, false, 0xBB0001BB, false},
    {"brown-out: no workflow, word untouched", RESET_BROWNOUT, 0x12345678, false, 0x12345678, false},
    {"power-on without bonds: discovery, word kept", RESET_POR, 0xAD0000AF, true, 0xAD0000AF, true},
    {"double reset: discovery, word cleared", RESET_POR, 0xBB0003BB, true, 0, true},
    {"a marker with count 0 is none", RESET_SOFTWARE, 0xBB0000BB, true, 0xBB0000BB, true},
};

class BleWorkflowStart : public testing::TestWithParam<int> {};

TEST_P(BleWorkflowStart, DecisionByResetAndSavedWord) {
    const Case &c = cases[GetParam()];
    uint64_t took = start(c.cause, c.word_in);
    EXPECT_EQ(supervisor_bluetooth_workflow_is_enabled(), c.enabled) << c.what;
    EXPECT_EQ(port_get_saved_word(), c.word_out) << c.what;
    if (c.window) {
        EXPECT_GE(took, 1000u) << c.what;
        EXPECT_LT(took, 1100u) << c.what;
    } else {
        EXPECT_LT(took, 10u) << c.what;
    }
    // A start that left the workflow unset lets a program switch it on; one
    // that set it on keeps it on. Switching off is final either way.
    supervisor_bluetooth_enable_workflow();
    EXPECT_TRUE(supervisor_bluetooth_workflow_is_enabled()) << c.what;
    supervisor_bluetooth_disable_workflow();
    supervisor_bluetooth_enable_workflow();
    EXPECT_FALSE(supervisor_bluetooth_workflow_is_enabled()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Starts, BleWorkflowStart, testing::Range(0, (int)(sizeof(cases) / sizeof(cases[0]))));

}  // namespace
