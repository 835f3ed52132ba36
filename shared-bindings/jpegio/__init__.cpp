// The jpegio module: JpegDecoder(*, software_ok=True) with open(data_source),
// decode(bitmap, scale, x, y, x1, y1, x2, y2, *, skip_source_index,
// skip_dest_index) and deinit (also __del__), checked in their fixed order.
#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/jpegio/JpegDecoder.h"

namespace {

// Lets Python code drive a JPEG decoder: each method unpacks and checks its arguments, then passes
// plain C values to the common_hal_jpegio_jpegdecoder functions, which do the actual work. A
// caller first attaches a file or buffer through open and then has decode draw into a bitmap it
// supplies. The argument enums index the parsed value arrays, so each must keep the order of the
// kr_arg_t table next to it.
enum { ARG_software_ok };
const kr_arg_t make_new_args[] = {
    {KR_QSTR_software_ok, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = true}},
};

kr_obj_t jpegio_jpegdecoder_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *all_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(make_new_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, all_args, KR_ARRAY_SIZE(make_new_args), make_new_args, args);
    // Allocated with a finaliser because the locals dict has a __del__ entry; without it,
    // collecting the object would not run deinit.
    auto *self = (jpegio_jpegdecoder_obj_t *)kr_obj_malloc_with_finaliser_helper(sizeof(jpegio_jpegdecoder_obj_t), type);
    common_hal_jpegio_jpegdecoder_construct(self, args[ARG_software_ok].u_bool);
    return KR_OBJ_FROM_PTR(self);
}

jpegio_jpegdecoder_obj_t *to_decoder(kr_obj_t self_in) { return (jpegio_jpegdecoder_obj_t *)KR_OBJ_TO_PTR(self_in); }

// Settles on one of two kinds of source. A path is opened and then treated like any stream the
// caller might have passed; whatever is not a readable binary stream must offer a buffer. The
// value returned to Python is the one the shared layer gives back.
kr_obj_t jpegio_jpegdecoder_open(kr_obj_t self_in, kr_obj_t data_source) {
    jpegio_jpegdecoder_obj_t *self = to_decoder(self_in);
    // Both tests are needed because an interned string is a qstr, not a heap object of type str.
    // Mode rb makes open return a binary stream, which the is_text test below requires.
    if (kr_obj_is_qstr(data_source) || kr_obj_is_exact_type(data_source, &kr_type_str)) {
        data_source = kr_call_function_2(KR_OBJ_FROM_PTR(&kr_vfs_open_obj), data_source, KR_OBJ_NEW_QSTR(KR_QSTR_rb));
    }
    // A stream is preferred to a buffer when an object offers both.
    const kr_stream_p_t *proto = kr_get_stream(data_source);
    // A text stream, or one without a read function, is not refused here but moves on to the
    // buffer test.
    if (proto != nullptr && proto->read != nullptr && !proto->is_text) {
        return common_hal_jpegio_jpegdecoder_set_source_file(self, data_source);
    }
    kr_buffer_info_t bufinfo;
    // Only the yes or no answer matters here: bufinfo is dropped and the object itself is passed
    // on.
    if (kr_get_buffer(data_source, &bufinfo, KR_BUF_READ)) {
        return common_hal_jpegio_jpegdecoder_set_source_buffer(self, data_source);
    }
    // This raises and so does not return, which is why the function needs no value after it.
    kr_raise_TypeError_varg(KR_ERROR_TEXT("%q must be of type %q, %q, or %q, not %q"), KR_QSTR_data_source,
                            KR_QSTR_str, KR_QSTR_BytesIO, KR_QSTR_ReadableBuffer,
                            kr_obj_get_type(data_source)->name);
}

enum { ARG_bitmap, ARG_scale, ARG_x, ARG_y, ARG_x1, ARG_y1, ARG_x2, ARG_y2, ARG_skip_source_index,
       ARG_skip_dest_index };
