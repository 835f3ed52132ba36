// What the Python faces of the three display kinds share: the removed show(),
// rotation arguments, the refresh periods and the checks of root_group and
// brightness values.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/display_core.h"

// Largest unsigned 32-bit value: no target frame period / no minimum frame rate.
constexpr uint32_t DISPLAY_NO_PERIOD = 0xFFFFFFFF;

// show(group): always AttributeError ".show(x) removed. Use .root_group = x".
extern const kr_obj_fun_builtin_fixed_t display_show_obj;
// A constructor's rotation: ValueError "Display rotation must be in 90 degree
// increments" unless a multiple of 90; reduced into 0-359.
uint16_t display_validate_rotation(kr_int_t rotation);
// None -> no group; else the Group behind it (ValueError "Must be a Group subclass.").
displayio_group_t *display_root_group_arg(kr_obj_t group);
// refresh()'s periods in ms: target None -> none; a target below 1 raises
// ValueError "%q must be >= %d"; above 1000 it paces at 1 ms. A minimum of 0
// or below -> none.
uint32_t display_target_ms_per_frame(kr_obj_t target_frames_per_second);
uint32_t display_maximum_ms_per_real_frame(kr_int_t minimum_frames_per_second);
// A brightness value: ValueError "brightness must be 0-1" outside [0, 1]
// (NaN passes, as the drivers take it).
kr_float_t display_brightness_arg(kr_obj_t value);
// fill_row(y, buffer): one row of the picture in 16-bit pixels into [buffer]
// (returned). TypeError without a writable buffer; with [require_bytearray],
// ValueError "Buffer is not a bytearray." for other buffers; ValueError
// "Display must have a 16 bit colorspace."; ValueError "Buffer too small".
kr_obj_t display_fill_row(displayio_display_core_t *core, kr_int_t y, kr_obj_t buffer, bool require_bytearray);

