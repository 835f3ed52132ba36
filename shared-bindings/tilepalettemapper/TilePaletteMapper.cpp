// tilepalettemapper.TilePaletteMapper: the constructor, the four read-only
// properties and item access to the per-tile tables. The index is tested in
// full before the value is looked at.
#include "shared-bindings/tilepalettemapper/TilePaletteMapper.h"

#include "py/argcheck.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Palette.h"

namespace {

// Lets Python code give each tile of a grid its own list of colour mappings. The constructor
// accepts a palette or a colour converter and leaves the setup to the shared module, which also
// answers the properties. Item access is the main path: one function serves reads, writes and
// deletions, turns an integer or an (x, y) pair into a tile position, checks it, and then gets or
// sets that tile's mapping. The grid's size comes from the mapper object itself.
tilepalettemapper_tilepalettemapper_t *to_mapper(kr_obj_t self_in) {
    return (tilepalettemapper_tilepalettemapper_t *)KR_OBJ_TO_PTR(self_in);
}

// The type argument is not used: the object is allocated with the fixed TilePaletteMapper type.
kr_obj_t tilepalettemapper_tilepalettemapper_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw,
                                                      const kr_obj_t *args) {
    (void)type;
    enum { ARG_pixel_shader, ARG_input_color_count };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_pixel_shader, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_input_color_count, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    kr_obj_t shader = vals[ARG_pixel_shader].u_obj;
    // The test is for the exact type, so an instance of a class derived from either shader raises
    // TypeError, like any unrelated object.
    if (!kr_obj_is_exact_type(shader, &displayio_palette_type) &&
        !kr_obj_is_exact_type(shader, &displayio_colorconverter_type)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("unsupported %q type"), KR_QSTR_pixel_shader);
    }
    auto *self = (tilepalettemapper_tilepalettemapper_t *)kr_obj_malloc_helper(
        sizeof(tilepalettemapper_tilepalettemapper_t), &tilepalettemapper_tilepalettemapper_type);
    common_hal_tilepalettemapper_tilepalettemapper_construct(self, shader,
                                                             (uint16_t)vals[ARG_input_color_count].u_int);
    return KR_OBJ_FROM_PTR(self);
}

