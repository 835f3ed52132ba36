// The I2C controller and its targets: transactions against the register
// file and the EEPROM as the hardware file declares them, their wire times,
// acknowledges and errors, injected faults, and the hardware file's bus
// entries refused with messages naming the entry.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "rtos/bus.h"
#include "rtos/gpio.h"
#include "rtos/hardware.h"
#include "rtos/i2c.h"
#include "rtos/kernel.h"

namespace {

const char HARDWARE[] = R"({
  "buses": [{"kind": "i2c", "name": "i2c0"}],
  "parts": [
    {"model": "i2c_regs", "name": "S1", "bus": "i2c0", "address": 60, "init": [10, 11, 12, 13], "read_only": [1]},
    {"model": "eeprom", "name": "E1", "bus": "i2c0", "address": 80, "size": 1024, "page": 16, "write_ms": 5}]})";

class I2c : public testing::Test {
protected:
    const device *dev = &rtos_i2c_controllers[0];

    void SetUp() override { load(HARDWARE); }
    void TearDown() override {
        rtos_hardware_reset_for_test();
        rtos_i2c_reset_for_test();
    }
    void load(const char *text) {
        rtos_kernel_reset_for_test();
        rtos_gpio_reset_for_test();
        rtos_hardware_reset_for_test();
        rtos_i2c_reset_for_test();
        std::string error;
        ASSERT_TRUE(rtos_hardware_load_text(text, &error)) << error;
    }
    std::vector<uint8_t> regs(const char *part, size_t at, size_t n) {
        size_t size;
        uint8_t *mem = rtos_hardware_part(part)->memory(&size);
        return std::vector<uint8_t>(mem + at, mem + at + n);
    }
};

TEST_F(I2c, TheDeviceTableHoldsTheController) {
    EXPECT_EQ(device_get_binding("i2c0"), dev);
    EXPECT_TRUE(device_is_ready(dev));
    ASSERT_NE(rtos_bus_find("i2c0"), nullptr);
    EXPECT_EQ(rtos_bus_find("i2c0")->lines.size(), 2u);
}

TEST_F(I2c, SpeedCodes) {
    struct {
        uint32_t code;
        int result;
    } cases[] = {{0, -EINVAL}, {I2C_SPEED_STANDARD, 0}, {I2C_SPEED_FAST, 0}, {I2C_SPEED_FAST_PLUS, 0},
                 {I2C_SPEED_HIGH, -EINVAL}};
    for (auto c : cases) {
        EXPECT_EQ(i2c_configure(dev, I2C_SPEED_SET(c.code)), c.result) << c.code;
    }
    uint32_t cfg;
    ASSERT_EQ(i2c_get_config(dev, &cfg), 0);
    EXPECT_EQ(I2C_SPEED_GET(cfg), I2C_SPEED_FAST_PLUS);  // a refused word changes nothing
}

// A write of n bytes costs the START's hold time, 9 clocks per byte with the
// address, and STOP (SCL's low time and the STOP's set-up time); a repeated
// START its low time, set-up and hold. A transaction right after another
// waits out the bus free time first. Each speed's times are half a clock, or
// the least the standard allows where that is more (fast mode: SCL low 1.3
// us, bus free 1.3 us).
TEST_F(I2c, WireTimeAtEachSpeed) {
    const uint8_t two[] = {2, 0x55};
    struct {
        uint32_t code;
        int64_t clock, low, condition, buf;
    } cases[] = {{I2C_SPEED_STANDARD, 10000, 5000, 5000, 5000},
                 {I2C_SPEED_FAST, 2500, 1300, 1250, 1300},
                 {I2C_SPEED_FAST_PLUS, 1000, 500, 500, 500}};
    for (auto c : cases) {
        ASSERT_EQ(i2c_configure(dev, I2C_SPEED_SET(c.code)), 0);
        k_busy_wait(100);  // the bus long free
        int64_t t0 = rtos_now();
        EXPECT_EQ(i2c_write(dev, two, 2, 60), 0);
        int64_t stop = c.low + c.condition;
        EXPECT_EQ(rtos_now() - t0, c.condition + 27 * c.clock + stop) << c.code;
        t0 = rtos_now();
        uint8_t in[3];
        EXPECT_EQ(i2c_write_read(dev, 60, two, 1, in, 3), 0);
        EXPECT_EQ(rtos_now() - t0,
                  c.buf + c.condition + 18 * c.clock + (c.low + 2 * c.condition) + 36 * c.clock + stop) << c.code;
    }
}

