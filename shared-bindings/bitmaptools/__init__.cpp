// The bitmaptools module: its table, the BlendMode and DitherAlgorithm
// enumerations, the coordinate and clip validators, and each function's
// argument table and checks, run in a fixed order so that the first failing
// check raises before any bitmap changes. The drawing itself is in
// shared-module/bitmaptools/.
#include "shared-bindings/bitmaptools/__init__.h"

#include <algorithm>
#include <utility>

#include "py/binary.h"
#include "py/objmodule.h"
#include "py/krprint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Colorspace.h"

// --- enumerations ----------------------------------------------------------------------

namespace {
// An enum object holds its type, value and name but not its module, so the module's name is handed
// to the shared printer here.
void bitmaptools_blendmode_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    fl_enum_obj_print_helper(KR_QSTR_bitmaptools, print, self_in, kind);
}
void bitmaptools_dither_algorithm_print(const kr_print_t *print, kr_obj_t self_in, kr_print_kind_t kind) {
    fl_enum_obj_print_helper(KR_QSTR_bitmaptools, print, self_in, kind);
}
}  // namespace

// The member objects and their type refer to each other: the object points at the type, and the
// type's locals table points back at the object. Both directions are plain addresses, so constinit
// can hold and no code has to run at start-up.
constinit const fl_enum_obj_t bitmaptools_blendmode_Normal_obj = {{&bitmaptools_blendmode_type},
                                                                  BITMAPTOOLS_BLENDMODE_NORMAL, KR_QSTR_Normal};
constinit const fl_enum_obj_t bitmaptools_blendmode_Screen_obj = {{&bitmaptools_blendmode_type},
                                                                  BITMAPTOOLS_BLENDMODE_SCREEN, KR_QSTR_Screen};
constinit const fl_enum_obj_t dither_algorithm_Atkinson_obj = {{&bitmaptools_dither_algorithm_type},
                                                               DITHER_ALGORITHM_ATKINSON, KR_QSTR_Atkinson};
constinit const fl_enum_obj_t dither_algorithm_FloydStenberg_obj = {
    {&bitmaptools_dither_algorithm_type}, DITHER_ALGORITHM_FLOYD_STENBERG, KR_QSTR_FloydStenberg};

namespace {
// Makes the members attributes of the type. The table points at the same object that alphablend
// uses as its blendmode default, so an omitted argument and an explicit BlendMode.Normal are the
// same object.
const kr_rom_map_elem_t bitmaptools_blendmode_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_Normal), KR_ROM_PTR(&bitmaptools_blendmode_Normal_obj)},
    {KR_ROM_QSTR(KR_QSTR_Screen), KR_ROM_PTR(&bitmaptools_blendmode_Screen_obj)},
};
KR_DEFINE_CONST_DICT(bitmaptools_blendmode_locals_dict, bitmaptools_blendmode_locals_table);

// A new algorithm needs a value in the C enumeration, a member object above and a row here.
// Without the row, scripts cannot reach it by name.
const kr_rom_map_elem_t bitmaptools_dither_algorithm_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_Atkinson), KR_ROM_PTR(&dither_algorithm_Atkinson_obj)},
    {KR_ROM_QSTR(KR_QSTR_FloydStenberg), KR_ROM_PTR(&dither_algorithm_FloydStenberg_obj)},
};
KR_DEFINE_CONST_DICT(bitmaptools_dither_algorithm_locals_dict, bitmaptools_dither_algorithm_locals_table);
}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(bitmaptools_blendmode_type, KR_QSTR_BlendMode, 0, KR_SLOT(print, bitmaptools_blendmode_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bitmaptools_blendmode_locals_dict));
KR_DEFINE_CONST_OBJ_TYPE(bitmaptools_dither_algorithm_type, KR_QSTR_DitherAlgorithm, 0,
                         KR_SLOT(print, bitmaptools_dither_algorithm_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&bitmaptools_dither_algorithm_locals_dict));

// --- coordinate validation -------------------------------------------------------------

namespace {

// Indexed by which end of the axis is being checked: entry 0 names the first coordinate and entry
// 1 the second, so an error names the argument that failed.
const qstr x_names[2] = {KR_QSTR_x1, KR_QSTR_x2};
const qstr y_names[2] = {KR_QSTR_y1, KR_QSTR_y2};

// One axis: in[0] into out[0] (0..lim), then in[2] into out[2] (None: lim,
// else out[0]..lim). The second coordinate lies two cells after the first.
void bitmaptools_validate_coord_range(int16_t *out, const kr_arg_val_t *in, int lim, const qstr *what) {
    // The type is checked before the range, because the cell holds an arbitrary object until then.
    // The cut to int16 comes after the range check, so it cannot change a value that passed, as
    // long as lim itself fits int16.
    kr_int_t first = kr_arg_validate_type_int(in[0].u_obj, what[0]);
    out[0] = (int16_t)kr_arg_validate_int_range(first, 0, lim, what[0]);
    // No check is needed for the default: the first coordinate has already been held to at most
    // lim, so the pair is in order.
    if (in[2].u_obj == kr_const_none) {
        out[2] = (int16_t)lim;
        return;
    }
    kr_int_t second = kr_arg_validate_type_int(in[2].u_obj, what[1]);
    // Using out[0] as the lower bound keeps the pair ordered. With lim 10 and a first coordinate
    // of 4, the second may be 4 to 10, and 4 gives an empty span. Callers may therefore subtract
    // the first from the second without getting a negative size.
    out[2] = (int16_t)kr_arg_validate_int_range(second, out[0], lim, what[1]);
}

// True when [value] read as uint32 is below 2^bits_per_value (every value fits
// a 32-bit bitmap).
bool value_fits(const displayio_bitmap_t *bitmap, kr_int_t value) {
    // The shift is done in 64 bits because a 32-bit bitmap needs 1 << 32, which a 32-bit type
    // cannot hold. For 8 bits the limit is 256, so 255 fits and 256 does not. A negative value
    // becomes a large unsigned one: -1 fits a 32-bit bitmap and fails on an 8-bit one.
    return (uint64_t)(uint32_t)value < ((uint64_t)1 << bitmap->bits_per_value);
}

// Raises with arg_name in the message when obj is not a bitmap. The cast is valid only because
// that check comes first.
displayio_bitmap_t *validate_bitmap(kr_obj_t obj, qstr arg_name) {
    return (displayio_bitmap_t *)KR_OBJ_TO_PTR(kr_arg_validate_type(obj, &displayio_bitmap_type, arg_name));
}

// None: no skip value; anything else its integer as uint32 (-1 is 0xFFFFFFFF).
uint32_t skip_value(kr_obj_t obj, bool *none) {
    *none = obj == kr_const_none;
    // The 0 returned for None is a filler, and 0 is also a valid pixel value. Callers must go by
    // the flag and pass it on together with the number.
    return *none ? 0 : (uint32_t)kr_obj_get_int(obj);
}

}  // namespace

