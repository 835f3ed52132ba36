// displayio.TileGrid: the constructor with its source and tile geometry checks,
// the properties, contains() and item access to single tiles. Every check runs
// before the grid changes.
#include "shared-bindings/displayio/TileGrid.h"

#include "py/argcheck.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-bindings/util.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

// Exposes a grid of tiles, cut from one pixel source, to Python. Construction measures the source,
// derives how many tiles it holds across and down, and passes both with the grid size to the
// common_hal layer. Those tile counts shape the later calls: a tile number stored through
// tilegrid_subscr must lie below the total, and a replacement bitmap has to match the size of the
// old one. Methods reach the record through native_tilegrid, which also accepts subclass
// instances, whereas bitmaps and pixel shaders are matched by exact type.
displayio_tilegrid_t *native_tilegrid(kr_obj_t tilegrid_obj) {
    return (displayio_tilegrid_t *)displayio_native_part(tilegrid_obj, &displayio_tilegrid_type);
}

// Shared by the constructor and the pixel_shader setter, so both accept the same types. The
// comparison is exact: an instance of a Python subclass of Palette is refused, and so is None.
void displayio_tilegrid_validate_pixel_shader(kr_obj_t pixel_shader) {
    if (!kr_obj_is_exact_type(pixel_shader, &displayio_palette_type) &&
        !kr_obj_is_exact_type(pixel_shader, &displayio_colorconverter_type) &&
        !kr_obj_is_exact_type(pixel_shader, &tilepalettemapper_tilepalettemapper_type)) {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("unsupported %q type"), KR_QSTR_pixel_shader);
    }
}

namespace {

// A pixel source's size; TypeError naming `bitmap` for anything but a Bitmap
// or an OnDiskBitmap. A Bitmap without pixels (released, or 0 wide or high)
// is refused as deinitialised: its tile geometry would divide by zero.
void source_size(kr_obj_t bitmap, uint16_t *width, uint16_t *height) {
    // The exact type match is what makes the cast below valid: the object is the native record
    // itself, not a subclass instance that wraps one. The outputs are written only on success,
    // because the failing branches raise.
    if (kr_obj_is_exact_type(bitmap, &displayio_bitmap_type)) {
        auto *b = (displayio_bitmap_t *)KR_OBJ_TO_PTR(bitmap);
        if (b->data == nullptr || b->width == 0 || b->height == 0) {
            raise_deinited_error();
        }
        *width = b->width;
        *height = b->height;
    } else if (kr_obj_is_exact_type(bitmap, &displayio_ondiskbitmap_type)) {
        auto *odb = (displayio_ondiskbitmap_t *)KR_OBJ_TO_PTR(bitmap);
        *width = odb->width;
        *height = odb->height;
    } else {
        kr_raise_TypeError_varg(KR_ERROR_TEXT("unsupported %q type"), KR_QSTR_bitmap);
    }
}

// Arguments are checked in a fixed order: bitmap, pixel shader, tile width, tile height. With
// several bad arguments the first of these decides the error, and the grid is not allocated until
// all four have passed.
kr_obj_t displayio_tilegrid_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type;
    enum { ARG_bitmap, ARG_pixel_shader, ARG_width, ARG_height, ARG_tile_width, ARG_tile_height, ARG_default_tile,
           // These names index vals, so their order has to match the rows of allowed_args below.
           // Adding an argument means adding it at the same position in both.
           ARG_x, ARG_y };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_pixel_shader, KR_ARG_OBJ | KR_ARG_KW_ONLY | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_width, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 1}},
        {KR_QSTR_height, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 1}},
        {KR_QSTR_tile_width, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_tile_height, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_default_tile, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_x, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_y, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    // Only the bitmap may be passed by position. pixel_shader is required but must be named, and
    // the remaining arguments fall back to their defaults: a grid of 1 by 1 tiles at position 0,
    // 0.
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    kr_obj_t bitmap = vals[ARG_bitmap].u_obj;
    uint16_t bitmap_width, bitmap_height;
    source_size(bitmap, &bitmap_width, &bitmap_height);
    kr_obj_t pixel_shader = vals[ARG_pixel_shader].u_obj;
    displayio_tilegrid_validate_pixel_shader(pixel_shader);
    uint16_t tile_width = (uint16_t)vals[ARG_tile_width].u_int;
    // Zero, the default, means one tile as wide as the whole source. The replacement has to happen
    // before the remainder test below, which would otherwise divide by zero.
    if (tile_width == 0) {
        tile_width = bitmap_width;
    }
    uint16_t tile_height = (uint16_t)vals[ARG_tile_height].u_int;
    if (tile_height == 0) {
        tile_height = bitmap_height;
    }
    // Partial tiles are not allowed. A bitmap 64 pixels wide accepts a tile width of 16, since 64
    // % 16 is 0, but not 24, which leaves 16 pixels over.
    if (bitmap_width % tile_width != 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("Tile width must exactly divide bitmap width"));
    }
    if (bitmap_height % tile_height != 0) {
        kr_raise_ValueError(KR_ERROR_TEXT("Tile height must exactly divide bitmap height"));
    }
    auto *self = (displayio_tilegrid_t *)kr_obj_malloc_helper(sizeof(displayio_tilegrid_t), &displayio_tilegrid_type);
    // The two divisions are exact after the checks above. A 64x32 bitmap with 16x16 tiles is
    // passed on as 4 tiles across and 2 down. These counts describe the source, while the width
    // and height arguments give the size of the grid in tiles.
    common_hal_displayio_tilegrid_construct(self, bitmap, bitmap_width / tile_width, bitmap_height / tile_height,
                                            pixel_shader, (uint16_t)vals[ARG_width].u_int,
                                            (uint16_t)vals[ARG_height].u_int, tile_width, tile_height,
                                            (uint16_t)vals[ARG_x].u_int, (uint16_t)vals[ARG_y].u_int,
                                            (uint16_t)vals[ARG_default_tile].u_int);
    return KR_OBJ_FROM_PTR(self);
}

