// EPaperDisplay: construction (colour mode, copied sequences, times), the
// sequences and the busy pin, rotation, release and reset, the RAM passes
// that write dirty areas into the panel's black and colour RAM, and the
// refresh cycle (wake, write, refresh, watch the redraw, stop).
#include "shared-module/epaperdisplay/EPaperDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ports/zephyr-fl/supervisor/port_heap.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-bindings/time/__init__.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/__init__.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/tick.h"

namespace {

// Words of the standard pixel buffer of one band.
constexpr uint32_t BUFFER_WORDS = 128;
// Byte of two 4-bit pixels of the cleaning colour.
constexpr uint8_t CLEAN_BYTE = 0x77;

// The busy pin's type tag doubles as the "pin present" flag: construct sets it to the DigitalInOut
// type only for a pin that was claimed, otherwise to NoneType. The tag decides whether a redraw is
// watched by pin or by time.
bool has_busy_pin(const epaperdisplay_epaperdisplay_obj_t *self) {
    return self->busy.base.type == &digitalio_digitalinout_type;
}

// Seconds as milliseconds, saturating (the times are checked non-negative
// and not NaN by the Python layer).
uint32_t seconds_to_ms(kr_float_t seconds) {
    kr_float_t ms = seconds * 1000.0f;
    // Written as a negated test so that zero, a negative value and NaN all give 0 rather than
    // reaching the integer cast.
    if (!(ms > 0.0f)) {
        return 0;
    }
    // A float beyond the 32-bit range has no defined conversion, so large values are pinned first.
    // For example, 180.0 s gives 180000.
    return ms >= 4294967295.0f ? UINT32_MAX : (uint32_t)ms;
}

// A copy of [len] bytes in a port-heap block (null for an empty sequence).
const uint8_t *copy_sequence(const uint8_t *data, uint16_t len) {
    if (len == 0) {
        return nullptr;
    }
    auto *copy = (uint8_t *)port_malloc(len, false);
    if (copy == nullptr) {
        // Raises MemoryError and does not return, so the copy below only ever sees a valid block.
        m_malloc_fail(len);
    }
    std::memcpy(copy, data, len);
    return copy;
}

// Takes the addresses of both fields so the record is left as an empty sequence (null, length 0)
// and no stale pointer remains. The block must come from copy_sequence, since it goes back to the
// port heap.
void free_sequence(const uint8_t **sequence, uint16_t *len) {
    port_free(const_cast<uint8_t *>(*sequence));
    *sequence = nullptr;
    *len = 0;
}

// Returns at once without a busy pin. Otherwise it polls while the pin reads busy_state, running
// background work in between; Ctrl-C ends the wait early, so returning does not prove that the
// panel is idle.
void wait_for_busy(epaperdisplay_epaperdisplay_obj_t *self) {
    if (!has_busy_pin(self)) {
        return;
    }
    while (common_hal_digitalio_digitalinout_get_value(&self->busy) == self->busy_state && !kr_hal_is_interrupted()) {
        background_callback_run_all();
    }
}

// Plays an encoded sequence entry by entry: command and data in one bus transaction, then the
// entry's delay, then the busy wait if asked for. It returns nothing, so a sequence cut short by
// Ctrl-C looks the same to the caller as a complete one.
void send_command_sequence(epaperdisplay_epaperdisplay_obj_t *self, bool should_wait_for_busy,
                           const uint8_t *sequence, uint32_t sequence_len) {
    displayio_display_bus_t *bus = &self->bus;
    displayio_sequence_entry_t entry;
    // entry.size is the encoded length of the entry just decoded, so i lands on the next entry.
    // The loop ends when no further entry can be decoded; a null sequence of length 0 is how an
    // empty one arrives here.
    for (uint32_t i = 0; displayio_sequence_entry(sequence, sequence_len, i, self->two_byte_sequence_length, &entry);
         i += entry.size) {
        // Unlike send_in_transaction, this waits for a shared bus to come free, because skipping
        // an entry would leave the panel half configured.
        while (!displayio_display_bus_begin_transaction(bus)) {
            if (kr_hal_is_interrupted()) {
                return;
            }
            background_callback_run_all();
        }
        bus->send(bus->bus, DISPLAY_COMMAND, self->chip_select, &entry.command, 1);
        bus->send(bus->bus, DISPLAY_DATA, self->chip_select, entry.data, entry.data_length);
        displayio_display_bus_end_transaction(bus);
        if (entry.has_delay) {
            common_hal_time_delay_ms(entry.delay_ms);
        }
        // The wait follows the entry's own delay, which gives the panel time to raise its busy
        // line before it is first sampled.
        if (should_wait_for_busy) {
            wait_for_busy(self);
        }
        if (kr_hal_is_interrupted()) {
            return;
        }
    }
}

// The redraw has ended: its tick claim dropped and the stop sequence sent.
void end_redraw(epaperdisplay_epaperdisplay_obj_t *self) {
    // Balances the supervisor_enable_tick of finish_refresh, so this function must run exactly
    // once per redraw, guarded by the refreshing flag.
    supervisor_disable_tick();
    // Cleared before the stop sequence goes out: sending can run background work while it waits
    // for the bus, and the background entry must not find the same redraw still to be ended.
    self->refreshing = false;
    send_command_sequence(self, false, self->stop_sequence, self->stop_sequence_len);
}

}  // namespace

