// The struct module: argument handling, buffer access and offsets over the
// format walks of shared-module/struct.
#include "shared-module/struct/__init__.h"

#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Connects the Python struct functions to the format code in shared-module/struct. The wrappers
// obtain the buffer, turn an offset into a start pointer, and pass start and end on, leaving the
// format and the size checks to that code. Offsets go through resolve_offset first and
// record_start second, as the latter expects a value that is no longer negative.
kr_obj_t struct_calcsize(kr_obj_t fmt_in) {
    return KR_OBJ_NEW_SMALL_INT((kr_int_t)shared_modules_struct_calcsize(fmt_in));
}
KR_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

kr_obj_t struct_pack(size_t n_args, const kr_obj_t *args) {
    // At least one argument is guaranteed by the registration below, so n_args - 1 cannot wrap; it
    // is 0 when only a format is given.
    return shared_modules_struct_pack(args[0], n_args - 1, args + 1);
}
KR_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

// A negative [offset] counts from the end of [len]; still negative:
// RuntimeError "Buffer too small".
size_t resolve_offset(kr_int_t offset, size_t len) {
    if (offset < 0) {
        // With a 10-byte buffer, offset -4 becomes 6, while -12 becomes -2 and raises. A positive
        // offset is not compared with the length here; record_start handles that.
        offset += (kr_int_t)len;
        if (offset < 0) {
            kr_raise_RuntimeError(KR_ERROR_TEXT("Buffer too small"));
        }
    }
    return (size_t)offset;
}

// Start of the record at [offset] into [bufinfo], clamped to one past the end
// so that an offset beyond the buffer fails the size check, never the pointer.
byte *record_start(const kr_buffer_info_t &bufinfo, size_t offset) {
    byte *start = (byte *)bufinfo.buf;
    // For an 8-byte buffer, offset 20 gives start + 9, one byte beyond the end pointer, so the
    // space left comes out as -1. Offset 8 is not clamped and leaves exactly 0 bytes.
    return offset > bufinfo.len ? start + bufinfo.len + 1 : start + offset;
}

kr_obj_t struct_pack_into(size_t n_args, const kr_obj_t *args) {
    kr_buffer_info_t bufinfo;
    // Asking for write access makes a read-only object such as bytes raise here, before any value
    // is packed.
    kr_get_buffer_raise(args[1], &bufinfo, KR_BUF_WRITE);
    size_t offset = resolve_offset(kr_obj_get_int(args[2]), bufinfo.len);
    byte *end_p = (byte *)bufinfo.buf + bufinfo.len;
    // The first three arguments are format, buffer and offset, and the registration demands all
    // three, so n_args - 3 counts just the values to pack and can be 0.
    shared_modules_struct_pack_into(args[0], record_start(bufinfo, offset), end_p, n_args - 3, args + 3);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

kr_obj_t struct_unpack(size_t n_args, const kr_obj_t *args) {
    (void)n_args;  // a third argument is accepted and not used
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(args[1], &bufinfo, KR_BUF_READ);
    byte *p = (byte *)bufinfo.buf;
    // Takes the whole buffer from its first byte. The final true sets this call apart from
    // unpack_from, which passes false and may start at an offset.
    return shared_modules_struct_unpack_from(args[0], p, p + bufinfo.len, true);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(struct_unpack_obj, 2, 3, struct_unpack);

kr_obj_t struct_unpack_from(size_t n_args, const kr_obj_t *pos_args, kr_map_t *kw_args) {
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_format, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_buffer, KR_ARG_REQUIRED | KR_ARG_OBJ, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_offset, KR_ARG_INT, {.u_int = 0}},
    };
    kr_arg_val_t args[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all(n_args, pos_args, kw_args, KR_ARRAY_SIZE(allowed_args), allowed_args, args);
    kr_buffer_info_t bufinfo;
    kr_get_buffer_raise(args[ARG_buffer].u_obj, &bufinfo, KR_BUF_READ);
    // The offset defaults to 0 and may be negative: in a 16-byte buffer, -4 starts the record at
    // byte 12.
    size_t offset = resolve_offset(args[ARG_offset].u_int, bufinfo.len);
    byte *end_p = (byte *)bufinfo.buf + bufinfo.len;
    return shared_modules_struct_unpack_from(args[ARG_format].u_obj, record_start(bufinfo, offset), end_p, false);
}
KR_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 0, struct_unpack_from);

const kr_rom_map_elem_t kr_module_struct_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_struct)},
    {KR_ROM_QSTR(KR_QSTR_calcsize), KR_ROM_PTR(&struct_calcsize_obj)},
    {KR_ROM_QSTR(KR_QSTR_pack), KR_ROM_PTR(&struct_pack_obj)},
    {KR_ROM_QSTR(KR_QSTR_pack_into), KR_ROM_PTR(&struct_pack_into_obj)},
    {KR_ROM_QSTR(KR_QSTR_unpack), KR_ROM_PTR(&struct_unpack_obj)},
    {KR_ROM_QSTR(KR_QSTR_unpack_from), KR_ROM_PTR(&struct_unpack_from_obj)},
};
KR_DEFINE_CONST_DICT(kr_module_struct_globals, kr_module_struct_globals_table);

}  // namespace

// Gives the const module record external linkage, which C++ would otherwise withhold.
extern const kr_obj_module_t struct_module;
constinit const kr_obj_module_t struct_module = {{&kr_type_module}, (kr_obj_dict_t *)&kr_module_struct_globals};
KR_REGISTER_MODULE(KR_QSTR_struct, struct_module);