// --- properties ----------------------------------------------------------------------


DISPLAYIO_PROPERTY_GETSET(tilegrid, native_tilegrid, hidden, kr_obj_new_bool, kr_obj_is_true);
// The last two macro arguments convert the value on its way out to Python and on its way in.
// Coordinates therefore have to be integers when they are set.
DISPLAYIO_PROPERTY_GETSET(tilegrid, native_tilegrid, x, displayio_small_int, kr_obj_get_int);
DISPLAYIO_PROPERTY_GETSET(tilegrid, native_tilegrid, y, displayio_small_int, kr_obj_get_int);
// The size properties are declared with the getter-only macro, so Python can read them but cannot
// resize a grid after construction.
DISPLAYIO_PROPERTY_GET(tilegrid, native_tilegrid, width, displayio_small_int);
DISPLAYIO_PROPERTY_GET(tilegrid, native_tilegrid, height, displayio_small_int);
DISPLAYIO_PROPERTY_GET(tilegrid, native_tilegrid, tile_width, displayio_small_int);
DISPLAYIO_PROPERTY_GET(tilegrid, native_tilegrid, tile_height, displayio_small_int);
// Flags are converted with the truth test, so 1 or a non-empty string sets them as well as True,
// and they read back as a bool.
DISPLAYIO_PROPERTY_GETSET(tilegrid, native_tilegrid, flip_x, kr_obj_new_bool, kr_obj_is_true);
DISPLAYIO_PROPERTY_GETSET(tilegrid, native_tilegrid, flip_y, kr_obj_new_bool, kr_obj_is_true);
DISPLAYIO_PROPERTY_GETSET(tilegrid, native_tilegrid, transpose_xy, kr_obj_new_bool, kr_obj_is_true);

kr_obj_t displayio_tilegrid_obj_contains(kr_obj_t self_in, kr_obj_t touch_tuple) {
    displayio_tilegrid_t *self = native_tilegrid(self_in);
    kr_obj_t *items;
    // The sequence must hold exactly three items, although only the first two, x and y, are used.
    // A plain (x, y) pair is refused.
    kr_obj_get_array_fixed_n(touch_tuple, 3, &items);
    uint16_t x = (uint16_t)kr_obj_get_int(items[0]);
    uint16_t y = (uint16_t)kr_obj_get_int(items[1]);
    return kr_obj_new_bool(common_hal_displayio_tilegrid_contains(self, x, y));
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_tilegrid_contains_obj, displayio_tilegrid_obj_contains);

// The empty last argument leaves the object unconverted. Only the getter is generated, because the
// setter below needs a type check that the plain converters do not make; the two are joined into a
// property by hand.
DISPLAYIO_PROPERTY_GETTER(tilegrid, native_tilegrid, pixel_shader, );