// Settles the colour mode and depth first, then builds the core, the bus, the times, the busy pin
// and the sequences, and shows the splash last, when the core can take a root group.
void common_hal_epaperdisplay_epaperdisplay_construct(epaperdisplay_epaperdisplay_obj_t *self,
                                                      const epaperdisplay_construct_args_t *args) {
    _displayio_colorspace_t *cs = &self->core.colorspace;
    uint16_t depth = 1;
    bool core_grayscale = true;
    // A highlight colour of 0 means none. One highlight makes the panel tricolor; a second one
    // turns that into fourcolor below, and the two flags are never left set together.
    cs->tricolor = args->highlight_color != 0;
    if (cs->tricolor) {
        cs->tricolor_hue = displayio_colorconverter_compute_hue(args->highlight_color);
    }
    cs->fourcolor = args->highlight_color != 0 && args->highlight_color2 != 0;
    if (cs->fourcolor) {
        cs->tricolor = false;
        cs->fourcolor_hue = displayio_colorconverter_compute_hue(args->highlight_color2);
    }
    self->acep = args->acep || args->spectra6;
    cs->sixcolor = args->spectra6;
    cs->sevencolor = args->acep;
    self->grayscale = args->grayscale;
    // Seven-colour and Spectra 6 panels take 4 bits a pixel, two pixels to a byte, which is also
    // the layout clean_area writes.
    if (self->acep) {
        depth = 4;
        self->grayscale = false;
        core_grayscale = false;
    }
    // With no separate colour RAM the highlight has to share a plane with black, hence 2 bits a
    // pixel. With a colour RAM command the depth stays 1 and refresh_area makes a second pass
    // instead.
    if ((args->highlight_color != 0 || args->highlight_color2 != 0) && args->write_color_ram_command == NO_COMMAND) {
        depth = 2;
        self->grayscale = false;
        core_grayscale = false;
    }
    // Pixels in a byte share a row and the first pixel takes the high bits: at depth 1, pixel 0 is
    // stored with shift 7. The band arithmetic in refresh_area relies on the shared row.
    displayio_display_core_construct(&self->core, args->width, args->height, args->rotation, depth, core_grayscale,
                                     true, 1, true, true);
    displayio_display_bus_construct(&self->bus, args->bus, args->ram_width, args->ram_height, args->colstart,
                                    args->rowstart, args->set_column_window_command, args->set_row_window_command,
                                    args->set_current_column_command, args->set_current_row_command, false,
                                    args->always_toggle_chip_select, false, args->address_little_endian);
    self->write_black_ram_command = args->write_black_ram_command;
    self->black_bits_inverted = args->black_bits_inverted;
    self->write_color_ram_command = args->write_color_ram_command;
    self->color_bits_inverted = args->color_bits_inverted;
    self->busy_state = args->busy_state;
    self->two_byte_sequence_length = args->two_byte_sequence_length;
    self->refreshing = false;
    self->chip_select = args->always_toggle_chip_select ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED;
    // The 16-bit times wrap above 65.5 s, as the panel record holds them.
    self->refresh_time = (uint16_t)seconds_to_ms(args->refresh_time);
    self->start_up_time_ms = (uint16_t)seconds_to_ms(args->start_up_time);
    self->milliseconds_per_frame = seconds_to_ms(args->seconds_per_frame);
    // NoneType is the starting state, and is restored if the pin cannot be claimed; the display
    // then works as one without a busy pin and times its redraws by refresh_time.
    self->busy.base.type = &kr_type_NoneType;
    if (args->busy_pin != nullptr) {
        self->busy.base.type = &digitalio_digitalinout_type;
        if (common_hal_digitalio_digitalinout_construct(&self->busy, args->busy_pin) != DIGITALINOUT_OK) {
            self->busy.base.type = &kr_type_NoneType;
        }
    }
    // The sequences are copied because they are replayed at each refresh, long after the arguments
    // of this call may be gone. The copies belong to this record until release_epaperdisplay frees
    // them.
    self->start_sequence = copy_sequence(args->start_sequence, args->start_sequence_len);
    self->start_sequence_len = args->start_sequence_len;
    self->stop_sequence = copy_sequence(args->stop_sequence, args->stop_sequence_len);
    self->stop_sequence_len = args->stop_sequence_len;
    self->refresh_sequence = copy_sequence(args->refresh_sequence, args->refresh_sequence_len);
    self->refresh_sequence_len = args->refresh_sequence_len;
    // The answer is not checked: if the splash is already on a display the call is refused and
    // this one keeps no root group, in which case refresh returns true without drawing.
    common_hal_epaperdisplay_epaperdisplay_set_root_group(self, &ferrolite_splash);
}

