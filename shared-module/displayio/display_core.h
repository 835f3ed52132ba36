// The display core: what every display kind shares (logical size and
// rotation, the pixel format layers render into, the root group, the refresh
// bookkeeping) and the clip and fill every refresh uses. It sends nothing to a
// panel, allocates nothing and raises nothing.
#pragma once

#include <cstdint>

#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/layer.h"

struct displayio_display_core_t {
    displayio_group_t *current_group;  // root group shown; null: none
    uint64_t last_refresh;  // ms since start of the last refresh start or finish
    displayio_buffer_transform_t transform;  // logical -> panel placement of the root
    displayio_area_t area;  // the whole panel, in panel coordinates
    uint16_t width;  // logical (rotated) size
    uint16_t height;
    uint16_t rotation;  // degrees, 0-359
    _displayio_colorspace_t colorspace;
    bool full_refresh;
    bool refresh_in_progress;
};

// Fills the colour space, starts the supervisor terminal at [width] x [height]
// (logical), stores the size and applies [rotation]. The record must be zeroed.
void displayio_display_core_construct(displayio_display_core_t *self, uint16_t width, uint16_t height,
                                      uint16_t rotation, uint16_t color_depth, bool grayscale,
                                      bool pixels_in_byte_share_row, uint8_t bytes_per_cell,
                                      bool reverse_pixels_in_byte, bool reverse_bytes_in_word);
// Transform and panel area for [rotation] (reduced into 0-359; every value but
// 0, 180 and 270 gets the quarter-turn transform) from the current logical
// size. The caller exchanges width and height first when the transposition
// changes (displayio_display_core_rotation_transposes).
void displayio_display_core_set_rotation(displayio_display_core_t *self, int rotation);
// Whether [rotation] (any integer) gets a transposing transform.
bool displayio_display_core_rotation_transposes(int rotation);
// A display kind's rotation change: width and height exchanged exactly when
// the transposition changes, the new transform, the terminal restarted at the
// new size when [restart_terminal] (the display in the first slot), and the
// root group placed anew.
void displayio_display_core_change_rotation(displayio_display_core_t *self, int rotation, bool restart_terminal);
// The frame pacing of a manual refresh (periods in ms, 0xFFFFFFFF for none;
// a target of 0 paces at 1 ms). Waits, running background work, until the
// next multiple of the target period after the last refresh; false when the
// call came more than a period after the previous paced one ([last_call] is
// updated either way). RuntimeError "Below minimum frame rate" when the last
// refresh is older than [maximum_ms_per_real_frame].
bool displayio_display_core_pace(displayio_display_core_t *self, uint64_t *last_call, uint32_t target_ms_per_frame,
                                 uint32_t maximum_ms_per_real_frame);
// Shows [root_group] (null: none). False when the group is in a group or on a
// display already; the current root stays. The current group again: true, no change.
bool displayio_display_core_set_root_group(displayio_display_core_t *self, displayio_group_t *root_group);
uint16_t displayio_display_core_get_width(displayio_display_core_t *self);
uint16_t displayio_display_core_get_height(displayio_display_core_t *self);
// False (nothing changes) while a refresh is under way; else marks one started.
bool displayio_display_core_start_refresh(displayio_display_core_t *self);
// Layers forget their changes; full_refresh and refresh_in_progress cleared.
void displayio_display_core_finish_refresh(displayio_display_core_t *self);
// A refresh an exception cut short (Ctrl-C during a bus write): no longer
// under way, and the next one draws the whole panel.
void displayio_display_core_abort_refresh(displayio_display_core_t *self);
// Detaches the root group (it can be shown elsewhere); current_group stays set.
void release_display_core(displayio_display_core_t *self);
void displayio_display_core_collect_ptrs(displayio_display_core_t *self);
// Renders [area] (panel coordinates) from the root group under [mask] into
// [buffer]; false without a root group (nothing touched) or when not covered.
bool displayio_display_core_fill_area(displayio_display_core_t *self, const displayio_area_t *area, uint32_t *mask,
                                      uint32_t *buffer);
// [area] clipped to the panel into [clipped], widened to whole bytes below
// depth 8 (possibly past the panel's edge); false when nothing is left.
bool displayio_display_core_clip_area(displayio_display_core_t *self, const displayio_area_t *area,
                                      displayio_area_t *clipped);
// What the refresh entries of the bus and framebuffer displays share: a
// manual refresh runs unless pacing drops it (pacing applies with automatic
// refresh off, after the first manual refresh, with a target); a refresh from
// the background runs with automatic refresh on, strictly more than
// [ms_per_frame] after the last one.
bool displayio_display_core_manual_refresh_due(displayio_display_core_t *self, bool auto_refresh,
                                               bool *first_manual_refresh, uint64_t *last_call,
                                               uint32_t target_ms_per_frame, uint32_t maximum_ms_per_real_frame);
bool displayio_display_core_background_due(const displayio_display_core_t *self, bool auto_refresh,
                                           uint16_t ms_per_frame);
// Stores [value] in [auto_refresh], taking or dropping one tick claim on a
// change; the next manual refresh is unpaced when switched off.
void displayio_display_core_switch_auto_refresh(bool *auto_refresh, bool *first_manual_refresh, bool value);
// The areas to draw: the whole panel alone on a full refresh, else the root
// group's changed areas (null: none).
const displayio_area_t *displayio_display_core_get_refresh_areas(displayio_display_core_t *self);
// Bits a pixel takes in a rendered buffer: the depth, except below 8 bits,
// where pixels that do not divide a byte evenly (3, 5, 6, 7) keep a whole
// share of it (8 / pixels per byte).
uint32_t displayio_display_core_stored_bits(const displayio_display_core_t *self);
// --- drawing an area in pieces ------------------------------------------------------------
// Words of the stack buffer each piece is rendered in.
constexpr uint32_t DISPLAYIO_PIECE_BUFFER_WORDS = 128;
// How a clipped area is cut into pieces that fit the buffer.
struct displayio_piece_plan_t {
    uint32_t rows_per_buffer;
    uint32_t cols_per_buffer;
    uint32_t pixels_per_buffer;
    uint32_t buffer_size;  // words
    uint32_t subrectangles;
};
// The area whole when it fits; else bands of whole rows (whole bytes of
// rows where a byte's pixels run down a column, at least one byte's worth);
// on a transposed display of 8 bits or more, strips of as many rows as the
// buffer holds, or with [square_when_transposed] of the largest power of two
// whose square fits.
displayio_piece_plan_t displayio_display_core_plan_pieces(const displayio_display_core_t *self,
                                                          const displayio_area_t *clipped,
                                                          bool square_when_transposed);
// What a display kind does with one rendered piece: [covered] is what the
// fill answered; false stops the area.
typedef bool (*displayio_piece_fn_t)(void *ctx, const displayio_area_t *piece, const uint32_t *buffer,
                                     const uint32_t *mask, uint32_t mask_words, bool covered);
// Renders the pieces of [plan] in turn, down each column strip then to the
// next, into a cleared buffer and mask on the stack, hands each to [fn] and
// runs background work after it. False when [fn] stopped the area.
bool displayio_display_core_draw_pieces(displayio_display_core_t *self, const displayio_area_t *clipped,
                                        const displayio_piece_plan_t *plan, displayio_piece_fn_t fn, void *ctx);
// Native panel size: the panel area's extent (independent of rotation).
uint16_t displayio_display_core_native_width(const displayio_display_core_t *self);
uint16_t displayio_display_core_native_height(const displayio_display_core_t *self);
