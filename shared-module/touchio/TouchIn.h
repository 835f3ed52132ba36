// Capacitive touch on a plain pin with a high-value resistor to ground (or to
// the supply with Pull.UP): the pin is charged, released, and the reads that
// still see the charge level are counted; a finger's capacitance makes the
// count grow. Busy waits and polls only; no background work during a measurement.
#pragma once

#include <cstdint>

#include "ports/zephyr-fl/common-hal/digitalio/DigitalInOut.h"

struct touchio_touchin_obj_t {
    kr_obj_base_t base;
    digitalio_digitalinout_obj_t *digitalinout;  // the private pin object; null: deinitialised
    digitalio_pull_t pull;                      // selects the charge level; never applied to the pin
    uint16_t threshold;                         // a measurement above it reads as touched
};

// Charge cycles per measurement, charge pulse, and the count that ends a
// measurement (and that a pad stuck at the charge level reads).
constexpr int TOUCHIN_CHARGE_CYCLES = 10;
constexpr uint32_t TOUCHIN_CHARGE_US = 10;
constexpr uint16_t TOUCHIN_TIMEOUT_COUNT = 10000;

// Claims [pin] (validated as free by the caller), measures the baseline and
// sets the threshold above it. ValueError "%q in use" (Pin) when the claim is
// refused; "No pulldown on pin; 1Mohm recommended" (or pullup for PULL_UP)
// when the baseline times out. The object is left deinitialised, with nothing
// claimed, after either.
void common_hal_touchio_touchin_construct(touchio_touchin_obj_t *self, const mcu_pin_obj_t *pin,
                                          digitalio_pull_t pull);
bool common_hal_touchio_touchin_deinited(touchio_touchin_obj_t *self);
void common_hal_touchio_touchin_deinit(touchio_touchin_obj_t *self);
// A new measurement above the threshold.
bool common_hal_touchio_touchin_get_value(touchio_touchin_obj_t *self);
// A new measurement: 0 to TOUCHIN_TIMEOUT_COUNT.
uint16_t common_hal_touchio_touchin_get_raw_value(touchio_touchin_obj_t *self);
uint16_t common_hal_touchio_touchin_get_threshold(touchio_touchin_obj_t *self);
void common_hal_touchio_touchin_set_threshold(touchio_touchin_obj_t *self, uint16_t new_threshold);
