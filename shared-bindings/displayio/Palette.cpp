// displayio.Palette: the constructor, length and truth, item access with every
// colour value form (int, tuple/list, 3/4-byte buffers), dither, and the
// transparency methods. Every check runs before the entry changes.
#include "shared-bindings/displayio/Palette.h"

#include "py/argcheck.h"
#include "shared-bindings/displayio/__init__.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Lets Python treat a table of colours as a mutable sequence with a fixed length. Item access goes
// through palette_subscr, which resolves the index and, for a store, has color_of_value reduce the
// different colour forms to one 0xRRGGBB number. The transparency methods take their index through
// validate_palette_index instead, which follows stricter rules than item access. The entries
// themselves are read and changed by the common_hal functions, to which each method passes the
// record found by to_palette.
constexpr kr_int_t MAX_COLOR_COUNT = 32767;
// Typecode of a bytearray's buffer.
constexpr int BYTEARRAY_TYPECODE = 1;

displayio_palette_t *to_palette(kr_obj_t self_in) {
    return (displayio_palette_t *)displayio_native_part(self_in, &displayio_palette_type);
}

// color_count may be given by position or by name, while dither has to be named. The colour count
// is fixed here, and no method below changes it.
kr_obj_t displayio_palette_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    enum { ARG_color_count, ARG_dither };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_color_count, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
        {KR_QSTR_dither, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    displayio_palette_t *self = kr_obj_malloc(displayio_palette_t, type);
    // The range check must come before the cast: 65537 would otherwise shrink to 1 in a uint16_t.
    // The lower limit of 1 rules out an empty palette from this constructor.
    kr_int_t count = kr_arg_validate_int_range(vals[ARG_color_count].u_int, 1, MAX_COLOR_COUNT, KR_QSTR_color_count);
    common_hal_displayio_palette_construct(self, (uint16_t)count, vals[ARG_dither].u_bool);
    return KR_OBJ_FROM_PTR(self);
}

// Static to this unit: Group has a function of the same name.
kr_obj_t group_unary_op(kr_unary_op_t op, kr_obj_t self_in) {
    displayio_palette_t *self = to_palette(self_in);
    switch (op) {
        // Truth does not depend on the length or on the colours stored, so "if palette:" works as
        // a test against None.
        case KR_UNARY_OP_BOOL: return kr_const_true;
        case KR_UNARY_OP_LEN: return KR_OBJ_NEW_SMALL_INT(common_hal_displayio_palette_get_len(self));
        // A null object tells the runtime that the operator is not supported, so the error is
        // raised there.
        default: return KR_OBJ_NULL;
    }
}

// The colour a stored value names: tuple/list through bytes(), then a 3/4-byte
// buffer of typecode b/B/bytearray, then an int 0..0xFFFFFF.
uint32_t color_of_value(kr_obj_t value) {
    // Sequences are turned into a bytes object so that they share the buffer checks below. A tuple
    // with two items therefore fails with the ValueError about the buffer length, not with a
    // TypeError.
    if (kr_obj_is_exact_type(value, &kr_type_tuple) || kr_obj_is_exact_type(value, &kr_type_list)) {
        value = kr_call_function_1(KR_OBJ_FROM_PTR(&kr_type_bytes), value);
    }
    kr_buffer_info_t info;
    if (kr_get_buffer(value, &info, KR_BUF_READ)) {
        // The element type is tested as well as the length, because info.len counts bytes: an
        // array of two 16-bit values is also 4 bytes long but does not hold one byte per channel.
        if (info.typecode != 'b' && info.typecode != 'B' && info.typecode != BYTEARRAY_TYPECODE) {
            kr_raise_ValueError(KR_ERROR_TEXT("color buffer must be a bytearray or array of type 'b' or 'B'"));
        }
        if (info.len != 3 && info.len != 4) {
            kr_raise_ValueError(KR_ERROR_TEXT("color buffer must be 3 bytes (RGB) or 4 bytes (RGB + pad byte)"));
        }
        // Bytes are taken in the order red, green, blue, and a fourth byte is ignored. For example
        // (255, 128, 0) gives 0xFF0000 | 0x8000 | 0 = 0xFF8000.
        const uint8_t *b = (const uint8_t *)info.buf;
        return (uint32_t)b[0] << 16 | (uint32_t)b[1] << 8 | b[2];
    }
    kr_int_t color;
    if (!kr_obj_get_int_maybe(value, &color)) {
        kr_raise_TypeError(KR_ERROR_TEXT("color buffer must be a buffer, tuple, list, or int"));
    }
    // An integer outside the range raises TypeError, not ValueError, so callers that catch the
    // error need to expect that type.
    if (color < 0 || color > 0xFFFFFF) {
        kr_raise_TypeError(KR_ERROR_TEXT("color must be between 0x000000 and 0xffffff"));
    }
    return (uint32_t)color;
}