// Expects four consecutive argument cells in the order x1, y1, x2, y2. Each axis starts at its own
// first cell and finds its partner two further on. The same stride is used for writing, so the
// rectangle's int16 fields must lie in that order as well. For example, 2, 3, None, None on a 10
// by 8 bitmap gives x 2 to 10 and y 3 to 8.
bitmaptools_rect_t bitmaptools_validate_coord_range_pair(const kr_arg_val_t in[4], int width, int height) {
    bitmaptools_rect_t lim;
    // The whole x axis is checked before y, so a bad x2 is reported ahead of a bad y1.
    bitmaptools_validate_coord_range(&lim.x1, &in[0], width, x_names);
    bitmaptools_validate_coord_range(&lim.y1, &in[1], height, y_names);
    return lim;
}

// --- blit --------------------------------------------------------------------------------

namespace {

// These indices must follow the order of the rows in blit_allowed_args, since the parser fills the
// value array by row. The run x1, y1, x2, y2 must also stay unbroken for the coordinate validator.
enum {
    BLIT_ARG_dest_bitmap, BLIT_ARG_source_bitmap, BLIT_ARG_x, BLIT_ARG_y, BLIT_ARG_x1, BLIT_ARG_y1, BLIT_ARG_x2,
    BLIT_ARG_y2, BLIT_ARG_skip_source_index, BLIT_ARG_skip_dest_index
};
// The corner coordinates are taken as objects, not integers, so that None can stand for the
// source's far edge, which is not known until the source bitmap has been checked.
const kr_arg_t blit_allowed_args[] = {
    {KR_QSTR_dest_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_source_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_x, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_y, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_x1, KR_ARG_OBJ, {.u_obj = KR_OBJ_NEW_SMALL_INT(0)}},
    {KR_QSTR_y1, KR_ARG_OBJ, {.u_obj = KR_OBJ_NEW_SMALL_INT(0)}},
    {KR_QSTR_x2, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_y2, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_skip_source_index, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_skip_dest_index, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
};

// Parses the arguments, then checks the destination, the position in it, the source and the source
// rectangle, in that order. Every check can raise, and the copy is the last step, so a rejected
// call leaves the destination as it was.
kr_obj_t bitmaptools_obj_blit(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(blit_allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(blit_allowed_args), blit_allowed_args, args);
    displayio_bitmap_t *destination = validate_bitmap(args[BLIT_ARG_dest_bitmap].u_obj, KR_QSTR_dest_bitmap);
    // The position is checked against the destination's size, so the destination must have been
    // validated by now. A negative position raises; it is not clipped.
    int16_t x = (int16_t)kr_arg_validate_int_range(args[BLIT_ARG_x].u_int, 0, destination->width, KR_QSTR_x);
    int16_t y = (int16_t)kr_arg_validate_int_range(args[BLIT_ARG_y].u_int, 0, destination->height, KR_QSTR_y);
    displayio_bitmap_t *source = validate_bitmap(args[BLIT_ARG_source_bitmap].u_obj, KR_QSTR_source_bitmap);
    // The rectangle is measured in the source bitmap, not the destination. With the defaults it
    // covers the whole source.
    bitmaptools_rect_t lim = bitmaptools_validate_coord_range_pair(&args[BLIT_ARG_x1], source->width, source->height);
    // Compares depths so that any source value can be stored in the destination. An 8-bit source
    // may go into a 16-bit bitmap, but a 16-bit source into an 8-bit one raises.
    if (destination->bits_per_value < source->bits_per_value) {
        kr_raise_ValueError(KR_ERROR_TEXT("source palette too large"));
    }
    bool skip_source_none, skip_dest_none;
    // The skip values are not tested against the bitmap's depth. An integer that no pixel can hold
    // is accepted and has nothing to match.
    uint32_t skip_source = skip_value(args[BLIT_ARG_skip_source_index].u_obj, &skip_source_none);
    uint32_t skip_dest = skip_value(args[BLIT_ARG_skip_dest_index].u_obj, &skip_dest_none);
    common_hal_bitmaptools_blit(destination, source, x, y, lim.x1, lim.y1, lim.x2, lim.y2, skip_source,
                                skip_source_none, skip_dest, skip_dest_none);
    return kr_const_none;
}

}  // namespace

// The 1 is the least number of positional arguments, so the destination has to be given by
// position. The other functions of the module use 0 and accept all their arguments by keyword.
KR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_blit_obj, 1, bitmaptools_obj_blit);

// --- rotozoom ----------------------------------------------------------------------------