kr_obj_t tilepalettemapper_tilepalettemapper_obj_get_width(kr_obj_t self_in) {
    return KR_OBJ_NEW_SMALL_INT(common_hal_tilepalettemapper_tilepalettemapper_get_width(to_mapper(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(tilepalettemapper_tilepalettemapper_get_width_obj,
                          tilepalettemapper_tilepalettemapper_obj_get_width);
KR_DEFINE_CONST_PROP_GET(tilepalettemapper_tilepalettemapper_width_obj,
                         tilepalettemapper_tilepalettemapper_get_width_obj);

kr_obj_t tilepalettemapper_tilepalettemapper_obj_get_height(kr_obj_t self_in) {
    return KR_OBJ_NEW_SMALL_INT(common_hal_tilepalettemapper_tilepalettemapper_get_height(to_mapper(self_in)));
}
KR_DEFINE_CONST_FUN_OBJ_1(tilepalettemapper_tilepalettemapper_get_height_obj,
                          tilepalettemapper_tilepalettemapper_obj_get_height);
KR_DEFINE_CONST_PROP_GET(tilepalettemapper_tilepalettemapper_height_obj,
                         tilepalettemapper_tilepalettemapper_get_height_obj);

// The shared module already returns a Python object here, so it is passed on without boxing,
// unlike the two sizes above.
kr_obj_t tilepalettemapper_tilepalettemapper_obj_get_pixel_shader(kr_obj_t self_in) {
    return common_hal_tilepalettemapper_tilepalettemapper_get_pixel_shader(to_mapper(self_in));
}
KR_DEFINE_CONST_FUN_OBJ_1(tilepalettemapper_tilepalettemapper_get_pixel_shader_obj,
                          tilepalettemapper_tilepalettemapper_obj_get_pixel_shader);
KR_DEFINE_CONST_PROP_GET(tilepalettemapper_tilepalettemapper_pixel_shader_obj,
                         tilepalettemapper_tilepalettemapper_get_pixel_shader_obj);

kr_obj_t tilepalettemapper_tilepalettemapper_obj_get_tilegrid(kr_obj_t self_in) {
    return common_hal_tilepalettemapper_tilepalettemapper_get_tilegrid(to_mapper(self_in));
}
KR_DEFINE_CONST_FUN_OBJ_1(tilepalettemapper_tilepalettemapper_get_tilegrid_obj,
                          tilepalettemapper_tilepalettemapper_obj_get_tilegrid);
KR_DEFINE_CONST_PROP_GET(tilepalettemapper_tilepalettemapper_tilegrid_obj,
                         tilepalettemapper_tilepalettemapper_get_tilegrid_obj);

[[noreturn]] void raise_tile_index() { kr_raise_IndexError(KR_ERROR_TEXT("Tile index out of bounds")); }

// The runtime uses one entry point for three operations and tells them apart by value:
// KR_OBJ_MARKER asks for a read, KR_OBJ_NULL for a deletion, and anything else is the new mapping
// to store. A bad index therefore raises the same error in all three cases.
kr_obj_t tilepalettemapper_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    tilepalettemapper_tilepalettemapper_t *self = to_mapper(self_in);
    // Slices are turned away first, because the code below would otherwise try to take one as an
    // (x, y) pair.
    if (kr_obj_is_exact_type(index, &kr_type_slice)) {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("Slices not supported"));
    }
    kr_int_t width = self->width_in_tiles, height = self->height_in_tiles;
    kr_int_t x, y;
    if (kr_obj_is_small_int(index)) {
        kr_int_t i = KR_OBJ_SMALL_INT_VALUE(index);
        // Negative numbers do not count from the end, as they would in a list. This test also
        // guards the division: if the width is 0, the product is 0 and every integer is rejected
        // before the remainder is taken.
        if (i < 0 || i >= width * height) {
            raise_tile_index();
        }
        // Tiles are numbered row by row. In a grid 4 wide and 3 high, index 6 gives x = 2 and y =
        // 1, and index 12 has already been rejected.
        x = i % width;
        y = i / width;
    } else {
        kr_obj_t *items;
        // Anything but a small int must be a sequence of exactly two items, x before y.
        kr_obj_get_array_fixed_n(index, 2, &items);
        x = kr_obj_get_int(items[0]);
        y = kr_obj_get_int(items[1]);
    }
    // Needed for the pair form, where each coordinate has to fit by itself: in a grid 4 wide, (5,
    // 0) raises instead of running on into the next row. A position computed from an integer
    // passes, since it was tested above.
    if (x < 0 || y < 0 || x >= width || y >= height) {
        raise_tile_index();
    }
    if (value == KR_OBJ_MARKER) {
        return common_hal_tilepalettemapper_tilepalettemapper_get_mapping(self, (uint16_t)x, (uint16_t)y);
    }
    if (value == KR_OBJ_NULL) {
        return KR_OBJ_NULL;  // the runtime reports that deletion is not supported
    }
    // The cast reaches the native list inside an instance of a class derived from list, so such a
    // value is accepted, while a tuple raises TypeError.
    kr_obj_t list = kr_obj_cast_to_native_base(value, &kr_type_list);
    if (list == KR_OBJ_NULL || !kr_obj_is_exact_type(list, &kr_type_list)) {
        // The message names the type of the value as given, because the cast result may be null at
        // this point.
        kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be of type %q, not %q"), KR_QSTR_value, KR_QSTR_list,
                                (qstr)kr_obj_get_type(value)->name);
    }
    size_t len;
    kr_obj_t *items;
    kr_obj_list_get(list, &len, &items);
    // Both ends are allowed. With an input_color_count of 4, lists of 0 to 4 items pass and one of
    // 5 raises, so the shared module is not handed more entries than there are input colours.
    kr_arg_validate_int_range((kr_int_t)len, 0, self->input_color_count, KR_QSTR_mapping_length);
    common_hal_tilepalettemapper_tilepalettemapper_set_mapping(self, (uint16_t)x, (uint16_t)y, len, items);
    return kr_const_none;
}

// A mapper has no length, so it is no sequence to iterate.
kr_obj_t tilepalettemapper_getiter(kr_obj_t self_in, kr_obj_iter_buf_t *iter_buf) {
    (void)iter_buf;
    // Raises as soon as an iterator is asked for, so a for loop over a mapper fails before its
    // body runs.
    kr_raise_TypeError_varg(KR_ERROR_TEXT("'%q' object isn't iterable"), (qstr)kr_obj_get_type(self_in)->name);
}

const kr_rom_map_elem_t tilepalettemapper_tilepalettemapper_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_width), KR_ROM_PTR(&tilepalettemapper_tilepalettemapper_width_obj)},
    {KR_ROM_QSTR(KR_QSTR_height), KR_ROM_PTR(&tilepalettemapper_tilepalettemapper_height_obj)},
    {KR_ROM_QSTR(KR_QSTR_pixel_shader), KR_ROM_PTR(&tilepalettemapper_tilepalettemapper_pixel_shader_obj)},
    {KR_ROM_QSTR(KR_QSTR_tilegrid), KR_ROM_PTR(&tilepalettemapper_tilepalettemapper_tilegrid_obj)},
};
KR_DEFINE_CONST_DICT(tilepalettemapper_tilepalettemapper_locals_dict,
                     tilepalettemapper_tilepalettemapper_locals_dict_table);

}  // namespace

// Reading and writing by index depend on the subscr slot; the dictionary holds the properties
// alone, which have no setters.
KR_DEFINE_CONST_OBJ_TYPE(tilepalettemapper_tilepalettemapper_type, KR_QSTR_TilePaletteMapper, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, tilepalettemapper_tilepalettemapper_make_new),
                         KR_SLOT(subscr, tilepalettemapper_subscr), KR_SLOT(iter, tilepalettemapper_getiter),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&tilepalettemapper_tilepalettemapper_locals_dict));
