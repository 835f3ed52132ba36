// EPaperDisplay: an electronic-paper panel driven over a display bus with
// start, refresh and stop command sequences, slow self-timed redraws and a
// minimum interval between them. Construction, rotation, the refresh mode,
// the registry's hooks, the RAM passes and the refresh cycle.
#pragma once

#include <cstdint>

#include "ports/zephyr-fl/common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"
#include "shared-module/displayio/bus_core.h"
#include "shared-module/displayio/display_core.h"

struct epaperdisplay_epaperdisplay_obj_t {
    kr_obj_base_t base;
    displayio_display_core_t core;
    displayio_display_bus_t bus;
    digitalio_digitalinout_obj_t busy;  // typed NoneType: no busy pin
    uint32_t milliseconds_per_frame;
    // The sequences are copies in port-heap blocks of the display's own,
    // freed at release, so a display that outlives its run never reads a
    // torn-down heap.
    const uint8_t *start_sequence;
    const uint8_t *stop_sequence;
    const uint8_t *refresh_sequence;
    uint16_t start_sequence_len;
    uint16_t stop_sequence_len;
    uint16_t refresh_sequence_len;
    uint16_t start_up_time_ms;
    uint16_t refresh_time;
    uint16_t write_black_ram_command;
    uint16_t write_color_ram_command;  // NO_COMMAND: no colour RAM
    bool busy_state;
    bool black_bits_inverted;
    bool color_bits_inverted;
    bool refreshing;  // a redraw runs; one tick claim held meanwhile
    bool grayscale;
    bool acep;
    bool two_byte_sequence_length;
    display_chip_select_behavior_t chip_select;
};

struct epaperdisplay_construct_args_t {
    kr_obj_t bus;
    const uint8_t *start_sequence;
    uint16_t start_sequence_len;
    kr_float_t start_up_time;
    const uint8_t *stop_sequence;
    uint16_t stop_sequence_len;
    uint16_t width;
    uint16_t height;
    uint16_t ram_width;
    uint16_t ram_height;
    int16_t colstart;
    int16_t rowstart;
    uint16_t rotation;
    uint16_t set_column_window_command;
    uint16_t set_row_window_command;
    uint16_t set_current_column_command;
    uint16_t set_current_row_command;
    uint16_t write_black_ram_command;
    bool black_bits_inverted;
    uint16_t write_color_ram_command;
    bool color_bits_inverted;
    uint32_t highlight_color;
    uint32_t highlight_color2;
    const uint8_t *refresh_sequence;
    uint16_t refresh_sequence_len;
    kr_float_t refresh_time;
    const mcu_pin_obj_t *busy_pin;
    bool busy_state;
    kr_float_t seconds_per_frame;
    bool always_toggle_chip_select;
    bool grayscale;
    bool acep;
    bool spectra6;
    bool two_byte_sequence_length;
    bool address_little_endian;
};

extern const kr_obj_type_t epaperdisplay_epaperdisplay_type;

// Builds the display in its zeroed slot; sends nothing. The sequences are
// copied (MemoryError when the port heap has no room).
void common_hal_epaperdisplay_epaperdisplay_construct(epaperdisplay_epaperdisplay_obj_t *self,
                                                      const epaperdisplay_construct_args_t *args);
// The core's answer: false when the group is in use elsewhere.
bool common_hal_epaperdisplay_epaperdisplay_set_root_group(epaperdisplay_epaperdisplay_obj_t *self,
                                                           displayio_group_t *root_group);
kr_obj_t common_hal_epaperdisplay_epaperdisplay_get_root_group(epaperdisplay_epaperdisplay_obj_t *self);
uint16_t common_hal_epaperdisplay_epaperdisplay_get_width(epaperdisplay_epaperdisplay_obj_t *self);
uint16_t common_hal_epaperdisplay_epaperdisplay_get_height(epaperdisplay_epaperdisplay_obj_t *self);
uint16_t common_hal_epaperdisplay_epaperdisplay_get_rotation(epaperdisplay_epaperdisplay_obj_t *self);
void common_hal_epaperdisplay_epaperdisplay_set_rotation(epaperdisplay_epaperdisplay_obj_t *self, int rotation);
kr_obj_t common_hal_epaperdisplay_epaperdisplay_get_bus(epaperdisplay_epaperdisplay_obj_t *self);
// A new start sequence (copied) and minimum interval.
void epaperdisplay_epaperdisplay_change_refresh_mode_parameters(epaperdisplay_epaperdisplay_obj_t *self,
                                                                const kr_buffer_info_t *start_sequence,
                                                                kr_float_t seconds_per_frame);
// Milliseconds until a refresh is allowed; 0 now.
uint32_t common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(epaperdisplay_epaperdisplay_obj_t *self);
// True when refreshed or nothing to do; false when no refresh can start now
// (interval, redraw running, bus held, interrupt pending).
bool common_hal_epaperdisplay_epaperdisplay_refresh(epaperdisplay_epaperdisplay_obj_t *self);
// The redraw still runs (after a completion check).
bool common_hal_epaperdisplay_epaperdisplay_get_busy(epaperdisplay_epaperdisplay_obj_t *self);

// --- registry hooks ------------------------------------------------------------------
void release_epaperdisplay(epaperdisplay_epaperdisplay_obj_t *self);
void epaperdisplay_epaperdisplay_reset(epaperdisplay_epaperdisplay_obj_t *self);
void epaperdisplay_epaperdisplay_background(epaperdisplay_epaperdisplay_obj_t *self);
void epaperdisplay_epaperdisplay_collect_ptrs(epaperdisplay_epaperdisplay_obj_t *self);
