// The bitmapfilter module: its table, the four weight types of mix, and each
// filter's argument table and checks, run in a fixed order so that every error
// is raised before a pixel changes. The pixel work is in
// shared-module/bitmapfilter/.
#include "shared-bindings/bitmapfilter/__init__.h"

#include <cmath>

#include "py/argcheck.h"
#include "py/objarray.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/util.h"
#include "shared-module/bitmapfilter/__init__.h"

// --- weight types --------------------------------------------------------------------------

constinit const kr_obj_namedtuple_type_n_t<3> bitmapfilter_channel_scale_type =
    kr_namedtuple_type_const<3>(KR_QSTR_ChannelScale, {KR_QSTR_r, KR_QSTR_g, KR_QSTR_b});
// The field order is tied to scale_offset_index: r_add is field 3 and goes to matrix cell 3, the
// end of the first row. Reordering the names means reordering that table.
constinit const kr_obj_namedtuple_type_n_t<6> bitmapfilter_channel_scale_offset_type =
    kr_namedtuple_type_const<6>(KR_QSTR_ChannelScaleOffset,
                                {KR_QSTR_r, KR_QSTR_g, KR_QSTR_b, KR_QSTR_r_add, KR_QSTR_g_add, KR_QSTR_b_add});
// The two letters of a name give row and column: rg is row r, column g, which is cell 1 in
// mixer_index.
constinit const kr_obj_namedtuple_type_n_t<9> bitmapfilter_channel_mixer_type = kr_namedtuple_type_const<9>(
    KR_QSTR_ChannelMixer,
    {KR_QSTR_rr, KR_QSTR_rg, KR_QSTR_rb, KR_QSTR_gr, KR_QSTR_gg, KR_QSTR_gb, KR_QSTR_br, KR_QSTR_bg, KR_QSTR_bb});
// Unlike ChannelScaleOffset, each offset stands directly after its own row, so the field order is
// already the matrix order.
constinit const kr_obj_namedtuple_type_n_t<12> bitmapfilter_channel_mixer_offset_type = kr_namedtuple_type_const<12>(
    KR_QSTR_ChannelMixerOffset, {KR_QSTR_rr, KR_QSTR_rg, KR_QSTR_rb, KR_QSTR_r_add, KR_QSTR_gr, KR_QSTR_gg,
                                 KR_QSTR_gb, KR_QSTR_g_add, KR_QSTR_br, KR_QSTR_bg, KR_QSTR_bb, KR_QSTR_b_add});

