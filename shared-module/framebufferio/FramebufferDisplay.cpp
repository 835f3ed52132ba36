// FramebufferDisplay: construction over the framebuffer protocol, rotation,
// automatic refresh, release and reset, and the refresh passes that render
// dirty areas straight into the framebuffer's memory and hand it the
// changed rows.
#include "shared-module/framebufferio/FramebufferDisplay.h"

#include <algorithm>
#include <cstring>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/tick.h"

namespace {

// Defaults of the protocol's optional slots.
constexpr int DEFAULT_BYTES_PER_CELL = 2;
constexpr int DEFAULT_COLOR_DEPTH = 16;
// Gives a frame interval of 16 ms, as 1000 / 60 is rounded down.
constexpr int DEFAULT_FRAMES_PER_SECOND = 60;
constexpr int MAX_COLOR_DEPTH = 32;

// The framebuffer as a usable target: still of a type with this protocol
// (a deinitialised one reads as NoneType and gets nothing more).
bool framebuffer_usable(const framebufferio_framebufferdisplay_obj_t *self) {
    return self->framebuffer_protocol != nullptr &&
           kr_proto_get(KR_QSTR_protocol_framebuffer, self->framebuffer) == self->framebuffer_protocol;
}

// Calls an optional protocol slot, or takes the default when the slot is null. The default's type
// also sets the result type, so a bool default gives a bool answer.
template <typename R, typename F> R query(kr_obj_t fb, F *fun, R dflt) { return fun != nullptr ? fun(fb) : dflt; }

}  // namespace

// Reads the panel's geometry from the framebuffer's protocol, checks that the memory is large
// enough for it, and only then applies the rotation, shows the splash group and sets automatic
// refresh. An object without the protocol or with values out of range raises on the way.
void common_hal_framebufferio_framebufferdisplay_construct(framebufferio_framebufferdisplay_obj_t *self,
                                                           kr_obj_t framebuffer, uint16_t rotation,
                                                           bool auto_refresh) {
    // Automatic refresh stays off while the fields are filled in; the last call of the constructor
    // sets the wanted state.
    self->auto_refresh = false;
    self->framebuffer = framebuffer;
    const auto *proto =
        (const framebuffer_p_t *)kr_proto_get_or_throw(KR_QSTR_protocol_framebuffer, framebuffer);
    self->framebuffer_protocol = proto;
    int depth = query(framebuffer, proto->get_color_depth, DEFAULT_COLOR_DEPTH);
    kr_arg_validate_int_range(depth, 1, MAX_COLOR_DEPTH, KR_QSTR_color_depth);
    // The core is built with rotation 0, so its width and height are the native ones for the size
    // calculations below. Depths under 8 bits count as grayscale unless the framebuffer says
    // otherwise.
    displayio_display_core_construct(
        &self->core, (uint16_t)proto->get_width(framebuffer), (uint16_t)proto->get_height(framebuffer), 0,
        (uint16_t)depth, query(framebuffer, proto->get_grayscale, depth < 8),
        query(framebuffer, proto->get_pixels_in_byte_share_row, false),
        (uint8_t)query(framebuffer, proto->get_bytes_per_cell, DEFAULT_BYTES_PER_CELL),
        query(framebuffer, proto->get_reverse_pixels_in_byte, false),
        query(framebuffer, proto->get_reverse_pixels_in_word, false));
    self->first_pixel_offset = (uint16_t)query(framebuffer, proto->get_first_pixel_offset, 0);
    self->row_stride = (uint16_t)query(framebuffer, proto->get_row_stride, 0);
    // Rows as the layers pack them (the depth itself for 1, 2, 4, 8, 16, 24, 32).
    uint32_t bits = displayio_display_core_stored_bits(&self->core);
    // A stride of 0 means that rows follow each other without padding: 320 pixels of 16 bits give
    // 640 bytes.
    if (self->row_stride == 0) {
        self->row_stride = (uint16_t)((uint32_t)self->core.width * bits / 8);
    }
    proto->get_bufinfo(framebuffer, &self->bufinfo);
    // The last row needs its pixels but no padding after them. With 320 x 240 pixels of 16 bits, a
    // stride of 1024 and no offset, this is 1024 * 239 + 640 = 245376 bytes.
    uint32_t required = self->first_pixel_offset + (uint32_t)self->row_stride * (uint32_t)(self->core.height - 1) +
                        (uint32_t)self->core.width * bits / 8;
    // The length is capped before it is narrowed, so a very large buffer cannot wrap round to a
    // small number and be refused.
    kr_arg_validate_length_min((kr_uint_t)std::min<size_t>(self->bufinfo.len, UINT32_MAX), required,
                               KR_QSTR_framebuffer);
    self->first_manual_refresh = !auto_refresh;
    int fps = query(framebuffer, proto->get_native_frames_per_second, DEFAULT_FRAMES_PER_SECOND);
    // The lower bound keeps the division below from dividing by zero, and the upper one lets the
    // rate fit its 16-bit field. Rates above 1000 give an interval of 0 ms.
    kr_arg_validate_int_range(fps, 1, UINT16_MAX, KR_QSTR_native_frames_per_second);
    self->native_frames_per_second = (uint16_t)fps;
    self->native_ms_per_frame = (uint16_t)(1000 / self->native_frames_per_second);
    // Rotation waits until the size check is done, because that check counts on the unrotated
    // width and height.
    if (rotation != 0) {
        common_hal_framebufferio_framebufferdisplay_set_rotation(self, rotation);
    }
    displayio_display_core_set_root_group(&self->core, &ferrolite_splash);
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, auto_refresh);
}

