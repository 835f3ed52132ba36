// _gfxtest: Target (a mutable colour-space record whose identity the shader
// caches key on) with convert, convert_many and shade; odb_pixels (every pixel
// of an OnDiskBitmap through the reader's own window); readonly_bitmap (a
// read-only bitmap over storage it does not own); the layer tree's Screen and
// Shape (screen.cpp); bitmap32 (a writable 32-bit bitmap, which the
// constructor cannot make); dirty_area (a bitmap's dirty rectangle, then clean
// as after a refresh); interrupt_after (a Ctrl-C after n background passes).
// Test infrastructure: pyrun only.
#include "tests/gfxtest/gfxtest.h"

#include <cstddef>

#include "py/argcheck.h"
#include "py/krstate.h"
#include "py/misc.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-module/displayio/bus_core.h"
#include "supervisor/shared/awaitable.h"
#include "supervisor/shared/background_callback.h"

extern const kr_obj_type_t gfxtest_target_type;

namespace {

// --- Target ------------------------------------------------------------------------

struct gfxtest_target_t {
    kr_obj_base_t base;
    _displayio_colorspace_t cs;
};

// The record's fields by name: every one readable, writable and a keyword of
// the constructor (depth is also its one positional argument).
struct target_field_t {
    qstr name;
    size_t offset;
    bool is_bool;
};
// Names spelt out: the interned-string scanner reads each name literally.
#define TARGET_FIELD(q, f, b) {q, offsetof(_displayio_colorspace_t, f), b}
const target_field_t TARGET_FIELDS[] = {
    TARGET_FIELD(KR_QSTR_depth, depth, false),
    TARGET_FIELD(KR_QSTR_bytes_per_cell, bytes_per_cell, false),
    TARGET_FIELD(KR_QSTR_tricolor_hue, tricolor_hue, false),
    TARGET_FIELD(KR_QSTR_fourcolor_hue, fourcolor_hue, false),
    TARGET_FIELD(KR_QSTR_grayscale_bit, grayscale_bit, false),
    TARGET_FIELD(KR_QSTR_grayscale, grayscale, true),
    TARGET_FIELD(KR_QSTR_tricolor, tricolor, true),
    TARGET_FIELD(KR_QSTR_fourcolor, fourcolor, true),
    TARGET_FIELD(KR_QSTR_sixcolor, sixcolor, true),
    TARGET_FIELD(KR_QSTR_sevencolor, sevencolor, true),
    TARGET_FIELD(KR_QSTR_pixels_in_byte_share_row, pixels_in_byte_share_row, true),
    TARGET_FIELD(KR_QSTR_reverse_pixels_in_byte, reverse_pixels_in_byte, true),
    TARGET_FIELD(KR_QSTR_reverse_bytes_in_word, reverse_bytes_in_word, true),
    TARGET_FIELD(KR_QSTR_dither, dither, true),
};

const target_field_t *find_field(qstr name) {
    for (const auto &f : TARGET_FIELDS) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

void store_field(gfxtest_target_t *self, const target_field_t *f, kr_obj_t value) {
    uint8_t *p = (uint8_t *)&self->cs + f->offset;
    *p = f->is_bool ? (uint8_t)kr_obj_is_true(value) : (uint8_t)kr_obj_get_int(value);
}

// Target(depth, **fields): grayscale_bit defaults to 8 - depth, as a display sets it.
kr_obj_t target_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 1, 1, true);
    auto *self = kr_obj_malloc(gfxtest_target_t, type);
    self->cs.depth = (uint8_t)kr_obj_get_int(args[0]);
    self->cs.grayscale_bit = (uint8_t)(8 - self->cs.depth);
    for (size_t i = 0; i < n_kw; i++) {
        qstr name = KR_OBJ_QSTR_VALUE(args[1 + 2 * i]);
        const target_field_t *f = find_field(name);
        if (f == nullptr) {
            kr_raise_TypeError_varg(KR_ERROR_TEXT("unexpected keyword argument '%q'"), name);
        }
        store_field(self, f, args[2 + 2 * i]);
    }
    return KR_OBJ_FROM_PTR(self);
}