bool common_hal_epaperdisplay_epaperdisplay_set_root_group(epaperdisplay_epaperdisplay_obj_t *self,
                                                           displayio_group_t *root_group) {
    return displayio_display_core_set_root_group(&self->core, root_group);
}

kr_obj_t common_hal_epaperdisplay_epaperdisplay_get_root_group(epaperdisplay_epaperdisplay_obj_t *self) {
    return self->core.current_group == nullptr ? kr_const_none : KR_OBJ_FROM_PTR(self->core.current_group);
}

uint16_t common_hal_epaperdisplay_epaperdisplay_get_width(epaperdisplay_epaperdisplay_obj_t *self) {
    return displayio_display_core_get_width(&self->core);
}

uint16_t common_hal_epaperdisplay_epaperdisplay_get_height(epaperdisplay_epaperdisplay_obj_t *self) {
    return displayio_display_core_get_height(&self->core);
}

uint16_t common_hal_epaperdisplay_epaperdisplay_get_rotation(epaperdisplay_epaperdisplay_obj_t *self) {
    return self->core.rotation;
}

void common_hal_epaperdisplay_epaperdisplay_set_rotation(epaperdisplay_epaperdisplay_obj_t *self, int rotation) {
    // The address comparison tells whether this object sits in the first display slot, whose size
    // the supervisor terminal follows.
    displayio_display_core_change_rotation(&self->core, rotation, (void *)self == (void *)&displays[0]);
}

kr_obj_t common_hal_epaperdisplay_epaperdisplay_get_bus(epaperdisplay_epaperdisplay_obj_t *self) {
    return self->bus.bus;
}

