// The touch measurement over the digital pin driver: ten charge cycles, each
// a 10 us charge pulse and a count of the reads that still see the charge
// level; the count over all cycles stops at TOUCHIN_TIMEOUT_COUNT.
#include "shared-module/touchio/TouchIn.h"

#include "ports/zephyr-fl/common-hal/microcontroller/__init__.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

namespace {

uint16_t get_raw_reading(touchio_touchin_obj_t *self) {
    // A resistor to ground is charged high, one to the supply is charged low.
    bool charge_level = self->pull != PULL_UP;
    digitalio_digitalinout_obj_t *dio = self->digitalinout;
    uint16_t ticks = 0;
    for (int i = 0; i < TOUCHIN_CHARGE_CYCLES; i++) {
        common_hal_digitalio_digitalinout_switch_to_output(dio, charge_level, DRIVE_MODE_PUSH_PULL);
        kr_hal_delay_us(TOUCHIN_CHARGE_US);
        common_hal_digitalio_digitalinout_switch_to_input(dio, PULL_NONE);
        while (common_hal_digitalio_digitalinout_get_value(dio) == charge_level) {
            if (ticks >= TOUCHIN_TIMEOUT_COUNT) {
                return TOUCHIN_TIMEOUT_COUNT;
            }
            ticks++;
        }
    }
    return ticks;
}

}  // namespace

// The claim's result is checked: with the broker's registry full the driver
// refuses the pin, and measuring a pin it never claimed would drive a line
// that another object may claim next.
void common_hal_touchio_touchin_construct(touchio_touchin_obj_t *self, const mcu_pin_obj_t *pin,
                                          digitalio_pull_t pull) {
    self->digitalinout = (digitalio_digitalinout_obj_t *)kr_obj_malloc_helper(sizeof(digitalio_digitalinout_obj_t),
                                                                               &digitalio_digitalinout_type);
    if (common_hal_digitalio_digitalinout_construct(self->digitalinout, pin) != DIGITALINOUT_OK) {
        self->digitalinout = nullptr;
        check_result(DIGITALINOUT_PIN_BUSY);
    }
    self->pull = pull;
    uint16_t baseline = get_raw_reading(self);
    if (baseline == TOUCHIN_TIMEOUT_COUNT) {
        common_hal_touchio_touchin_deinit(self);
        if (pull == PULL_UP) {
            kr_raise_ValueError(KR_ERROR_TEXT("No pullup on pin; 1Mohm recommended"));
        }
        kr_raise_ValueError(KR_ERROR_TEXT("No pulldown on pin; 1Mohm recommended"));
    }
    // baseline * 1.05 + 100 truncated: 100 + floor(21 * baseline / 20) for every baseline below the limit.
    self->threshold = (uint16_t)(baseline * 1.05 + 100.0);
}

bool common_hal_touchio_touchin_deinited(touchio_touchin_obj_t *self) { return self->digitalinout == nullptr; }

void common_hal_touchio_touchin_deinit(touchio_touchin_obj_t *self) {
    if (common_hal_touchio_touchin_deinited(self)) {
        return;
    }
    common_hal_digitalio_digitalinout_deinit(self->digitalinout);
    self->digitalinout = nullptr;
}

bool common_hal_touchio_touchin_get_value(touchio_touchin_obj_t *self) {
    return get_raw_reading(self) > self->threshold;
}

uint16_t common_hal_touchio_touchin_get_raw_value(touchio_touchin_obj_t *self) { return get_raw_reading(self); }

uint16_t common_hal_touchio_touchin_get_threshold(touchio_touchin_obj_t *self) { return self->threshold; }

void common_hal_touchio_touchin_set_threshold(touchio_touchin_obj_t *self, uint16_t new_threshold) {
    self->threshold = new_threshold;
}
