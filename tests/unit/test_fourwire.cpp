// FourWire in a display-bus slot over an SPI object on the collected heap:
// at the end of a run the object moves into the slot and the bus keeps
// sending to the panel; a board's static object stays where it is.
#include <gtest/gtest.h>

#include <cstring>

#include "rtos/gpio.h"
#include "rtos/hardware.h"
#include "rtos/parts/panel.h"
#include "rtos/spi.h"
#include "runtime_fixture.h"
#include "shared-module/displayio/__init__.h"

namespace {

class FourWire : public rt::Env {
protected:
    void SetUp() override {
        rt::Env::SetUp();
        rtos_kernel_reset_for_test();
        rtos_gpio_reset_for_test();
        rtos_hardware_reset_for_test();
        rtos_spi_reset_for_test();
        std::string error;
        // The panel's select line is pulled low (it always listens) and it
        // has no D/C line: FourWire without pins sends 9-bit words.
        ASSERT_TRUE(rtos_hardware_load_text(
            R"({"buses": [{"kind": "spi", "name": "spi0", "completion": "immediate"}],
                "parts": [{"model": "resistor", "name": "RCS", "pin": "P1_03", "to": "gnd", "ohms": 1000},
                          {"model": "dcs-panel", "name": "tft", "bus": "spi0", "cs": "P1_03", "ram": [4, 4]}]})",
            &error))
            << error;
    }
    void TearDown() override {
        common_hal_displayio_release_displays();
        rtos_hardware_reset_for_test();
        rtos_spi_reset_for_test();
        rt::Env::TearDown();
    }
    fourwire_fourwire_obj_t *make(busio_spi_obj_t *spi) {
        auto *self = &allocate_display_bus()->fourwire_bus;
        self->base.type = &fourwire_fourwire_type;
        common_hal_fourwire_fourwire_construct(self, spi, kr_const_none, kr_const_none, kr_const_none, 32000000,
                                               0, 0);
        return self;
    }
    // Sends sleep out and display on (9-bit words) through [fw].
    void power_on(fourwire_fourwire_obj_t *fw) {
        kr_obj_t o = KR_OBJ_FROM_PTR(fw);
        ASSERT_TRUE(common_hal_fourwire_fourwire_begin_transaction(o));
        const uint8_t on[] = {0x11, 0x29};
        common_hal_fourwire_fourwire_send(o, DISPLAY_COMMAND, CHIP_SELECT_UNTOUCHED, on, 2);
        common_hal_fourwire_fourwire_end_transaction(o);
    }
};

TEST_F(FourWire, AHeapBusMovesIntoTheSlotAfterARun) {
    auto *spi = kr_obj_malloc(busio_spi_obj_t, &busio_spi_type);
    common_hal_busio_spi_construct_from_device(spi, device_get_binding("spi0"));
    fourwire_fourwire_obj_t *fw = make(spi);
    ASSERT_EQ(fw->bus, spi);
    fourwire_fourwire_after_run(fw);
    EXPECT_EQ(fw->bus, &fw->inline_bus);
    EXPECT_EQ(fw->inline_bus.async_spi.spi_device, device_get_binding("spi0"));
    EXPECT_FALSE(common_hal_busio_spi_has_lock(fw->bus));
    // The heap goes; the moved bus still reaches the panel.
    std::memset((void *)spi, 0xA5, sizeof *spi);
    power_on(fw);
    hw_json s;
    hw_panel_find("tft")->display_state(s);
    EXPECT_EQ(s["power"], true) << s.dump();
    EXPECT_EQ(s["protocol_errors"], 0) << s.dump();
    // Moved again at the next run's end: nothing changes.
    fourwire_fourwire_after_run(fw);
    EXPECT_EQ(fw->bus, &fw->inline_bus);
}

TEST_F(FourWire, AStaticBusStays) {
    static busio_spi_obj_t board_bus;
    board_bus.base.type = &busio_spi_type;
    common_hal_busio_spi_construct_from_device(&board_bus, device_get_binding("spi0"));
    fourwire_fourwire_obj_t *fw = make(&board_bus);
    fourwire_fourwire_after_run(fw);
    EXPECT_EQ(fw->bus, &board_bus);
    power_on(fw);
    hw_json s;
    hw_panel_find("tft")->display_state(s);
    EXPECT_EQ(s["power"], true) << s.dump();
}

}  // namespace