// The members every display kind's class has, over common_hal_PREFIX_get_NAME
// and common_hal_PREFIX_set_NAME of [native](self): PREFIX_refresh_obj,
// PREFIX_fill_row_obj and the properties PREFIX_NAME_obj for auto_refresh,
// brightness, width, height, rotation and root_group.
#define DISPLAY_GETTER(prefix, native, name, wrap)                                         \
    kr_obj_t prefix##_obj_get_##name(kr_obj_t self_in) {                                  \
        return wrap(common_hal_##prefix##_get_##name(native(self_in)));                   \
    }                                                                                      \
    KR_DEFINE_CONST_FUN_OBJ_1(prefix##_get_##name##_obj, prefix##_obj_get_##name)
#define DISPLAY_PROPERTY_GET(prefix, native, name, wrap) \
    DISPLAY_GETTER(prefix, native, name, wrap);          \
    KR_DEFINE_CONST_PROP_GET(prefix##_##name##_obj, prefix##_get_##name##_obj)
#define DISPLAY_PROPERTY_GETSET(prefix, native, name, wrap, unwrap)                                          \
    DISPLAY_GETTER(prefix, native, name, wrap);                                                             \
    kr_obj_t prefix##_obj_set_##name(kr_obj_t self_in, kr_obj_t value) {                                    \
        auto *self = native(self_in);                                                                       \
        common_hal_##prefix##_set_##name(self, unwrap(value));                                              \
        return kr_const_none;                                                                               \
    }                                                                                                       \
    KR_DEFINE_CONST_FUN_OBJ_2(prefix##_set_##name##_obj, prefix##_obj_set_##name);                          \
    KR_DEFINE_CONST_PROP_GETSET(prefix##_##name##_obj, prefix##_get_##name##_obj, prefix##_set_##name##_obj)

inline kr_obj_t display_small_int(kr_int_t value) { return KR_OBJ_NEW_SMALL_INT(value); }
inline kr_obj_t display_group_or_none(kr_obj_t group) { return group; }
// Brightness read back: RuntimeError "Brightness not adjustable" below 0.
kr_obj_t display_brightness_result(kr_float_t brightness);
// A brightness setter's answer: RuntimeError "Brightness not adjustable" when false.
void display_brightness_applied(bool applied);

#define DISPLAY_COMMON_MEMBERS(prefix, native, require_bytearray)                                              \
    kr_obj_t prefix##_obj_refresh(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {               \
        kr_obj_t target;                                                                                        \
        kr_int_t minimum = display_refresh_args(n_args, pos_args, kw_args, &target);                           \
        auto *self = native(pos_args[0]);                                                                       \
        uint32_t maximum_ms = display_maximum_ms_per_real_frame(minimum);                                       \
        uint32_t target_ms = display_target_ms_per_frame(target);                                               \
        return display_refreshed(common_hal_##prefix##_refresh(self, target_ms, maximum_ms));                   \
    }                                                                                                           \
    KR_DEFINE_CONST_FUN_OBJ_KW(prefix##_refresh_obj, 1, prefix##_obj_refresh);                                  \
    kr_obj_t prefix##_obj_fill_row(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {              \
        kr_obj_t buffer;                                                                                        \
        kr_int_t y = display_fill_row_args(n_args, pos_args, kw_args, &buffer);                                \
        return display_fill_row(&native(pos_args[0])->core, y, buffer, require_bytearray);                     \
    }                                                                                                           \
    KR_DEFINE_CONST_FUN_OBJ_KW(prefix##_fill_row_obj, 1, prefix##_obj_fill_row);                                \
    DISPLAY_PROPERTY_GETSET(prefix, native, auto_refresh, kr_obj_new_bool, kr_obj_is_true);                    \
    kr_obj_t prefix##_obj_get_brightness(kr_obj_t self_in) {                                                    \
        return display_brightness_result(common_hal_##prefix##_get_brightness(native(self_in)));               \
    }                                                                                                           \
    KR_DEFINE_CONST_FUN_OBJ_1(prefix##_get_brightness_obj, prefix##_obj_get_brightness);                       \
    kr_obj_t prefix##_obj_set_brightness(kr_obj_t self_in, kr_obj_t value) {                                    \
        auto *self = native(self_in);                                                                           \
        display_brightness_applied(common_hal_##prefix##_set_brightness(self, display_brightness_arg(value)));  \
        return kr_const_none;                                                                                   \
    }                                                                                                           \
    KR_DEFINE_CONST_FUN_OBJ_2(prefix##_set_brightness_obj, prefix##_obj_set_brightness);                        \
    KR_DEFINE_CONST_PROP_GETSET(prefix##_brightness_obj, prefix##_get_brightness_obj,                           \
                                prefix##_set_brightness_obj);                                                   \
    DISPLAY_PROPERTY_GET(prefix, native, width, display_small_int);                                            \
    DISPLAY_PROPERTY_GET(prefix, native, height, display_small_int);                                           \
    DISPLAY_PROPERTY_GETSET(prefix, native, rotation, display_small_int, kr_obj_get_int);                      \
    DISPLAY_GETTER(prefix, native, root_group, display_group_or_none);                                         \
    kr_obj_t prefix##_obj_set_root_group(kr_obj_t self_in, kr_obj_t value) {                                    \
        auto *self = native(self_in);                                                                           \
        return common_hal_##prefix##_set_root_group(self, display_root_group_arg(value));                       \
    }                                                                                                           \
    KR_DEFINE_CONST_FUN_OBJ_2(prefix##_set_root_group_obj, prefix##_obj_set_root_group);                        \
    KR_DEFINE_CONST_PROP_GETSET(prefix##_root_group_obj, prefix##_get_root_group_obj, prefix##_set_root_group_obj)

// refresh()'s keyword-only arguments after self: minimum_frames_per_second,
// and target_frames_per_second into [target].
kr_int_t display_refresh_args(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args, kr_obj_t *target);
// refresh()'s answer; first raises a Ctrl-C that came during its pacing wait.
kr_obj_t display_refreshed(bool refreshed);
// fill_row()'s arguments after self: y, and the buffer object into [buffer].
kr_int_t display_fill_row_args(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args, kr_obj_t *buffer);