namespace {

// arg_name is the parameter that a type error will mention, which is why the callers pass their
// own.
displayio_bitmap_t *validate_bitmap(kr_obj_t obj, qstr arg_name) {
    return (displayio_bitmap_t *)KR_OBJ_TO_PTR(kr_arg_validate_type(obj, &displayio_bitmap_type, arg_name));
}

// None means no mask and becomes a null pointer, which check_live accepts.
displayio_bitmap_t *validate_mask(kr_obj_t obj) {
    return obj == kr_const_none ? nullptr : validate_bitmap(obj, KR_QSTR_mask);
}

// A bitmap whose pixel memory was released is neither read nor written.
void check_live(const displayio_bitmap_t *bitmap) {
    // The null test comes first so that an absent mask can be passed in. A bitmap with zero width
    // or height has no pixels and is let through without asking whether it was released.
    if (bitmap != nullptr && bitmap->width != 0 && bitmap->height != 0 &&
        common_hal_displayio_bitmap_deinited(bitmap)) {
        raise_deinited_error();
    }
}

// Goes through the runtime's generic indexing, so weights and lookups are not tied to one
// container type. KR_OBJ_MARKER in the value position requests a load and not a store.
kr_obj_t subscr(kr_obj_t o, size_t i) { return kr_obj_subscr(o, KR_OBJ_NEW_SMALL_INT(i), KR_OBJ_MARKER); }

float float_subscr(kr_obj_t o, size_t i) { return kr_obj_get_float(subscr(o, i)); }

// --- morph ---------------------------------------------------------------------------------

enum { MORPH_bitmap, MORPH_weights, MORPH_mul, MORPH_add, MORPH_threshold, MORPH_offset, MORPH_invert, MORPH_mask };
// mul defaults to None so that get_m can tell an omitted factor from an explicit one. mul and add
// are taken as objects because they are converted to float later.
const kr_arg_t morph_args[] = {
    {KR_QSTR_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_weights, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_mul, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_add, KR_ARG_OBJ, {.u_obj = KR_OBJ_NEW_SMALL_INT(0)}},
    {KR_QSTR_threshold, KR_ARG_BOOL, {.u_bool = false}},
    {KR_QSTR_offset, KR_ARG_INT, {.u_int = 0}},
    {KR_QSTR_invert, KR_ARG_BOOL, {.u_bool = false}},
    {KR_QSTR_mask, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
};

// Without an explicit mul, the kernel is normalised by its sum. Nine weights of 1 give 1/9, a
// plain average. An edge kernel such as eight times -1 and one 8 sums to 0, and the factor is then
// 1 to avoid dividing by zero.
float get_m(kr_obj_t mul_obj, int32_t sum) {
    if (mul_obj != kr_const_none) {
        return kr_obj_get_float(mul_obj);
    }
    return sum != 0 ? 1.0f / (float)sum : 1.0f;
}

// Turns a flat sequence of integers into a square kernel with a factor m and an offset b, and
// passes them to the shared module. The bitmap is altered in place and also returned.
kr_obj_t bitmapfilter_morph(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(morph_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(morph_args), morph_args, args);
    displayio_bitmap_t *bitmap = validate_bitmap(args[MORPH_bitmap].u_obj, KR_QSTR_bitmap);
    displayio_bitmap_t *mask = validate_mask(args[MORPH_mask].u_obj);
    float b = kr_obj_get_float(args[MORPH_add].u_obj);
    kr_obj_t weights = args[MORPH_weights].u_obj;
    // The length is fetched through the runtime and must be a small integer, since its value is
    // unpacked directly below.
    kr_obj_t len_obj = kr_obj_len(weights);
    if (!kr_obj_is_small_int(len_obj)) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be of type %q, not %q"), KR_QSTR_weights, KR_QSTR_Sequence,
                                 kr_obj_get_type_qstr(weights));
    }
    kr_int_t n = KR_OBJ_SMALL_INT_VALUE(len_obj);
    // The root is truncated, so it must be multiplied back to prove that n is a square. 9 gives s
    // = 3 and passes; 10 also gives 3, but 9 is not 10; 16 gives 4, which is even; 0 gives 0, also
    // even. An odd side is needed so that the kernel has a centre.
    int s = n > 0 ? (int)sqrtf((float)n) : 0;
    // The cast widens s before the multiplication, so the product is computed in kr_int_t.
    if (s % 2 == 0 || (kr_int_t)s * s != n) {
        kr_raise_ValueError(
            KR_ERROR_TEXT("weights must be a sequence with an odd square number of elements (usually 9 or 25)"));
    }
    // On the collected heap for the call: a kernel of any odd square size is accepted.
    int32_t *krn = m_new(int32_t, (size_t)n);
    int32_t weight_sum = 0;
    for (kr_int_t i = 0; i < n; i++) {
        // A weight that is not an integer raises here and skips the m_del below; the array is then
        // left to the garbage collector.
        krn[i] = (int32_t)kr_obj_get_int(subscr(weights, (size_t)i));
        // The addition is done on unsigned values, so a sum beyond 32 bits wraps around instead of
        // being undefined signed overflow.
        weight_sum = (int32_t)((uint32_t)weight_sum + (uint32_t)krn[i]);
    }
    // Must follow the loop, since the default factor depends on the finished sum.
    float m = get_m(args[MORPH_mul].u_obj, weight_sum);
    // Placed after the conversions, because reading the weights of a script-defined sequence can
    // run script code that releases a bitmap.
    check_live(bitmap);
    check_live(mask);
    // s / 2 is the reach of the kernel on either side of its centre: 1 for a 3 x 3 kernel, 2 for a
    // 5 x 5 one.
    shared_module_bitmapfilter_morph(bitmap, mask, s / 2, krn, m, b, args[MORPH_threshold].u_bool,
                                     (int)args[MORPH_offset].u_int, args[MORPH_invert].u_bool);
    m_del(int32_t, krn, (size_t)n);
    return args[MORPH_bitmap].u_obj;
}

