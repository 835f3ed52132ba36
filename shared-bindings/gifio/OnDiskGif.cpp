// gifio.OnDiskGif(filename, *, use_palette=False): a path opened with the
// built-in open(), only binary files of the FAT drive taken; the read-only
// properties and next_frame, refused once deinitialised; deinit and the
// context-manager pair.
#include "shared-module/gifio/OnDiskGif.h"

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"
#include "shared/runtime/context_manager_helpers.h"

namespace {

// Wraps the shared GIF decoder as a Python class that plays a file frame by frame. The constructor
// settles on a file object, checks its kind and only then allocates and sets up the decoder. From
// then on the property getters and next_frame pass through one guard that refuses a deinitialised
// object before the decoder is touched. Times come from the decoder in milliseconds and leave as
// floats in seconds.
enum { ARG_filename, ARG_use_palette };
// use_palette is keyword-only, so a second positional argument is refused and not taken for the
// flag. Rows follow the order of the enum above, which indexes the parsed values.
const kr_arg_t make_new_args[] = {
    {KR_QSTR_filename, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_use_palette, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = false}},
};

kr_obj_t gifio_ondiskgif_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(make_new_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, KR_ARRAY_SIZE(make_new_args), make_new_args, args);
    kr_obj_t file = args[ARG_filename].u_obj;
    if (kr_obj_is_qstr(file) || kr_obj_is_exact_type(file, &kr_type_str)) {
        file = kr_call_function_2(KR_OBJ_FROM_PTR(&kr_vfs_open_obj), file, KR_OBJ_NEW_QSTR(KR_QSTR_rb));
    }
    // The test covers both a file passed in and one that open() has just returned, so a path can
    // also end in this TypeError when the opened object is not of the accepted kind.
    if (!kr_obj_is_fileio(file)) {
        kr_raise_TypeError(KR_ERROR_TEXT("file must be a file opened in byte mode"));
    }
    // Allocated only after the file has been accepted, so a refused file leaves no half-built
    // object. The plain allocator is used, in line with a locals table that has no __del__.
    auto *self = (gifio_ondiskgif_t *)kr_obj_malloc_helper(sizeof(gifio_ondiskgif_t), type);
    common_hal_gifio_ondiskgif_construct(self, file, args[ARG_use_palette].u_bool);
    return KR_OBJ_FROM_PTR(self);
}

