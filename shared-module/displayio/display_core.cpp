// The display core: rotation transform, root group attachment, refresh
// bookkeeping, clipping to whole bytes and the root fill.
#include "shared-module/displayio/display_core.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "py/gc.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/tick.h"

namespace {
// The rotation reduced into 0-359 (a negative remainder wraps: -90 is 270).
uint16_t reduce_rotation(int rotation) {
    // The remainder takes the sign of the dividend and lies between -359 and 359, so adding 360
    // once is enough: -450 gives -90, then 270.
    int r = rotation % 360;
    return (uint16_t)(r < 0 ? r + 360 : r);
}
}  // namespace

// Width and height must be stored before the rotation is set, since the panel area is built from
// them. full_refresh and refresh_in_progress are not written here and keep what the record already
// held.
void displayio_display_core_construct(displayio_display_core_t *self, uint16_t width, uint16_t height,
                                      uint16_t rotation, uint16_t color_depth, bool grayscale,
                                      bool pixels_in_byte_share_row, uint8_t bytes_per_cell,
                                      bool reverse_pixels_in_byte, bool reverse_bytes_in_word) {
    _displayio_colorspace_t *cs = &self->colorspace;
    cs->depth = (uint8_t)color_depth;
    cs->bytes_per_cell = bytes_per_cell;
    cs->grayscale = grayscale;
    cs->grayscale_bit = (uint8_t)(8 - color_depth);
    cs->pixels_in_byte_share_row = pixels_in_byte_share_row;
    cs->reverse_pixels_in_byte = reverse_pixels_in_byte;
    cs->reverse_bytes_in_word = reverse_bytes_in_word;
    cs->dither = false;
    self->current_group = nullptr;
    self->last_refresh = 0;
    supervisor_start_terminal(width, height);
    self->width = width;
    self->height = height;
    displayio_display_core_set_rotation(self, rotation);
}

bool displayio_display_core_rotation_transposes(int rotation) {
    // Must agree with the branches of set_rotation, where any angle other than 0, 180 and 270 is
    // handled like 90.
    uint16_t r = reduce_rotation(rotation);
    return r != 0 && r != 180;
}

// Rebuilds the transform from scratch, so nothing of the previous rotation remains. For a width of
// 240 and a height of 320 at 90 degrees, the area becomes 320 by 240, x starts at 320 and dx is
// -1.
void displayio_display_core_set_rotation(displayio_display_core_t *self, int rotation) {
    self->rotation = reduce_rotation(rotation);
    displayio_buffer_transform_t *t = &self->transform;
    t->x = t->y = 0;
    t->scale = 1;
    t->dx = t->dy = 1;
    t->mirror_x = t->mirror_y = t->transpose_xy = false;
    if (self->rotation == 180) {
        t->mirror_x = t->mirror_y = true;
    } else if (self->rotation == 270) {
        t->transpose_xy = t->mirror_y = true;
    } else if (self->rotation != 0) {
        t->transpose_xy = t->mirror_x = true;
    }
    self->area.x1 = self->area.y1 = 0;
    self->area.next = nullptr;
    // width and height are the size as seen after rotation, while area is in panel pixels, so a
    // transposed display exchanges them here.
    self->area.x2 = (int16_t)(t->transpose_xy ? self->height : self->width);
    self->area.y2 = (int16_t)(t->transpose_xy ? self->width : self->height);
    // A mirrored axis starts at its far edge and steps backwards.
    if (t->mirror_x) {
        t->x = (uint16_t)self->area.x2;
        t->dx = -1;
    }
    if (t->mirror_y) {
        t->y = (uint16_t)self->area.y2;
        t->dy = -1;
    }
}

void displayio_display_core_change_rotation(displayio_display_core_t *self, int rotation, bool restart_terminal) {
    // This must run while transform still holds the old rotation. Going from 0 to 90 swaps 320 by
    // 240 into 240 by 320, and set_rotation swaps it back for the panel area; going from 90 to 270
    // swaps nothing.
    if (self->transform.transpose_xy != displayio_display_core_rotation_transposes(rotation)) {
        std::swap(self->width, self->height);
    }
    displayio_display_core_set_rotation(self, rotation);
    // Comes after the swap so that the terminal is laid out for the new width and height.
    if (restart_terminal) {
        supervisor_stop_terminal();
        supervisor_start_terminal(self->width, self->height);
    }
    if (self->current_group != nullptr) {
        displayio_group_update_transform(self->current_group, &self->transform);
    }
}

