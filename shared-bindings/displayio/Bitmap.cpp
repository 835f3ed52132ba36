// displayio.Bitmap: the constructor with its value-width choice, the size
// properties, item access by linear index or (x, y), fill, dirty, deinit and
// the buffer protocol. Every check runs before the store it guards.
#include "shared-bindings/displayio/Bitmap.h"

#include "py/argcheck.h"
#include "shared-bindings/displayio/__init__.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"

namespace {

// Limits of the constructor's arguments.
constexpr kr_int_t MAX_SIDE = 32767;
// The highest count makes 65535 the largest value, which exactly fills 16 bits, so a bitmap made
// by this constructor is at most 16 bits per value.
constexpr kr_int_t MAX_VALUE_COUNT = 65536;

// Gives the native struct behind a Python object, looked up against displayio_bitmap_type. The
// entry points below start with it, before they read a field.
displayio_bitmap_t *to_bitmap(kr_obj_t self_in) {
    return (displayio_bitmap_t *)displayio_native_part(self_in, &displayio_bitmap_type);
}

// Callers run this straight after to_bitmap and before they use pixels or sizes. deinit leaves it
// out, so calling deinit again does not raise from here.
void check_for_deinit(const displayio_bitmap_t *self) {
    if (common_hal_displayio_bitmap_deinited(self)) {
        raise_deinited_error();
    }
}

// The smallest of 1, 2, 4, 8, 16 bits that holds value_count - 1.
uint32_t bits_for_value_count(kr_int_t value_count) {
    uint32_t bits = 1;
    // A width is enough once shifting the largest value right by it leaves nothing. For 5 values,
    // 4 >> 1 is 2 and 4 >> 2 is 1, but 4 >> 4 is 0, so the answer is 4 bits; 257 values need 16,
    // since 256 >> 8 is still 1. A single value gives 0 at once and keeps 1 bit.
    while ((value_count - 1) >> bits != 0) {
        bits = bits < 8 ? bits * 2 : bits + 8;
    }
    return bits;
}

// Takes exactly three positional arguments and no keywords. All three are checked before the
// allocation, so a refused argument leaves no half-built object behind. A side of 0 is accepted
// and gives a bitmap without pixels.
kr_obj_t displayio_bitmap_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 3, 3, false);
    kr_int_t width = kr_arg_validate_int_range(kr_obj_get_int(args[0]), 0, MAX_SIDE, KR_QSTR_width);
    kr_int_t height = kr_arg_validate_int_range(kr_obj_get_int(args[1]), 0, MAX_SIDE, KR_QSTR_height);
    kr_int_t value_count = kr_arg_validate_int_range(kr_obj_get_int(args[2]), 1, MAX_VALUE_COUNT,
                                                     KR_QSTR_value_count);
    uint32_t bits = bits_for_value_count(value_count);
    // The finaliser ties in with the __del__ entry of the locals table, so that a collected bitmap
    // goes through deinit and gives its pixel storage back.
    displayio_bitmap_t *self = kr_obj_malloc_with_finaliser(displayio_bitmap_t, type);
    common_hal_displayio_bitmap_construct(self, (uint32_t)width, (uint32_t)height, bits);
    return KR_OBJ_FROM_PTR(self);
}

// Largest value a store or fill accepts. A 32-bit bitmap (never made by this
// class) takes what a machine word holds.
kr_int_t max_value(const displayio_bitmap_t *self) {
    // Below 31 bits the result is a mask of ones: 4 bits give 15, 16 bits give 65535. The constant
    // takes over from 31 because shifting a 32-bit 1 by 32 is undefined.
    return self->bits_per_value >= 31 ? 0x7FFFFFFF : (kr_int_t)((1u << self->bits_per_value) - 1);
}

// kr_obj_get_int with the small-int case inline (the per-pixel path).
inline kr_int_t get_int(kr_obj_t o) { return kr_obj_is_small_int(o) ? KR_OBJ_SMALL_INT_VALUE(o) : kr_obj_get_int(o); }

// Shared by item stores and fill. Negative numbers are refused along with those above max_value,
// so the cast to unsigned cannot turn one into a large pixel value.
uint32_t validate_value(const displayio_bitmap_t *self, kr_obj_t value_obj) {
    return (uint32_t)kr_arg_validate_int_range(get_int(value_obj), 0, max_value(self), KR_QSTR_value);
}

