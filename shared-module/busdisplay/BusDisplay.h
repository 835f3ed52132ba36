// BusDisplay: a panel whose controller takes commands and pixel data over a
// display bus. Construction (start-up sequence, backlight, brightness),
// properties, the registry's hooks, and the refresh passes that render dirty
// areas piece by piece and stream them into the panel's RAM window.
#pragma once

#include <cstdint>

#include "ports/zephyr-fl/common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"
#include "shared-module/displayio/bus_core.h"
#include "shared-module/displayio/display_core.h"

struct busdisplay_busdisplay_obj_t {
    kr_obj_base_t base;
    displayio_display_core_t core;
    displayio_display_bus_t bus;
    union {
        digitalio_digitalinout_obj_t backlight_inout;  // typed NoneType: no backlight pin
    };
    uint64_t last_refresh_call;
    kr_float_t current_brightness;
    uint16_t brightness_command;  // NO_COMMAND: none
    uint16_t native_frames_per_second;
    uint16_t native_ms_per_frame;
    uint8_t write_ram_command;
    bool auto_refresh;
    bool first_manual_refresh;
    bool backlight_on_high;
};

extern const kr_obj_type_t busdisplay_busdisplay_type;

// Builds the display in its zeroed slot and runs the start-up sequence
// (RuntimeError "display init failed" when interrupted while the bus is held
// elsewhere). The sequence is checked whole by the caller.
void common_hal_busdisplay_busdisplay_construct(
    busdisplay_busdisplay_obj_t *self, kr_obj_t bus, uint16_t width, uint16_t height, int16_t colstart,
    int16_t rowstart, uint16_t rotation, uint16_t color_depth, bool grayscale, bool pixels_in_byte_share_row,
    uint8_t bytes_per_cell, bool reverse_pixels_in_byte, bool reverse_bytes_in_word, uint8_t set_column_command,
    uint8_t set_row_command, uint8_t write_ram_command, const uint8_t *init_sequence, uint16_t init_sequence_len,
    const mcu_pin_obj_t *backlight_pin, uint16_t brightness_command, kr_float_t brightness, bool single_byte_bounds,
    bool data_as_commands, bool auto_refresh, uint16_t native_frames_per_second, bool backlight_on_high,
    bool SH1107_addressing, uint16_t backlight_pwm_frequency);
uint16_t common_hal_busdisplay_busdisplay_get_width(busdisplay_busdisplay_obj_t *self);
uint16_t common_hal_busdisplay_busdisplay_get_height(busdisplay_busdisplay_obj_t *self);
uint16_t common_hal_busdisplay_busdisplay_get_rotation(busdisplay_busdisplay_obj_t *self);
// Any integer; width and height are exchanged exactly when the transposition changes.
void common_hal_busdisplay_busdisplay_set_rotation(busdisplay_busdisplay_obj_t *self, int rotation);
// The value last set successfully (0.0 before).
kr_float_t common_hal_busdisplay_busdisplay_get_brightness(busdisplay_busdisplay_obj_t *self);
// Backlight pin (on above 0.99) or brightness command; false when neither or
// the bus is held elsewhere.
bool common_hal_busdisplay_busdisplay_set_brightness(busdisplay_busdisplay_obj_t *self, kr_float_t brightness);
kr_obj_t common_hal_busdisplay_busdisplay_get_bus(busdisplay_busdisplay_obj_t *self);
kr_obj_t common_hal_busdisplay_busdisplay_get_root_group(busdisplay_busdisplay_obj_t *self);
// ValueError "Group already used".
kr_obj_t common_hal_busdisplay_busdisplay_set_root_group(busdisplay_busdisplay_obj_t *self,
                                                        displayio_group_t *root_group);
bool common_hal_busdisplay_busdisplay_get_auto_refresh(busdisplay_busdisplay_obj_t *self);
void common_hal_busdisplay_busdisplay_set_auto_refresh(busdisplay_busdisplay_obj_t *self, bool auto_refresh);
// Paced manual refresh; periods in ms, 0xFFFFFFFF for none. False when the
// frame was dropped; RuntimeError "Below minimum frame rate".
bool common_hal_busdisplay_busdisplay_refresh(busdisplay_busdisplay_obj_t *self, uint32_t target_ms_per_frame,
                                             uint32_t maximum_ms_per_real_frame);

// --- registry hooks ------------------------------------------------------------------
void release_busdisplay(busdisplay_busdisplay_obj_t *self);
void reset_busdisplay(busdisplay_busdisplay_obj_t *self);
void busdisplay_busdisplay_background(busdisplay_busdisplay_obj_t *self);
void busdisplay_busdisplay_collect_ptrs(busdisplay_busdisplay_obj_t *self);