kr_obj_t palette_subscr(kr_obj_t self_in, kr_obj_t index_in, kr_obj_t value) {
    if (value == KR_OBJ_NULL || kr_obj_is_exact_type(index_in, &kr_type_slice)) {
        return KR_OBJ_NULL;  // the runtime reports deletion and slices
    }
    displayio_palette_t *self = to_palette(self_in);
    // Negative indexes count from the end, so palette[-1] in a palette of 4 colours is entry 3.
    // The index is resolved before the colour is looked at, so a bad index is reported first when
    // both are wrong.
    size_t index = kr_get_index(&displayio_palette_type, self->color_count, index_in, false);
    // The marker in place of a value means that this is a read. Past this branch, value is a
    // colour to store.
    if (value == KR_OBJ_MARKER) {
        // A colour table's reserved byte stays: the whole 32-bit entry reads back.
        return kr_obj_new_int_from_uint(common_hal_displayio_palette_get_color(self, (uint32_t)index));
    }
    common_hal_displayio_palette_set_color(self, (uint32_t)index, color_of_value(value));
    return kr_const_none;
}

kr_obj_t displayio_palette_obj_get_dither(kr_obj_t self_in) {
    return kr_obj_new_bool(common_hal_displayio_palette_get_dither(to_palette(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(displayio_palette_get_dither_obj, displayio_palette_obj_get_dither);

// The new value is judged by Python truth, so 0, None and an empty list all switch dithering off.
kr_obj_t displayio_palette_obj_set_dither(kr_obj_t self_in, kr_obj_t dither) {
    common_hal_displayio_palette_set_dither(to_palette(self_in), kr_obj_is_true(dither));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_palette_set_dither_obj, displayio_palette_obj_set_dither);
KR_DEFINE_CONST_PROP_GETSET(displayio_palette_dither_obj, displayio_palette_get_dither_obj,
                            displayio_palette_set_dither_obj);

// palette_index: an int in 0..color_count-1 (negative refused, unlike items).
uint32_t validate_palette_index(displayio_palette_t *self, kr_obj_t index) {
    kr_int_t i = kr_arg_validate_type_int(index, KR_QSTR_palette_index);
    // The count is widened to a signed integer before 1 is subtracted. A palette of 4 colours
    // accepts 0 to 3, and -1 raises here although palette[-1] is valid.
    return (uint32_t)kr_arg_validate_int_range(i, 0, (kr_int_t)self->color_count - 1, KR_QSTR_palette_index);
}

kr_obj_t displayio_palette_obj_make_transparent(kr_obj_t self_in, kr_obj_t index) {
    displayio_palette_t *self = to_palette(self_in);
    common_hal_displayio_palette_make_transparent(self, validate_palette_index(self, index));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_palette_make_transparent_obj, displayio_palette_obj_make_transparent);

kr_obj_t displayio_palette_obj_make_opaque(kr_obj_t self_in, kr_obj_t index) {
    displayio_palette_t *self = to_palette(self_in);
    common_hal_displayio_palette_make_opaque(self, validate_palette_index(self, index));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_palette_make_opaque_obj, displayio_palette_obj_make_opaque);

kr_obj_t displayio_palette_obj_is_transparent(kr_obj_t self_in, kr_obj_t index) {
    displayio_palette_t *self = to_palette(self_in);
    return kr_obj_new_bool(common_hal_displayio_palette_is_transparent(self, validate_palette_index(self, index)));
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_palette_is_transparent_obj, displayio_palette_obj_is_transparent);

const kr_rom_map_elem_t displayio_palette_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_dither), KR_ROM_PTR(&displayio_palette_dither_obj)},
    {KR_ROM_QSTR(KR_QSTR_make_transparent), KR_ROM_PTR(&displayio_palette_make_transparent_obj)},
    {KR_ROM_QSTR(KR_QSTR_make_opaque), KR_ROM_PTR(&displayio_palette_make_opaque_obj)},
    {KR_ROM_QSTR(KR_QSTR_is_transparent), KR_ROM_PTR(&displayio_palette_is_transparent_obj)},
};
KR_DEFINE_CONST_DICT(displayio_palette_locals_dict, displayio_palette_locals_dict_table);

}  // namespace

// Iteration has no code of its own: the generic iterator goes through the subscript slot, so a
// loop yields the same integers as palette[i].
KR_DEFINE_CONST_OBJ_TYPE(displayio_palette_type, KR_QSTR_Palette, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, displayio_palette_make_new), KR_SLOT(unary_op, group_unary_op),
                         KR_SLOT(subscr, palette_subscr), KR_SLOT(iter, kr_obj_generic_subscript_getiter),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&displayio_palette_locals_dict));
