// BusDisplay: construction with the panel's start-up sequence, backlight and
// brightness, rotation, root group, automatic refresh, the registry's hooks,
// and the refresh passes (paced manual refresh, background refresh, the area
// renderer that streams pieces into the panel's RAM window).
#include "shared-module/busdisplay/BusDisplay.h"

#include <algorithm>
#include <cstring>

#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/time/__init__.h"
#include "shared-module/displayio/__init__.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/tick.h"

namespace {

// Wait after a start-up entry without a delay byte.
constexpr uint32_t DEFAULT_ENTRY_DELAY_MS = 10;
// Rows of an SH1107 page.
constexpr uint32_t SH1107_PAGE_ROWS = 8;
// A brightness above this (as a double) lights a backlight pin.
constexpr double BACKLIGHT_ON_ABOVE = 0.99;

// The type field doubles as the presence flag for the backlight pin: construction leaves it as
// NoneType unless a pin was really claimed, so set_brightness and release_busdisplay ask here
// before touching backlight_inout.
bool has_backlight_pin(const busdisplay_busdisplay_obj_t *self) {
    return self->backlight_inout.base.type == &digitalio_digitalinout_type;
}

// Takes the bus for a start-up entry, running background work between
// tries; RuntimeError "display init failed" once an exception is pending.
void begin_init_transaction(busdisplay_busdisplay_obj_t *self) {
    // Keeps trying until the bus is granted, unlike set_brightness, which tries once. Skipping a
    // start-up entry would leave the panel half configured, so the only way out without the bus is
    // the exception.
    while (!displayio_display_bus_begin_transaction(&self->bus)) {
        background_callback_run_all();
        if (kr_hal_is_interrupted()) {
            kr_raise_RuntimeError_varg(KR_ERROR_TEXT("%q init failed"), KR_QSTR_display);
        }
    }
}

// Walks the packed sequence entry by entry. displayio_sequence_entry decodes the entry at offset i
// and ends the loop by returning false; entry.size is the distance to the next one.
void run_init_sequence(busdisplay_busdisplay_obj_t *self, const uint8_t *sequence, uint16_t len) {
    displayio_display_bus_t *bus = &self->bus;
    displayio_sequence_entry_t entry;
    for (uint32_t i = 0; displayio_sequence_entry(sequence, len, i, false, &entry); i += entry.size) {
        // The bus is taken anew for each entry and given back before the delay, so other users of
        // a shared bus can run while the panel settles.
        begin_init_transaction(self);
        if (bus->data_as_commands) {
            // Room for the command byte plus 127 data bytes. The memcpy below has no check of its
            // own, so data_length must not exceed 0x7F.
            uint8_t full_command[1 + 0x7F];
            full_command[0] = entry.command;
            std::memcpy(full_command + 1, entry.data, entry.data_length);
            bus->send(bus->bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, full_command,
                      1u + entry.data_length);
        } else {
            // Chip select toggles after the command only when data follows; an entry without
            // parameters leaves it alone.
            bus->send(bus->bus, DISPLAY_COMMAND,
                      entry.data_length > 0 ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED, &entry.command,
                      1);
            bus->send(bus->bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, entry.data, entry.data_length);
        }
        displayio_display_bus_end_transaction(bus);
        common_hal_time_delay_ms(entry.has_delay ? entry.delay_ms : DEFAULT_ENTRY_DELAY_MS);
    }
}

}  // namespace