void target_attr(kr_obj_t self_in, qstr attr, kr_obj_t *dest) {
    auto *self = (gfxtest_target_t *)KR_OBJ_TO_PTR(self_in);
    const target_field_t *f = find_field(attr);
    if (f == nullptr) {
        if (dest[0] == KR_OBJ_NULL) {
            dest[1] = KR_OBJ_MARKER;  // go on to the locals table
        }
        return;
    }
    uint8_t *p = (uint8_t *)&self->cs + f->offset;
    if (dest[0] == KR_OBJ_NULL) {
        dest[0] = f->is_bool ? kr_obj_new_bool(*p) : KR_OBJ_NEW_SMALL_INT(*p);
    } else if (dest[1] != KR_OBJ_NULL) {
        store_field(self, f, dest[1]);
        dest[0] = KR_OBJ_NULL;
    }
}

// Shared keywords of convert and convert_many.
enum { ARG_value, ARG_dither, ARG_tile_x, ARG_tile_y, ARG_advance_x };
const kr_arg_t convert_args[] = {
    {KR_QSTR_value, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_dither, KR_ARG_BOOL, {.u_bool = false}},
    {KR_QSTR_tile_x, KR_ARG_INT, {.u_int = 0}},
    {KR_QSTR_tile_y, KR_ARG_INT, {.u_int = 0}},
    {KR_QSTR_advance_x, KR_ARG_BOOL, {.u_bool = false}},
};

gfxtest_target_t *parse_convert(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args, kr_arg_val_t *vals) {
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(convert_args), convert_args, vals);
    return (gfxtest_target_t *)KR_OBJ_TO_PTR(pos_args[0]);
}