bool displayio_display_core_pace(displayio_display_core_t *self, uint64_t *last_call, uint32_t target_ms_per_frame,
                                 uint32_t maximum_ms_per_real_frame) {
    uint64_t current_time = supervisor_ticks_ms64();
    uint32_t since_real_refresh = (uint32_t)(current_time - self->last_refresh);
    // Raised before last_call is updated, so a failed call leaves the pacing state alone.
    if (since_real_refresh > maximum_ms_per_real_frame) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("Below minimum frame rate"));
    }
    uint32_t since_last_call = (uint32_t)(current_time - *last_call);
    *last_call = current_time;
    // A caller that comes later than one frame period is told to skip this refresh instead of
    // waiting. Its call time is already recorded, so a prompt next call can pass.
    if (since_last_call > target_ms_per_frame) {
        return false;
    }
    // A period of 0 would leave no remainder to take: it paces at 1 ms.
    uint32_t period = std::max<uint32_t>(target_ms_per_frame, 1);
    // Waits for the next multiple of the period since the last real refresh. With a period of 50
    // and a refresh 120 ms ago, the remainder is 20 and the wait is 30 ms; on an exact multiple it
    // is a whole period.
    uint32_t remaining_time = period - (since_real_refresh % period);
    // Background work keeps running during the wait.
    while (supervisor_ticks_ms64() - *last_call < remaining_time) {
        background_callback_run_all();
    }
    return true;
}

bool displayio_display_core_manual_refresh_due(displayio_display_core_t *self, bool auto_refresh,
                                               bool *first_manual_refresh, uint64_t *last_call,
                                               uint32_t target_ms_per_frame, uint32_t maximum_ms_per_real_frame) {
    // The order of the tests matters, because pace can wait, raise and update last_call. It is
    // reached only for a manual refresh that is not the first and has a real target; 0xFFFFFFFF
    // turns pacing off.
    if (!auto_refresh && !*first_manual_refresh && target_ms_per_frame != 0xFFFFFFFF &&
        !displayio_display_core_pace(self, last_call, target_ms_per_frame, maximum_ms_per_real_frame)) {
        return false;
    }
    *first_manual_refresh = false;
    return true;
}

bool displayio_display_core_background_due(const displayio_display_core_t *self, bool auto_refresh,
                                           uint16_t ms_per_frame) {
    // The comparison is strict, so with 16 ms per frame a refresh falls due at 17 ms.
    return auto_refresh && supervisor_ticks_ms64() - self->last_refresh > ms_per_frame;
}

void displayio_display_core_switch_auto_refresh(bool *auto_refresh, bool *first_manual_refresh, bool value) {
    *first_manual_refresh = !value;
    // The tick is switched only on a real change, so repeated calls with the same value do not
    // enable or disable it twice. Setting false again still lets the next manual refresh go
    // unpaced.
    if (value != *auto_refresh) {
        if (value) {
            supervisor_enable_tick();
        } else {
            supervisor_disable_tick();
        }
    }
    *auto_refresh = value;
}

const displayio_area_t *displayio_display_core_get_refresh_areas(displayio_display_core_t *self) {
    // The panel area alone then forms the list, so its link is cut first. Null at the end means
    // there is nothing to refresh.
    if (self->full_refresh) {
        self->area.next = nullptr;
        return &self->area;
    }
    if (self->current_group != nullptr) {
        return displayio_group_get_refresh_areas(self->current_group, nullptr);
    }
    return nullptr;
}

bool displayio_display_core_set_root_group(displayio_display_core_t *self, displayio_group_t *root_group) {
    // Must come before the in_group test, since the current root has that flag set and would be
    // refused.
    if (root_group == self->current_group) {
        return true;
    }
    // Refusing before anything is changed keeps the old root attached.
    if (root_group != nullptr && root_group->in_group) {
        return false;
    }
    if (self->current_group != nullptr) {
        // The old root is detached first and its flag cleared, so it can be attached elsewhere.
        displayio_group_update_transform(self->current_group, nullptr);
        self->current_group->in_group = false;
    }
    if (root_group != nullptr) {
        displayio_group_update_transform(root_group, &self->transform);
        root_group->in_group = true;
        // A group last shown inside a hidden parent would stay invisible as a root.
        displayio_group_set_hidden_by_parent(root_group, false);
    }
    self->current_group = root_group;
    self->full_refresh = true;
    return true;
}

