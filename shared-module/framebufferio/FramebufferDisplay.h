// FramebufferDisplay: a display whose pixels live in another object's memory,
// reached through the framebuffer protocol. Construction, queries, rotation,
// automatic refresh, release, the end-of-run reset, the collector's marking,
// and the refresh passes (paced manual refresh, background refresh).
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/display_core.h"

// --- framebuffer protocol -----------------------------------------------------------
typedef void framebuffer_get_bufinfo_fun(kr_obj_t self, kr_buffer_info_t *bufinfo);
typedef void framebuffer_swapbuffers_fun(kr_obj_t self, uint8_t *dirty_row_bitmask);
typedef void framebuffer_deinit_fun(kr_obj_t self);
typedef int framebuffer_get_width_fun(kr_obj_t self);
typedef int framebuffer_get_height_fun(kr_obj_t self);
typedef int framebuffer_get_bytes_per_cell_fun(kr_obj_t self);
typedef int framebuffer_get_color_depth_fun(kr_obj_t self);
typedef int framebuffer_get_first_pixel_offset_fun(kr_obj_t self);
typedef bool framebuffer_get_grayscale_fun(kr_obj_t self);
typedef int framebuffer_get_native_frames_per_second_fun(kr_obj_t self);
typedef bool framebuffer_get_pixels_in_byte_share_row_fun(kr_obj_t self);
typedef bool framebuffer_get_reverse_pixels_in_byte_fun(kr_obj_t self);
typedef bool framebuffer_get_reverse_pixels_in_word_fun(kr_obj_t self);
typedef int framebuffer_get_row_stride_fun(kr_obj_t self);
typedef kr_float_t framebuffer_get_brightness_fun(kr_obj_t self);
typedef bool framebuffer_set_brightness_fun(kr_obj_t self, kr_float_t brightness);

// One constant record per framebuffer type ("protocol_framebuffer"). The first
// five slots are required; an empty optional slot has the default noted.
struct _framebuffer_p_t {
    kr_proto_name_t name;
    framebuffer_get_bufinfo_fun *get_bufinfo;  // buf may be null: no buffer yet
    framebuffer_swapbuffers_fun *swapbuffers;  // one bit per native row, LSB first
    framebuffer_deinit_fun *deinit;  // afterwards the object's type is null or NoneType
    framebuffer_get_width_fun *get_width;
    framebuffer_get_height_fun *get_height;
    framebuffer_get_bytes_per_cell_fun *get_bytes_per_cell;  // 2
    framebuffer_get_color_depth_fun *get_color_depth;  // 16
    framebuffer_get_first_pixel_offset_fun *get_first_pixel_offset;  // 0
    framebuffer_get_grayscale_fun *get_grayscale;  // depth below 8
    framebuffer_get_native_frames_per_second_fun *get_native_frames_per_second;  // 60
    framebuffer_get_pixels_in_byte_share_row_fun *get_pixels_in_byte_share_row;  // false
    framebuffer_get_reverse_pixels_in_byte_fun *get_reverse_pixels_in_byte;  // false
    framebuffer_get_reverse_pixels_in_word_fun *get_reverse_pixels_in_word;  // false
    framebuffer_get_row_stride_fun *get_row_stride;  // 0: width x depth / 8
    framebuffer_get_brightness_fun *get_brightness;  // not adjustable
    framebuffer_set_brightness_fun *set_brightness;  // not adjustable
};
typedef _framebuffer_p_t framebuffer_p_t;

// --- the display ---------------------------------------------------------------------
struct framebufferio_framebufferdisplay_obj_t {
    kr_obj_base_t base;
    displayio_display_core_t core;
    kr_obj_t framebuffer;
    const framebuffer_p_t *framebuffer_protocol;
    kr_buffer_info_t bufinfo;
    uint64_t last_refresh_call;
    uint16_t native_frames_per_second;
    uint16_t native_ms_per_frame;
    uint16_t first_pixel_offset;
    uint16_t row_stride;
    bool auto_refresh;
    bool first_manual_refresh;
};

extern const kr_obj_type_t framebufferio_framebufferdisplay_type;

// Builds the display in its zeroed slot over [framebuffer]. TypeError without
// the protocol; ValueError "%q must be %d-%d" for a colour depth outside 1-32
// or a frame rate narrowing to 0; ValueError "framebuffer length must be >= %d".
void common_hal_framebufferio_framebufferdisplay_construct(framebufferio_framebufferdisplay_obj_t *self,
                                                           kr_obj_t framebuffer, uint16_t rotation,
                                                           bool auto_refresh);
uint16_t common_hal_framebufferio_framebufferdisplay_get_width(framebufferio_framebufferdisplay_obj_t *self);
uint16_t common_hal_framebufferio_framebufferdisplay_get_height(framebufferio_framebufferdisplay_obj_t *self);
// -1.0 when the framebuffer has no brightness.
kr_float_t common_hal_framebufferio_framebufferdisplay_get_brightness(framebufferio_framebufferdisplay_obj_t *self);
// True when the framebuffer has a brightness setter (its answer is not consulted).
bool common_hal_framebufferio_framebufferdisplay_set_brightness(framebufferio_framebufferdisplay_obj_t *self,
                                                                kr_float_t brightness);
kr_obj_t common_hal_framebufferio_framebufferdisplay_get_framebuffer(framebufferio_framebufferdisplay_obj_t *self);
// Any integer; width and height are exchanged exactly when the transposition changes.
void common_hal_framebufferio_framebufferdisplay_set_rotation(framebufferio_framebufferdisplay_obj_t *self,
                                                              int rotation);
uint16_t common_hal_framebufferio_framebufferdisplay_get_rotation(framebufferio_framebufferdisplay_obj_t *self);
bool common_hal_framebufferio_framebufferdisplay_get_auto_refresh(framebufferio_framebufferdisplay_obj_t *self);
// A change of the flag takes or drops one tick claim.
void common_hal_framebufferio_framebufferdisplay_set_auto_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                                  bool auto_refresh);
kr_obj_t common_hal_framebufferio_framebufferdisplay_get_root_group(framebufferio_framebufferdisplay_obj_t *self);
// ValueError "Group already used" when the core refuses [root_group].
kr_obj_t common_hal_framebufferio_framebufferdisplay_set_root_group(framebufferio_framebufferdisplay_obj_t *self,
                                                                    displayio_group_t *root_group);
// Paced manual refresh; periods in ms, 0xFFFFFFFF for none. False when the
// frame was skipped; RuntimeError "Below minimum frame rate".
bool common_hal_framebufferio_framebufferdisplay_refresh(framebufferio_framebufferdisplay_obj_t *self,
                                                         uint32_t target_ms_per_frame,
                                                         uint32_t maximum_ms_per_real_frame);

// --- registry hooks ------------------------------------------------------------------
void release_framebufferdisplay(framebufferio_framebufferdisplay_obj_t *self);
void framebufferio_framebufferdisplay_reset(framebufferio_framebufferdisplay_obj_t *self);
void framebufferio_framebufferdisplay_background(framebufferio_framebufferdisplay_obj_t *self);
void framebufferio_framebufferdisplay_collect_ptrs(framebufferio_framebufferdisplay_obj_t *self);