namespace {

// None gives [default_value]; anything else its integer cut to int16.
int16_t validate_point(kr_obj_t point, int16_t default_value) {
    // The test is for None and not for zero, so an explicit 0 is kept. An integer beyond int16
    // wraps: 70000 becomes 4464.
    return point == kr_const_none ? default_value : (int16_t)kr_obj_get_int(point);
}

// A clip point: None gives the defaults; otherwise a tuple or list of two
// integers, each cut to int16.
void extract_tuple(kr_obj_t xy_tuple, int16_t *x, int16_t *y, int16_t x_default, int16_t y_default) {
    // Omitted points are settled here, before anything looks inside the object.
    if (xy_tuple == kr_const_none) {
        *x = x_default;
        *y = y_default;
        return;
    }
    // Catches values that are not object pointers, such as small integers, and gives them a
    // message about the expected form. Other wrong types get past this test and are refused by the
    // array access below.
    if (!kr_obj_is_obj(xy_tuple)) {
        kr_raise_ValueError(KR_ERROR_TEXT("clip point must be (x,y) tuple"));
    }
    kr_obj_t *items;
    // Raises unless there are exactly two items, so both reads below stay within the array.
    kr_obj_get_array_fixed_n(xy_tuple, 2, &items);
    *x = (int16_t)kr_obj_get_int(items[0]);
    *y = (int16_t)kr_obj_get_int(items[1]);
}

// Both clip points, each axis put in order and clamped into [bitmap].
void validate_clip_region(displayio_bitmap_t *bitmap, kr_obj_t clip0_tuple, int16_t *clip0_x, int16_t *clip0_y,
                          kr_obj_t clip1_tuple, int16_t *clip1_x, int16_t *clip1_y) {
    // By default the first point is the origin and the second is the far corner, so leaving out
    // both selects the whole bitmap. Leaving out one keeps the other's limit.
    extract_tuple(clip0_tuple, clip0_x, clip0_y, 0, 0);
    extract_tuple(clip1_tuple, clip1_x, clip1_y, (int16_t)bitmap->width, (int16_t)bitmap->height);
    // The axes are ordered separately, so any two opposite corners describe the region. Points (8,
    // 2) and (3, 6) become (3, 2) and (8, 6).
    if (*clip0_x > *clip1_x) {
        std::swap(*clip0_x, *clip1_x);
    }
    if (*clip0_y > *clip1_y) {
        std::swap(*clip0_y, *clip1_y);
    }
    // Clamping keeps the order made by the swaps. On a width of 32, a span of -5 to 40 becomes 0
    // to 32, while one wholly outside, such as -9 to -3, collapses to 0 to 0. Clip points out of
    // range are thus trimmed and do not raise, unlike the rectangles of blit and fill_region.
    for (int16_t *x : {clip0_x, clip1_x}) {
        *x = (int16_t)std::clamp<int32_t>(*x, 0, bitmap->width);
    }
    for (int16_t *y : {clip0_y, clip1_y}) {
        *y = (int16_t)std::clamp<int32_t>(*y, 0, bitmap->height);
    }
}

// Kept in step with the rows of rotozoom_allowed_args, because the parsed values are read by these
// indices.
enum {
    ROTOZOOM_ARG_dest_bitmap, ROTOZOOM_ARG_source_bitmap, ROTOZOOM_ARG_ox, ROTOZOOM_ARG_oy, ROTOZOOM_ARG_dest_clip0,
    ROTOZOOM_ARG_dest_clip1, ROTOZOOM_ARG_px, ROTOZOOM_ARG_py, ROTOZOOM_ARG_source_clip0, ROTOZOOM_ARG_source_clip1,
    ROTOZOOM_ARG_angle, ROTOZOOM_ARG_scale, ROTOZOOM_ARG_skip_index
};
// Everything after the two bitmaps is keyword-only and defaults to None. Most of the real defaults
// depend on the size of a bitmap, so they are worked out in the function once the bitmaps are
// known.
const kr_arg_t rotozoom_allowed_args[] = {
    {KR_QSTR_dest_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_source_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_ox, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_oy, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_dest_clip0, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_dest_clip1, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_px, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_py, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_source_clip0, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_source_clip1, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_angle, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_scale, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_skip_index, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
};

// Turns the optional arguments into a full set of numbers: centre points, two clip regions, angle,
// scale and skip value. Type and depth errors raise, while clip points and negative scales are
// adjusted, and the drawing call comes last.
kr_obj_t bitmaptools_obj_rotozoom(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(rotozoom_allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(rotozoom_allowed_args), rotozoom_allowed_args, args);
    displayio_bitmap_t *destination = validate_bitmap(args[ROTOZOOM_ARG_dest_bitmap].u_obj, KR_QSTR_dest_bitmap);
    displayio_bitmap_t *source = validate_bitmap(args[ROTOZOOM_ARG_source_bitmap].u_obj, KR_QSTR_source_bitmap);
    if (destination->bits_per_value < source->bits_per_value) {
        kr_raise_ValueError(KR_ERROR_TEXT("source palette too large"));
    }
    // The shift halves the size and rounds down, so a width of 15 gives a centre of 7. Points
    // given by the caller are not held inside the bitmap.
    int16_t ox = validate_point(args[ROTOZOOM_ARG_ox].u_obj, (int16_t)(destination->width >> 1));
    int16_t oy = validate_point(args[ROTOZOOM_ARG_oy].u_obj, (int16_t)(destination->height >> 1));
    int16_t px = validate_point(args[ROTOZOOM_ARG_px].u_obj, (int16_t)(source->width >> 1));
    int16_t py = validate_point(args[ROTOZOOM_ARG_py].u_obj, (int16_t)(source->height >> 1));
    int16_t dest_clip0_x, dest_clip0_y, dest_clip1_x, dest_clip1_y;
    // The two regions are independent: this one is limited to the destination's size, the next to
    // the source's.
    validate_clip_region(destination, args[ROTOZOOM_ARG_dest_clip0].u_obj, &dest_clip0_x, &dest_clip0_y,
                         args[ROTOZOOM_ARG_dest_clip1].u_obj, &dest_clip1_x, &dest_clip1_y);
    int16_t source_clip0_x, source_clip0_y, source_clip1_x, source_clip1_y;
    validate_clip_region(source, args[ROTOZOOM_ARG_source_clip0].u_obj, &source_clip0_x, &source_clip0_y,
                         args[ROTOZOOM_ARG_source_clip1].u_obj, &source_clip1_x, &source_clip1_y);
    kr_obj_t angle_obj = args[ROTOZOOM_ARG_angle].u_obj, scale_obj = args[ROTOZOOM_ARG_scale].u_obj;
    kr_float_t angle = angle_obj == kr_const_none ? 0.0f : kr_obj_get_float(angle_obj);
    kr_float_t scale = scale_obj == kr_const_none ? 1.0f : kr_obj_get_float(scale_obj);
    // A negative scale is treated as if none had been given and does not raise. Zero is not
    // negative and goes through unchanged.
    if (scale < 0.0f) {
        scale = 1.0f;
    }
    bool skip_none;
    uint32_t skip = skip_value(args[ROTOZOOM_ARG_skip_index].u_obj, &skip_none);
    common_hal_bitmaptools_rotozoom(destination, ox, oy, dest_clip0_x, dest_clip0_y, dest_clip1_x, dest_clip1_y,
                                    source, px, py, source_clip0_x, source_clip0_y, source_clip1_x, source_clip1_y,
                                    angle, scale, skip, skip_none);
    return kr_const_none;
}

// --- alphablend ------------------------------------------------------------------------------

enum {
    // Must match the row order of alphablend_allowed_args.
    ALPHA_ARG_dest_bitmap, ALPHA_ARG_source_bitmap_1, ALPHA_ARG_source_bitmap_2, ALPHA_ARG_colorspace,
    ALPHA_ARG_factor_1, ALPHA_ARG_factor_2, ALPHA_ARG_blendmode, ALPHA_ARG_skip_source1_index,
    ALPHA_ARG_skip_source2_index, ALPHA_ARG_mask
};
// The factors default to None and not to numbers, because the second one's default is computed
// from the first. The mask is None when the blend is not masked.
const kr_arg_t alphablend_allowed_args[] = {
    {KR_QSTR_dest_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_source_bitmap_1, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_source_bitmap_2, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_colorspace, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_factor_1, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_factor_2, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_blendmode, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = KR_ROM_PTR(&bitmaptools_blendmode_Normal_obj)}},
    {KR_QSTR_skip_source1_index, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_skip_source2_index, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_mask, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
};

// Depth counts as part of the shape, so two bitmaps of equal width and height still differ when
// one has 8 bits per value and the other 16.
bool same_shape(const displayio_bitmap_t *a, const displayio_bitmap_t *b) {
    return a->width == b->width && a->height == b->height && a->bits_per_value == b->bits_per_value;
}

// Colour spaces by value as bit sets: the RGB565 family and L8.
constexpr uint32_t RGB565_COLORSPACES = 0xAA;
// Bit n stands for the colour space whose enumeration value is n: 0xAA has bits 1, 3, 5 and 7 set,
// and 0x200 has bit 9. Renumbering the colour space enumeration would silently change what these
// sets mean.
constexpr uint32_t L8_COLORSPACES = 0x200;

// Checks run from the general to the particular: the three bitmaps, factors, enumerations,
// matching shapes, depth for the colour space, skip values and finally the mask. The blend starts
// after all of them, so an error leaves the destination unchanged.
kr_obj_t bitmaptools_alphablend(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(alphablend_allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(alphablend_allowed_args), alphablend_allowed_args,
                     args);
    displayio_bitmap_t *destination = validate_bitmap(args[ALPHA_ARG_dest_bitmap].u_obj, KR_QSTR_dest_bitmap);
    displayio_bitmap_t *source1 = validate_bitmap(args[ALPHA_ARG_source_bitmap_1].u_obj, KR_QSTR_source_bitmap_1);
    displayio_bitmap_t *source2 = validate_bitmap(args[ALPHA_ARG_source_bitmap_2].u_obj, KR_QSTR_source_bitmap_2);
    kr_obj_t f1 = args[ALPHA_ARG_factor_1].u_obj, f2 = args[ALPHA_ARG_factor_2].u_obj;
    // With neither factor given, both are 0.5. With only the first given as 0.25, the second
    // becomes 0.75. When both are given they are used as they are and need not add up to 1.
    kr_float_t factor1 = f1 == kr_const_none ? 0.5f : kr_obj_get_float(f1);
    kr_float_t factor2 = f2 == kr_const_none ? 1.0f - factor1 : kr_obj_get_float(f2);
    int colorspace = fl_enum_value(&displayio_colorspace_type, args[ALPHA_ARG_colorspace].u_obj, KR_QSTR_colorspace);
    int blendmode = fl_enum_value(&bitmaptools_blendmode_type, args[ALPHA_ARG_blendmode].u_obj, KR_QSTR_blendmode);
    // Both sources are compared with the destination, which also makes them equal to each other.
    // The later depth test can therefore look at the destination alone and hold for all three.
    if (!same_shape(destination, source1) || !same_shape(destination, source2)) {
        kr_raise_ValueError(KR_ERROR_TEXT("Bitmap size and bits per value must match"));
    }
    // This has to come before the shift below, because shifting by a negative count or by the
    // width of the type or more is undefined.
    if (colorspace > DISPLAYIO_COLORSPACE_L8 || colorspace < 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("Unsupported colorspace"));
    }
    // Turns the value into a one-bit set for the membership tests. Value 5 gives 0x20, which
    // overlaps 0xAA, so it is handled as one of the 16-bit spaces.
    uint32_t member = 1u << colorspace;
    if (member & RGB565_COLORSPACES) {
        if (destination->bits_per_value != 16) {
            kr_raise_ValueError(KR_ERROR_TEXT("For RGB colorspaces, input bitmap must have 16 bits per pixel"));
        }
    } else if (member & L8_COLORSPACES) {
        if (destination->bits_per_value != 8) {
            kr_raise_ValueError(KR_ERROR_TEXT("For L8 colorspace, input bitmap must have 8 bits per pixel"));
        }
    } else {
        // Reached by values inside the accepted range that belong to neither set, for example 0 or
        // 2.
        kr_raise_ValueError(KR_ERROR_TEXT("Unsupported colorspace"));
    }
    bool skip1_none, skip2_none;
    uint32_t skip1 = skip_value(args[ALPHA_ARG_skip_source1_index].u_obj, &skip1_none);
    uint32_t skip2 = skip_value(args[ALPHA_ARG_skip_source2_index].u_obj, &skip2_none);
    // A null pointer tells the blend that there is no mask.
    displayio_bitmap_t *mask = nullptr;
    if (args[ALPHA_ARG_mask].u_obj != kr_const_none) {
        // The mask is not run through same_shape, because it must have 8 bits per value even when
        // the other bitmaps have 16. Only its width and height have to agree with theirs.
        mask = validate_bitmap(args[ALPHA_ARG_mask].u_obj, KR_QSTR_mask);
        if (mask->width != destination->width || mask->height != destination->height) {
            kr_raise_ValueError(KR_ERROR_TEXT("Mask bitmap size must match the other bitmaps"));
        }
        if (mask->bits_per_value != 8) {
            kr_raise_ValueError(KR_ERROR_TEXT("Mask bitmap must have 8 bits per pixel"));
        }
    }
    common_hal_bitmaptools_alphablend(destination, source1, source2, (displayio_colorspace_t)colorspace, factor1,
                                      factor2, (bitmaptools_blendmode_t)blendmode, skip1, skip1_none, skip2,
                                      skip2_none, mask);
    return kr_const_none;
}

// --- replace_color ---------------------------------------------------------------------------

enum { REPLACE_ARG_bitmap, REPLACE_ARG_old_color, REPLACE_ARG_new_color };
// The parser converts both colours to integers, so a value of another type is refused before the
// function looks at the bitmap.
const kr_arg_t replace_color_allowed_args[] = {
    {KR_QSTR_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_old_color, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_new_color, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
};

// Both colours are tested against the bitmap's depth before the replacement begins. On a 4-bit
// bitmap they may be 0 to 15.
kr_obj_t bitmaptools_obj_replace_color(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(replace_color_allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(replace_color_allowed_args),
                     replace_color_allowed_args, args);
    displayio_bitmap_t *bitmap = validate_bitmap(args[REPLACE_ARG_bitmap].u_obj, KR_QSTR_bitmap);
    kr_int_t old_color = args[REPLACE_ARG_old_color].u_int, new_color = args[REPLACE_ARG_new_color].u_int;
    if (!value_fits(bitmap, old_color) || !value_fits(bitmap, new_color)) {
        // One name serves for both arguments, so the message does not say which of the two was out
        // of range.
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q out of range"), KR_QSTR_color);
    }
    common_hal_bitmaptools_replace_color(bitmap, (uint32_t)old_color, (uint32_t)new_color);
    return kr_const_none;
}

// --- fill_region, boundary_fill, draw_line, draw_polygon, draw_circle ------------------------

[[noreturn]] void raise_out_of_range() { kr_raise_ValueError(KR_ERROR_TEXT("out of range of target")); }

// [value] as uint32 when it fits [destination]; ValueError "out of range of target".
uint32_t fitting_value(const displayio_bitmap_t *destination, kr_int_t value) {
    // The raising helper does not return, so the conversion below is reached only with a value
    // that the bitmap can store.
    if (!value_fits(destination, value)) {
        raise_out_of_range();
    }
    return (uint32_t)value;
}

// Follows the rows of fill_region_allowed_args. The four coordinates must stay together in the
// order x1, y1, x2, y2, as they are handed to the validator as one run.
enum { FILL_ARG_dest_bitmap, FILL_ARG_x1, FILL_ARG_y1, FILL_ARG_x2, FILL_ARG_y2, FILL_ARG_value };
// All four coordinates are required here, unlike in blit. They are still objects, so an explicit
// None for x2 or y2 reaches the validator and means the far edge.
const kr_arg_t fill_region_allowed_args[] = {
    {KR_QSTR_dest_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_x1, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_y1, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_x2, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_y2, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_value, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
};

kr_obj_t bitmaptools_obj_fill_region(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(fill_region_allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(fill_region_allowed_args), fill_region_allowed_args,
                     args);
    displayio_bitmap_t *destination = validate_bitmap(args[FILL_ARG_dest_bitmap].u_obj, KR_QSTR_dest_bitmap);
    // The value is tested before the rectangle, so a call with both wrong reports the value.
    uint32_t value = fitting_value(destination, args[FILL_ARG_value].u_int);
    bitmaptools_rect_t lim =
        bitmaptools_validate_coord_range_pair(&args[FILL_ARG_x1], destination->width, destination->height);
    common_hal_bitmaptools_fill_region(destination, lim.x1, lim.y1, lim.x2, lim.y2, value);
    return kr_const_none;
}

enum { BFILL_ARG_dest_bitmap, BFILL_ARG_x, BFILL_ARG_y, BFILL_ARG_fill_color_value, BFILL_ARG_replaced_color_value };
// Marks the replaced colour as not given, since this integer argument has no None to use. Passing
// the same number explicitly has the same effect as leaving the argument out.
constexpr kr_int_t NO_REPLACED_VALUE = 0x7FFFFFFF;
const kr_arg_t boundary_fill_allowed_args[] = {
    {KR_QSTR_dest_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_x, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_y, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_fill_color_value, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_replaced_color_value, KR_ARG_INT, {.u_int = NO_REPLACED_VALUE}},
};

// Checks the fill value, then the replaced value, then the start point. Each has its own message,
// so the order decides which one a caller with several mistakes sees.
kr_obj_t bitmaptools_obj_boundary_fill(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(boundary_fill_allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(boundary_fill_allowed_args),
                     boundary_fill_allowed_args, args);
    displayio_bitmap_t *destination = validate_bitmap(args[BFILL_ARG_dest_bitmap].u_obj, KR_QSTR_dest_bitmap);
    kr_int_t fill_value = args[BFILL_ARG_fill_color_value].u_int;
    if (!value_fits(destination, fill_value)) {
        kr_raise_ValueError(KR_ERROR_TEXT("value out of range of target"));
    }
    kr_int_t replaced_value = args[BFILL_ARG_replaced_color_value].u_int;
    // The marker is exempted before the depth test, because it would fail that test on any bitmap
    // with fewer than 31 bits per value and make the argument impossible to omit.
    if (replaced_value != NO_REPLACED_VALUE && !value_fits(destination, replaced_value)) {
        kr_raise_ValueError(KR_ERROR_TEXT("background value out of range of target"));
    }
    // The test below works on the low 16 bits, so 65537 is taken as 1.
    int16_t x = (int16_t)args[BFILL_ARG_x].u_int, y = (int16_t)args[BFILL_ARG_y].u_int;
    // The upper limits are exclusive because the fill starts from an existing pixel. On a width of
    // 10, x may be 0 to 9, whereas blit accepts 10 as well.
    if (x < 0 || x >= destination->width || y < 0 || y >= destination->height) {
        raise_out_of_range();
    }
    // The marker for an omitted colour is passed down unchanged as 0x7FFFFFFF, so its value is
    // shared with the drawing function and cannot be altered here alone.
    common_hal_bitmaptools_boundary_fill(destination, x, y, (uint32_t)fill_value, (uint32_t)replaced_value);
    return kr_const_none;
}

enum { LINE_ARG_dest_bitmap, LINE_ARG_x1, LINE_ARG_y1, LINE_ARG_x2, LINE_ARG_y2, LINE_ARG_value };
// The endpoints are plain integers and not objects, so None is not accepted for them and no end
// has a default.
const kr_arg_t draw_line_allowed_args[] = {
    {KR_QSTR_dest_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_x1, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_y1, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_x2, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_y2, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_value, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
};

kr_obj_t bitmaptools_obj_draw_line(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(draw_line_allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(draw_line_allowed_args), draw_line_allowed_args, args);
    displayio_bitmap_t *destination = validate_bitmap(args[LINE_ARG_dest_bitmap].u_obj, KR_QSTR_dest_bitmap);
    uint32_t value = fitting_value(destination, args[LINE_ARG_value].u_int);
    // The endpoints are cut to int16 but not compared with the bitmap's size. An endpoint such as
    // -5 reaches the drawing function as it is, so dealing with points off the bitmap is that
    // function's task.
    common_hal_bitmaptools_draw_line(destination, (int16_t)args[LINE_ARG_x1].u_int, (int16_t)args[LINE_ARG_y1].u_int,
                                     (int16_t)args[LINE_ARG_x2].u_int, (int16_t)args[LINE_ARG_y2].u_int,
                                     value);
    return kr_const_none;
}

// The element size of a buffer from its typecode; ValueError "bad typecode".
size_t element_size_of(const kr_buffer_info_t *buf) {
    size_t align;
    // The '@' asks for native sizes, matching how array data lies in memory, so typecode 'h' gives
    // 2. The alignment is a required output of the call and is dropped. An unknown typecode
    // raises, so callers can divide by the result.
    return kr_binary_get_size('@', (char)buf->typecode, &align);
}

enum { POLY_ARG_dest_bitmap, POLY_ARG_xs, POLY_ARG_ys, POLY_ARG_value, POLY_ARG_close };
const kr_arg_t draw_polygon_allowed_args[] = {
    {KR_QSTR_dest_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_xs, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_ys, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_value, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_close, KR_ARG_BOOL, {.u_bool = true}},
};

// Reads the two coordinate arrays in place through the buffer protocol, without copying them, and
// reduces them to two pointers, one count and one element size. That is why the arrays must agree
// in both respects before the drawing call.
kr_obj_t bitmaptools_obj_draw_polygon(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(draw_polygon_allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(draw_polygon_allowed_args), draw_polygon_allowed_args,
                     args);
    displayio_bitmap_t *destination = validate_bitmap(args[POLY_ARG_dest_bitmap].u_obj, KR_QSTR_dest_bitmap);
    kr_buffer_info_t xs_buf, ys_buf;
    kr_get_buffer_raise(args[POLY_ARG_xs].u_obj, &xs_buf, KR_BUF_READ);
    kr_get_buffer_raise(args[POLY_ARG_ys].u_obj, &ys_buf, KR_BUF_READ);
    size_t xs_size = element_size_of(&xs_buf);
    size_t ys_size = element_size_of(&ys_buf);
    // Buffer lengths are in bytes, so 12 bytes of 2-byte elements are 6 points.
    size_t xs_len = xs_buf.len / xs_size, ys_len = ys_buf.len / ys_size;
    // Sizes are compared, not typecodes, so 'h' and 'H' count as equal. This test comes before the
    // one on lengths: arrays that differ in both report the size.
    if (xs_size != ys_size) {
        kr_raise_ValueError(KR_ERROR_TEXT("Coordinate arrays types have different sizes"));
    }
    // A single count is passed for both arrays, so a shorter one would be read past its end.
    if (xs_len != ys_len) {
        kr_raise_ValueError(KR_ERROR_TEXT("Coordinate arrays have different lengths"));
    }
    uint32_t value = fitting_value(destination, args[POLY_ARG_value].u_int);
    common_hal_bitmaptools_draw_polygon(destination, xs_buf.buf, ys_buf.buf, xs_len, (int)xs_size, value,
                                        args[POLY_ARG_close].u_bool);
    return kr_const_none;
}

enum { CIRCLE_ARG_dest_bitmap, CIRCLE_ARG_x, CIRCLE_ARG_y, CIRCLE_ARG_radius, CIRCLE_ARG_value };
const kr_arg_t draw_circle_allowed_args[] = {
    {KR_QSTR_dest_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_x, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_y, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_radius, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_value, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
};

// The centre and the radius are checked here, but whether the circle fits inside the bitmap is
// not: a centre near an edge with a large radius passes.
kr_obj_t bitmaptools_obj_draw_circle(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(draw_circle_allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(draw_circle_allowed_args), draw_circle_allowed_args,
                     args);
    displayio_bitmap_t *destination = validate_bitmap(args[CIRCLE_ARG_dest_bitmap].u_obj, KR_QSTR_dest_bitmap);
    uint32_t value = fitting_value(destination, args[CIRCLE_ARG_value].u_int);
    // Integers past int16 are taken by their low 16 bits before the checks.
    int16_t x = (int16_t)kr_arg_validate_int_range((int16_t)args[CIRCLE_ARG_x].u_int, 0, destination->width, KR_QSTR_x);
    // The height itself is accepted as a centre, one more than boundary_fill allows for its start
    // point.
    int16_t y =
        (int16_t)kr_arg_validate_int_range((int16_t)args[CIRCLE_ARG_y].u_int, 0, destination->height, KR_QSTR_y);
    // A radius of 0 is valid. Since the cut to int16 comes first, 40000 turns into -25536 and
    // raises.
    int16_t radius = (int16_t)kr_arg_validate_int_min((int16_t)args[CIRCLE_ARG_radius].u_int, 0, KR_QSTR_radius);
    common_hal_bitmaptools_draw_circle(destination, x, y, radius, value);
    return kr_const_none;
}

// --- arrayblit, readinto, dither ------------------------------------------------------------

enum { ARRAY_ARG_bitmap, ARRAY_ARG_data, ARRAY_ARG_x1, ARRAY_ARG_y1, ARRAY_ARG_x2, ARRAY_ARG_y2, ARRAY_ARG_skip_index };
// The coordinates default to the whole bitmap, in the same cell order that the validator expects.
// The skip value may be given by position here, while in blit and rotozoom it is keyword-only.
const kr_arg_t arrayblit_allowed_args[] = {
    {KR_QSTR_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_data, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_x1, KR_ARG_OBJ, {.u_obj = KR_OBJ_NEW_SMALL_INT(0)}},
    {KR_QSTR_y1, KR_ARG_OBJ, {.u_obj = KR_OBJ_NEW_SMALL_INT(0)}},
    {KR_QSTR_x2, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_y2, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_skip_index, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
};

// Copies a flat run of elements into a rectangle. The data carries no width of its own, so the
// rectangle alone decides how many elements are needed, and that number is checked before the
// copy.
kr_obj_t bitmaptools_arrayblit(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(arrayblit_allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(arrayblit_allowed_args), arrayblit_allowed_args, args);
    displayio_bitmap_t *bitmap = validate_bitmap(args[ARRAY_ARG_bitmap].u_obj, KR_QSTR_bitmap);
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(args[ARRAY_ARG_data].u_obj, &bufinfo, KR_BUF_READ);
    bitmaptools_rect_t lim = bitmaptools_validate_coord_range_pair(&args[ARRAY_ARG_x1], bitmap->width, bitmap->height);
    // The validator guarantees that neither difference is negative, so the conversions to size_t
    // keep their values. For x 2 to 10 and y 3 to 8 the product is 8 times 5, or 40 elements. An
    // empty rectangle needs none.
    size_t output_element_count = (size_t)(lim.x2 - lim.x1) * (size_t)(lim.y2 - lim.y1);
    size_t element_size = element_size_of(&bufinfo);
    // The division drops an incomplete element at the end of the buffer, so it is not counted as
    // usable data.
    size_t input_element_count = bufinfo.len / element_size;
    bool skip_none;
    uint32_t skip = skip_value(args[ARRAY_ARG_skip_index].u_obj, &skip_none);
    // Too little data raises before any pixel is written. Surplus data is allowed.
    if (input_element_count < output_element_count) {
        kr_raise_IndexError(KR_ERROR_TEXT("index out of range"));
    }
    // The flag is inverted because this function is told whether there is a skip value, while blit
    // and rotozoom are told whether there is none.
    common_hal_bitmaptools_arrayblit(bitmap, bufinfo.buf, (int)element_size, lim.x1, lim.y1, lim.x2, lim.y2,
                                     !skip_none, skip);
    return kr_const_none;
}

// This message ends with a bare line feed. The message store turns every line
// end into CR LF, so the feed is added after the text comes out of the store.
[[noreturn]] void raise_element_size_for_24(kr_int_t element_size) {
    vstr_t vstr;
    kr_print_t print;
    // The 48 is a starting size. The longest text formed here, with a one-digit element size, is
    // 45 bytes including the line feed.
    vstr_init_print(&vstr, 48, &print);
    kr_cprintf(&print, KR_ERROR_TEXT("invalid element size %d for bits_per_pixel %d"), element_size, 24);
    vstr_add_byte(&vstr, '\n');
    // Raises through the general routine because the message is now a finished string object and
    // no longer a text from the message store.
    kr_raise_type_arg(&kr_type_ValueError, kr_obj_new_str_from_vstr(&vstr));
}

enum {
    READ_ARG_bitmap, READ_ARG_file, READ_ARG_bits_per_pixel, READ_ARG_element_size, READ_ARG_reverse_pixels_in_element,
    READ_ARG_swap_bytes_in_element, READ_ARG_reverse_rows
};
// Only the bitmap, the file and the pixel depth are required. The defaults describe single-byte
// elements with no reordering of pixels, bytes or rows.
const kr_arg_t readinto_allowed_args[] = {
    {KR_QSTR_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_file, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_bits_per_pixel, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_element_size, KR_ARG_INT, {.u_int = 1}},
    {KR_QSTR_reverse_pixels_in_element, KR_ARG_BOOL, {.u_bool = false}},
    {KR_QSTR_swap_bytes_in_element, KR_ARG_BOOL, {.u_bool = false}},
    {KR_QSTR_reverse_rows, KR_ARG_BOOL, {.u_bool = false}},
};

// Tests the element size, then the pixel depth, then the two together. The file object is passed
// on without a check of its own, so a wrong type there comes to light in the reading code.
kr_obj_t bitmaptools_readinto(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(readinto_allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(readinto_allowed_args), readinto_allowed_args, args);
    displayio_bitmap_t *bitmap = validate_bitmap(args[READ_ARG_bitmap].u_obj, KR_QSTR_bitmap);
    kr_int_t element_size = args[READ_ARG_element_size].u_int;
    kr_int_t bits_per_pixel = args[READ_ARG_bits_per_pixel].u_int;
    if (element_size != 1 && element_size != 2 && element_size != 4) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("invalid element_size %d, must be, 1, 2, or 4"), element_size);
    }
    // Lists the accepted depths one by one; 24 is the only one that is not a power of two and gets
    // a further test below.
    switch (bits_per_pixel) {
        case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
        default:
            kr_raise_ValueError_varg(KR_ERROR_TEXT("invalid bits_per_pixel %d, must be, 1, 2, 4, 8, 16, 24, or 32"),
                                     bits_per_pixel);
    }
    // A 24-bit pixel takes 3 bytes, which neither 2-byte nor 4-byte elements divide evenly, so it
    // has to be read byte by byte. As the element size was tested above, the helper is reached
    // only with 2 or 4.
    if (bits_per_pixel == 24 && element_size != 1) {
        raise_element_size_for_24(element_size);
    }
    common_hal_bitmaptools_readinto(bitmap, args[READ_ARG_file].u_obj, (int)element_size, (int)bits_per_pixel,
                                    args[READ_ARG_reverse_pixels_in_element].u_bool,
                                    args[READ_ARG_swap_bytes_in_element].u_bool, args[READ_ARG_reverse_rows].u_bool);
    return kr_const_none;
}

enum { DITHER_ARG_dest_bitmap, DITHER_ARG_source_bitmap, DITHER_ARG_source_colorspace, DITHER_ARG_algorithm };
// The algorithm may be left out and is then Atkinson. The colour space has no default, because a
// source's depth alone does not tell the order of its channels or bytes.
const kr_arg_t dither_allowed_args[] = {
    {KR_QSTR_dest_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_source_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_source_colorspace, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_algorithm, KR_ARG_OBJ, {.u_rom_obj = KR_ROM_PTR(&dither_algorithm_Atkinson_obj)}},
};

// Validates the bitmaps and enumerations, then the sizes, the destination's depth and the source's
// depth for its colour space. Mismatches raise TypeError here, where alphablend raises ValueError
// for similar ones, so scripts that catch errors depend on the difference.
kr_obj_t bitmaptools_dither(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(dither_allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(dither_allowed_args), dither_allowed_args, args);
    // The source is checked first although it is the second argument, so with two wrong objects
    // the error names source_bitmap.
    displayio_bitmap_t *source = validate_bitmap(args[DITHER_ARG_source_bitmap].u_obj, KR_QSTR_source_bitmap);
    displayio_bitmap_t *dest = validate_bitmap(args[DITHER_ARG_dest_bitmap].u_obj, KR_QSTR_dest_bitmap);
    int algorithm =
        fl_enum_value(&bitmaptools_dither_algorithm_type, args[DITHER_ARG_algorithm].u_obj, KR_QSTR_algorithm);
    int colorspace =
        fl_enum_value(&displayio_colorspace_type, args[DITHER_ARG_source_colorspace].u_obj, KR_QSTR_source_colorspace);
    if (source->width != dest->width || source->height != dest->height) {
        kr_raise_TypeError(KR_ERROR_TEXT("bitmap sizes must match"));
    }
    // The message speaks of value counts while the test uses bits: 1 bit gives 2 values and 16
    // bits give 65536.
    if (dest->bits_per_value != 1 && dest->bits_per_value != 16) {
        kr_raise_TypeError(KR_ERROR_TEXT("dest_bitmap must have value_count of 2 or 65536"));
    }
    // Ties the source's depth to its colour space: 16 bits for the four 565 layouts and 8 for L8.
    // A space that is valid for displayio but not listed here ends in the default branch.
    switch (colorspace) {
        case DISPLAYIO_COLORSPACE_RGB565:
        case DISPLAYIO_COLORSPACE_RGB565_SWAPPED:
        case DISPLAYIO_COLORSPACE_BGR565:
        case DISPLAYIO_COLORSPACE_BGR565_SWAPPED:
            if (source->bits_per_value != 16) {
                kr_raise_TypeError(KR_ERROR_TEXT("source_bitmap must have value_count of 65536"));
            }
            break;
        case DISPLAYIO_COLORSPACE_L8:
            if (source->bits_per_value != 8) {
                kr_raise_TypeError(KR_ERROR_TEXT("source_bitmap must have value_count of 256"));
            }
            break;
        default:
            kr_raise_TypeError(KR_ERROR_TEXT("unsupported colorspace for dither"));
    }
    common_hal_bitmaptools_dither(dest, source, (displayio_colorspace_t)colorspace,
                                  (bitmaptools_dither_algorithm_t)algorithm);
    return kr_const_none;
}

}  // namespace

// With a minimum of 0 positional arguments, a missing argument is found by the parser through
// KR_ARG_REQUIRED, not by the argument count of the call.
KR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_readinto_obj, 0, bitmaptools_readinto);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_rotozoom_obj, 0, bitmaptools_obj_rotozoom);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_arrayblit_obj, 0, bitmaptools_arrayblit);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_alphablend_obj, 0, bitmaptools_alphablend);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_replace_color_obj, 0, bitmaptools_obj_replace_color);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_fill_region_obj, 0, bitmaptools_obj_fill_region);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_boundary_fill_obj, 0, bitmaptools_obj_boundary_fill);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_line_obj, 0, bitmaptools_obj_draw_line);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_polygon_obj, 0, bitmaptools_obj_draw_polygon);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_draw_circle_obj, 0, bitmaptools_obj_draw_circle);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmaptools_dither_obj, 0, bitmaptools_dither);