// --- mix and solarize ----------------------------------------------------------------------

enum { MIX_bitmap, MIX_weights, MIX_mask };
// The rows are in the order of the enum above, which indexes the parsed values; the other argument
// tables here depend on the same pairing.
const kr_arg_t mix_args[] = {
    {KR_QSTR_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_weights, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_mask, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
};

// Where field k of each weight type goes in the 3 x 4 matrix.
const uint8_t scale_index[] = {0, 5, 10};
// A cell is 4 * row + column, so the offsets r_add, g_add and b_add land in the fourth column at
// 3, 7 and 11.
const uint8_t scale_offset_index[] = {0, 5, 10, 3, 7, 11};
// Cells 3, 7 and 11 are skipped, because this type carries no offsets.
const uint8_t mixer_index[] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
const uint8_t mixer_offset_index[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Ties a weight type to its index table. n must equal both the type's field count and the table's
// length, since the copy loop in bitmapfilter_mix uses it for both.
struct weight_kind_t {
    const kr_obj_type_t *type;
    const uint8_t *index;
    size_t n;
};

// Brings the four weight types into one 12-entry matrix, so the pixel code needs a single form.
kr_obj_t bitmapfilter_mix(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(mix_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(mix_args), mix_args, args);
    displayio_bitmap_t *bitmap = validate_bitmap(args[MIX_bitmap].u_obj, KR_QSTR_bitmap);
    const weight_kind_t kinds[] = {
        {(const kr_obj_type_t *)&bitmapfilter_channel_scale_type, scale_index, 3},
        {(const kr_obj_type_t *)&bitmapfilter_channel_scale_offset_type, scale_offset_index, 6},
        {(const kr_obj_type_t *)&bitmapfilter_channel_mixer_type, mixer_index, 9},
        {(const kr_obj_type_t *)&bitmapfilter_channel_mixer_offset_type, mixer_offset_index, 12},
    };
    kr_obj_t weights = args[MIX_weights].u_obj;
    const weight_kind_t *kind = nullptr;
    for (const weight_kind_t &k : kinds) {
        // The comparison is exact, so a plain tuple with the right number of items is refused.
        // Objects that are not heap or static objects, such as small integers, fail the first
        // test. The types differ, so at most one entry can match.
        if (kr_obj_is_obj(weights) && kr_obj_get_type(weights) == k.type) {
            kind = &k;
        }
    }
    if (kind == nullptr) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("weights must be an object of type %q, %q, %q, or %q, not %q "),
                                 KR_QSTR_ChannelScale, KR_QSTR_ChannelScaleOffset, KR_QSTR_ChannelMixer,
                                 KR_QSTR_ChannelMixerOffset, kr_obj_get_type_qstr(weights));
    }
    // Starting from zeros leaves the cells that a type does not mention at 0. ChannelScale(1, 0.5,
    // 0) sets cell 0 to 1, cell 5 to 0.5 and cell 10 to 0, with no mixing between channels and no
    // offset.
    float matrix[12] = {};
    for (size_t i = 0; i < kind->n; i++) {
        matrix[kind->index[i]] = float_subscr(weights, i);
    }
    // The mask is validated after the weights, so if both are wrong the weights are reported.
    displayio_bitmap_t *mask = validate_mask(args[MIX_mask].u_obj);
    check_live(bitmap);
    check_live(mask);
    shared_module_bitmapfilter_mix(bitmap, mask, matrix);
    return args[MIX_bitmap].u_obj;
}

