// Shared argument handling of the display classes' Python faces.
#include "shared-bindings/display_common.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/objarray.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/displayio/Group.h"

namespace {
// Checks and converts the arguments that display classes take from Python, so that they report the
// same errors. A refresh uses several helpers: display_refresh_args parses the call, the two
// frame-rate helpers turn rates into milliseconds, and display_refreshed makes the result. Row
// filling is split likewise: display_fill_row_args parses, then display_fill_row checks the buffer
// and renders into it. No state is kept here between calls.
constexpr kr_int_t MAX_TARGET_FRAMES_PER_SECOND = 1000;

kr_obj_t display_show(kr_obj_t self_in, kr_obj_t group) {
    (void)self_in;
    (void)group;
    // The name stays bound so that old callers get this hint instead of a plain missing-attribute
    // error; both arguments go unread.
    kr_raise_AttributeError(KR_ERROR_TEXT(".show(x) removed. Use .root_group = x"));
}
}  // namespace

KR_DEFINE_CONST_FUN_OBJ_2(display_show_obj, display_show);

uint16_t display_validate_rotation(kr_int_t rotation) {
    if (rotation % 90 != 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("Display rotation must be in 90 degree increments"));
    }
    // The remainder keeps the sign of its dividend, so negatives are shifted up: -90 stays -90 and
    // becomes 270, while 450 gives 90. The result is 0, 90, 180 or 270.
    kr_int_t r = rotation % 360;
    return (uint16_t)(r < 0 ? r + 360 : r);
}

displayio_group_t *display_root_group_arg(kr_obj_t group) {
    return group == kr_const_none ? nullptr : native_group(group);
}

uint32_t display_target_ms_per_frame(kr_obj_t target_frames_per_second) {
    if (target_frames_per_second == kr_const_none) {
        return DISPLAY_NO_PERIOD;
    }
    kr_int_t fps = kr_arg_validate_int_min(kr_obj_get_int(target_frames_per_second), 1,
                                           KR_QSTR_target_frames_per_second);
    // Above 1000 the whole-number division below would give 0 ms. At 60 it gives 16; at 5000 the
    // cap makes it 1.
    if (fps > MAX_TARGET_FRAMES_PER_SECOND) {
        fps = MAX_TARGET_FRAMES_PER_SECOND;
    }
    return (uint32_t)(1000 / fps);
}

uint32_t display_maximum_ms_per_real_frame(kr_int_t minimum_frames_per_second) {
    // Zero, the default in display_refresh_args, or a negative rate means no limit; 30 gives 33
    // ms.
    return minimum_frames_per_second > 0 ? (uint32_t)(1000 / minimum_frames_per_second) : DISPLAY_NO_PERIOD;
}

kr_float_t display_brightness_arg(kr_obj_t value) {
    kr_float_t brightness = kr_obj_get_float(value);
    if (brightness < 0.0f || brightness > 1.0f) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be %d-%d"), KR_QSTR_brightness, 0, 1);
    }
    return brightness;
}

kr_obj_t display_brightness_result(kr_float_t brightness) {
    // A negative brightness is the display's sign that it cannot be adjusted.
    if (brightness < 0) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("Brightness not adjustable"));
    }
    return kr_obj_new_float(brightness);
}

void display_brightness_applied(bool applied) {
    if (!applied) {
        kr_raise_RuntimeError(KR_ERROR_TEXT("Brightness not adjustable"));
    }
}

kr_int_t display_refresh_args(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args, kr_obj_t *target) {
    enum { ARG_target_frames_per_second, ARG_minimum_frames_per_second };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_target_frames_per_second, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_obj = kr_const_none}},
        {KR_QSTR_minimum_frames_per_second, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    // self is skipped. The target stays an object because None, its default, must remain distinct
    // from a number until display_target_ms_per_frame reads it.
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    *target = vals[ARG_target_frames_per_second].u_obj;
    return vals[ARG_minimum_frames_per_second].u_int;
}

kr_obj_t display_refreshed(bool refreshed) {
    // The pacing wait runs on through a Ctrl-C, which it leaves pending: raised
    // here, inside the caller's try, not at a later check.
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    return kr_obj_new_bool(refreshed);
}

kr_int_t display_fill_row_args(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args, kr_obj_t *buffer) {
    enum { ARG_y, ARG_buffer };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_y, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_buffer, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    *buffer = vals[ARG_buffer].u_obj;
    return vals[ARG_y].u_int;
}

kr_obj_t display_fill_row(displayio_display_core_t *core, kr_int_t y, kr_obj_t buffer, bool require_bytearray) {
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(buffer, &bufinfo, KR_BUF_WRITE);
    if (require_bytearray && bufinfo.typecode != KR_TYPECODE_BYTEARRAY) {
        kr_raise_ValueError(KR_ERROR_TEXT("Buffer is not a bytearray."));
    }
    if (core->colorspace.depth != 16) {
        kr_raise_ValueError(KR_ERROR_TEXT("Display must have a 16 bit colorspace."));
    }
    // The area is one row high, its far edges exclusive, so pixels equals the width.
    displayio_area_t area = {0, (int16_t)y, (int16_t)core->width, (int16_t)(y + 1), nullptr};
    uint32_t pixels = displayio_area_size(&area);
    // Two 16-bit pixels share a 32-bit word and an odd one takes a whole word: width 5 needs 2 + 1
    // = 3 words, 12 bytes.
    uint32_t words = core->width / 2 + (pixels % 2);
    if (bufinfo.len < words * 4) {
        kr_raise_ValueError(KR_ERROR_TEXT("Buffer too small"));
    }
    // One bit per pixel, and at least one word: 320 pixels give 11 words. Stack memory is not
    // zeroed, hence the memset.
    uint32_t mask_words = pixels / 32 + 1;
    auto *mask = (uint32_t *)__builtin_alloca(mask_words * sizeof(uint32_t));
    std::memset(mask, 0, mask_words * sizeof(uint32_t));
    displayio_display_core_fill_area(core, &area, mask, (uint32_t *)bufinfo.buf);
    return buffer;
}