// --- the module ----------------------------------------------------------------------------

namespace {
// The names visible to scripts. A function object defined above stays out of their reach until it
// has a row here; the two enumeration types are listed so that their members can be reached
// through the module.
const kr_rom_map_elem_t bitmaptools_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_bitmaptools)},
    {KR_ROM_QSTR(KR_QSTR_readinto), KR_ROM_PTR(&bitmaptools_readinto_obj)},
    {KR_ROM_QSTR(KR_QSTR_rotozoom), KR_ROM_PTR(&bitmaptools_rotozoom_obj)},
    {KR_ROM_QSTR(KR_QSTR_arrayblit), KR_ROM_PTR(&bitmaptools_arrayblit_obj)},
    {KR_ROM_QSTR(KR_QSTR_alphablend), KR_ROM_PTR(&bitmaptools_alphablend_obj)},
    {KR_ROM_QSTR(KR_QSTR_replace_color), KR_ROM_PTR(&bitmaptools_replace_color_obj)},
    {KR_ROM_QSTR(KR_QSTR_fill_region), KR_ROM_PTR(&bitmaptools_fill_region_obj)},
    {KR_ROM_QSTR(KR_QSTR_boundary_fill), KR_ROM_PTR(&bitmaptools_boundary_fill_obj)},
    {KR_ROM_QSTR(KR_QSTR_draw_line), KR_ROM_PTR(&bitmaptools_draw_line_obj)},
    {KR_ROM_QSTR(KR_QSTR_draw_polygon), KR_ROM_PTR(&bitmaptools_draw_polygon_obj)},
    {KR_ROM_QSTR(KR_QSTR_draw_circle), KR_ROM_PTR(&bitmaptools_draw_circle_obj)},
    {KR_ROM_QSTR(KR_QSTR_blit), KR_ROM_PTR(&bitmaptools_blit_obj)},
    {KR_ROM_QSTR(KR_QSTR_dither), KR_ROM_PTR(&bitmaptools_dither_obj)},
    {KR_ROM_QSTR(KR_QSTR_BlendMode), KR_ROM_PTR(&bitmaptools_blendmode_type)},
    {KR_ROM_QSTR(KR_QSTR_DitherAlgorithm), KR_ROM_PTR(&bitmaptools_dither_algorithm_type)},
};
KR_DEFINE_CONST_DICT(bitmaptools_module_globals, bitmaptools_module_globals_table);
}  // namespace

// A const object at namespace scope has internal linkage in C++. This earlier extern declaration
// gives the definition below external linkage, so other translation units can refer to it.
extern const kr_obj_module_t bitmaptools_module;
constinit const kr_obj_module_t bitmaptools_module = {{&kr_type_module}, (kr_obj_dict_t *)&bitmaptools_module_globals};
// Ties the module object to its import name.
KR_REGISTER_MODULE(KR_QSTR_bitmaptools, bitmaptools_module);