enum { SOLARIZE_bitmap, SOLARIZE_threshold, SOLARIZE_mask };
// threshold defaults to a null object, which lets the function supply 0.5 itself and convert
// anything that was passed to float.
const kr_arg_t solarize_args[] = {
    {KR_QSTR_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_threshold, KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_mask, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
};

kr_obj_t bitmapfilter_solarize(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(solarize_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(solarize_args), solarize_args, args);
    kr_obj_t threshold_obj = args[SOLARIZE_threshold].u_obj;
    // Converted before the bitmap is validated, so a bad threshold is the first error raised. An
    // explicit None is not the default: it goes to the float conversion.
    float threshold = threshold_obj == KR_OBJ_NULL ? 0.5f : kr_obj_get_float(threshold_obj);
    displayio_bitmap_t *bitmap = validate_bitmap(args[SOLARIZE_bitmap].u_obj, KR_QSTR_bitmap);
    displayio_bitmap_t *mask = validate_mask(args[SOLARIZE_mask].u_obj);
    check_live(bitmap);
    check_live(mask);
    shared_module_bitmapfilter_solarize(bitmap, mask, threshold);
    return args[SOLARIZE_bitmap].u_obj;
}

// --- lookup and false colour ---------------------------------------------------------------

enum { LOOKUP_bitmap, LOOKUP_lookup, LOOKUP_mask };
const kr_arg_t lookup_args[] = {
    {KR_QSTR_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_lookup, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_mask, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
};

// roundf(maxval * func(i / maxval)), limited to 0..maxval (NaN: 0).
uint8_t scaled_lut(int maxval, kr_obj_t func, int i) {
    // Maps the table index to 0.0 through 1.0. With maxval 31, i = 31 gives exactly 1.0.
    float x = (float)i / (float)maxval;
    // Runs the script's function, which may raise or have side effects, including on the bitmaps
    // passed to the filter.
    float result = kr_obj_get_float(kr_call_function_1(func, kr_obj_new_float(x)));
    float entry = roundf((float)maxval * result);
    // Written as a negated comparison because NaN compares false with everything, so it takes this
    // branch too and never reaches the integer cast.
    if (!(entry > 0.0f)) {
        return 0;
    }
    // The limit is applied before the cast, as converting an out-of-range float is undefined. A
    // function returning 1.5 with maxval 31 gives 46.5, rounded to 47, and is stored as 31.
    return entry > (float)maxval ? (uint8_t)maxval : (uint8_t)entry;
}

// Evaluates the script's functions once per table entry instead of once per pixel, then gives the
// finished tables to the shared module.
kr_obj_t bitmapfilter_lookup(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(lookup_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(lookup_args), lookup_args, args);
    displayio_bitmap_t *bitmap = validate_bitmap(args[LOOKUP_bitmap].u_obj, KR_QSTR_bitmap);
    kr_obj_t lookup = args[LOOKUP_lookup].u_obj;
    kr_obj_t fun_r = lookup, fun_g = lookup, fun_b = lookup;
    // Recognises a tuple by its iterator function and not by its exact type, so other types
    // sharing that iterator count as well. Anything else is treated as one callable for all three
    // channels.
    if (KR_OBJ_TYPE_GET_SLOT_OR_NULL(kr_obj_get_type(lookup), iter) == kr_obj_tuple_getiter) {
        // Exactly three entries are required, taken in the order red, green, blue.
        kr_arg_validate_length(kr_obj_get_int(kr_obj_len(lookup)), 3, KR_QSTR_lookup);
        fun_r = subscr(lookup, 0);
        fun_g = subscr(lookup, 1);
        fun_b = subscr(lookup, 2);
    }
    bitmapfilter_lookup_table_t table;
    // Red and blue have 32 levels and green 64, matching the 5, 6 and 5 bits of RGB565.
    for (int i = 0; i < 32; i++) {
        table.r[i] = scaled_lut(31, fun_r, i);
        // When blue uses the same function object as red, the entry is copied and the call saved.
        // A single callable is thus called 32 + 64 = 96 times instead of 128. Green cannot share
        // the entries because its scale ends at 63.
        table.b[i] = fun_b == fun_r ? table.r[i] : scaled_lut(31, fun_b, i);
    }
    for (int i = 0; i < 64; i++) {
        table.g[i] = scaled_lut(63, fun_g, i);
    }
    displayio_bitmap_t *mask = validate_mask(args[LOOKUP_mask].u_obj);
    // These checks must follow the table loops, since the functions called there could have
    // released the bitmap or the mask.
    check_live(bitmap);
    check_live(mask);
    shared_module_bitmapfilter_lookup(bitmap, mask, &table);
    return args[LOOKUP_bitmap].u_obj;
}

enum { FALSE_COLOR_bitmap, FALSE_COLOR_palette, FALSE_COLOR_mask };
const kr_arg_t false_color_args[] = {
    {KR_QSTR_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_palette, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_mask, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
};

// Checks the bitmap, then the palette and its size, then the mask, and only then whether the pixel
// memory is still there.
kr_obj_t bitmapfilter_false_color(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(false_color_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(false_color_args), false_color_args, args);
    displayio_bitmap_t *bitmap = validate_bitmap(args[FALSE_COLOR_bitmap].u_obj, KR_QSTR_bitmap);
    auto *palette = (displayio_palette_t *)KR_OBJ_TO_PTR(
        kr_arg_validate_type(args[FALSE_COLOR_palette].u_obj, &displayio_palette_type, KR_QSTR_palette));
    // Exactly 256 colours are demanded, so an 8-bit index can never run past the palette.
    kr_arg_validate_length(palette->color_count, 256, KR_QSTR_palette);
    displayio_bitmap_t *mask = validate_mask(args[FALSE_COLOR_mask].u_obj);
    check_live(bitmap);
    check_live(mask);
    // The palette's own colour array is passed, not a copy.
    shared_module_bitmapfilter_false_color(bitmap, mask, palette->colors);
    return args[FALSE_COLOR_bitmap].u_obj;
}

// --- blend ---------------------------------------------------------------------------------

enum { PRECOMPUTE_lookup, PRECOMPUTE_table };
const kr_arg_t precompute_args[] = {
    {KR_QSTR_lookup, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_table, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
};

// Fills a table from a lookup function and returns it, so the result can be reused in many blend
// calls. A table supplied by the caller is overwritten and returned as the same object.
kr_obj_t bitmapfilter_blend_precompute(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(precompute_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(precompute_args), precompute_args, args);
    kr_obj_t table = args[PRECOMPUTE_table].u_obj;
    if (table == kr_const_none) {
        // The size must be one that bitmapfilter_get_blend_table accepts, because the new
        // bytearray goes through the same check as a caller's table.
        table = kr_obj_new_bytearray_of_zeros(4096);
    }
    // Write access is requested here, whereas bitmapfilter_blend asks for read access only.
    if (bitmapfilter_get_blend_table(table, KR_BUF_WRITE) == nullptr) {
        bitmapfilter_raise_table_error(KR_QSTR_table, KR_QSTR_NoneType, KR_QSTR_WritableBuffer, table);
    }
    shared_module_bitmapfilter_blend_precompute(args[PRECOMPUTE_lookup].u_obj, table);
    return table;
}

}  // namespace

// Defined ahead of bitmapfilter_blend, which calls this object when it is given a function.
KR_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_blend_precompute_obj, 0, bitmapfilter_blend_precompute);

namespace {

enum { BLEND_dest, BLEND_src1, BLEND_src2, BLEND_lookup, BLEND_mask };
const kr_arg_t blend_args[] = {
    {KR_QSTR_dest, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_src1, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_src2, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_lookup, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_mask, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
};

// Accepts either a finished table or a callable as lookup and reduces both to a pointer to table
// bytes before the pixel work starts.
kr_obj_t bitmapfilter_blend(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(blend_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(blend_args), blend_args, args);
    displayio_bitmap_t *dest = validate_bitmap(args[BLEND_dest].u_obj, KR_QSTR_dest);
    displayio_bitmap_t *src1 = validate_bitmap(args[BLEND_src1].u_obj, KR_QSTR_src1);
    displayio_bitmap_t *src2 = validate_bitmap(args[BLEND_src2].u_obj, KR_QSTR_src2);
    kr_obj_t lookup = args[BLEND_lookup].u_obj;
    if (kr_obj_is_callable(lookup)) {
        // A callable is expanded into a new table on each blend call, so repeated blends are
        // cheaper with a table from blend_precompute. lookup is reassigned so that it refers to
        // the object that owns the bytes used below.
        lookup = kr_call_function_1(KR_OBJ_FROM_PTR(&bitmapfilter_blend_precompute_obj), lookup);
    }
    const uint8_t *table = bitmapfilter_get_blend_table(lookup, KR_BUF_READ);
    // A null result means the object cannot serve as a table; the error names a callable and a
    // readable buffer as the accepted kinds.
    if (table == nullptr) {
        bitmapfilter_raise_table_error(KR_QSTR_lookup, KR_QSTR_callable, KR_QSTR_ReadableBuffer, lookup);
    }
    displayio_bitmap_t *mask = validate_mask(args[BLEND_mask].u_obj);
    // All four bitmaps are checked after the precompute step, because the callable runs script
    // code that could release one of them.
    check_live(dest);
    check_live(src1);
    check_live(src2);
    check_live(mask);
    shared_module_bitmapfilter_blend(dest, src1, src2, mask, table);
    return args[BLEND_dest].u_obj;
}

}  // namespace

// The minimum of 0 positional arguments lets even the bitmap be passed by keyword; required
// arguments are enforced by KR_ARG_REQUIRED in the tables. The same holds for the filters
// registered below.
KR_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_morph_obj, 0, bitmapfilter_morph);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_mix_obj, 0, bitmapfilter_mix);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_solarize_obj, 0, bitmapfilter_solarize);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_false_color_obj, 0, bitmapfilter_false_color);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_lookup_obj, 0, bitmapfilter_lookup);
KR_DEFINE_CONST_FUN_OBJ_KW(bitmapfilter_blend_obj, 0, bitmapfilter_blend);