void epaperdisplay_epaperdisplay_change_refresh_mode_parameters(epaperdisplay_epaperdisplay_obj_t *self,
                                                                const kr_buffer_info_t *start_sequence,
                                                                kr_float_t seconds_per_frame) {
    // Copied before the old sequence is freed, because the copy can raise MemoryError; the display
    // then keeps its previous start sequence and frame time.
    const uint8_t *copy = copy_sequence((const uint8_t *)start_sequence->buf, (uint16_t)start_sequence->len);
    free_sequence(&self->start_sequence, &self->start_sequence_len);
    self->start_sequence = copy;
    self->start_sequence_len = (uint16_t)start_sequence->len;
    self->milliseconds_per_frame = seconds_to_ms(seconds_per_frame);
}

// --- RAM passes ------------------------------------------------------------------------

namespace {

// Renders one band for [pass] into [buffer] as the panel's planes want it.
void render_band(epaperdisplay_epaperdisplay_obj_t *self, uint32_t pass, const displayio_area_t *band,
                 uint32_t *mask, uint32_t *buffer, uint32_t buffer_size) {
    _displayio_colorspace_t *cs = &self->core.colorspace;
    // Set again for each band, since a second pass leaves grayscale_bit at 6 or grayscale false in
    // the shared colour space, and the next black pass must not inherit that.
    if (!self->acep) {
        cs->grayscale = true;
        cs->grayscale_bit = 7;
    }
    if (pass == 0) {
        displayio_display_core_fill_area(&self->core, band, mask, buffer);
    } else if (self->grayscale) {
        // The black RAM gets grey bit 7 and the colour RAM bit 6, so the two planes together hold
        // the top two bits: a grey of 0xA0 gives 1 in the first and 0 in the second.
        cs->grayscale_bit = 6;
        displayio_display_core_fill_area(&self->core, band, mask, buffer);
    } else if (cs->tricolor) {
        // Leaving grey mode makes the layers render the highlight colour for this plane instead of
        // brightness.
        cs->grayscale = false;
        displayio_display_core_fill_area(&self->core, band, mask, buffer);
    } else if (cs->sixcolor || cs->sevencolor) {
        displayio_display_core_fill_area(&self->core, band, mask, buffer);
    }
    // When no branch above renders for the second pass, the buffer is still all zeros here, so the
    // colour plane is sent as zeros, or as ones if its bits are inverted.
    if ((pass == 1 && self->color_bits_inverted) || (pass == 0 && self->black_bits_inverted)) {
        for (uint32_t k = 0; k < buffer_size; k++) {
            buffer[k] = ~buffer[k];
        }
    }
}

// Makes one attempt and does not wait: false means the bus was taken and nothing was sent.
bool send_in_transaction(epaperdisplay_epaperdisplay_obj_t *self, display_byte_type_t type, const uint8_t *data,
                         uint32_t length) {
    if (!displayio_display_bus_begin_transaction(&self->bus)) {
        return false;
    }
    self->bus.send(self->bus.bus, type, self->chip_select, data, length);
    displayio_display_bus_end_transaction(&self->bus);
    return true;
}

// Writes one dirty area into the panel RAM, plane by plane, in horizontal bands that fit a stack
// buffer. An area wholly off the panel counts as done (true); false means the bus was taken
// partway.
bool refresh_area(epaperdisplay_epaperdisplay_obj_t *self, const displayio_area_t *area) {
    displayio_display_core_t *core = &self->core;
    displayio_area_t clipped;
    if (!displayio_display_core_clip_area(core, area, &clipped)) {
        return true;
    }
    uint32_t depth = core->colorspace.depth;
    uint32_t pixels_per_word = 32 / depth;
    uint32_t width = displayio_area_width(&clipped), height = displayio_area_height(&clipped);
    uint32_t buffer_size = BUFFER_WORDS, subrectangles = 1, rows_per_buffer = height;
    uint32_t pixels_per_buffer = displayio_area_size(&clipped);
    // At depth 1 the buffer holds 128 * 32 = 4096 pixels. A 200 x 210 area has 42000, so it is cut
    // into bands of 4096 / 200 = 20 rows, 11 bands in all, each of up to 4000 pixels in 125 words.
    if (pixels_per_buffer > BUFFER_WORDS * pixels_per_word) {
        // At least one row is taken even when a row is wider than the buffer, and buffer_size then
        // grows past 128 words: at depth 4, a row of 1200 pixels needs 150.
        rows_per_buffer = std::max<uint32_t>(BUFFER_WORDS * pixels_per_word / width, 1);
        subrectangles = (height + rows_per_buffer - 1) / rows_per_buffer;
        pixels_per_buffer = rows_per_buffer * width;
        buffer_size = (pixels_per_buffer + pixels_per_word - 1) / pixels_per_word;
    }
    // One bit per pixel; the extra word covers the remainder of the division, so 4000 pixels get
    // 126 words.
    uint32_t mask_length = pixels_per_buffer / 32 + 1;
    // Both blocks live on the stack until this function returns, and are allocated outside the
    // loops so that the passes and bands reuse them.
    auto *buffer = (uint32_t *)__builtin_alloca(buffer_size * sizeof(uint32_t));
    auto *mask = (uint32_t *)__builtin_alloca(mask_length * sizeof(uint32_t));
    uint32_t passes = self->write_color_ram_command != NO_COMMAND ? 2 : 1;
    // The whole black plane is written before the colour plane, because each RAM is filled by its
    // own write command followed by a run of data.
    for (uint32_t pass = 0; pass < passes; pass++) {
        uint32_t remaining_rows = height;
        // Repeated for each pass because the previous plane's data has moved the panel's write
        // position. Without a row command, get_refresh_areas has already made the area the whole
        // panel.
        if (self->bus.row_command != NO_COMMAND) {
            displayio_display_bus_set_region_to_update(&self->bus, core, &clipped);
        }
        uint8_t write_command = (uint8_t)(pass == 0 ? self->write_black_ram_command : self->write_color_ram_command);
        if (!send_in_transaction(self, DISPLAY_COMMAND, &write_command, 1)) {
            return false;
        }
        for (uint32_t j = 0; j < subrectangles; j++) {
            displayio_area_t band = {clipped.x1, (int16_t)(clipped.y1 + rows_per_buffer * j), clipped.x2, 0, nullptr};
            // y2 is exclusive. The last band takes only the rows left: with 210 rows in bands of
            // 20, the eleventh has 10.
            band.y2 = (int16_t)(band.y1 + std::min(rows_per_buffer, remaining_rows));
            remaining_rows -= std::min(rows_per_buffer, remaining_rows);
            // Exact because clip_area widened the area to whole bytes: 200 x 20 pixels at depth 1
            // make 500 bytes.
            uint32_t size_bytes = displayio_area_size(&band) / (8 / depth);
            // A set mask bit means the pixel is already drawn, and pixels below 8 bits are OR'd
            // into their byte, so leftovers of the last band would both hide and corrupt this one.
            std::memset(mask, 0, mask_length * sizeof(uint32_t));
            std::memset(buffer, 0, buffer_size * sizeof(uint32_t));
            render_band(self, pass, &band, mask, buffer, buffer_size);
            if (!send_in_transaction(self, DISPLAY_DATA, (const uint8_t *)buffer, size_bytes)) {
                return false;
            }
            background_callback_run_all();
        }
    }
    return true;
}

// Fills the black RAM with one colour, value 7 in each 4-bit pixel, sending the same prepared line
// once per row. A 600 x 448 panel takes 448 lines of 300 bytes.
bool clean_area(epaperdisplay_epaperdisplay_obj_t *self) {
    uint16_t width = displayio_display_core_get_width(&self->core);
    uint16_t height = displayio_display_core_get_height(&self->core);
    // The extra byte keeps the allocation from being empty for widths below 2; it is neither set
    // nor sent.
    auto *line = (uint8_t *)__builtin_alloca(width / 2 + 1);
    std::memset(line, CLEAN_BYTE, width / 2);
    uint8_t command = (uint8_t)self->write_black_ram_command;
    if (!send_in_transaction(self, DISPLAY_COMMAND, &command, 1)) {
        return false;
    }
    for (uint16_t y = 0; y < height; y++) {
        if (!send_in_transaction(self, DISPLAY_DATA, line, width / 2)) {
            return false;
        }
    }
    return true;
}

// --- refresh cycle -----------------------------------------------------------------------

void start_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    // Checked before the core is marked as refreshing, so that a taken bus does not leave
    // refresh_in_progress set with no refresh to clear it.
    if (!displayio_display_bus_is_free(&self->bus)) {
        return;
    }
    if (!displayio_display_core_start_refresh(&self->core)) {
        return;
    }
    // The order is fixed: the reset puts the panel back to its power-up state, the start-up delay
    // lets it come up, and only then can it take the start sequence, waiting on the busy pin after
    // each entry.
    self->bus.bus_reset(self->bus.bus);
    common_hal_time_delay_ms(self->start_up_time_ms);
    send_command_sequence(self, true, self->start_sequence, self->start_sequence_len);
}