void common_hal_busdisplay_busdisplay_construct(
    busdisplay_busdisplay_obj_t *self, kr_obj_t bus, uint16_t width, uint16_t height, int16_t colstart,
    int16_t rowstart, uint16_t rotation, uint16_t color_depth, bool grayscale, bool pixels_in_byte_share_row,
    uint8_t bytes_per_cell, bool reverse_pixels_in_byte, bool reverse_bytes_in_word, uint8_t set_column_command,
    uint8_t set_row_command, uint8_t write_ram_command, const uint8_t *init_sequence, uint16_t init_sequence_len,
    const mcu_pin_obj_t *backlight_pin, uint16_t brightness_command, kr_float_t brightness, bool single_byte_bounds,
    bool data_as_commands, bool auto_refresh, uint16_t native_frames_per_second, bool backlight_on_high,
    bool SH1107_addressing, uint16_t backlight_pwm_frequency) {
    (void)backlight_pwm_frequency;
    // Stays false until the last step of construction. Waiting for the bus runs background work,
    // and a background pass that reaches this display meanwhile must find automatic refresh off.
    self->auto_refresh = false;
    uint16_t ram = single_byte_bounds ? 255 : 256;
    displayio_display_core_construct(&self->core, width, height, rotation, color_depth, grayscale,
                                     pixels_in_byte_share_row, bytes_per_cell, reverse_pixels_in_byte,
                                     reverse_bytes_in_word);
    // Page addressing is kept only at a colour depth of 1. At other depths the flag is dropped,
    // and plan_pieces then uses the shared plan.
    displayio_display_bus_construct(&self->bus, bus, ram, ram, colstart, rowstart, set_column_command,
                                    set_row_command, NO_COMMAND, NO_COMMAND, data_as_commands, false,
                                    SH1107_addressing && color_depth == 1, false);
    self->write_ram_command = write_ram_command;
    self->brightness_command = brightness_command;
    self->backlight_on_high = backlight_on_high;
    self->native_frames_per_second = native_frames_per_second;
    self->first_manual_refresh = !auto_refresh;
    // Whole milliseconds, rounded down: 60 frames per second give 1000 / 60 = 16 ms. The rate must
    // not be zero.
    self->native_ms_per_frame = (uint16_t)(1000 / native_frames_per_second);
    // Needs the core and bus built above, since each entry is sent through self->bus. It may
    // raise, in which case none of the steps below run.
    run_init_sequence(self, init_sequence, init_sequence_len);
    // Start from "no pin", so a missing or busy pin sends set_brightness to the brightness command
    // instead.
    self->backlight_inout.base.type = &kr_type_NoneType;
    if (backlight_pin != nullptr && common_hal_mcu_pin_is_free(backlight_pin)) {
        self->backlight_inout.base.type = &digitalio_digitalinout_type;
        if (common_hal_digitalio_digitalinout_construct(&self->backlight_inout, backlight_pin) == DIGITALINOUT_OK) {
            // Driven, not just claimed: the level reaches the backlight.
            common_hal_digitalio_digitalinout_switch_to_output(&self->backlight_inout, false, DRIVE_MODE_PUSH_PULL);
        } else {
            // Take the mark back when the pin could not be constructed. Otherwise set_brightness
            // would write to it and release_busdisplay would deinit it.
            self->backlight_inout.base.type = &kr_type_NoneType;
        }
    }
    // Must follow the pin set-up, which decides whether the pin or the command is used. With
    // neither, it returns false, current_brightness keeps the 0.0 of the zeroed slot and
    // construction goes on.
    common_hal_busdisplay_busdisplay_set_brightness(self, brightness);
    // The splash group can be the root of one display at a time. While it is in use elsewhere,
    // this display starts without a root group instead of raising ValueError.
    if (!ferrolite_splash.in_group) {
        common_hal_busdisplay_busdisplay_set_root_group(self, &ferrolite_splash);
    }
    // Last, because from here on background passes may draw, and they need the bus, root group and
    // frame period in place.
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, auto_refresh);
}

uint16_t common_hal_busdisplay_busdisplay_get_width(busdisplay_busdisplay_obj_t *self) {
    return displayio_display_core_get_width(&self->core);
}

uint16_t common_hal_busdisplay_busdisplay_get_height(busdisplay_busdisplay_obj_t *self) {
    return displayio_display_core_get_height(&self->core);
}