// The common gate of the getters and next_frame: it hands back the native record, or raises before
// the caller can use a decoder that has been shut down. A new method that reads decoder state
// should get its record from here.
gifio_ondiskgif_t *checked(kr_obj_t self_in) {
    auto *self = (gifio_ondiskgif_t *)KR_OBJ_TO_PTR(self_in);
    if (common_hal_gifio_ondiskgif_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Delays are kept in milliseconds and shown in seconds.
kr_obj_t seconds(int32_t ms) { return kr_obj_new_float((kr_float_t)ms / 1000.0f); }

// Casts directly and skips checked(), so a second deinit, or one that follows a with block, does
// not raise the deinitialised error here.
kr_obj_t gifio_ondiskgif_obj_deinit(kr_obj_t self_in) {
    common_hal_gifio_ondiskgif_deinit((gifio_ondiskgif_t *)KR_OBJ_TO_PTR(self_in));
    return kr_const_none;
}

kr_obj_t gifio_ondiskgif_obj_get_width(kr_obj_t self_in) {
    return KR_OBJ_NEW_SMALL_INT(common_hal_gifio_ondiskgif_get_width(checked(self_in)));
}

kr_obj_t gifio_ondiskgif_obj_get_height(kr_obj_t self_in) {
    return KR_OBJ_NEW_SMALL_INT(common_hal_gifio_ondiskgif_get_height(checked(self_in)));
}

// The decoder already answers with a Python object here, as it does for the palette, so no
// conversion is needed.
kr_obj_t gifio_ondiskgif_obj_get_bitmap(kr_obj_t self_in) {
    return common_hal_gifio_ondiskgif_get_bitmap(checked(self_in));
}

kr_obj_t gifio_ondiskgif_obj_get_palette(kr_obj_t self_in) {
    return common_hal_gifio_ondiskgif_get_palette(checked(self_in));
}

// Moves the decoder on by a frame and returns that call's result in seconds: 70 from the decoder
// becomes 0.07.
kr_obj_t gifio_ondiskgif_obj_next_frame(kr_obj_t self_in) {
    return seconds((int32_t)common_hal_gifio_ondiskgif_next_frame(checked(self_in), true));
}

// seconds() takes an int32_t, so the longest duration it can be given is 2147483647 ms, a little
// under 25 days.
kr_obj_t gifio_ondiskgif_obj_get_duration(kr_obj_t self_in) {
    return seconds(common_hal_gifio_ondiskgif_get_duration(checked(self_in)));
}

// A count is not a time, so it skips seconds(). It is built with kr_obj_new_int, which does not
// depend on the value fitting a small int as the width and height getters do.
kr_obj_t gifio_ondiskgif_obj_get_frame_count(kr_obj_t self_in) {
    return kr_obj_new_int(common_hal_gifio_ondiskgif_get_frame_count(checked(self_in)));
}

// In milliseconds inside the decoder like the other times: a shortest delay of 40 reads as 0.04.
kr_obj_t gifio_ondiskgif_obj_get_min_delay(kr_obj_t self_in) {
    return seconds(common_hal_gifio_ondiskgif_get_min_delay(checked(self_in)));
}

kr_obj_t gifio_ondiskgif_obj_get_max_delay(kr_obj_t self_in) {
    return seconds(common_hal_gifio_ondiskgif_get_max_delay(checked(self_in)));
}

}  // namespace

// Each wrapper takes exactly one argument, the object itself, so next_frame() accepts nothing from
// the caller.
KR_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_deinit_obj, gifio_ondiskgif_obj_deinit);
KR_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_next_frame_obj, gifio_ondiskgif_obj_next_frame);
KR_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_width_obj, gifio_ondiskgif_obj_get_width);
KR_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_height_obj, gifio_ondiskgif_obj_get_height);
KR_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_bitmap_obj, gifio_ondiskgif_obj_get_bitmap);
KR_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_palette_obj, gifio_ondiskgif_obj_get_palette);
KR_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_duration_obj, gifio_ondiskgif_obj_get_duration);
KR_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_frame_count_obj, gifio_ondiskgif_obj_get_frame_count);
KR_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_min_delay_obj, gifio_ondiskgif_obj_get_min_delay);
KR_DEFINE_CONST_FUN_OBJ_1(gifio_ondiskgif_get_max_delay_obj, gifio_ondiskgif_obj_get_max_delay);
// Properties are built from the getter function objects above, so those must be defined first.
// With a getter alone, the attributes cannot be assigned from Python.
KR_DEFINE_CONST_PROP_GET(gifio_ondiskgif_width_obj, gifio_ondiskgif_get_width_obj);
KR_DEFINE_CONST_PROP_GET(gifio_ondiskgif_height_obj, gifio_ondiskgif_get_height_obj);
KR_DEFINE_CONST_PROP_GET(gifio_ondiskgif_bitmap_obj, gifio_ondiskgif_get_bitmap_obj);
KR_DEFINE_CONST_PROP_GET(gifio_ondiskgif_palette_obj, gifio_ondiskgif_get_palette_obj);
KR_DEFINE_CONST_PROP_GET(gifio_ondiskgif_duration_obj, gifio_ondiskgif_get_duration_obj);
KR_DEFINE_CONST_PROP_GET(gifio_ondiskgif_frame_count_obj, gifio_ondiskgif_get_frame_count_obj);
KR_DEFINE_CONST_PROP_GET(gifio_ondiskgif_min_delay_obj, gifio_ondiskgif_get_min_delay_obj);
KR_DEFINE_CONST_PROP_GET(gifio_ondiskgif_max_delay_obj, gifio_ondiskgif_get_max_delay_obj);

namespace {
// Properties and methods share this table. A getter needs both its property object above and a row
// here to be visible from Python.
const kr_rom_map_elem_t gifio_ondiskgif_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&gifio_ondiskgif_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&default___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_height), KR_ROM_PTR(&gifio_ondiskgif_height_obj)},
    {KR_ROM_QSTR(KR_QSTR_bitmap), KR_ROM_PTR(&gifio_ondiskgif_bitmap_obj)},
    {KR_ROM_QSTR(KR_QSTR_palette), KR_ROM_PTR(&gifio_ondiskgif_palette_obj)},
    {KR_ROM_QSTR(KR_QSTR_width), KR_ROM_PTR(&gifio_ondiskgif_width_obj)},
    {KR_ROM_QSTR(KR_QSTR_next_frame), KR_ROM_PTR(&gifio_ondiskgif_next_frame_obj)},
    {KR_ROM_QSTR(KR_QSTR_duration), KR_ROM_PTR(&gifio_ondiskgif_duration_obj)},
    {KR_ROM_QSTR(KR_QSTR_frame_count), KR_ROM_PTR(&gifio_ondiskgif_frame_count_obj)},
    {KR_ROM_QSTR(KR_QSTR_min_delay), KR_ROM_PTR(&gifio_ondiskgif_min_delay_obj)},
    {KR_ROM_QSTR(KR_QSTR_max_delay), KR_ROM_PTR(&gifio_ondiskgif_max_delay_obj)},
};
KR_DEFINE_CONST_DICT(gifio_ondiskgif_locals_dict, gifio_ondiskgif_locals_dict_table);
}  // namespace

// KR_TF_ACCESSORS goes with the property objects in the locals table; GifWriter, whose table holds
// none, passes 0. Dropping the flag while properties remain would break attribute reads such as
// gif.width.
KR_DEFINE_CONST_OBJ_TYPE(gifio_ondiskgif_type, KR_QSTR_OnDiskGif, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, gifio_ondiskgif_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&gifio_ondiskgif_locals_dict));
