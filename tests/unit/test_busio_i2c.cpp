// The port half of busio.I2C: the speed code of a frequency, the driver's
// results folded into the three error numbers, the zero-length cases, and
// a record that reads as deinitialised.
#include <gtest/gtest.h>

#include <cerrno>

#include "ports/zephyr-fl/common-hal/busio/I2C.h"
#include "rtos/gpio.h"
#include "rtos/hardware.h"
#include "rtos/i2c.h"
#include "rtos/kernel.h"

namespace {

// The record lives in static storage, below 4 GiB as every object a word
// can point to must (the fixture itself is on the host's heap).
busio_i2c_obj_t bus_record;

class BusioI2c : public testing::Test {
protected:
    busio_i2c_obj_t &bus = bus_record;

    void SetUp() override {
        bus = {};
        rtos_kernel_reset_for_test();
        rtos_gpio_reset_for_test();
        rtos_hardware_reset_for_test();
        rtos_i2c_reset_for_test();
        std::string error;
        ASSERT_TRUE(rtos_hardware_load_text(
            R"({"buses": [{"kind": "i2c", "name": "i2c0"}],
                "parts": [{"model": "i2c_regs", "name": "S1", "bus": "i2c0", "address": 60}]})",
            &error))
            << error;
        common_hal_busio_i2c_construct_from_device(&bus, device_get_binding("i2c0"));
    }
    void TearDown() override {
        rtos_hardware_reset_for_test();
        rtos_i2c_reset_for_test();
    }
};

TEST(BusioI2cSpeed, CodesOfFrequencies) {
    struct {
        uint32_t hz, code;
    } cases[] = {{0, 1}, {100000, 1}, {100001, 2}, {400000, 2}, {400001, 3}, {4000000000u, 3}};
    for (auto c : cases) {
        EXPECT_EQ(busio_i2c_speed_code(c.hz), c.code) << c.hz;
    }
}

TEST_F(BusioI2c, DriverResultsFoldIntoThreeErrors) {
    struct {
        int driver, result;
    } cases[] = {{-ENOTSUP, -95}, {-EBUSY, -16}, {-EIO, -5}, {-ETIMEDOUT, -5}, {-EINVAL, -5}, {-ENXIO, -5}};
    uint8_t b[2] = {0, 1};
    for (auto c : cases) {
        rtos_i2c_inject_fault(0, c.driver, 3);
        EXPECT_EQ(common_hal_busio_i2c_write(&bus, 60, b, 2), c.result) << c.driver;
        EXPECT_EQ(common_hal_busio_i2c_read(&bus, 60, b, 2), c.result) << c.driver;
        EXPECT_EQ(common_hal_busio_i2c_write_read(&bus, 60, b, 1, b, 1), c.result) << c.driver;
    }
    rtos_i2c_inject_fault(0, 0, 0);
    EXPECT_EQ(common_hal_busio_i2c_write(&bus, 60, b, 2), 0);
    EXPECT_EQ(common_hal_busio_i2c_write(&bus, 0x150, b, 2), -EIO);  // the driver refuses the address
    EXPECT_EQ(common_hal_busio_i2c_write(&bus, 0x05, b, 0), -EIO);   // a zero-length write nobody answers
}

TEST_F(BusioI2c, ZeroLengthReadMovesNothingAndProbeIsAZeroLengthWrite) {
    uint8_t b = 0;
    int64_t t0 = rtos_now();
    EXPECT_EQ(common_hal_busio_i2c_read(&bus, 0x05, &b, 0), 0);
    EXPECT_EQ(rtos_now(), t0);
    EXPECT_TRUE(common_hal_busio_i2c_probe(&bus, 60));
    EXPECT_FALSE(common_hal_busio_i2c_probe(&bus, 61));
    EXPECT_GT(rtos_now(), t0);
}

TEST_F(BusioI2c, LockNestsAndADeinitialisedRecordRefuses) {
    EXPECT_TRUE(common_hal_busio_i2c_try_lock(&bus));
    EXPECT_TRUE(common_hal_busio_i2c_try_lock(&bus));
    common_hal_busio_i2c_unlock(&bus);
    EXPECT_FALSE(common_hal_busio_i2c_has_lock(&bus));
    common_hal_busio_i2c_deinit(&bus);  // a device-tree bus stays live
    EXPECT_FALSE(common_hal_busio_i2c_deinited(&bus));
    bus.dynamic = true;
    common_hal_busio_i2c_mark_deinit(&bus);
    EXPECT_TRUE(common_hal_busio_i2c_deinited(&bus));
    uint8_t b = 0;
    EXPECT_EQ(common_hal_busio_i2c_write(&bus, 60, &b, 1), -EIO);
    EXPECT_EQ(common_hal_busio_i2c_read(&bus, 60, &b, 0), -EIO);
    EXPECT_FALSE(common_hal_busio_i2c_probe(&bus, 60));
    EXPECT_FALSE(common_hal_busio_i2c_try_lock(&bus));
    common_hal_busio_i2c_unlock(&bus);
    EXPECT_FALSE(common_hal_busio_i2c_has_lock(&bus));
}

}  // namespace