uint16_t common_hal_busdisplay_busdisplay_get_rotation(busdisplay_busdisplay_obj_t *self) {
    return self->core.rotation;
}

void common_hal_busdisplay_busdisplay_set_rotation(busdisplay_busdisplay_obj_t *self, int rotation) {
    // The last argument tells the core whether this display sits in the first slot of the displays
    // table. Both sides are cast to void * because a slot and the display in it have different
    // types.
    displayio_display_core_change_rotation(&self->core, rotation, (void *)self == (void *)&displays[0]);
}

kr_float_t common_hal_busdisplay_busdisplay_get_brightness(busdisplay_busdisplay_obj_t *self) {
    return self->current_brightness;
}

bool common_hal_busdisplay_busdisplay_set_brightness(busdisplay_busdisplay_obj_t *self, kr_float_t brightness) {
    // Inverts for a backlight that lights on a low level. The inverted value feeds the pin and the
    // command alike: brightness 1.0 becomes 0.0 and drives the pin low, 0.25 becomes 0.75 and
    // sends level 191.
    kr_float_t b = self->backlight_on_high ? brightness : 1.0f - brightness;
    bool ok = false;
    // A claimed pin wins over a brightness command. It is switched, not dimmed: with
    // backlight_on_high, 0.5 gives low and 1.0 gives high.
    if (has_backlight_pin(self)) {
        common_hal_digitalio_digitalinout_set_value(&self->backlight_inout, (double)b > BACKLIGHT_ON_ABOVE);
        ok = true;
    } else if (self->brightness_command != NO_COMMAND) {
        displayio_display_bus_t *bus = &self->bus;
        // One try without waiting. If the bus is held, nothing is sent, current_brightness stays
        // as it was and the caller gets false.
        ok = displayio_display_bus_begin_transaction(bus);
        if (ok) {
            // Saturating: NaN and values outside 0-1 give 0 or 255.
            kr_float_t scaled = 255.0f * b;
            // The bounds are tested before the cast because converting an out-of-range float to
            // uint8_t is undefined. The fraction is cut off: 0.5 gives 127.5 and is sent as 127.
            uint8_t level = scaled >= 255.0f ? 255 : scaled > 0.0f ? (uint8_t)scaled : 0;
            // Narrowed only after the comparison with NO_COMMAND, which needs the full 16-bit
            // field.
            uint8_t command = (uint8_t)self->brightness_command;
            if (bus->data_as_commands) {
                uint8_t both[2] = {command, level};
                bus->send(bus->bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, both, 2);
            } else {
                bus->send(bus->bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, &command, 1);
                bus->send(bus->bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, &level, 1);
            }
            displayio_display_bus_end_transaction(bus);
        }
    }
    if (ok) {
        // Stores the value as the caller gave it, not the inverted b, so the getter returns what
        // was set.
        self->current_brightness = brightness;
    }
    return ok;
}

kr_obj_t common_hal_busdisplay_busdisplay_get_bus(busdisplay_busdisplay_obj_t *self) { return self->bus.bus; }

kr_obj_t common_hal_busdisplay_busdisplay_get_root_group(busdisplay_busdisplay_obj_t *self) {
    return self->core.current_group == nullptr ? kr_const_none : KR_OBJ_FROM_PTR(self->core.current_group);
}

kr_obj_t common_hal_busdisplay_busdisplay_set_root_group(busdisplay_busdisplay_obj_t *self,
                                                        displayio_group_t *root_group) {
    if (!displayio_display_core_set_root_group(&self->core, root_group)) {
        kr_raise_ValueError(KR_ERROR_TEXT("Group already used"));
    }
    return kr_const_none;
}

bool common_hal_busdisplay_busdisplay_get_auto_refresh(busdisplay_busdisplay_obj_t *self) {
    return self->auto_refresh;
}