// Sends the refresh sequence without waiting for the busy pin. The panel then redraws by itself
// while refreshing stays true, until end_redraw is called from the background, the next refresh or
// the release.
void finish_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    send_command_sequence(self, false, self->refresh_sequence, self->refresh_sequence_len);
    // One claim per redraw: a refresh started while a timed redraw still runs
    // is refused, so a second claim is never taken.
    supervisor_enable_tick();
    self->refreshing = true;
    // Makes the layers forget their changes and stamps last_refresh, from which both the timed
    // redraw and the frame spacing are counted.
    displayio_display_core_finish_refresh(&self->core);
}

// Without a row window command no RAM window can be set: any change redraws all.
const displayio_area_t *get_refresh_areas(epaperdisplay_epaperdisplay_obj_t *self) {
    const displayio_area_t *areas = displayio_display_core_get_refresh_areas(&self->core);
    if (areas != nullptr && self->bus.row_command == NO_COMMAND) {
        // The caller walks the next links, so the whole-panel area must end the list by itself.
        self->core.area.next = nullptr;
        return &self->core.area;
    }
    return areas;
}

// The redraw has ended by the busy pin or by its timed length.
bool redraw_ended(epaperdisplay_epaperdisplay_obj_t *self) {
    if (has_busy_pin(self)) {
        // With a busy pin the pin alone decides and refresh_time is not consulted.
        return common_hal_digitalio_digitalinout_get_value(&self->busy) != self->busy_state;
    }
    // Strictly more than refresh_time must have passed: with 16000 ms, the redraw still counts as
    // running at 16000 and has ended at 16001.
    return supervisor_ticks_ms64() - self->core.last_refresh > self->refresh_time;
}

}  // namespace

