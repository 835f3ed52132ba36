// The I/O broker over the GPIO controllers: reserved pads, claims and their
// registry, release and what it leaves on the line, the pad split, buses by
// pins, the warnings it logs; and the board description (pin table, port
// table, reserved pads) checked against the device table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "genhdr/pins.generated.h"
#include "ports/zephyr-fl/common-hal/microcontroller/Pin.h"
#include "ports/zephyr-fl/internal-modules/iobroker/iobroker.h"
#include "py/qstr.h"
#include "rtos/gpio.h"
#include "rtos/kernel.h"

namespace {

// Exercises the broker through allocate(), which claims a pad and hands back both the result and
// the text logged by that one call. The tests then check the outcome from several sides: the
// controller and line written out, iobroker_pin_in_use(), the claim's slot, and the GPIO calls
// that calls_on() takes from the log. Broker and GPIO state is global, so the fixture resets it
// before and after each test. The BoardDescription tests do without the fixture, as they compare
// tables and the pad split and make no claims.
class Broker : public ::testing::Test {
protected:
    void SetUp() override {
        rtos_kernel_reset_for_test();
        rtos_gpio_reset_for_test();
        // From here pads 48 to 51 already count as in use, though no test has claimed them.
        iobroker_reset_for_test();
    }
    void TearDown() override {
        iobroker_reset_for_test();
        rtos_gpio_reset_for_test();
    }
    // Claims package pin [pin], capturing what the broker logs.
    int allocate(uint16_t pin, const device **port, gpio_pin_t *number, std::string *log) {
        // The capture has to be closed by GetCapturedStderr() before another starts, so nothing
        // may return in between. *log is replaced on each call: an empty string means this claim
        // logged nothing.
        testing::internal::CaptureStderr();
        int r = iobroker_gpio_allocate(pin, port, number);
        *log = testing::internal::GetCapturedStderr();
        return r;
    }
    // The calls other than reads made on [port] line [pin] since the last look.
    std::vector<rtos_gpio_log_entry> calls_on(int port, gpio_pin_t pin) {
        std::vector<rtos_gpio_log_entry> all(RTOS_GPIO_LOG_SIZE);
        // The returned count is capped at the buffer's size, so a larger count cannot pad the
        // vector with blank entries.
        all.resize(std::min(rtos_gpio_log_read(all.data(), all.size()), all.size()));
        // Clears the entries of all lines, not just the one asked for, so a later look at another
        // line sees only newer calls.
        rtos_gpio_log_clear();
        std::vector<rtos_gpio_log_entry> out;
        for (const rtos_gpio_log_entry &e : all) {
            if (e.port == port && e.pin == pin) {
                out.push_back(e);
            }
        }
        return out;
    }
};

const device *port_dev(int port) { return &rtos_gpio_ports[port]; }

TEST_F(Broker, RefusalsAreWarningsWithTheirResults) {
    struct Case {
        uint16_t pin;
        int result;
        const char *log;
    };
    // 48 and 51 are the two ends of the reserved range, and fail with the same result and text as
    // a pad claimed twice. Pad 96 is 3 * 32, and there is no port 3.
    const Case cases[] = {
        {48, -EBUSY, "<wrn> iobroker: gpio allocate: package pin 48 already claimed\n"},
        {51, -EBUSY, "<wrn> iobroker: gpio allocate: package pin 51 already claimed\n"},
        {0xFFFF, -EINVAL, "<wrn> iobroker: gpio allocate: pin is disconnected\n"},
        {96, -EINVAL, "<wrn> iobroker: gpio allocate: no GPIO controller for pad 96\n"},
    };
    for (const Case &c : cases) {
        const device *port = nullptr;
        gpio_pin_t number = 0;
        std::string log;
        EXPECT_EQ(allocate(c.pin, &port, &number, &log), c.result) << c.pin;
        EXPECT_EQ(log, c.log) << c.pin;
    }
    for (uint16_t pad = 48; pad <= 51; pad++) {
        EXPECT_TRUE(iobroker_pin_in_use(pad)) << pad;
    }
    // The neighbours on both sides are free, so the reserved range ends exactly at 48 and 51.
    EXPECT_FALSE(iobroker_pin_in_use(47));
    EXPECT_FALSE(iobroker_pin_in_use(52));
    EXPECT_FALSE(iobroker_pin_in_use(0xFFFF));
}

TEST_F(Broker, SplitMapsPadsToControllerLines) {
    struct Case {
        uint16_t pad;
        int port;
        gpio_pin_t line;
    };
    const Case cases[] = {{0, 0, 0}, {9, 0, 9}, {31, 0, 31}, {32, 1, 0}, {63, 1, 31}, {64, 2, 0}, {74, 2, 10}};
    for (const Case &c : cases) {
        const device *port = nullptr;
        // Starts at a value no case expects, so an output left unwritten fails the check.
        gpio_pin_t line = 0xFF;
        ASSERT_EQ(iobroker_gpio_split(c.pad, &port, &line), 0) << c.pad;
        EXPECT_EQ(port, port_dev(c.port)) << c.pad;
        EXPECT_EQ(line, c.line) << c.pad;
    }
    const device *port = nullptr;
    EXPECT_EQ(iobroker_gpio_split(96, &port, nullptr), -EINVAL);
    // Pad 31 has no line on port 0 (10 lines), but the claim itself is made.
    gpio_pin_t line = 0;
    std::string log;
    EXPECT_EQ(allocate(31, &port, &line, &log), 0);
    EXPECT_EQ(port, port_dev(0));
    EXPECT_EQ(line, 31);
    EXPECT_TRUE(iobroker_pin_in_use(31));
}

TEST_F(Broker, SecondClaimRefusedUntilReleased) {
    const device *port = nullptr;
    gpio_pin_t number = 0;
    std::string log;
    ASSERT_EQ(allocate(37, &port, &number, &log), 0);
    EXPECT_EQ(log, "");
    EXPECT_TRUE(iobroker_pin_in_use(37));
    EXPECT_EQ(allocate(37, &port, &number, &log), -EBUSY);
    EXPECT_EQ(log, "<wrn> iobroker: gpio allocate: package pin 37 already claimed\n");
    // Release takes the controller and line, not the pad: 37 - 32 = 5 on port 1.
    EXPECT_TRUE(iobroker_gpio_release(port_dev(1), 5));
    EXPECT_FALSE(iobroker_pin_in_use(37));
    EXPECT_EQ(allocate(37, &port, &number, &log), 0);
}

TEST_F(Broker, RegistryHoldsThirtyTwoClaimsAndReusesTheLowestSlot) {
    // 32 claims on port 1's lines other than the reserved ones, then port 0 and 2.
    std::vector<uint16_t> pins;
    // Yields pads 0 to 9 (10), 32 to 47 (16) and 52 to 57 (6), which makes 32. Pad 70 is therefore
    // still unclaimed for the refusal below.
    for (uint16_t p = 0; p < 75 && pins.size() < IOBROKER_MAX_GPIO_CLAIMS; p++) {
        if (!(p >= 48 && p <= 51) && (p < 10 || (p >= 32 && p < 75))) {
            pins.push_back(p);
        }
    }
    std::string log;
    for (size_t i = 0; i < pins.size(); i++) {
        const device *port = nullptr;
        gpio_pin_t number = 0;
        ASSERT_EQ(allocate(pins[i], &port, &number, &log), 0) << pins[i];
        // Slots fill in claim order, so claim i sits in slot i.
        EXPECT_EQ(iobroker_claim_slot_for_test(port, number), (int)i);
    }
    const device *port = nullptr;
    gpio_pin_t number = 0;
    EXPECT_EQ(allocate(70, &port, &number, &log), -ENOMEM);
    EXPECT_EQ(log, "<wrn> iobroker: gpio allocate: claim registry full (32 pins)\n");
    EXPECT_EQ(port, port_dev(2));  // the outputs are written all the same
    EXPECT_EQ(number, 6);
    EXPECT_FALSE(iobroker_pin_in_use(70));
    // Free slots 3 and 7: the next claim takes slot 3.
    const device *p3, *p7;
    gpio_pin_t n3, n7;
    ASSERT_EQ(iobroker_gpio_split(pins[3], &p3, &n3), 0);
    ASSERT_EQ(iobroker_gpio_split(pins[7], &p7, &n7), 0);
    // Slot 7 is freed before slot 3, so reuse in order of release would give 7 and fail the last
    // check.
    EXPECT_TRUE(iobroker_gpio_release(p7, n7));
    EXPECT_TRUE(iobroker_gpio_release(p3, n3));
    ASSERT_EQ(allocate(70, &port, &number, &log), 0);
    EXPECT_EQ(iobroker_claim_slot_for_test(port, number), 3);
}

TEST_F(Broker, ReleaseLeavesTheLineDisconnectedOrAnInput) {
    struct Case {
        bool can_disconnect;
        std::vector<uint32_t> words;  // configurations the release makes
    };
    // Release asks for GPIO_DISCONNECTED first and falls back to GPIO_INPUT when the port cannot
    // disconnect. The failed attempt is logged too, hence two words in the second case.
    const Case cases[] = {{true, {GPIO_DISCONNECTED}}, {false, {GPIO_DISCONNECTED, GPIO_INPUT}}};
    for (const Case &c : cases) {
        // Only the GPIO side is reset between cases; pad 40 can be claimed again because the
        // previous case released it.
        rtos_gpio_reset_for_test();
        rtos_gpio_set_port_caps(1, {true, true, c.can_disconnect});
        const device *port = nullptr;
        gpio_pin_t number = 0;
        std::string log;
        ASSERT_EQ(allocate(40, &port, &number, &log), 0);
        // Result dropped on purpose: this empties the log, so calls made while claiming are not
        // counted as the release's.
        calls_on(1, 8);
        EXPECT_TRUE(iobroker_gpio_release(port, number));
        std::vector<uint32_t> words;
        for (const rtos_gpio_log_entry &e : calls_on(1, 8)) {
            EXPECT_EQ(e.call, rtos_gpio_call::configure);
            words.push_back(e.word);
        }
        EXPECT_EQ(words, c.words) << c.can_disconnect;
        rtos_gpio_line_info state{};
        ASSERT_TRUE(rtos_gpio_line_state(1, 8, &state));
        EXPECT_EQ(state.flags, c.can_disconnect ? GPIO_DISCONNECTED : GPIO_INPUT);
    }
    // A line nobody claimed is left alone.
    EXPECT_FALSE(iobroker_gpio_release(port_dev(1), 9));
    EXPECT_TRUE(calls_on(1, 9).empty());
}

TEST_F(Broker, BusesFromPinsAreUnsupported) {
    const device *sentinel = port_dev(0);
    // Starts as a real device, so an output set to null would show up as a change.
    const device *bus = sentinel;
    EXPECT_EQ(iobroker_i2c_allocate(2, 3, &bus), -ENOSYS);
    EXPECT_EQ(iobroker_spi_allocate(2, 0xFFFF, 0xFFFF, &bus), -ENOSYS);
    // Pad 48 is reserved, yet the answer is -ENOSYS and not -EBUSY.
    EXPECT_EQ(iobroker_uart_allocate(48, 0xFFFF, 0xFFFF, 0xFFFF, &bus), -ENOSYS);
    EXPECT_EQ(bus, sentinel);
    EXPECT_FALSE(iobroker_release(sentinel));
    // Pad 2 was named in two refused requests, and neither left a claim on it.
    EXPECT_FALSE(iobroker_pin_in_use(2));
}

// --- the board description against the device table ------------------------------------------

TEST(BoardDescription, PortTableMatchesTheGpioControllers) {
    ASSERT_EQ(iobroker_gpio_port_count, (size_t)RTOS_GPIO_PORT_COUNT);
    struct Row {
        int port;
        const char *node;
        int lines;
    };
// Turns each entry of the board's port list into one initialiser of rows[].
#define FL_PORT_ROW(port, node, lines) {port, node, lines},
    const Row rows[] = {FL_FOR_EACH_GPIO_PORT(FL_PORT_ROW)};
#undef FL_PORT_ROW
    for (size_t i = 0; i < iobroker_gpio_port_count; i++) {
        EXPECT_EQ(iobroker_gpio_port_indexes[i], rows[i].port);
        // Ties three sources together: the board's node name must find the same device the broker
        // lists, and that device must have the row's port index.
        EXPECT_EQ(iobroker_gpio_port_devices[i], device_get_binding(rows[i].node)) << rows[i].node;
        EXPECT_EQ(rtos_gpio_port_index(iobroker_gpio_port_devices[i]), rows[i].port);
        EXPECT_EQ(RTOS_GPIO_PORT_LINES[rows[i].port], rows[i].lines) << rows[i].node;
    }
    std::vector<uint16_t> reserved(iobroker_reserved_pads, iobroker_reserved_pads + iobroker_reserved_pads_count);
    EXPECT_EQ(reserved, (std::vector<uint16_t>{48, 49, 50, 51}));
}

// Every line of every controller is one pin, named after its port and line,
// in ascending package-pin order, and maps back to that line.
TEST(BoardDescription, PinTableNamesEveryControllerLine) {
    const kr_map_t &map = mcu_pin_globals.map;
    // Runs on across ports while line restarts at 0, so it is the position in the whole table.
    size_t row = 0;
    for (int port = 0; port < RTOS_GPIO_PORT_COUNT; port++) {
        for (int line = 0; line < RTOS_GPIO_PORT_LINES[port]; line++, row++) {
            // Fatal, so the loop stops before reading an entry past the used ones.
            ASSERT_LT(row, (size_t)map.used);
            char name[8];
            std::snprintf(name, sizeof(name), "P%d_%02d", port, line);
            EXPECT_STREQ((const char *)qstr_str(KR_OBJ_QSTR_VALUE(map.table[row].key)), name);
            const auto *pin = (const mcu_pin_obj_t *)KR_OBJ_TO_PTR(map.table[row].value);
            EXPECT_EQ(pin->base.type, &mcu_pin_type);
            // Pad numbers jump between ports where rows do not: port 0 has 10 lines, so P1_00 is
            // row 10 but pad 32.
            EXPECT_EQ(pin->package_pin, port * 32 + line) << name;
            const device *dev = nullptr;
            gpio_pin_t number = 0;
            ASSERT_EQ(iobroker_gpio_split(pin->package_pin, &dev, &number), 0) << name;
            EXPECT_EQ(dev, &rtos_gpio_ports[port]) << name;
            EXPECT_EQ(number, line) << name;
        }
    }
    // The loop only proves that each line has an entry; equality here rules out extra entries
    // after the last line.
    EXPECT_EQ(row, (size_t)map.used);
    EXPECT_EQ(map.used, 53u);
    // Row 26 is port 0's 10 lines plus 16, which is P1_16, pad 48: reserved pads are in the table
    // too.
    EXPECT_EQ(&pin_P1_16, (const mcu_pin_obj_t *)KR_OBJ_TO_PTR(map.table[26].value));
}

}  // namespace