uint16_t displayio_display_core_get_width(displayio_display_core_t *self) { return self->width; }
uint16_t displayio_display_core_get_height(displayio_display_core_t *self) { return self->height; }

uint32_t displayio_display_core_stored_bits(const displayio_display_core_t *self) {
    uint32_t depth = self->colorspace.depth;
    // Rounds an odd depth up to a size that divides a byte evenly: 3 gives 8 / 3 = 2 pixels per
    // byte, hence 4 bits, while 1, 2 and 4 stay as they are.
    return depth >= 8 ? depth : 8 / (8 / depth);
}

uint16_t displayio_display_core_native_width(const displayio_display_core_t *self) {
    // The area starts at 0 in panel pixels, so its end is the panel's own width, which
    // change_rotation leaves the same.
    return (uint16_t)self->area.x2;
}
uint16_t displayio_display_core_native_height(const displayio_display_core_t *self) {
    return (uint16_t)self->area.y2;
}

bool displayio_display_core_start_refresh(displayio_display_core_t *self) {
    // Background work runs between pieces and may ask for another refresh; the flag turns that
    // request away. A caller that gets false must not call finish or abort, as the refresh belongs
    // to someone else.
    if (self->refresh_in_progress) {
        return false;
    }
    self->refresh_in_progress = true;
    self->last_refresh = supervisor_ticks_ms64();
    return true;
}

void displayio_display_core_finish_refresh(displayio_display_core_t *self) {
    if (self->current_group != nullptr) {
        displayio_group_finish_refresh(self->current_group);
    }
    self->full_refresh = false;
    self->refresh_in_progress = false;
    // The time is taken again here, so the interval to the next refresh counts from the end of
    // drawing.
    self->last_refresh = supervisor_ticks_ms64();
}

// The group is not told that the refresh finished, and the next refresh covers the whole panel, so
// pieces that were never sent are drawn then.
void displayio_display_core_abort_refresh(displayio_display_core_t *self) {
    self->refresh_in_progress = false;
    self->full_refresh = true;
}

void release_display_core(displayio_display_core_t *self) {
    if (self->current_group != nullptr) {
        displayio_group_update_transform(self->current_group, nullptr);
        self->current_group->in_group = false;
    }
}

void displayio_display_core_collect_ptrs(displayio_display_core_t *self) { gc_collect_ptr(self->current_group); }

bool displayio_display_core_fill_area(displayio_display_core_t *self, const displayio_area_t *area, uint32_t *mask,
                                      uint32_t *buffer) {
    // Mask and buffer stay untouched without a root group, so draw_pieces hands its callback zeros
    // and covered as false.
    if (self->current_group == nullptr) {
        return false;
    }
    return displayio_group_fill_area(self->current_group, &self->colorspace, area, mask, buffer);
}

bool displayio_display_core_clip_area(displayio_display_core_t *self, const displayio_area_t *area,
                                      displayio_area_t *clipped) {
    if (!displayio_area_compute_overlap(&self->area, area, clipped)) {
        return false;
    }
    const _displayio_colorspace_t *cs = &self->colorspace;
    if (cs->depth >= 8) {
        return true;
    }
    // The cast keeps only 8 bits, so the product can come out as 0, as it also does for a zero
    // bytes_per_cell. The test below then skips the rounding rather than divide by zero.
    int32_t per_byte = (uint8_t)((8 / cs->depth) * cs->bytes_per_cell);
    if (per_byte == 0) {
        return true;
    }
    // Only the axis along which pixels share a byte is widened. With 8 pixels per byte, 3..13
    // becomes 0..16, so the result can be larger than the area asked for. The edges are not
    // negative after the overlap, so the division rounds down.
    int16_t *lo = cs->pixels_in_byte_share_row ? &clipped->x1 : &clipped->y1;
    int16_t *hi = cs->pixels_in_byte_share_row ? &clipped->x2 : &clipped->y2;
    *lo = (int16_t)(*lo / per_byte * per_byte);
    *hi = (int16_t)((*hi + per_byte - 1) / per_byte * per_byte);
    return true;
}

// --- drawing an area in pieces ------------------------------------------------------------