uint16_t common_hal_framebufferio_framebufferdisplay_get_width(framebufferio_framebufferdisplay_obj_t *self) {
    return displayio_display_core_get_width(&self->core);
}

uint16_t common_hal_framebufferio_framebufferdisplay_get_height(framebufferio_framebufferdisplay_obj_t *self) {
    return displayio_display_core_get_height(&self->core);
}

kr_float_t common_hal_framebufferio_framebufferdisplay_get_brightness(framebufferio_framebufferdisplay_obj_t *self) {
    const framebuffer_p_t *proto = self->framebuffer_protocol;
    // A missing slot or a deinitialised framebuffer both read as -1, a value outside any real
    // brightness.
    if (proto->get_brightness == nullptr || !framebuffer_usable(self)) {
        return -1.0f;
    }
    return proto->get_brightness(self->framebuffer);
}

bool common_hal_framebufferio_framebufferdisplay_set_brightness(framebufferio_framebufferdisplay_obj_t *self,
                                                                kr_float_t brightness) {
    const framebuffer_p_t *proto = self->framebuffer_protocol;
    if (proto->set_brightness == nullptr || !framebuffer_usable(self)) {
        return false;
    }
    proto->set_brightness(self->framebuffer, brightness);
    return true;
}

kr_obj_t common_hal_framebufferio_framebufferdisplay_get_framebuffer(framebufferio_framebufferdisplay_obj_t *self) {
    return self->framebuffer;
}

void common_hal_framebufferio_framebufferdisplay_set_rotation(framebufferio_framebufferdisplay_obj_t *self,
                                                              int rotation) {
    // The last argument is true only for the display in the first registry slot.
    displayio_display_core_change_rotation(&self->core, rotation, (void *)self == (void *)&displays[0]);
}

uint16_t common_hal_framebufferio_framebufferdisplay_get_rotation(framebufferio_framebufferdisplay_obj_t *self) {
    return self->core.rotation;
}

bool common_hal_framebufferio_framebufferdisplay_get_auto_refresh(framebufferio_framebufferdisplay_obj_t *self) {
    return self->auto_refresh;
}

void common_hal_framebufferio_framebufferdisplay_set_auto_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                                  bool auto_refresh) {
    // Both flags are passed by address, so the core can update them together with the switch.
    displayio_display_core_switch_auto_refresh(&self->auto_refresh, &self->first_manual_refresh, auto_refresh);
}

kr_obj_t common_hal_framebufferio_framebufferdisplay_get_root_group(framebufferio_framebufferdisplay_obj_t *self) {
    if (self->core.current_group == nullptr) {
        return kr_const_none;
    }
    return KR_OBJ_FROM_PTR(self->core.current_group);
}

kr_obj_t common_hal_framebufferio_framebufferdisplay_set_root_group(framebufferio_framebufferdisplay_obj_t *self,
                                                                    displayio_group_t *root_group) {
    // The core refuses a group that is already shown elsewhere, and the refusal becomes a
    // ValueError.
    if (!displayio_display_core_set_root_group(&self->core, root_group)) {
        kr_raise_ValueError(KR_ERROR_TEXT("Group already used"));
    }
    return kr_const_none;
}

// --- refresh pass ----------------------------------------------------------------------