TEST_F(I2c, AcknowledgesAndErrors) {
    uint8_t buf[4] = {};
    EXPECT_EQ(i2c_write(dev, buf, 0, 60), 0);         // the address alone: a probe
    EXPECT_EQ(i2c_write(dev, buf, 0, 0x05), -EIO);    // nobody there
    EXPECT_EQ(i2c_read(dev, buf, 2, 0x7A), -EIO);
    int64_t t0 = rtos_now();
    EXPECT_EQ(i2c_write(dev, buf, 1, 0x80), -EINVAL);  // no bus activity
    EXPECT_EQ(i2c_write(dev, buf, 1, 0x150), -EINVAL);
    EXPECT_EQ(rtos_now(), t0);
    EXPECT_EQ(i2c_transfer(dev, nullptr, 0, 60), -EINVAL);
}

TEST_F(I2c, RegisterFileAutoIncrementsAndKeepsReadOnlyRegisters) {
    const uint8_t write[] = {0, 0xA0, 0xA1, 0xA2};
    ASSERT_EQ(i2c_write(dev, write, sizeof(write), 60), 0);
    EXPECT_EQ(regs("S1", 0, 4), (std::vector<uint8_t>{0xA0, 11, 0xA2, 13}));
    uint8_t reg = 0xFE, in[4];
    ASSERT_EQ(i2c_write_read(dev, 60, &reg, 1, in, 4), 0);  // wraps past 255
    EXPECT_EQ(std::vector<uint8_t>(in, in + 4), (std::vector<uint8_t>{0, 0, 0xA0, 11}));
    ASSERT_EQ(i2c_read(dev, in, 2, 60), 0);  // the pointer runs on
    EXPECT_EQ(std::vector<uint8_t>(in, in + 2), (std::vector<uint8_t>{0xA2, 13}));
}

