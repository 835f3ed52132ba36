// displayio.ColorConverter: the keyword-only constructor, convert() for the
// converter's own RGB565 target, the dither property and the one transparent
// source value.
#include "shared-bindings/displayio/ColorConverter.h"

#include "py/argcheck.h"
#include "shared-bindings/displayio/__init__.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Colorspace.h"

namespace {

// Lets Python create a colour converter, run single colours through it and adjust it. The wrappers
// find the native struct through to_converter, turn Python arguments into plain integers or flags,
// and leave the work to the common_hal functions, which act on that struct. The input format is
// chosen at construction and has no property here, while dithering and the transparent colour can
// be changed afterwards. convert() aims at the output_colorspace stored in the converter itself.
displayio_colorconverter_t *to_converter(kr_obj_t self_in) {
    return (displayio_colorconverter_t *)displayio_native_part(self_in, &displayio_colorconverter_type);
}

// Both arguments are keyword-only and optional: ColorConverter() alone means RGB888 input without
// dithering. The default colorspace is a real enum member, so it passes through the same lookup as
// one given by the caller.
kr_obj_t displayio_colorconverter_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw,
                                           const kr_obj_t *args) {
    // Indexes into vals; the order has to match allowed_args.
    enum { ARG_dither, ARG_input_colorspace };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_dither, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
        {KR_QSTR_input_colorspace, KR_ARG_OBJ | KR_ARG_KW_ONLY,
         {.u_rom_obj = KR_ROM_PTR(&displayio_colorspace_RGB888_obj)}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // Allocated without a finaliser, unlike a Bitmap, and the class has no deinit. If the
    // colorspace lookup below raises, the unfinished object is simply left to the collector.
    displayio_colorconverter_t *self = kr_obj_malloc(displayio_colorconverter_t, type);
    // Turns the enum object back into its number and checks it against the Colorspace type, so the
    // cast below only sees the value of a member.
    int input = fl_enum_value(&displayio_colorspace_type, vals[ARG_input_colorspace].u_obj,
                              KR_QSTR_input_colorspace);
    common_hal_displayio_colorconverter_construct(self, vals[ARG_dither].u_bool, (displayio_colorspace_t)input);
    return KR_OBJ_FROM_PTR(self);
}

kr_obj_t displayio_colorconverter_obj_convert(kr_obj_t self_in, kr_obj_t color_obj) {
    displayio_colorconverter_t *self = to_converter(self_in);
    // This check is given the argument's name for its error, unlike the plain integer conversion
    // in make_transparent and make_opaque.
    uint32_t color = (uint32_t)kr_arg_validate_type_int(color_obj, KR_QSTR_color);
    uint32_t out;
    common_hal_displayio_colorconverter_convert(self, &self->output_colorspace, color, &out);
    // The converter's own target is RGB565, so the result needs 16 bits and fits a small int
    // without a heap allocation.
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)out);
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_colorconverter_convert_obj, displayio_colorconverter_obj_convert);

kr_obj_t displayio_colorconverter_obj_get_dither(kr_obj_t self_in) {
    return kr_obj_new_bool(common_hal_displayio_colorconverter_get_dither(to_converter(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(displayio_colorconverter_get_dither_obj, displayio_colorconverter_obj_get_dither);

// Goes by truth value, so 1 or a non-empty string switches dithering on, and 0 or None switches it
// off.
kr_obj_t displayio_colorconverter_obj_set_dither(kr_obj_t self_in, kr_obj_t dither) {
    common_hal_displayio_colorconverter_set_dither(to_converter(self_in), kr_obj_is_true(dither));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_colorconverter_set_dither_obj, displayio_colorconverter_obj_set_dither);
KR_DEFINE_CONST_PROP_GETSET(displayio_colorconverter_dither_obj, displayio_colorconverter_get_dither_obj,
                            displayio_colorconverter_set_dither_obj);

// The colour is converted before the converter is looked up, so a non-integer is reported first.
// The cast keeps the low 32 bits: -1 becomes 0xFFFFFFFF.
kr_obj_t displayio_colorconverter_make_transparent(kr_obj_t self_in, kr_obj_t color_obj) {
    uint32_t color = (uint32_t)kr_obj_get_int(color_obj);
    common_hal_displayio_colorconverter_make_transparent(to_converter(self_in), color);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_colorconverter_make_transparent_obj, displayio_colorconverter_make_transparent);

// Counterpart of make_transparent with the same conversion, so a number passed to both reaches the
// shader as the same 32-bit value.
kr_obj_t displayio_colorconverter_make_opaque(kr_obj_t self_in, kr_obj_t color_obj) {
    uint32_t color = (uint32_t)kr_obj_get_int(color_obj);
    common_hal_displayio_colorconverter_make_opaque(to_converter(self_in), color);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_colorconverter_make_opaque_obj, displayio_colorconverter_make_opaque);

// dither is the only property; the transparent colour can be set and cleared through the two
// methods but not read back.
const kr_rom_map_elem_t displayio_colorconverter_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_convert), KR_ROM_PTR(&displayio_colorconverter_convert_obj)},
    {KR_ROM_QSTR(KR_QSTR_dither), KR_ROM_PTR(&displayio_colorconverter_dither_obj)},
    {KR_ROM_QSTR(KR_QSTR_make_transparent), KR_ROM_PTR(&displayio_colorconverter_make_transparent_obj)},
    {KR_ROM_QSTR(KR_QSTR_make_opaque), KR_ROM_PTR(&displayio_colorconverter_make_opaque_obj)},
};
KR_DEFINE_CONST_DICT(displayio_colorconverter_locals_dict, displayio_colorconverter_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(displayio_colorconverter_type, KR_QSTR_ColorConverter, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, displayio_colorconverter_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&displayio_colorconverter_locals_dict));