namespace {

// Copies the rendered rows of [piece] into the framebuffer and marks them.
// Rows past the native height have no place and no mask bit; each row's copy
// stops at the end of the native row (or of the row stride) and never leaves
// the buffer.
void write_rows(framebufferio_framebufferdisplay_obj_t *self, const displayio_area_t *piece, const uint8_t *src,
                bool write_back, uint8_t *dirty_row_bitmask) {
    uint32_t depth = displayio_display_core_stored_bits(&self->core);
    uint8_t *start = (uint8_t *)self->bufinfo.buf;
    uint8_t *buf = start + self->first_pixel_offset;
    uint8_t *endbuf = start + self->bufinfo.len;
    // Bytes per row in the rendered piece; the source rows are packed without padding, unlike
    // those of the framebuffer.
    uint32_t rowsize = (uint32_t)displayio_area_width(piece) * depth / 8;
    uint32_t row_start = (uint32_t)piece->x1 * depth / 8;
    // Rounded up so that a partly used last byte still counts: 122 pixels of 1 bit need 16 bytes.
    uint32_t native_row_bytes = ((uint32_t)displayio_display_core_native_width(&self->core) * depth + 7) / 8;
    // Within the native row and within one row stride: never into the next row.
    uint32_t row_limit = std::min<uint32_t>(native_row_bytes, self->row_stride);
    // A piece starting at byte 600 with 80-byte rows is cut to 40 bytes when the limit is 640; one
    // starting at or past the limit copies nothing.
    uint32_t copy = row_start >= row_limit ? 0 : std::min(rowsize, row_limit - row_start);
    int32_t native_height = displayio_display_core_native_height(&self->core);
    uint8_t *dest = buf + (int64_t)piece->y1 * self->row_stride + row_start;
    for (int32_t i = piece->y1; i < piece->y2 && i < native_height; i++) {
        // One bit per native row, lowest bit first: row 13 is bit 5 of byte 1. The row is marked
        // even when its pixels are not copied.
        dirty_row_bitmask[i / 8] |= (uint8_t)(1u << (i % 8));
        // A row is copied whole or not at all. The buffer is asked for anew at each refresh, so
        // the size checked at construction need not still hold.
        if (write_back && dest >= buf && dest < endbuf && copy <= (size_t)(endbuf - dest)) {
            std::memcpy(dest, src, copy);
        }
        // The two pointers advance by different amounts: the target by its stride, the source by
        // its full rendered width even when the copy was cut short.
        dest += self->row_stride;
        src += rowsize;
    }
}

// The context that draw_pieces hands back to write_piece. It lives on refresh_area's stack and is
// needed only while the pieces are drawn.
struct piece_target_t {
    framebufferio_framebufferdisplay_obj_t *self;
    uint8_t *dirty_row_bitmask;
};

// One piece into the framebuffer: rows no layer covered are written back too.
bool write_piece(void *ctx, const displayio_area_t *piece, const uint32_t *buffer, const uint32_t *mask,
                 uint32_t mask_words, bool covered) {
    auto *target = (piece_target_t *)ctx;
    // The copy is skipped only for a piece reported as covered whose mask words are all zero; one
    // nonzero word is enough to write the piece back.
    bool write_back = !covered || std::any_of(mask, mask + mask_words, [](uint32_t w) { return w != 0; });
    write_rows(target->self, piece, (const uint8_t *)buffer, write_back, target->dirty_row_bitmask);
    return true;
}

// Turns one dirty area into framebuffer rows: clip it to the display, widen it to whole bytes
// where needed, split it into pieces, and let write_piece store each.
void refresh_area(framebufferio_framebufferdisplay_obj_t *self, const displayio_area_t *area,
                  uint8_t *dirty_row_bitmask) {
    displayio_display_core_t *core = &self->core;
    displayio_area_t clipped;
    if (!displayio_display_core_clip_area(core, area, &clipped)) {
        return;
    }
    const _displayio_colorspace_t *cs = &core->colorspace;
    // Rows are copied in whole bytes, so the edges move outwards to byte boundaries when
    // neighbouring pixels share a byte. At 1 bit per pixel, columns 13 to 21 become 8 to 24; at 4
    // bits they become 12 to 22.
    if (cs->depth < 8 && cs->pixels_in_byte_share_row) {
        int32_t div = 8 / cs->depth;
        clipped.x1 = (int16_t)(clipped.x1 / div * div);
        clipped.x2 = (int16_t)((clipped.x2 + div - 1) / div * div);
    }
    displayio_piece_plan_t plan = displayio_display_core_plan_pieces(core, &clipped, true);
    piece_target_t target = {self, dirty_row_bitmask};
    displayio_display_core_draw_pieces(core, &clipped, &plan, write_piece, &target);
}

// Runs one complete pass: start the core's refresh, draw its dirty areas into the framebuffer,
// hand over the row mask, finish. Once start_refresh has succeeded, each way out must go through
// finish_refresh.
void refresh_display(framebufferio_framebufferdisplay_obj_t *self) {
    if (!framebuffer_usable(self)) {
        return;
    }
    const framebuffer_p_t *proto = self->framebuffer_protocol;
    // The memory is looked up for each pass rather than remembered, since the framebuffer may have
    // changed it. A null buffer leaves before the refresh starts, so there is nothing to finish.
    proto->get_bufinfo(self->framebuffer, &self->bufinfo);
    if (self->bufinfo.buf == nullptr) {
        return;
    }
    if (!displayio_display_core_start_refresh(&self->core)) {
        return;
    }
    const displayio_area_t *areas = displayio_display_core_get_refresh_areas(&self->core);
    // No areas means nothing changed: drawing and swapbuffers are skipped, but the refresh that
    // was started is still finished below.
    if (areas != nullptr) {
        uint32_t row_count = displayio_display_core_native_height(&self->core);
        // One bit per row, rounded up: 240 rows take 30 bytes.
        uint32_t mask_bytes = (row_count + 7) / 8;
        // The mask is stack memory that lasts until this function returns, which covers the
        // swapbuffers call. It starts with undefined content, hence the clearing.
        auto *dirty_row_bitmask = (uint8_t *)__builtin_alloca(mask_bytes);
        std::memset(dirty_row_bitmask, 0, mask_bytes);
        // Fetched again because the core has run since the first look, and the drawing must use
        // the current memory.
        proto->get_bufinfo(self->framebuffer, &self->bufinfo);
        for (const displayio_area_t *a = areas; a != nullptr; a = a->next) {
            // A background callback of a piece may have deinitialised the framebuffer.
            if (!framebuffer_usable(self) || self->bufinfo.buf == nullptr) {
                break;
            }
            refresh_area(self, a, dirty_row_bitmask);
        }
        // Checked once more after drawing, because the loop may have stopped on a framebuffer that
        // is gone, and its protocol must then not be called.
        if (framebuffer_usable(self)) {
            // A keyboard interrupt can end the framebuffer's frame: the
            // refresh is finished all the same, or no later one could start.
            nlr_buf_t nlr;
            // This branch runs when swapbuffers raises; the exception passes on once the core is
            // finished.
            if (nlr_push(&nlr) != 0) {
                displayio_display_core_finish_refresh(&self->core);
                nlr_jump(nlr.ret_val);
            }
            proto->swapbuffers(self->framebuffer, dirty_row_bitmask);
            nlr_pop();
        }
    }
    displayio_display_core_finish_refresh(&self->core);
}

}  // namespace

