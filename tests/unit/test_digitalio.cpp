// The digital pin driver on the GPIO controllers: the configuration words and
// level calls of each operation (from the controllers' call log), emulated
// open drain, refused calls and their console lines; and the shims through
// which native modules get a DigitalInOut of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "ports/zephyr-fl/common-hal/microcontroller/Pin.h"
#include "ports/zephyr-fl/internal-modules/iobroker/iobroker.h"
#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/gc.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/digitalio/DigitalInOutProtocol.h"
#include "rtos/kernel.h"
#include "tests/unit/runtime_fixture.h"

namespace {

// Pin P1_05: port 1, line 5.
constexpr int PORT = 1;
// PORT and LINE select log entries and inject faults, while the driver is given pin_P1_05; the
// three must name the same pad, or calls() comes back empty.
constexpr gpio_pin_t LINE = 5;

// Starts each test with a reset kernel, GPIO log and pin broker, and with dio as a zeroed record
// that has only its type set. Most tests then call the driver, and read what reached the
// controller through calls().
class Driver : public rt::Env {
protected:
    void SetUp() override {
        rt::Env::SetUp();
        rtos_kernel_reset_for_test();
        rtos_gpio_reset_for_test();
        iobroker_reset_for_test();
        dio = {};
        // Comes after the zeroing, which would wipe the type again.
        dio.base.type = &digitalio_digitalinout_type;
    }
    void TearDown() override {
        // Drops claims that a test left behind, since several tests end without deinit.
        iobroker_reset_for_test();
        rtos_gpio_reset_for_test();
        rt::Env::TearDown();
    }
    // "configure 0xA0000" / "set 1" for each call on P1_05 since the last look.
    std::vector<std::string> calls() {
        std::vector<rtos_gpio_log_entry> all(RTOS_GPIO_LOG_SIZE);
        // Trims the vector to the entries read, and never beyond the size it was given, in case
        // the reported count is larger.
        all.resize(std::min(rtos_gpio_log_read(all.data(), all.size()), all.size()));
        // Clearing makes each look start where the last one ended. It drops entries of other pins
        // too.
        rtos_gpio_log_clear();
        std::vector<std::string> out;
        for (const rtos_gpio_log_entry &e : all) {
            if (e.port == PORT && e.pin == LINE) {
                char buf[48];
                // A level is printed in decimal and the word of other calls in hex, so the
                // expected strings read "set 1" but "configure 0x10000".
                std::snprintf(buf, sizeof(buf), e.call == rtos_gpio_call::set ? "%s %u" : "%s 0x%X",
                              rtos_gpio_call_name(e.call), (unsigned)e.word);
                out.push_back(buf);
            }
        }
        return out;
    }
    // Gives the tests a claimed input pin. The second line discards the log entry of the
    // construction itself, so the next calls() shows just what the test did. A failed ASSERT_EQ
    // leaves this helper, not the calling test.
    void construct() {
        ASSERT_EQ(common_hal_digitalio_digitalinout_construct(&dio, &pin_P1_05), DIGITALINOUT_OK);
        calls();
    }
    digitalio_digitalinout_obj_t dio;
};

using Calls = std::vector<std::string>;

TEST_F(Driver, ConstructClaimsAndMakesAnInput) {
    ASSERT_EQ(common_hal_digitalio_digitalinout_construct(&dio, &pin_P1_05), DIGITALINOUT_OK);
    EXPECT_EQ(calls(), (Calls{"configure 0x10000"}));
    EXPECT_EQ(dio.pin, &pin_P1_05);
    EXPECT_EQ(dio.direction, DIRECTION_INPUT);
    EXPECT_EQ(dio.pull, PULL_NONE);
    EXPECT_FALSE(common_hal_mcu_pin_is_free(&pin_P1_05));
    common_hal_digitalio_digitalinout_deinit(&dio);
    EXPECT_TRUE(common_hal_digitalio_digitalinout_deinited(&dio));
    EXPECT_TRUE(common_hal_mcu_pin_is_free(&pin_P1_05));
    // Releasing the pin also writes a configuration of zero to the line, so the pad does not stay
    // an input.
    EXPECT_EQ(calls(), (Calls{"configure 0x0"}));
    common_hal_digitalio_digitalinout_deinit(&dio);  // the second time does nothing
    EXPECT_EQ(calls(), Calls{});
}

TEST_F(Driver, ConstructFailuresLeaveNothingClaimed) {
    struct Case {
        bool ready;
        int configure_fault;
        const char *console;
    };
    // In the first row the controller is not ready, which is reported on the console. In the
    // second it is ready but refuses the configuration, which fails with the same result code and
    // prints nothing.
    const Case cases[] = {{false, 0, "Port device not ready\n"}, {true, -EIO, ""}};
    for (const Case &c : cases) {
        // Undoes the port state and faults of the previous row before this row's are set.
        rtos_gpio_reset_for_test();
        rtos_gpio_set_port_caps(PORT, {c.ready, true, true});
        if (c.configure_fault != 0) {
            // The last argument is the number of calls that fail, here just the one made by
            // construct.
            rtos_gpio_inject_fault(PORT, LINE, rtos_gpio_call::configure, c.configure_fault, 1);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(common_hal_digitalio_digitalinout_construct(&dio, &pin_P1_05), DIGITALINOUT_PIN_BUSY);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.console);
        // The same dio serves each row, which works because a failed construct leaves it in the
        // deinited state.
        EXPECT_TRUE(common_hal_digitalio_digitalinout_deinited(&dio));
        EXPECT_TRUE(common_hal_mcu_pin_is_free(&pin_P1_05));
    }
    // A reserved pad: the broker refuses, and pin is not written.
    testing::internal::CaptureStderr();
    EXPECT_EQ(common_hal_digitalio_digitalinout_construct(&dio, &pin_P1_16), DIGITALINOUT_PIN_BUSY);
    // Ends the capture and ignores the text; for this pad just the result and the untouched pin
    // are checked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dio.pin, nullptr);
}

TEST_F(Driver, OutputsTakeTheirLevelInTheConfigurationCall) {
    struct Case {
        bool value;
        digitalio_drive_mode_t mode;
        Calls calls;
    };
    // Each switch makes two calls. The configuration word already differs by level (0xA0000 for
    // high, 0x60000 for low in push-pull), so the line does not start at the wrong level before
    // the set call follows.
    const Case cases[] = {
        {true, DRIVE_MODE_PUSH_PULL, {"configure 0xA0000", "set 1"}},
        {false, DRIVE_MODE_PUSH_PULL, {"configure 0x60000", "set 0"}},
        {true, DRIVE_MODE_OPEN_DRAIN, {"configure 0xA0006", "set 1"}},
        {false, DRIVE_MODE_OPEN_DRAIN, {"configure 0x60006", "set 0"}},
    };
    construct();
    for (const Case &c : cases) {
        EXPECT_EQ(common_hal_digitalio_digitalinout_switch_to_output(&dio, c.value, c.mode), DIGITALINOUT_OK);
        EXPECT_EQ(calls(), c.calls) << c.value << " " << c.mode;
        EXPECT_FALSE(dio.fake_open_drain);
        EXPECT_EQ(common_hal_digitalio_digitalinout_get_drive_mode(&dio), c.mode);
        rtos_gpio_line_info state{};
        // Asks the controller for the line's state, so the level is checked at the hardware side
        // and not just in the driver's record.
        ASSERT_TRUE(rtos_gpio_line_state(PORT, LINE, &state));
        EXPECT_EQ(state.out_level, c.value ? 1 : 0);
    }
    // A new drive mode starts the line at the stored value.
    common_hal_digitalio_digitalinout_set_value(&dio, true);
    // Discards the set call just made, so that the check below sees the drive mode change alone.
    calls();
    EXPECT_EQ(common_hal_digitalio_digitalinout_set_drive_mode(&dio, DRIVE_MODE_PUSH_PULL), DIGITALINOUT_OK);
    // The stored value is now true, so the word is the one from the table's first row. No set call
    // follows, as changing the mode makes just the configuration call.
    EXPECT_EQ(calls(), (Calls{"configure 0xA0000"}));
}

TEST_F(Driver, OpenDrainEmulatedWhereThePortRefusesIt) {
    // The second flag is the port's open drain support; with it off, an open drain configuration
    // is refused.
    rtos_gpio_set_port_caps(PORT, {true, false, true});
    construct();
    EXPECT_EQ(common_hal_digitalio_digitalinout_switch_to_output(&dio, false, DRIVE_MODE_OPEN_DRAIN), DIGITALINOUT_OK);
    EXPECT_TRUE(dio.fake_open_drain);
    // Three calls: the open drain request that is refused, the push-pull configuration used in its
    // place, and then the value, false, which in emulation is itself written by configuring the
    // line as a low output.
    EXPECT_EQ(calls(), (Calls{"configure 0x60006", "configure 0x60000", "configure 0x60000"}));
    common_hal_digitalio_digitalinout_set_value(&dio, true);
    // A high level is emulated by letting go of the line: the word is the one construct uses for
    // an input without a pull.
    EXPECT_EQ(calls(), (Calls{"configure 0x10000"}));
    common_hal_digitalio_digitalinout_set_value(&dio, false);
    EXPECT_EQ(calls(), (Calls{"configure 0x60000"}));
    // Back to input and out again: the emulation flag stays until push-pull succeeds.
    common_hal_digitalio_digitalinout_switch_to_input(&dio, PULL_UP);
    EXPECT_TRUE(dio.fake_open_drain);
    common_hal_digitalio_digitalinout_set_value(&dio, true);  // an input still takes the value
    // The first word is the switch to a pulled-up input. The second comes from set_value, which
    // takes the emulated path because it goes by the flag and not by the direction.
    EXPECT_EQ(calls(), (Calls{"configure 0x10010", "configure 0x10000"}));
    EXPECT_TRUE(dio.value);
    common_hal_digitalio_digitalinout_switch_to_output(&dio, true, DRIVE_MODE_PUSH_PULL);
    EXPECT_FALSE(dio.fake_open_drain);
    // With the flag cleared, the level goes out through a set call again.
    EXPECT_EQ(calls(), (Calls{"configure 0xA0000", "set 1"}));
}

TEST_F(Driver, RefusedCallsAndTheirReports) {
    construct();
    common_hal_digitalio_digitalinout_switch_to_output(&dio, false, DRIVE_MODE_PUSH_PULL);
    // A refused output configuration: PIN_BUSY from set_drive_mode, OK from the switch.
    rtos_gpio_inject_fault(PORT, LINE, rtos_gpio_call::configure, -EIO, 2);
    // Two failures, one for each of the next two calls; a different count would let a fault leak
    // into later steps or leave a call without one.
    testing::internal::CaptureStderr();
    EXPECT_EQ(common_hal_digitalio_digitalinout_set_drive_mode(&dio, DRIVE_MODE_OPEN_DRAIN), DIGITALINOUT_PIN_BUSY);
    EXPECT_EQ(common_hal_digitalio_digitalinout_switch_to_output(&dio, true, DRIVE_MODE_OPEN_DRAIN), DIGITALINOUT_OK);
    // Both calls print the same line, and -5 is the value of -EIO. The switch returns OK, so this
    // line is the visible sign of its failure.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to set drive mode -5\nFailed to set drive mode -5\n");
    // The mode is recorded when the configuration succeeds, so it is still push-pull; the value is
    // recorded regardless, so true from the refused switch is kept.
    EXPECT_EQ(dio.drive_mode, DRIVE_MODE_PUSH_PULL);
    EXPECT_TRUE(dio.value);
    // A refused level: reported, the value recorded all the same.
    rtos_gpio_inject_fault(PORT, LINE, rtos_gpio_call::set, -EIO, 1);
    testing::internal::CaptureStderr();
    common_hal_digitalio_digitalinout_set_value(&dio, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to set value -5\n");
    EXPECT_FALSE(common_hal_digitalio_digitalinout_get_value(&dio));
    // A refused pull: INVALID_PULL from set_pull, the pull unchanged; the switch says OK.
    common_hal_digitalio_digitalinout_switch_to_input(&dio, PULL_DOWN);
    // Again two faults: set_pull uses up the first and switch_to_input the second.
    rtos_gpio_inject_fault(PORT, LINE, rtos_gpio_call::configure, -EINVAL, 2);
    EXPECT_EQ(common_hal_digitalio_digitalinout_set_pull(&dio, PULL_UP), DIGITALINOUT_INVALID_PULL);
    EXPECT_EQ(common_hal_digitalio_digitalinout_switch_to_input(&dio, PULL_UP), DIGITALINOUT_OK);
    // Neither refused call changed the recorded pull, although the second one returned OK.
    EXPECT_EQ(dio.pull, PULL_DOWN);
    // A read error reads false (the pull-down keeps the line low otherwise too, so pull it up).
    common_hal_digitalio_digitalinout_set_pull(&dio, PULL_UP);
    EXPECT_TRUE(common_hal_digitalio_digitalinout_get_value(&dio));
    rtos_gpio_inject_fault(PORT, LINE, rtos_gpio_call::get, -EIO, 1);
    EXPECT_FALSE(common_hal_digitalio_digitalinout_get_value(&dio));
    // The single fault is used up, so true comes back; the false before it was the error and not
    // the level of the line.
    EXPECT_TRUE(common_hal_digitalio_digitalinout_get_value(&dio));
}

// --- the shims ------------------------------------------------------------------------------------

struct FromPin {
    // Arguments and results of one digitalinout_protocol_from_pin call, bundled because
    // rt::catch_exc passes a single pointer.
    kr_obj_t arg;
    bool allow_none;
    bool port_heap;
    bool owns;
    kr_obj_t result;
};

kr_obj_t call_from_pin(FromPin *f) {
    return rt::catch_exc(
        [](void *p) {
            auto *f = (FromPin *)p;
            // Set to true first, whatever the caller put there, so that a false seen afterwards
            // must have been written by the shim.
            f->owns = true;
            f->result = digitalinout_protocol_from_pin(f->arg, KR_QSTR_sda, f->allow_none, f->port_heap, &f->owns);
        },
        f);
}

// Folds success and failure into one string, "ok" or "Type: message", so a table row can state its
// whole outcome.
std::string outcome(kr_obj_t exc) {
    if (exc == KR_OBJ_NULL) {
        return "ok";
    }
    return std::string(qstr_str(kr_obj_get_type(exc)->name)) + ": " + rt::message_of(exc);
}

using Shims = Driver;

TEST_F(Shims, RefusalsClaimNothing) {
    // Never constructed, so it holds no pin. Its type alone gets it refused, even though it is a
    // DigitalInOut: the shim wants a pin.
    digitalio_digitalinout_obj_t *other = kr_obj_malloc(digitalio_digitalinout_obj_t, &digitalio_digitalinout_type);
    struct Case {
        kr_obj_t arg;
        bool allow_none;
        const char *outcome;
    };
    const Case cases[] = {
        {kr_const_none, true, "ok"},
        {kr_const_none, false, "TypeError: 'NoneType' object does not support 'DigitalInOut'"},
        {KR_OBJ_FROM_PTR(other), true, "TypeError: 'DigitalInOut' object does not support 'DigitalInOut'"},
        {KR_OBJ_NEW_SMALL_INT(3), false, "TypeError: 'int' object does not support 'DigitalInOut'"},
        {KR_OBJ_FROM_PTR(&pin_P1_17), false, "ValueError: P1_17 in use"},
    };
    for (const Case &c : cases) {
        FromPin f{c.arg, c.allow_none, false, true, KR_OBJ_NULL};
        EXPECT_EQ(outcome(call_from_pin(&f)), c.outcome);
        // Holds for the accepted None as well: there is no object behind it that the caller would
        // have to release.
        EXPECT_FALSE(f.owns);
    }
    FromPin none{kr_const_none, true, false, true, KR_OBJ_NULL};
    call_from_pin(&none);
    EXPECT_EQ(none.result, kr_const_none);
}

TEST_F(Shims, OwnedPinsOnEitherHeap) {
    // Needed before the pass that places the record on the port heap.
    port_heap_init();
    for (bool port_heap : {false, true}) {
        FromPin f{KR_OBJ_FROM_PTR(&pin_P1_05), false, port_heap, false, KR_OBJ_NULL};
        ASSERT_EQ(outcome(call_from_pin(&f)), "ok");
        EXPECT_TRUE(f.owns);
        EXPECT_EQ(kr_obj_get_type(f.result), &digitalio_digitalinout_type);
        // Shows where the record went: on the garbage-collected heap when port_heap is false,
        // outside it when true.
        EXPECT_EQ(gc_ptr_on_heap(KR_OBJ_TO_PTR(f.result)), !port_heap);
        EXPECT_FALSE(common_hal_mcu_pin_is_free(&pin_P1_05));
        // Works on a copy, so the refused second request does not disturb f, whose result is used
        // below.
        FromPin again = f;
        EXPECT_EQ(outcome(call_from_pin(&again)), "ValueError: P1_05 in use");
        EXPECT_EQ(digitalinout_switch_to_output(f.result, true, DRIVE_MODE_PUSH_PULL), DIGITALINOUT_OK);
        // Starts as false, so the true checked below must have been written through the pointer.
        // The return value is the status, 0 for success.
        bool value = false;
        EXPECT_EQ(digitalinout_get_value(f.result, &value), 0);
        EXPECT_TRUE(value);
        EXPECT_EQ(digitalinout_set_value(f.result, false), 0);
        EXPECT_EQ(digitalinout_switch_to_input(f.result, PULL_UP), DIGITALINOUT_OK);
        EXPECT_EQ(digitalinout_get_value(f.result, &value), 0);
        // The output was last set to false, so reading true shows that the line is now an input
        // held up by its pull.
        EXPECT_TRUE(value);
        // Deinit comes before the free because it still reads the record. It also gives back the
        // pin, which the second pass of the loop claims again.
        digitalinout_deinit(f.result);
        ferrolode_free_obj(f.result);
        EXPECT_TRUE(common_hal_mcu_pin_is_free(&pin_P1_05));
    }
}

TEST_F(Shims, FailuresRaiseAndClaimNothing) {
    port_heap_init();
    // The driver refuses (controller not ready): "sda init failed".
    rtos_gpio_set_port_caps(PORT, {false, true, true});
    FromPin f{KR_OBJ_FROM_PTR(&pin_P1_05), false, true, false, KR_OBJ_NULL};
    testing::internal::CaptureStderr();
    EXPECT_EQ(outcome(call_from_pin(&f)), "ValueError: sda init failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Port device not ready\n");
    EXPECT_FALSE(f.owns);
    EXPECT_TRUE(common_hal_mcu_pin_is_free(&pin_P1_05));
    // The controller is ready again, so the next failure can only come from the heap.
    rtos_gpio_set_port_caps(PORT, {true, true, true});
    // The port heap has no room for the record: MemoryError before any claim.
    std::vector<void *> taken;
    // Takes the largest free block again and again until none left could hold the record. The null
    // check ends the loop if a block of the reported size cannot be had, which would otherwise
    // repeat forever.
    while (port_heap_get_largest_free_size() >= sizeof(digitalio_digitalinout_obj_t)) {
        void *p = port_malloc(port_heap_get_largest_free_size(), false);
        if (p == nullptr) {
            break;
        }
        taken.push_back(p);
    }
    // f still asks for the port heap. Just the type name is compared, so the wording of the
    // message is free to change.
    EXPECT_EQ(std::string(qstr_str(kr_obj_get_type(call_from_pin(&f))->name)), "MemoryError");
    EXPECT_FALSE(f.owns);
    EXPECT_TRUE(common_hal_mcu_pin_is_free(&pin_P1_05));
    // Gives the blocks back, so that later users of the port heap find room.
    for (void *p : taken) {
        port_free(p);
    }
}

}  // namespace