// Callers pass the last valid position, not the count. It does not return, so the code after a
// failed bounds test can rely on the index being in range.
[[noreturn]] void raise_index(qstr name, kr_int_t max) {
    kr_raise_IndexError_varg(KR_ERROR_TEXT("%q must be %d-%d"), name, 0, (int)max);
}

// One slot serves reading, storing and deleting, told apart by value: KR_OBJ_NULL deletes,
// KR_OBJ_MARKER reads, and anything else is the value to store. Deleting is refused first, so it
// gives the same error on a live and on a deinited bitmap.
kr_obj_t bitmap_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    displayio_bitmap_t *self = to_bitmap(self_in);
    if (value == KR_OBJ_NULL) {
        kr_raise_AttributeError(KR_ERROR_TEXT("Cannot delete values"));
    }
    check_for_deinit(self);
    // Tested ahead of the index forms, so that a slice gets this message and not a complaint about
    // unpacking a pair.
    if (kr_obj_is_exact_type(index, &kr_type_slice)) {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("Slices not supported"));
    }
    kr_int_t x, y;
    if (kr_obj_is_small_int(index)) {
        kr_int_t i = KR_OBJ_SMALL_INT_VALUE(index);
        // Two sides of 32767 multiply to 1073676289, which still fits a signed 32-bit integer. If
        // a side is 0 the count is 0 and every index is refused, which also keeps the division
        // below from dividing by a zero width.
        kr_int_t count = (kr_int_t)self->width * self->height;
        if (i < 0 || i >= count) {
            raise_index(KR_QSTR_index, count - 1);
        }
        // Linear indexes run along each row, then down: on a bitmap 10 wide, index 23 is x 3, y 2.
        // Negative indexes were refused above and do not count from the end.
        x = i % self->width;
        y = i / self->width;
    } else {
        kr_obj_t *items;
        if (kr_obj_is_exact_type(index, &kr_type_tuple) && ((kr_obj_tuple_t *)KR_OBJ_TO_PTR(index))->len == 2) {
            items = ((kr_obj_tuple_t *)KR_OBJ_TO_PTR(index))->items;  // the common (x, y)
        } else {
            // Other sequences, such as a list, are unpacked by the general helper, which is asked
            // for exactly two items.
            kr_obj_get_array_fixed_n(index, 2, &items);
        }
        // x is range-checked before y is even converted, so when both are bad the error is about
        // x. With sides of at most 32767, the later casts to int16_t lose nothing once both tests
        // have passed.
        x = get_int(items[0]);
        if (x < 0 || x >= self->width) {
            raise_index(KR_QSTR_x, self->width - 1);
        }
        y = get_int(items[1]);
        if (y < 0 || y >= self->height) {
            raise_index(KR_QSTR_y, self->height - 1);
        }
    }
    // The marker is not a pixel value, so the read has to return before validate_value sees it.
    if (value == KR_OBJ_MARKER) {
        return kr_obj_new_int_from_uint(common_hal_displayio_bitmap_get_pixel(self, (int16_t)x, (int16_t)y));
    }
    uint32_t v = validate_value(self, value);
    common_hal_displayio_bitmap_set_pixel(self, (int16_t)x, (int16_t)y, v);
    return kr_const_none;
}

// A deinited bitmap raises here, so no view of released storage is handed out; otherwise the
// store's own result code goes back to the caller.
int bitmap_get_buffer(kr_obj_t self_in, kr_buffer_info_t *bufinfo, kr_uint_t flags) {
    displayio_bitmap_t *self = to_bitmap(self_in);
    check_for_deinit(self);
    return common_hal_displayio_bitmap_get_buffer(self, bufinfo, flags);
}