void common_hal_busdisplay_busdisplay_set_auto_refresh(busdisplay_busdisplay_obj_t *self, bool auto_refresh) {
    displayio_display_core_switch_auto_refresh(&self->auto_refresh, &self->first_manual_refresh, auto_refresh);
}

// --- refresh ---------------------------------------------------------------------------

namespace {

displayio_piece_plan_t plan_pieces(const busdisplay_busdisplay_obj_t *self, const displayio_area_t *clipped) {
    if (!self->bus.SH1107_addressing) {
        return displayio_display_core_plan_pieces(&self->core, clipped, false);
    }
    // SH1107 pages: one piece a page; a page wider than the standard buffer
    // gets a buffer of its own size.
    uint32_t height = displayio_area_height(clipped), width = displayio_area_width(clipped);
    // Pixels that fit in one 32-bit buffer word, 32 at one stored bit per pixel.
    uint32_t pixels_per_word = 32 / displayio_display_core_stored_bits(&self->core);
    displayio_piece_plan_t p;
    // Rounds down, so the clipped area has to be whole pages high: 16 rows make 2 pieces, while
    // rows beyond the last full page would get none.
    p.subrectangles = height / SH1107_PAGE_ROWS;
    p.rows_per_buffer = SH1107_PAGE_ROWS;
    p.cols_per_buffer = width;
    p.pixels_per_buffer = SH1107_PAGE_ROWS * width;
    // Counted in words and rounded up, with the standard size as the floor. At one bit per pixel,
    // a width of 130 has 8 * 130 = 1040 pixels and needs (1040 + 31) / 32 = 33 words.
    p.buffer_size =
        std::max(DISPLAYIO_PIECE_BUFFER_WORDS, (p.pixels_per_buffer + pixels_per_word - 1) / pixels_per_word);
    return p;
}

// Must run inside a transaction, after the window has been set. With data_as_commands no write-RAM
// command is sent and the pixels go out alone.
void send_pixels(busdisplay_busdisplay_obj_t *self, const uint8_t *pixels, uint32_t length) {
    displayio_display_bus_t *bus = &self->bus;
    if (!bus->data_as_commands) {
        bus->send(bus->bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, &self->write_ram_command, 1);
    }
    bus->send(bus->bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, pixels, length);
}

// One piece into the panel's RAM window; false when the bus cannot be had.
bool send_piece(void *ctx, const displayio_area_t *piece, const uint32_t *buffer, const uint32_t *mask,
                uint32_t mask_words, bool covered) {
    (void)mask, (void)mask_words, (void)covered;
    auto *self = (busdisplay_busdisplay_obj_t *)ctx;
    uint32_t depth = self->core.colorspace.depth;
    uint32_t pixels = displayio_area_size(piece);
    // Bytes in the piece: at depth 16, 100 pixels take 200 bytes; at depth 1, 64 pixels take 64 /
    // 8 = 8. Below 8 bits the division rounds down, so a piece must fill whole bytes.
    uint32_t size_bytes = depth >= 8 ? pixels * (depth / 8) : pixels / (8 / depth);
    // The window is set before the transaction for the pixels begins, so that they land in this
    // piece's rectangle.
    displayio_display_bus_set_region_to_update(&self->bus, &self->core, piece);
    if (!displayio_display_bus_begin_transaction(&self->bus)) {
        return false;
    }
    send_pixels(self, (const uint8_t *)buffer, size_bytes);
    displayio_display_bus_end_transaction(&self->bus);
    return true;
}

bool refresh_area(busdisplay_busdisplay_obj_t *self, const displayio_area_t *area) {
    displayio_area_t clipped;
    // An area wholly outside the display counts as success, with nothing sent.
    if (!displayio_display_core_clip_area(&self->core, area, &clipped)) {
        return true;
    }
    displayio_piece_plan_t plan = plan_pieces(self, &clipped);
    if (!displayio_display_core_draw_pieces(&self->core, &clipped, &plan, send_piece, self)) {
        return false;
    }
    // Reached only when every piece went out; a failed piece returns above without the flush.
    displayio_display_bus_flush(&self->bus);
    return true;
}

void refresh_display(busdisplay_busdisplay_obj_t *self) {
    // Tested before the refresh is started, so a busy bus leaves the core's refresh state
    // untouched and the changes wait for a later pass.
    if (!displayio_display_bus_is_free(&self->bus)) {
        return;
    }
    if (!displayio_display_core_start_refresh(&self->core)) {
        return;
    }
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and non-zero when an exception jumps back here. Once
    // start_refresh has succeeded, either finish_refresh or abort_refresh must follow, so the
    // exception is caught to close the refresh and then raised again.
    if (nlr_push(&nlr) == 0) {
        const displayio_area_t *areas = displayio_display_core_get_refresh_areas(&self->core);
        for (const displayio_area_t *a = areas; a != nullptr; a = a->next) {
            refresh_area(self, a);
        }
        // Needed before leaving the block: a handler left registered would send a later exception
        // into a stack frame that no longer exists.
        nlr_pop();
    } else {
        // Ctrl-C in a bus write (the bus has let go): the panel is redrawn
        // whole next time instead of never again.
        displayio_display_core_abort_refresh(&self->core);
        nlr_jump(nlr.ret_val);
    }
    displayio_display_core_finish_refresh(&self->core);
}

}  // namespace