bool common_hal_framebufferio_framebufferdisplay_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                         uint32_t target_ms_per_frame,
                                                         uint32_t maximum_ms_per_real_frame) {
    // False means that no refresh was due under the given frame times. True means that a pass was
    // attempted, even if it found nothing to draw or no usable framebuffer.
    if (!displayio_display_core_manual_refresh_due(&self->core, self->auto_refresh, &self->first_manual_refresh,
                                                   &self->last_refresh_call, target_ms_per_frame,
                                                   maximum_ms_per_real_frame)) {
        return false;
    }
    refresh_display(self);
    return true;
}

void framebufferio_framebufferdisplay_background(framebufferio_framebufferdisplay_obj_t *self) {
    // Uses the framebuffer's native interval for pacing, whereas a manual refresh brings its own
    // frame times.
    if (displayio_display_core_background_due(&self->core, self->auto_refresh, self->native_ms_per_frame)) {
        refresh_display(self);
    }
}

// --- registry hooks --------------------------------------------------------------------

void release_framebufferdisplay(framebufferio_framebufferdisplay_obj_t *self) {
    // Automatic refresh goes off before anything is torn down, and the core lets go of its group
    // before the framebuffer is deinitialised.
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, false);
    release_display_core(&self->core);
    // The program may already have deinitialised the framebuffer, in which case its deinit must
    // not be called again.
    if (framebuffer_usable(self)) {
        self->framebuffer_protocol->deinit(self->framebuffer);
    }
    // Done last: the NoneType marks the slot as holding no display.
    self->base.type = &kr_type_NoneType;
}

void framebufferio_framebufferdisplay_reset(framebufferio_framebufferdisplay_obj_t *self) {
    const kr_obj_type_t *type = kr_obj_get_type(self->framebuffer);
    // A display whose framebuffer is gone cannot show anything, so it is released instead of being
    // returned to the splash.
    if (type == nullptr || type == &kr_type_NoneType) {
        release_framebufferdisplay(self);
        return;
    }
    // The surviving display goes back to automatic refresh with the splash group, whatever the
    // program had chosen.
    common_hal_framebufferio_framebufferdisplay_set_auto_refresh(self, true);
    displayio_display_core_set_root_group(&self->core, &ferrolite_splash);
    // Forces the whole panel to be redrawn, so nothing of the program's last picture stays behind.
    self->core.full_refresh = true;
}

void framebufferio_framebufferdisplay_collect_ptrs(framebufferio_framebufferdisplay_obj_t *self) {
    // Reports the framebuffer object to the collector, which would otherwise free it while the
    // display still draws into it.
    gc_collect_ptr(KR_OBJ_TO_PTR(self->framebuffer));
    displayio_display_core_collect_ptrs(&self->core);
}