// convert(rgb, dither=False, tile_x=0, tile_y=0): displayio_convert_color for
// this record; None when it yields no colour.
kr_obj_t target_convert(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t vals[KR_ARRAY_SIZE(convert_args)];
    gfxtest_target_t *self = parse_convert(n_args, pos_args, kw_args, vals);
    displayio_input_pixel_t in = {(uint32_t)kr_obj_get_int_truncated(vals[ARG_value].u_obj), 0, 0, 0,
                                  (uint16_t)vals[ARG_tile_x].u_int, (uint16_t)vals[ARG_tile_y].u_int};
    displayio_output_pixel_t out = {0, true};
    displayio_convert_color(&self->cs, vals[ARG_dither].u_bool, &in, &out);
    return out.opaque ? kr_obj_new_int_from_uint(out.pixel) : kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(target_convert_obj, 2, target_convert);

// convert_many(array, dither=False, tile_x=0, tile_y=0, advance_x=False): an
// array('I') of the conversions of every colour of [array]; with advance_x the
// i-th colour sits at tile_x + i. None when the record yields no colour.
kr_obj_t target_convert_many(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t vals[KR_ARRAY_SIZE(convert_args)];
    gfxtest_target_t *self = parse_convert(n_args, pos_args, kw_args, vals);
    kr_buffer_info_t src;
    kr_get_buffer_raise(vals[ARG_value].u_obj, &src, KR_BUF_READ);
    if (src.typecode != 'I') {
        kr_raise_TypeError(KR_ERROR_TEXT("array('I') required"));
    }
    size_t n = src.len / 4;
    kr_obj_array_t *result = array_new('I', n);
    const uint32_t *in_words = (const uint32_t *)src.buf;
    uint32_t *out_words = (uint32_t *)result->items;
    displayio_input_pixel_t in = {0, 0, 0, 0, (uint16_t)vals[ARG_tile_x].u_int, (uint16_t)vals[ARG_tile_y].u_int};
    bool dither = vals[ARG_dither].u_bool, advance = vals[ARG_advance_x].u_bool;
    for (size_t i = 0; i < n; i++) {
        in.pixel = in_words[i];
        displayio_output_pixel_t out = {0, true};
        displayio_convert_color(&self->cs, dither, &in, &out);
        if (!out.opaque) {
            return kr_const_none;
        }
        out_words[i] = out.pixel;
        if (advance) {
            in.tile_x++;
        }
    }
    return KR_OBJ_FROM_PTR(result);
}
KR_DEFINE_CONST_FUN_OBJ_KW(target_convert_many_obj, 2, target_convert_many);

// shade(shader, value, tile_x=0, tile_y=0): the shader's answer for this record
// with the caller's contract (opaque true, pixel 0 on entry); None for no colour.
kr_obj_t target_shade(size_t n_args, const kr_obj_t *args) {
    auto *self = (gfxtest_target_t *)KR_OBJ_TO_PTR(args[0]);
    displayio_input_pixel_t in = {(uint32_t)kr_obj_get_int_truncated(args[2]), 0, 0, 0,
                                  (uint16_t)(n_args > 3 ? kr_obj_get_int(args[3]) : 0),
                                  (uint16_t)(n_args > 4 ? kr_obj_get_int(args[4]) : 0)};
    displayio_output_pixel_t out = {0, true};
    if (kr_obj_is_exact_type(args[1], &displayio_palette_type)) {
        displayio_palette_get_color((displayio_palette_t *)KR_OBJ_TO_PTR(args[1]), &self->cs, &in, &out);
    } else if (kr_obj_is_exact_type(args[1], &displayio_colorconverter_type)) {
        displayio_colorconverter_convert((displayio_colorconverter_t *)KR_OBJ_TO_PTR(args[1]), &self->cs, &in,
                                         &out);
    } else {
        kr_raise_TypeError(KR_ERROR_TEXT("Palette or ColorConverter required"));
    }
    return out.opaque ? kr_obj_new_int_from_uint(out.pixel) : kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(target_shade_obj, 3, 5, target_shade);

const kr_rom_map_elem_t target_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_convert), KR_ROM_PTR(&target_convert_obj)},
    {KR_ROM_QSTR(KR_QSTR_convert_many), KR_ROM_PTR(&target_convert_many_obj)},
    {KR_ROM_QSTR(KR_QSTR_shade), KR_ROM_PTR(&target_shade_obj)},
};
KR_DEFINE_CONST_DICT(target_locals_dict, target_locals_table);

// --- module functions ------------------------------------------------------------------

// odb_pixels(odb): every pixel, row-major, through the reader's own window.
kr_obj_t gfxtest_odb_pixels(kr_obj_t odb_in) {
    if (!kr_obj_is_exact_type(odb_in, &displayio_ondiskbitmap_type)) {
        kr_raise_TypeError(KR_ERROR_TEXT("OnDiskBitmap required"));
    }
    auto *odb = (displayio_ondiskbitmap_t *)KR_OBJ_TO_PTR(odb_in);
    size_t w = odb->width, h = odb->height;
    kr_obj_array_t *result = array_new('I', w * h);
    uint32_t *out = (uint32_t *)result->items;
    for (size_t y = 0; y < h; y++) {
        for (size_t x = 0; x < w; x++) {
            *out++ = common_hal_displayio_ondiskbitmap_get_pixel(odb, (int16_t)x, (int16_t)y);
        }
    }
    return KR_OBJ_FROM_PTR(result);
}
KR_DEFINE_CONST_FUN_OBJ_1(gfxtest_odb_pixels_obj, gfxtest_odb_pixels);