namespace {

// The cleaning pass of seven-colour panels, then the drawing of [areas]
// between the start and refresh sequences; false when a Ctrl-C came first.
bool refresh_cycles(epaperdisplay_epaperdisplay_obj_t *self, const displayio_area_t *areas) {
    if (self->acep) {
        start_refresh(self);
        clean_area(self);
        finish_refresh(self);
        // The cleaning redraw must end before new data is sent. Nothing in this loop clears
        // refreshing directly: that happens in end_redraw, reached through the background entry,
        // so the background work has to run here.
        while (self->refreshing && !kr_hal_is_interrupted()) {
            background_callback_run_all();
        }
    }
    if (kr_hal_is_interrupted()) {
        return false;
    }
    // Resets and starts the panel again even after a cleaning pass, as ending that redraw sent the
    // stop sequence.
    start_refresh(self);
    for (const displayio_area_t *a = areas; a != nullptr; a = a->next) {
        refresh_area(self, a);
    }
    finish_refresh(self);
    return true;
}

}  // namespace

uint32_t common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    // No refresh has happened yet, so the first one need not wait.
    if (self->core.last_refresh == 0) {
        return 0;
    }
    uint32_t elapsed = (uint32_t)(supervisor_ticks_ms64() - self->core.last_refresh);
    // Testing for greater first keeps the unsigned subtraction from wrapping. With 180000 ms per
    // frame and 50000 elapsed, 130000 remain.
    return elapsed > self->milliseconds_per_frame ? 0 : self->milliseconds_per_frame - elapsed;
}