// x1 to y2 are object arguments because None, the default of x2 and y2, does not fit an int
// argument. The four must stay next to each other in this order, since decode passes on only the
// address of the x1 slot.
const kr_arg_t decode_args[] = {
    {KR_QSTR_bitmap, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
    {KR_QSTR_scale, KR_ARG_INT, {.u_int = 0}},
    {KR_QSTR_x, KR_ARG_INT, {.u_int = 0}},
    {KR_QSTR_y, KR_ARG_INT, {.u_int = 0}},
    {KR_QSTR_x1, KR_ARG_OBJ, {.u_obj = KR_OBJ_NEW_SMALL_INT(0)}},
    {KR_QSTR_y1, KR_ARG_OBJ, {.u_obj = KR_OBJ_NEW_SMALL_INT(0)}},
    {KR_QSTR_x2, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_y2, KR_ARG_OBJ, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_skip_source_index, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
    {KR_QSTR_skip_dest_index, KR_ARG_OBJ | KR_ARG_KW_ONLY, {.u_rom_obj = kr_const_none}},
};

// None: no value skipped; anything else an int, held as 32 unsigned bits.
uint32_t skip_value(kr_obj_t obj, bool *none) {
    *none = obj == kr_const_none;
    // A negative int wraps in the cast, so -1 becomes 0xFFFFFFFF. None also yields 0, so the flag
    // is the only way to tell it from a real index 0.
    return *none ? 0 : (uint32_t)kr_obj_get_int(obj);
}

kr_obj_t jpegio_jpegdecoder_decode(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    kr_arg_val_t args[KR_ARRAY_SIZE(decode_args)];
    // pos_args[0] is the decoder itself, so parsing starts one entry later with one argument
    // fewer.
    kr_arg_parse_all(n_args - 1, pos_args + 1, kw_args, KR_ARRAY_SIZE(decode_args), decode_args, args);
    jpegio_jpegdecoder_obj_t *self = to_decoder(pos_args[0]);
    // The type check has to come before the reads of width and height below, which would otherwise
    // interpret some other object's memory as a bitmap.
    auto *bitmap = (displayio_bitmap_t *)KR_OBJ_TO_PTR(
        kr_arg_validate_type(args[ARG_bitmap].u_obj, &displayio_bitmap_type, KR_QSTR_bitmap));
    int scale = (int)kr_arg_validate_int_range(args[ARG_scale].u_int, 0, 3, KR_QSTR_scale);
    // The upper bound is the width itself, not the last column: on a bitmap 320 wide, x may be 0
    // to 320.
    int x = (int)kr_arg_validate_int_range(args[ARG_x].u_int, 0, bitmap->width, KR_QSTR_x);
    int y = (int)kr_arg_validate_int_range(args[ARG_y].u_int, 0, bitmap->height, KR_QSTR_y);
    bitmaptools_rect_t lim = bitmaptools_validate_coord_range_pair(&args[ARG_x1], bitmap->width, bitmap->height);
    bool skip_source_none, skip_dest_none;
    uint32_t skip_source = skip_value(args[ARG_skip_source_index].u_obj, &skip_source_none);
    uint32_t skip_dest = skip_value(args[ARG_skip_dest_index].u_obj, &skip_dest_none);
    common_hal_jpegio_jpegdecoder_decode_into(self, bitmap, scale, (int16_t)x, (int16_t)y, &lim, skip_source,
                                              skip_source_none, skip_dest, skip_dest_none);
    return kr_const_none;
}

// Registered both as deinit and as __del__, so one decoder can pass through here twice: once by an
// explicit call and again when it is collected.
kr_obj_t jpegio_jpegdecoder_deinit(kr_obj_t self_in) {
    common_hal_jpegio_jpegdecoder_deinit(to_decoder(self_in));
    return kr_const_none;
}

}  // namespace

KR_DEFINE_CONST_FUN_OBJ_2(jpegio_jpegdecoder_open_obj, jpegio_jpegdecoder_open);
// The 1 is the minimum number of positional arguments, which is self alone. A missing bitmap is
// therefore reported by the argument parser, and bitmap may also be given by keyword.
KR_DEFINE_CONST_FUN_OBJ_KW(jpegio_jpegdecoder_decode_obj, 1, jpegio_jpegdecoder_decode);
KR_DEFINE_CONST_FUN_OBJ_1(jpegio_jpegdecoder_deinit_obj, jpegio_jpegdecoder_deinit);

namespace {
const kr_rom_map_elem_t jpegio_jpegdecoder_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_open), KR_ROM_PTR(&jpegio_jpegdecoder_open_obj)},
    {KR_ROM_QSTR(KR_QSTR_decode), KR_ROM_PTR(&jpegio_jpegdecoder_decode_obj)},
    {KR_ROM_QSTR(KR_QSTR___del__), KR_ROM_PTR(&jpegio_jpegdecoder_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&jpegio_jpegdecoder_deinit_obj)},
};
KR_DEFINE_CONST_DICT(jpegio_jpegdecoder_locals_dict, jpegio_jpegdecoder_locals_dict_table);
}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(jpegio_jpegdecoder_type, KR_QSTR_JpegDecoder, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, jpegio_jpegdecoder_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&jpegio_jpegdecoder_locals_dict));

namespace {
const kr_rom_map_elem_t jpegio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_jpegio)},
    {KR_ROM_QSTR(KR_QSTR_JpegDecoder), KR_ROM_PTR(&jpegio_jpegdecoder_type)},
};
KR_DEFINE_CONST_DICT(jpegio_module_globals, jpegio_module_globals_table);
}  // namespace

extern const kr_obj_module_t jpegio_module;
// constinit makes the build fail if the initialiser ever needs code to run at start-up, so the
// module object is complete before anything can use it.
constinit const kr_obj_module_t jpegio_module = {{&kr_type_module}, (kr_obj_dict_t *)&jpegio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_jpegio, jpegio_module);