kr_obj_t displayio_bitmap_obj_get_width(kr_obj_t self_in) {
    displayio_bitmap_t *self = to_bitmap(self_in);
    check_for_deinit(self);
    return KR_OBJ_NEW_SMALL_INT(common_hal_displayio_bitmap_get_width(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(displayio_bitmap_get_width_obj, displayio_bitmap_obj_get_width);
// Built with a getter only: the size is fixed at construction and cannot be assigned. The height
// and bits_per_value properties follow the same pattern.
KR_DEFINE_CONST_PROP_GET(displayio_bitmap_width_obj, displayio_bitmap_get_width_obj);

kr_obj_t displayio_bitmap_obj_get_height(kr_obj_t self_in) {
    displayio_bitmap_t *self = to_bitmap(self_in);
    check_for_deinit(self);
    return KR_OBJ_NEW_SMALL_INT(common_hal_displayio_bitmap_get_height(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(displayio_bitmap_get_height_obj, displayio_bitmap_obj_get_height);
KR_DEFINE_CONST_PROP_GET(displayio_bitmap_height_obj, displayio_bitmap_get_height_obj);

// Reports the storage width chosen by the constructor, not the value_count it was given: bitmaps
// made for 5 and for 16 values both read 4.
kr_obj_t displayio_bitmap_obj_get_bits_per_value(kr_obj_t self_in) {
    displayio_bitmap_t *self = to_bitmap(self_in);
    check_for_deinit(self);
    return KR_OBJ_NEW_SMALL_INT(common_hal_displayio_bitmap_get_bits_per_value(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(displayio_bitmap_get_bits_per_value_obj, displayio_bitmap_obj_get_bits_per_value);
KR_DEFINE_CONST_PROP_GET(displayio_bitmap_bits_per_value_obj, displayio_bitmap_get_bits_per_value_obj);

kr_obj_t displayio_bitmap_obj_fill(kr_obj_t self_in, kr_obj_t value_obj) {
    displayio_bitmap_t *self = to_bitmap(self_in);
    check_for_deinit(self);
    // The argument is validated before the call, so a value out of range raises with the pixels
    // untouched.
    common_hal_displayio_bitmap_fill(self, validate_value(self, value_obj));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_bitmap_fill_obj, displayio_bitmap_obj_fill);

kr_obj_t displayio_bitmap_obj_dirty(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    displayio_bitmap_t *self = to_bitmap(pos_args[0]);
    check_for_deinit(self);
    // These names index vals, so they must stay in the order of allowed_args.
    enum { ARG_x1, ARG_y1, ARG_x2, ARG_y2 };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_x1, KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_y1, KR_ARG_INT, {.u_int = 0}},
        {KR_QSTR_x2, KR_ARG_INT, {.u_int = -1}},
        {KR_QSTR_y2, KR_ARG_INT, {.u_int = -1}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // -1 stands for an omitted end and becomes the full side; passing -1 explicitly means the
    // same. On a 10 by 5 bitmap, dirty(2) marks x 2 to 10 and y 0 to 5.
    kr_int_t x2 = vals[ARG_x2].u_int == -1 ? self->width : vals[ARG_x2].u_int;
    kr_int_t y2 = vals[ARG_y2].u_int == -1 ? self->height : vals[ARG_y2].u_int;
    displayio_area_t area = {(int16_t)vals[ARG_x1].u_int, (int16_t)vals[ARG_y1].u_int, (int16_t)x2, (int16_t)y2,
                             nullptr};
    displayio_bitmap_set_dirty_area(self, &area);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_KW(displayio_bitmap_dirty_obj, 1, displayio_bitmap_obj_dirty);

// Storage owned by someone else (a font's glyph strip, a splash sprite) must
// stay usable for its owner, so only a bitmap that allocated its own is released.
kr_obj_t displayio_bitmap_obj_deinit(kr_obj_t self_in) {
    displayio_bitmap_t *self = to_bitmap(self_in);
    if (self->data_alloc) {
        common_hal_displayio_bitmap_deinit(self);
    }
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(displayio_bitmap_deinit_obj, displayio_bitmap_obj_deinit);

// deinit is listed under two names, so an explicit call and the finaliser take the same path and
// obey the same ownership test. Item access and the buffer protocol are not here; they come in
// through the type's slots.
const kr_rom_map_elem_t displayio_bitmap_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_height), KR_ROM_PTR(&displayio_bitmap_height_obj)},
    {KR_ROM_QSTR(KR_QSTR_width), KR_ROM_PTR(&displayio_bitmap_width_obj)},
    {KR_ROM_QSTR(KR_QSTR_bits_per_value), KR_ROM_PTR(&displayio_bitmap_bits_per_value_obj)},
    {KR_ROM_QSTR(KR_QSTR_fill), KR_ROM_PTR(&displayio_bitmap_fill_obj)},
    {KR_ROM_QSTR(KR_QSTR_dirty), KR_ROM_PTR(&displayio_bitmap_dirty_obj)},
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&displayio_bitmap_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&displayio_bitmap_deinit_obj)},
};
KR_DEFINE_CONST_DICT(displayio_bitmap_locals_dict, displayio_bitmap_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(displayio_bitmap_type, KR_QSTR_Bitmap, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, displayio_bitmap_make_new), KR_SLOT(subscr, bitmap_subscr),
                         KR_SLOT(buffer, bitmap_get_buffer),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&displayio_bitmap_locals_dict));