kr_obj_t displayio_tilegrid_obj_set_pixel_shader(kr_obj_t self_in, kr_obj_t pixel_shader) {
    displayio_tilegrid_t *self = native_tilegrid(self_in);
    // Validation comes first, so after a TypeError the grid still has its previous shader.
    displayio_tilegrid_validate_pixel_shader(pixel_shader);
    common_hal_displayio_tilegrid_set_pixel_shader(self, pixel_shader);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_tilegrid_set_pixel_shader_obj, displayio_tilegrid_obj_set_pixel_shader);
KR_DEFINE_CONST_PROP_GETSET(displayio_tilegrid_pixel_shader_obj, displayio_tilegrid_get_pixel_shader_obj,
                            displayio_tilegrid_set_pixel_shader_obj);

DISPLAYIO_PROPERTY_GETTER(tilegrid, native_tilegrid, bitmap, );

// Swaps the pixel source but keeps the tile layout. Tile sizes and tile counts were worked out for
// the old source and are not recomputed here, which is why the new one must have the same pixel
// size. A Bitmap may replace an OnDiskBitmap and the other way round, since only the sizes are
// compared.
kr_obj_t displayio_tilegrid_obj_set_bitmap(kr_obj_t self_in, kr_obj_t bitmap) {
    displayio_tilegrid_t *self = native_tilegrid(self_in);
    uint16_t new_width, new_height;
    source_size(bitmap, &new_width, &new_height);
    kr_obj_t old = self->bitmap;
    uint16_t old_width = 0, old_height = 0;
    // Stays true only if the current source is one of the two types whose size can be read. For
    // anything else there is nothing to compare, and the size check is skipped.
    bool old_is_source = true;
    if (kr_obj_is_exact_type(old, &displayio_bitmap_type)) {
        old_width = ((displayio_bitmap_t *)KR_OBJ_TO_PTR(old))->width;
        old_height = ((displayio_bitmap_t *)KR_OBJ_TO_PTR(old))->height;
    } else if (kr_obj_is_exact_type(old, &displayio_ondiskbitmap_type)) {
        old_width = ((displayio_ondiskbitmap_t *)KR_OBJ_TO_PTR(old))->width;
        old_height = ((displayio_ondiskbitmap_t *)KR_OBJ_TO_PTR(old))->height;
    } else {
        old_is_source = false;
    }
    // Both dimensions must match separately: a 32x64 bitmap cannot replace a 64x32 one, even
    // though the pixel count is equal.
    if (old_is_source && (new_width != old_width || new_height != old_height)) {
        kr_raise_ValueError(KR_ERROR_TEXT("New bitmap must be same size as old bitmap"));
    }
    common_hal_displayio_tilegrid_set_bitmap(self, bitmap);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_2(displayio_tilegrid_set_bitmap_obj, displayio_tilegrid_obj_set_bitmap);
KR_DEFINE_CONST_PROP_GETSET(displayio_tilegrid_bitmap_obj, displayio_tilegrid_get_bitmap_obj,
                            displayio_tilegrid_set_bitmap_obj);

// --- item access ---------------------------------------------------------------------

[[noreturn]] void raise_tile_index() { kr_raise_IndexError(KR_ERROR_TEXT("Tile index out of bounds")); }

// Handles reads, stores and deletions, told apart by value: the marker for a read, a null object
// for a deletion, anything else is the tile number to store. The index is checked before that
// choice, so a bad index raises IndexError in all three cases.
kr_obj_t tilegrid_subscr(kr_obj_t self_in, kr_obj_t index, kr_obj_t value) {
    displayio_tilegrid_t *self = native_tilegrid(self_in);
    if (kr_obj_is_exact_type(index, &kr_type_slice)) {
        kr_raise_NotImplementedError(KR_ERROR_TEXT("Slices not supported"));
    }
    kr_int_t x, y;
    // A single integer counts cells row by row from the top left. In a grid 4 tiles wide, index 6
    // gives x = 6 % 4 = 2 and y = 6 / 4 = 1, the same cell as grid[2, 1].
    if (kr_obj_is_small_int(index)) {
        kr_int_t i = KR_OBJ_SMALL_INT_VALUE(index);
        kr_int_t cells = (kr_int_t)self->width_in_tiles * self->height_in_tiles;
        // Negative indexes are refused and do not count from the end. The zero width test keeps
        // the remainder and division below from dividing by zero.
        if (self->width_in_tiles == 0 || i < 0 || i >= cells) {
            raise_tile_index();
        }
        x = i % self->width_in_tiles;
        y = i / self->width_in_tiles;
    } else {
        kr_obj_t *items;
        // Any other index has to be a sequence of exactly two integers, with x before y.
        kr_obj_get_array_fixed_n(index, 2, &items);
        x = kr_obj_get_int(items[0]);
        y = kr_obj_get_int(items[1]);
    }
    // Needed for the pair form, whose values have not been checked yet; a flat index that got this
    // far already passes. It also makes the later casts to uint16_t lossless, since both values
    // are now below 16-bit limits.
    if (x < 0 || y < 0 || x >= self->width_in_tiles || y >= self->height_in_tiles) {
        raise_tile_index();
    }
    if (value == KR_OBJ_MARKER) {
        return KR_OBJ_NEW_SMALL_INT(common_hal_displayio_tilegrid_get_tile(self, (uint16_t)x, (uint16_t)y));
    }
    if (value == KR_OBJ_NULL) {
        return KR_OBJ_NULL;  // the runtime reports that deletion is not supported
    }
    // Tile numbers refer to tiles of the source, not to cells of the grid. If the source holds 8
    // tiles, 0 to 7 are accepted. The check runs on the full integer, because after the cast below
    // 65536 would look like tile 0.
    kr_int_t tile = kr_arg_validate_int_range(kr_obj_get_int(value), 0, (kr_int_t)self->tiles_in_bitmap - 1,
                                              KR_QSTR_tile);
    common_hal_displayio_tilegrid_set_tile(self, (uint16_t)x, (uint16_t)y, (uint16_t)tile);
    return kr_const_none;
}

// Only the names listed here are visible from Python. A property declared above also needs its row
// in this table.
const kr_rom_map_elem_t displayio_tilegrid_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_hidden), KR_ROM_PTR(&displayio_tilegrid_hidden_obj)},
    {KR_ROM_QSTR(KR_QSTR_x), KR_ROM_PTR(&displayio_tilegrid_x_obj)},
    {KR_ROM_QSTR(KR_QSTR_y), KR_ROM_PTR(&displayio_tilegrid_y_obj)},
    {KR_ROM_QSTR(KR_QSTR_width), KR_ROM_PTR(&displayio_tilegrid_width_obj)},
    {KR_ROM_QSTR(KR_QSTR_height), KR_ROM_PTR(&displayio_tilegrid_height_obj)},
    {KR_ROM_QSTR(KR_QSTR_tile_width), KR_ROM_PTR(&displayio_tilegrid_tile_width_obj)},
    {KR_ROM_QSTR(KR_QSTR_tile_height), KR_ROM_PTR(&displayio_tilegrid_tile_height_obj)},
    {KR_ROM_QSTR(KR_QSTR_flip_x), KR_ROM_PTR(&displayio_tilegrid_flip_x_obj)},
    {KR_ROM_QSTR(KR_QSTR_flip_y), KR_ROM_PTR(&displayio_tilegrid_flip_y_obj)},
    {KR_ROM_QSTR(KR_QSTR_transpose_xy), KR_ROM_PTR(&displayio_tilegrid_transpose_xy_obj)},
    {KR_ROM_QSTR(KR_QSTR_contains), KR_ROM_PTR(&displayio_tilegrid_contains_obj)},
    {KR_ROM_QSTR(KR_QSTR_pixel_shader), KR_ROM_PTR(&displayio_tilegrid_pixel_shader_obj)},
    {KR_ROM_QSTR(KR_QSTR_bitmap), KR_ROM_PTR(&displayio_tilegrid_bitmap_obj)},
};
KR_DEFINE_CONST_DICT(displayio_tilegrid_locals_dict, displayio_tilegrid_locals_dict_table);

}  // namespace

// There is no slot for length or iteration here, unlike Palette, so cells are reached by index
// only.
KR_DEFINE_CONST_OBJ_TYPE(displayio_tilegrid_type, KR_QSTR_TileGrid, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, displayio_tilegrid_make_new), KR_SLOT(subscr, tilegrid_subscr),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&displayio_tilegrid_locals_dict));