// True means the change was drawn or there was nothing to draw; false means the caller should try
// again later, because of a running redraw, the frame spacing, a taken bus or a Ctrl-C.
bool common_hal_epaperdisplay_epaperdisplay_refresh(epaperdisplay_epaperdisplay_obj_t *self) {
    if (self->refreshing) {
        if (!redraw_ended(self)) {
            return false;
        }
        // The background may not have noticed the end of the redraw yet; ending it here drops its
        // tick claim before a new refresh takes another.
        end_redraw(self);
    }
    if (self->core.current_group == nullptr) {
        return true;
    }
    if (common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(self) != 0) {
        return false;
    }
    if (!displayio_display_bus_is_free(&self->bus)) {
        return false;
    }
    const displayio_area_t *areas = get_refresh_areas(self);
    // Nothing has changed, so the panel is not woken and last_refresh stays as it was.
    if (areas == nullptr) {
        return true;
    }
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and nonzero when an exception jumps back here. The
    // buffer is on this stack frame, so nlr_pop has to run before the normal return.
    if (nlr_push(&nlr) == 0) {
        bool done = refresh_cycles(self, areas);
        nlr_pop();
        return done;
    }
    // Ctrl-C in a bus write (the bus has let go): the panel is redrawn whole
    // next time instead of never again.
    displayio_display_core_abort_refresh(&self->core);
    // Raises the caught exception again for the caller; it does not return.
    nlr_jump(nlr.ret_val);
}

// Ends a finished redraw without any call from the user's program; while no redraw runs it costs a
// single flag test.
void epaperdisplay_epaperdisplay_background(epaperdisplay_epaperdisplay_obj_t *self) {
    if (self->refreshing && redraw_ended(self)) {
        end_redraw(self);
    }
}

bool common_hal_epaperdisplay_epaperdisplay_get_busy(epaperdisplay_epaperdisplay_obj_t *self) {
    // Polls first, so that the answer reflects the panel now and not the last time background work
    // ran.
    epaperdisplay_epaperdisplay_background(self);
    return self->refreshing;
}

// --- registry hooks --------------------------------------------------------------------

void release_epaperdisplay(epaperdisplay_epaperdisplay_obj_t *self) {
    // A running redraw is closed first, while its busy pin and stop sequence still exist; both are
    // given up below. The call also returns the redraw's tick claim.
    if (self->refreshing) {
        wait_for_busy(self);
        end_redraw(self);
    }
    release_display_core(&self->core);
    if (has_busy_pin(self)) {
        common_hal_digitalio_digitalinout_deinit(&self->busy);
    }
    free_sequence(&self->start_sequence, &self->start_sequence_len);
    free_sequence(&self->stop_sequence, &self->stop_sequence_len);
    free_sequence(&self->refresh_sequence, &self->refresh_sequence_len);
}

void epaperdisplay_epaperdisplay_reset(epaperdisplay_epaperdisplay_obj_t *self) {
    displayio_display_core_set_root_group(&self->core, &ferrolite_splash);
    // Needed as well as the line above, because setting the group that is already shown changes
    // nothing; the flag makes the next refresh draw the whole panel either way.
    self->core.full_refresh = true;
}

// Marks what the core and the bus hold for the garbage collector. The three sequences are in the
// port heap, outside the collector's reach, and need no marking.
void epaperdisplay_epaperdisplay_collect_ptrs(epaperdisplay_epaperdisplay_obj_t *self) {
    displayio_display_core_collect_ptrs(&self->core);
    displayio_display_bus_collect_ptrs(&self->bus);
}
