// The digital pin driver: claims a pin's GPIO line from the I/O broker,
// configures it as an input (with an optional pull) or an output (push-pull or
// open drain, emulated where the controller refuses native open drain), drives
// and reads it, and gives it back. The record is the type of every digital pin
// object in the system. No operation but deinit checks for deinitialisation:
// the callers do.
#pragma once

#include <cstdint>

#include "rtos/gpio.h"
#include "shared-bindings/microcontroller/Pin.h"

enum digitalio_direction_t : uint8_t { DIRECTION_INPUT = 0, DIRECTION_OUTPUT = 1 };
enum digitalio_drive_mode_t : uint8_t { DRIVE_MODE_PUSH_PULL = 0, DRIVE_MODE_OPEN_DRAIN = 1 };
enum digitalio_pull_t : uint8_t { PULL_NONE = 0, PULL_UP = 1, PULL_DOWN = 2 };

enum digitalinout_result_t : uint8_t {
    DIGITALINOUT_OK = 0,
    DIGITALINOUT_PIN_BUSY = 1,      // claim refused, controller not ready, or configuration refused
    DIGITALINOUT_INVALID_PULL = 2,  // the input configuration with that pull refused
};

struct digitalio_digitalinout_obj_t {
    kr_obj_base_t base;          // set by whoever allocates the record
    const mcu_pin_obj_t *pin;    // null: deinitialised
    const device *port;          // the broker's controller
    gpio_pin_t number;           // line on that controller
    digitalio_direction_t direction;
    bool value;                  // last value set; what an output reads back
    digitalio_drive_mode_t drive_mode;
    bool fake_open_drain;        // open drain emulated by reconfiguring the line
    digitalio_pull_t pull;       // the pull last applied successfully
};

extern const kr_obj_type_t digitalio_digitalinout_type;

// Claims [pin] (validated as free by the caller) and makes it an input without
// pull. Writes pin, port, number, direction and fake_open_drain only; value,
// drive mode and pull keep what the record held. PIN_BUSY when the claim,
// the controller or the input configuration fails (nothing stays claimed).
digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
                                                                  const mcu_pin_obj_t *pin);
bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self);
// Gives the claim back (the line is left disconnected); nothing when deinitialised.
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self);
// Input with [pull]; always OK (a refused pull is then not recorded).
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
                                                                        digitalio_pull_t pull);
// Output at [value] in [drive_mode], the level set in the configuration call
// itself; always OK.
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self,
                                                                         bool value,
                                                                         digitalio_drive_mode_t drive_mode);
digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self);
// Sets the level (or the emulated open-drain state) whatever the direction and
// records [value]; a refused call is reported on the RTOS console only.
void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value);
// An output: the value last set; an input: the line's level (an error reads false).
bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self);
// Reconfigures the output at its stored value; PIN_BUSY when refused (other
// than the open-drain fallback).
digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode);
digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self);
// Makes the line an input with [pull]: INVALID_PULL, the pull unchanged, when refused.
digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
                                                                 digitalio_pull_t pull);
digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self);
