// gifio.GifWriter(file, width, height, colorspace, loop=True, dither=False):
// argument checks, the path opened with the built-in open(), add_frame's
// checks in their fixed order, deinit, __del__ and the context-manager pair.
#include <cmath>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/enum.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Colorspace.h"
#include "shared-module/gifio/GifWriter.h"
#include "shared/runtime/context_manager_helpers.h"

namespace {

// Wraps the shared GIF writer as a Python class: arguments are parsed and range-checked here, and
// the encoding itself is left to the shared module. The constructor opens a path itself or takes a
// ready file object, and tells the writer which of the two happened. Each add_frame call then
// passes one buffer of pixels and a delay converted from seconds to hundredths. After deinit,
// add_frame is refused by the check it makes before looking at the delay or the bitmap.
enum { ARG_file, ARG_width, ARG_height, ARG_colorspace, ARG_loop, ARG_dither };
// The rows must stay in the order of the enum above, because parsed values are looked up by those
// indexes.
const kr_arg_t make_new_args[] = {
    {KR_QSTR_file, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_width, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_height, KR_ARG_INT | KR_ARG_REQUIRED, {.u_int = 0}},
    {KR_QSTR_colorspace, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_loop, KR_ARG_BOOL, {.u_bool = true}},
    {KR_QSTR_dither, KR_ARG_BOOL, {.u_bool = false}},
};

kr_obj_t gifio_gifwriter_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(make_new_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, KR_ARRAY_SIZE(make_new_args), make_new_args, args);
    // The descriptors hold 16 bits: larger sizes would give a file whose pixel
    // data disagrees with its header.
    int width = (int)kr_arg_validate_int_range(args[ARG_width].u_int, 0, 65535, KR_QSTR_width);
    int height = (int)kr_arg_validate_int_range(args[ARG_height].u_int, 0, 65535, KR_QSTR_height);
    kr_obj_t file = args[ARG_file].u_obj;
    // Only an exact str counts as a path; anything else, an instance of a str subclass included,
    // is handed on as the file object. The flag goes to the constructor so that the writer knows
    // whether the file was opened here or belongs to the caller.
    bool own_file = kr_obj_is_qstr(file) || kr_obj_is_exact_type(file, &kr_type_str);
    if (own_file) {
        file = kr_call_function_2(KR_OBJ_FROM_PTR(&kr_vfs_open_obj), file, KR_OBJ_NEW_QSTR(KR_QSTR_wb));
    }
    // Allocated with a finaliser to match the __del__ entry in the locals table, so that a writer
    // dropped without deinit can still be closed on collection.
    auto *self = (gifio_gifwriter_t *)kr_obj_malloc_with_finaliser_helper(sizeof(gifio_gifwriter_t), type);
    int colorspace = fl_enum_value(&displayio_colorspace_type, args[ARG_colorspace].u_obj, KR_QSTR_colorspace);
    shared_module_gifio_gifwriter_construct(self, file, width, height, (displayio_colorspace_t)colorspace,
                                            args[ARG_loop].u_bool, args[ARG_dither].u_bool, own_file);
    return KR_OBJ_FROM_PTR(self);
}

// A plain cast with no type check: callers must pass a GifWriter object.
gifio_gifwriter_t *to_writer(kr_obj_t self_in) { return (gifio_gifwriter_t *)KR_OBJ_TO_PTR(self_in); }

enum { ARG_bitmap, ARG_delay };
const kr_arg_t add_frame_args[] = {
    {KR_QSTR_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_delay, KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
};

// Slot 0 of pos_args is the writer itself, so parsing starts one further on and the table
// describes only bitmap and delay. Parsing precedes the deinit check, so a misspelt keyword is
// reported even on a closed writer.
kr_obj_t gifio_gifwriter_add_frame(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(add_frame_args)];
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(add_frame_args), add_frame_args, args);
    gifio_gifwriter_t *self = to_writer(pos_args[0]);
    shared_module_gifio_gifwriter_check_for_deinit(self);
    kr_obj_t delay_obj = args[ARG_delay].u_obj;
    // A NaN passes the validator's range test; it is refused as not >= 0.
    if (delay_obj != KR_OBJ_NULL && kr_obj_is_float(delay_obj) && std::isnan(kr_obj_get_float(delay_obj))) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be >= %d"), KR_QSTR_delay, 0);
    }
    // An omitted delay arrives here as KR_OBJ_NULL with 0.1 seconds as the fallback, which becomes
    // 10 hundredths below.
    float delay = kr_arg_validate_obj_float_non_negative(delay_obj, 0.1f, KR_QSTR_delay);
    // At the limit, 655 seconds give 65500 hundredths, which still fits in 16 bits; 656 seconds
    // would give 65600, which does not.
    if (delay > 655.0f) {
        kr_raise_ValueError_varg(KR_ERROR_TEXT("%q must be <= %d"), KR_QSTR_delay, 655);
    }
    // The cast truncates: 0.019 seconds become 1 hundredth, and a delay under 0.01 becomes 0.
    int centiseconds = (int)(delay * 100.0f);
    kr_buffer_info_t bufinfo;
    // The buffer is asked for last, so a bad delay is reported before a bad bitmap.
    kr_get_buffer_raise(args[ARG_bitmap].u_obj, &bufinfo, KR_BUF_READ);
    shared_module_gifio_gifwriter_add_frame(self, &bufinfo, (int16_t)centiseconds);
    return kr_const_none;
}

// Has no deinit check of its own and also serves as __del__, so it can run more than once for the
// same writer.
kr_obj_t gifio_gifwriter_deinit(kr_obj_t self_in) {
    shared_module_gifio_gifwriter_deinit(to_writer(self_in));
    return kr_const_none;
}

}  // namespace

KR_DEFINE_CONST_FUN_OBJ_KW(gifio_gifwriter_add_frame_obj, 1, gifio_gifwriter_add_frame);
KR_DEFINE_CONST_FUN_OBJ_1(gifio_gifwriter_deinit_obj, gifio_gifwriter_deinit);

namespace {
// deinit and __del__ share one function object, so explicit closing and finalisation take the same
// route. __enter__ is the identity function, which makes the name bound by a with statement the
// writer itself.
const kr_rom_map_elem_t gifio_gifwriter_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_GifWriter)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&default___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&gifio_gifwriter_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&gifio_gifwriter_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR_add_frame), KR_ROM_PTR(&gifio_gifwriter_add_frame_obj)},
};
KR_DEFINE_CONST_DICT(gifio_gifwriter_locals, gifio_gifwriter_locals_table);
}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(gifio_gifwriter_type, KR_QSTR_GifWriter, 0, KR_SLOT(make_new, gifio_gifwriter_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&gifio_gifwriter_locals));