displayio_piece_plan_t displayio_display_core_plan_pieces(const displayio_display_core_t *self,
                                                          const displayio_area_t *clipped,
                                                          bool square_when_transposed) {
    const _displayio_colorspace_t *cs = &self->colorspace;
    uint32_t height = displayio_area_height(clipped), width = displayio_area_width(clipped);
    // Gives 2 pixels per word at 16 bits and 32 at 1 bit.
    uint32_t pixels_per_word = 32 / displayio_display_core_stored_bits(self);
    displayio_piece_plan_t p = {height, width, displayio_area_size(clipped), DISPLAYIO_PIECE_BUFFER_WORDS, 1};
    uint32_t buffer_pixels = DISPLAYIO_PIECE_BUFFER_WORDS * pixels_per_word;
    if (p.pixels_per_buffer <= buffer_pixels) {
        return p;
    }
    // A transposed display of 8 bits or more is cut into tall pieces, with the rows chosen first
    // and the columns filling what is left of the buffer.
    if (self->transform.transpose_xy && cs->depth >= 8) {
        uint32_t rows = buffer_pixels;
        if (square_when_transposed) {
            // Finds the largest power of two that fits and takes about its square root: 256 pixels
            // give log2 = 8 and 16 rows by 16 columns, while 200 give log2 = 7 and 8 rows by 25
            // columns.
            uint32_t log2 = 0;
            while ((2u << log2) <= buffer_pixels) {
                log2++;
            }
            rows = 1u << (log2 / 2);
        }
        p.rows_per_buffer = std::min(p.rows_per_buffer, rows);
        p.cols_per_buffer = buffer_pixels / p.rows_per_buffer;
    } else {
        // Pieces span the full width here. An area wider than the buffer still gets one row, and
        // buffer_size below grows to hold it.
        p.rows_per_buffer = std::max<uint32_t>(buffer_pixels / p.cols_per_buffer, 1);
        // Rows that share a byte must stay in one piece, so the count is cut to a multiple of
        // per_byte but never below one byte: at depth 1, 13 rows become 8, and 3 also become 8.
        if (cs->depth < 8 && !cs->pixels_in_byte_share_row) {
            uint32_t per_byte = 8 / cs->depth;
            p.rows_per_buffer = std::max(p.rows_per_buffer / per_byte * per_byte, per_byte);
        }
    }
    // Both counts round up, so 100 rows in pieces of 16 need 7.
    p.subrectangles = ((height + p.rows_per_buffer - 1) / p.rows_per_buffer) *
                      ((width + p.cols_per_buffer - 1) / p.cols_per_buffer);
    p.pixels_per_buffer = p.rows_per_buffer * p.cols_per_buffer;
    p.buffer_size = (p.pixels_per_buffer + pixels_per_word - 1) / pixels_per_word;
    return p;
}

bool displayio_display_core_draw_pieces(displayio_display_core_t *self, const displayio_area_t *clipped,
                                        const displayio_piece_plan_t *plan, displayio_piece_fn_t fn, void *ctx) {
    // One mask bit per pixel; the extra word covers a remainder, so 256 pixels take 9 words.
    uint32_t mask_length = plan->pixels_per_buffer / 32 + 1;
    // Both buffers are on this function's stack, so the callback must not keep the pointers after
    // draw_pieces returns.
    auto *buffer = (uint32_t *)__builtin_alloca(plan->buffer_size * sizeof(uint32_t));
    auto *mask = (uint32_t *)__builtin_alloca(mask_length * sizeof(uint32_t));
    displayio_area_t piece = {clipped->x1, clipped->y1, 0, 0, nullptr};
    for (uint32_t j = 0; j < plan->subrectangles; j++) {
        // Pieces run down one column of the area and then start again at the top of the next.
        if (piece.y1 >= clipped->y2) {
            piece.y1 = clipped->y1;
            piece.x1 = (int16_t)(piece.x1 + plan->cols_per_buffer);
        }
        piece.x2 = (int16_t)std::min<int32_t>(clipped->x2, piece.x1 + (int32_t)plan->cols_per_buffer);
        piece.y2 = (int16_t)std::min<int32_t>(clipped->y2, piece.y1 + (int32_t)plan->rows_per_buffer);
        // The buffers are reused, so bits from the previous piece must be cleared before the group
        // is asked to fill this one.
        std::memset(mask, 0, mask_length * sizeof(uint32_t));
        std::memset(buffer, 0, plan->buffer_size * sizeof(uint32_t));
        bool covered = displayio_display_core_fill_area(self, &piece, mask, buffer);
        // A false result stops at once and leaves the remaining pieces undrawn, and the caller
        // gets false.
        if (!fn(ctx, &piece, buffer, mask, mask_length, covered)) {
            return false;
        }
        background_callback_run_all();
        piece.y1 = piece.y2;
    }
    return true;
}