bool common_hal_busdisplay_busdisplay_refresh(busdisplay_busdisplay_obj_t *self, uint32_t target_ms_per_frame,
                                             uint32_t maximum_ms_per_real_frame) {
    // The pacing state is passed by address, so the check can update the time of the last call and
    // the first-refresh flag as well as read them.
    if (!displayio_display_core_manual_refresh_due(&self->core, self->auto_refresh, &self->first_manual_refresh,
                                                   &self->last_refresh_call, target_ms_per_frame,
                                                   maximum_ms_per_real_frame)) {
        return false;
    }
    refresh_display(self);
    return true;
}

void busdisplay_busdisplay_background(busdisplay_busdisplay_obj_t *self) {
    // Paced by native_ms_per_frame, not by a caller's target as in the manual refresh.
    if (displayio_display_core_background_due(&self->core, self->auto_refresh, self->native_ms_per_frame)) {
        refresh_display(self);
    }
}

// --- registry hooks --------------------------------------------------------------------

void release_busdisplay(busdisplay_busdisplay_obj_t *self) {
    // Switched off first, so that no background pass draws on a display whose core is being
    // released.
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, false);
    release_display_core(&self->core);
    if (has_backlight_pin(self)) {
        common_hal_digitalio_digitalinout_deinit(&self->backlight_inout);
    }
}

void reset_busdisplay(busdisplay_busdisplay_obj_t *self) {
    // Turned back on whatever the program had chosen, so the terminal appears without anyone
    // calling refresh.
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, true);
    // The splash is a shared object and may have been moved; back at the origin, the terminal
    // lines up with the screen.
    ferrolite_splash.x = 0;
    ferrolite_splash.y = 0;
    // Uses the core's current width and height, so the terminal is laid out for the rotation in
    // force.
    supervisor_start_terminal(self->core.width, self->core.height);
    // Calls the core directly because the common_hal setter raises on failure. If the splash is
    // refused, the display ends with no root group instead of keeping the old one.
    if (!displayio_display_core_set_root_group(&self->core, &ferrolite_splash)) {
        displayio_display_core_set_root_group(&self->core, nullptr);
    }
}

void busdisplay_busdisplay_collect_ptrs(busdisplay_busdisplay_obj_t *self) {
    // Reports what the core and the bus refer to, so the garbage collector keeps objects that are
    // reachable only through this display.
    displayio_display_core_collect_ptrs(&self->core);
    displayio_display_bus_collect_ptrs(&self->bus);
}