TEST_F(I2c, EepromWrapsWithinItsPageAndPollsThroughTheWriteCycle) {
    const uint8_t write[] = {0x00, 0x1E, 1, 2, 3, 4};  // page 16: 0x1E, 0x1F, then 0x10, 0x11
    ASSERT_EQ(i2c_write(dev, write, sizeof(write), 80), 0);
    int64_t stop = rtos_now();
    EXPECT_EQ(regs("E1", 0x10, 2), (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(regs("E1", 0x1E, 3), (std::vector<uint8_t>{1, 2, 0xFF}));
    // ACK polling: the address goes unacknowledged for 5 ms from STOP.
    int polls = 0;
    while (i2c_write(dev, write, 0, 80) != 0) {
        polls++;
        ASSERT_LT(polls, 100000);
    }
    EXPECT_GT(polls, 0);
    int64_t ack_at = rtos_now();
    EXPECT_GE(ack_at - stop, 5000000);
    EXPECT_LT(ack_at - stop, 5000000 + 2 * 95000);  // within one probe of the cycle's end
    // A random read: the address, then a read after a repeated START; reads wrap at the end.
    const uint8_t at[] = {0x03, 0xFF};
    uint8_t in[3];
    ASSERT_EQ(i2c_write_read(dev, 80, at, 2, in, 3), 0);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    const uint8_t at10[] = {0x00, 0x10};
    ASSERT_EQ(i2c_write_read(dev, 80, at10, 2, in, 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 2), (std::vector<uint8_t>{3, 4}));
    // An address alone starts no write cycle.
    EXPECT_EQ(i2c_write(dev, at10, 2, 80), 0);
    EXPECT_EQ(i2c_write(dev, at10, 0, 80), 0);
}

TEST_F(I2c, InjectedFaultsEndTransactionsWithoutWireTime) {
    rtos_i2c_inject_fault(0, -EBUSY, 2);
    uint8_t b = 0;
    int64_t t0 = rtos_now();
    EXPECT_EQ(i2c_write(dev, &b, 1, 60), -EBUSY);
    EXPECT_EQ(i2c_read(dev, &b, 1, 0x05), -EBUSY);
    EXPECT_EQ(rtos_now(), t0);
    EXPECT_EQ(i2c_write(dev, &b, 1, 60), 0);
    rtos_i2c_inject_fault(0, -ENOTSUP, -1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(i2c_write(dev, &b, 1, 60), -ENOTSUP);
    }
    rtos_i2c_inject_fault(0, 0, 0);
    EXPECT_EQ(i2c_write(dev, &b, 1, 60), 0);
}

TEST_F(I2c, StretchingLengthensEachAcknowledgeClock) {
    rtos_hardware_part("S1")->i2c_target()->stretch_ns = 7000;
    const uint8_t two[] = {2, 0x55};
    int64_t t0 = rtos_now();
    ASSERT_EQ(i2c_write(dev, two, 2, 60), 0);
    EXPECT_EQ(rtos_now() - t0, 5000 + 27 * 10000 + 10000 + 3 * 7000);
}

TEST_F(I2c, TheDeclaredSpeedIsTheStartingConfiguration) {
    load(R"({"buses": [{"kind": "i2c", "name": "i2c0", "speed": 400000}]})");
    uint32_t cfg;
    ASSERT_EQ(i2c_get_config(dev, &cfg), 0);
    EXPECT_EQ(I2C_SPEED_GET(cfg), I2C_SPEED_FAST);
}

TEST(I2cHardwareFile, BadBusEntriesNameTheEntry) {
    struct {
        const char *text;
        const char *message;
    } cases[] = {
        {R"({"buses": {}})", "buses: a list is expected"},
        {R"({"buses": [{"name": "i2c0"}]})", "buses[0]: \"kind\" (a string) is missing"},
        {R"({"buses": [{"kind": "can", "name": "can0"}]})", "buses[0] (can \"can0\"): unknown kind \"can\""},
        {R"({"buses": [{"kind": "i2c", "name": "i2c1"}]})", "buses[0] (i2c \"i2c1\"): no i2c controller \"i2c1\" (i2c0)"},
        {R"({"buses": [{"kind": "i2c", "name": "i2c0"}, {"kind": "i2c", "name": "i2c0"}]})",
         "buses[1] (i2c \"i2c0\"): \"i2c0\" is declared twice"},
        {R"({"buses": [{"kind": "i2c", "name": "i2c0", "speed": 5000000}]})",
         "buses[0] (i2c \"i2c0\"): speed: an integer from 1000 to 1000000 is expected"},
        {R"({"buses": [{"kind": "i2c", "name": "i2c0", "completion": "immediate"}]})",
         "buses[0] (i2c \"i2c0\"): unknown key \"completion\""},
        {R"({"parts": [{"model": "i2c_regs", "name": "S1", "bus": "i2c0", "address": 60}]})",
         "parts[0] (i2c_regs \"S1\"): bus: no bus \"i2c0\" is declared in \"buses\""},
        {R"({"buses": [{"kind": "i2c", "name": "i2c0"}],
             "parts": [{"model": "i2c_regs", "name": "S1", "bus": "i2c0", "address": 60},
                       {"model": "eeprom", "name": "E1", "bus": "i2c0", "address": 60}]})",
         "parts[1] (eeprom \"E1\"): address 60 is taken on i2c0"},
        {R"({"buses": [{"kind": "i2c", "name": "i2c0"}],
             "parts": [{"model": "i2c_regs", "name": "S1", "bus": "i2c0", "address": 128}]})",
         "parts[0] (i2c_regs \"S1\"): address: an integer from 0 to 127 is expected"},
        {R"({"buses": [{"kind": "i2c", "name": "i2c0"}],
             "parts": [{"model": "i2c_regs", "name": "S1", "bus": "i2c0"}]})",
         "parts[0] (i2c_regs \"S1\"): missing \"address\""},
        {R"({"buses": [{"kind": "i2c", "name": "i2c0"}],
             "parts": [{"model": "eeprom", "name": "E1", "bus": "i2c0", "address": 80, "size": 1000}]})",
         "parts[0] (eeprom \"E1\"): size: a power of two is expected"},
        {R"({"buses": [{"kind": "i2c", "name": "i2c0"}],
             "parts": [{"model": "i2c_regs", "name": "S1", "bus": "i2c0", "address": 9, "init": [256]}]})",
         "parts[0] (i2c_regs \"S1\"): init: integers from 0 to 255 are expected"},
    };
    for (auto c : cases) {
        rtos_kernel_reset_for_test();
        rtos_gpio_reset_for_test();
        rtos_hardware_reset_for_test();
        rtos_i2c_reset_for_test();
        std::string error;
        EXPECT_FALSE(rtos_hardware_load_text(c.text, &error)) << c.text;
        EXPECT_EQ(error.substr(0, std::string(c.message).size()), c.message) << c.text;
    }
    rtos_hardware_reset_for_test();
}

}  // namespace