// readonly_bitmap(width, height, bits): storage byte i holds (i * 7 + 1) & 0xFF,
// so readers can predict every value; the bitmap does not own it.
kr_obj_t gfxtest_readonly_bitmap(kr_obj_t w_in, kr_obj_t h_in, kr_obj_t bits_in) {
    uint32_t w = (uint32_t)kr_arg_validate_int_range(kr_obj_get_int(w_in), 1, 32767, KR_QSTR_width);
    uint32_t h = (uint32_t)kr_arg_validate_int_range(kr_obj_get_int(h_in), 1, 32767, KR_QSTR_height);
    uint32_t bits = (uint32_t)kr_arg_validate_int_range(kr_obj_get_int(bits_in), 1, 32, KR_QSTR_bits);
    size_t bytes = (size_t)displayio_bitmap_stride(w, bits) * h * 4;
    auto *data = (uint8_t *)m_malloc_without_collect(bytes);
    for (size_t i = 0; i < bytes; i++) {
        data[i] = (uint8_t)(i * 7 + 1);
    }
    auto *self = kr_obj_malloc_with_finaliser(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct_from_buffer(self, w, h, bits, (uint32_t *)data, true);
    return KR_OBJ_FROM_PTR(self);
}
KR_DEFINE_CONST_FUN_OBJ_3(gfxtest_readonly_bitmap_obj, gfxtest_readonly_bitmap);

// bitmap32(width, height): a zeroed writable bitmap of 32 bits per value.
kr_obj_t gfxtest_bitmap32(kr_obj_t w_in, kr_obj_t h_in) {
    uint32_t w = (uint32_t)kr_arg_validate_int_range(kr_obj_get_int(w_in), 0, 32767, KR_QSTR_width);
    uint32_t h = (uint32_t)kr_arg_validate_int_range(kr_obj_get_int(h_in), 0, 32767, KR_QSTR_height);
    auto *self = kr_obj_malloc_with_finaliser(displayio_bitmap_t, &displayio_bitmap_type);
    common_hal_displayio_bitmap_construct(self, w, h, 32);
    return KR_OBJ_FROM_PTR(self);
}
KR_DEFINE_CONST_FUN_OBJ_2(gfxtest_bitmap32_obj, gfxtest_bitmap32);

// dirty_area(bitmap): (x1, y1, x2, y2) of its dirty rectangle, None when clean;
// then, as a display refresh would, marks it clean.
kr_obj_t gfxtest_dirty_area(kr_obj_t bitmap_in) {
    auto *b = (displayio_bitmap_t *)KR_OBJ_TO_PTR(
        kr_arg_validate_type(bitmap_in, &displayio_bitmap_type, KR_QSTR_bitmap));
    const displayio_area_t a = b->dirty_area;
    displayio_bitmap_finish_refresh(b);
    if (a.x1 == a.x2) {
        return kr_const_none;
    }
    kr_obj_t items[4] = {KR_OBJ_NEW_SMALL_INT(a.x1), KR_OBJ_NEW_SMALL_INT(a.y1), KR_OBJ_NEW_SMALL_INT(a.x2),
                         KR_OBJ_NEW_SMALL_INT(a.y2)};
    return kr_obj_new_tuple(4, items);
}
KR_DEFINE_CONST_FUN_OBJ_1(gfxtest_dirty_area_obj, gfxtest_dirty_area);

// interrupt_after(n): a background job that runs at the next n background
// passes and then schedules a KeyboardInterrupt, as a Ctrl-C arriving then would.
background_callback_t interrupt_job;
int interrupt_countdown;

void interrupt_job_run(void *) {
    if (--interrupt_countdown <= 0) {
        kr_sched_keyboard_interrupt();
    } else {
        background_callback_add_core(&interrupt_job);
    }
}

kr_obj_t gfxtest_interrupt_after(kr_obj_t n_in) {
    interrupt_countdown = (int)kr_obj_get_int(n_in);
    background_callback_add(&interrupt_job, interrupt_job_run, nullptr);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(gfxtest_interrupt_after_obj, gfxtest_interrupt_after);

kr_obj_t gfxtest_async_lock() {
    ferrolode_async_lock_obj_t *lock = kr_obj_malloc(ferrolode_async_lock_obj_t, &ferrolode_async_lock_type);
    ferrolode_async_lock_init(lock);
    return KR_OBJ_FROM_PTR(lock);
}
KR_DEFINE_CONST_FUN_OBJ_0(gfxtest_async_lock_obj, gfxtest_async_lock);

const kr_rom_map_elem_t gfxtest_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR__gfxtest)},
    {KR_ROM_QSTR(KR_QSTR_Target), KR_ROM_PTR(&gfxtest_target_type)},
    {KR_ROM_QSTR(KR_QSTR_odb_pixels), KR_ROM_PTR(&gfxtest_odb_pixels_obj)},
    {KR_ROM_QSTR(KR_QSTR_readonly_bitmap), KR_ROM_PTR(&gfxtest_readonly_bitmap_obj)},
    {KR_ROM_QSTR(KR_QSTR_Screen), KR_ROM_PTR(&gfxtest_screen_type)},
    {KR_ROM_QSTR(KR_QSTR_Shape), KR_ROM_PTR(&gfxtest_shape_type)},
    {KR_ROM_QSTR(KR_QSTR_set_top_left), KR_ROM_PTR(&gfxtest_set_top_left_obj)},
    {KR_ROM_QSTR(KR_QSTR_top_left), KR_ROM_PTR(&gfxtest_top_left_obj)},
    {KR_ROM_QSTR(KR_QSTR_readonly), KR_ROM_PTR(&gfxtest_readonly_obj)},
    {KR_ROM_QSTR(KR_QSTR_bitmap32), KR_ROM_PTR(&gfxtest_bitmap32_obj)},
    {KR_ROM_QSTR(KR_QSTR_dirty_area), KR_ROM_PTR(&gfxtest_dirty_area_obj)},
    {KR_ROM_QSTR(KR_QSTR_interrupt_after), KR_ROM_PTR(&gfxtest_interrupt_after_obj)},
    {KR_ROM_QSTR(KR_QSTR_async_lock), KR_ROM_PTR(&gfxtest_async_lock_obj)},
    {KR_ROM_QSTR(KR_QSTR_MemoryFramebuffer), KR_ROM_PTR(&gfxtest_memfb_type)},
    {KR_ROM_QSTR(KR_QSTR_MinimalFramebuffer), KR_ROM_PTR(&gfxtest_minimal_memfb_type)},
    {KR_ROM_QSTR(KR_QSTR_RecordingBus), KR_ROM_PTR(&gfxtest_bus_type)},
};
KR_DEFINE_CONST_DICT(gfxtest_module_globals, gfxtest_module_globals_table);

constinit const kr_obj_module_t gfxtest_module = {{&kr_type_module}, (kr_obj_dict_t *)&gfxtest_module_globals};

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(gfxtest_target_type, KR_QSTR_Target, 0, KR_SLOT(make_new, target_make_new),
                         KR_SLOT(attr, target_attr), KR_SLOT(locals_dict, (kr_obj_dict_t *)&target_locals_dict));

const _displayio_colorspace_t *gfxtest_target_colorspace(kr_obj_t target) {
    kr_arg_validate_type(target, &gfxtest_target_type, KR_QSTR_target);
    return &((gfxtest_target_t *)KR_OBJ_TO_PTR(target))->cs;
}

void gfxtest_register(void) {
    kr_obj_dict_store(KR_OBJ_FROM_PTR(&KR_STATE_VM(kr_loaded_modules_dict)), KR_OBJ_NEW_QSTR(KR_QSTR__gfxtest),
                      KR_OBJ_FROM_PTR(&gfxtest_module));
    // RecordingBus objects are display buses the displays accept.
    displayio_display_bus_add_test_kind(&gfxtest_bus_kind);
}