namespace {
const kr_rom_map_elem_t bitmapfilter_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_bitmapfilter)},
    {KR_ROM_QSTR(KR_QSTR_morph), KR_ROM_PTR(&bitmapfilter_morph_obj)},
    {KR_ROM_QSTR(KR_QSTR_mix), KR_ROM_PTR(&bitmapfilter_mix_obj)},
    {KR_ROM_QSTR(KR_QSTR_solarize), KR_ROM_PTR(&bitmapfilter_solarize_obj)},
    {KR_ROM_QSTR(KR_QSTR_false_color), KR_ROM_PTR(&bitmapfilter_false_color_obj)},
    {KR_ROM_QSTR(KR_QSTR_lookup), KR_ROM_PTR(&bitmapfilter_lookup_obj)},
    {KR_ROM_QSTR(KR_QSTR_ChannelScale), KR_ROM_PTR(&bitmapfilter_channel_scale_type)},
    {KR_ROM_QSTR(KR_QSTR_ChannelScaleOffset), KR_ROM_PTR(&bitmapfilter_channel_scale_offset_type)},
    {KR_ROM_QSTR(KR_QSTR_ChannelMixer), KR_ROM_PTR(&bitmapfilter_channel_mixer_type)},
    {KR_ROM_QSTR(KR_QSTR_ChannelMixerOffset), KR_ROM_PTR(&bitmapfilter_channel_mixer_offset_type)},
    {KR_ROM_QSTR(KR_QSTR_blend), KR_ROM_PTR(&bitmapfilter_blend_obj)},
    {KR_ROM_QSTR(KR_QSTR_blend_precompute), KR_ROM_PTR(&bitmapfilter_blend_precompute_obj)},
};
KR_DEFINE_CONST_DICT(bitmapfilter_module_globals, bitmapfilter_module_globals_table);
}  // namespace

extern const kr_obj_module_t bitmapfilter_module;
constinit const kr_obj_module_t bitmapfilter_module = {{&kr_type_module}, (kr_obj_dict_t *)&bitmapfilter_module_globals};
KR_REGISTER_MODULE(KR_QSTR_bitmapfilter, bitmapfilter_module);
