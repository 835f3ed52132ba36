// displayio.OnDiskBitmap(path): opens the file with the built-in open() and
// parses it; width, height and pixel_shader (refused once closed), deinit and
// the context-manager pair.
#include "shared-bindings/displayio/OnDiskBitmap.h"

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "shared-bindings/displayio/__init__.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"
#include "shared/runtime/context_manager_helpers.h"

namespace {

// Gives Python a read-only view of a BMP file named by its path. The constructor opens the file
// and hands the file object to the common_hal construct function, which fills the record that
// later calls work on. A method call arrives through the locals table, and to_odb turns the Python
// object, possibly an instance of a subclass, into that record. The three property getters then
// test for deinit before they ask the common_hal layer for a value, while deinit() goes straight
// to it.
displayio_ondiskbitmap_t *to_odb(kr_obj_t self_in) {
    return (displayio_ondiskbitmap_t *)displayio_native_part(self_in, &displayio_ondiskbitmap_type);
}

// Getters call this after to_odb and before they read anything, so using a property after deinit()
// raises instead of answering from a released record.
void check_for_deinit(displayio_ondiskbitmap_t *self) {
    if (common_hal_displayio_ondiskbitmap_deinited(self)) {
        raise_deinited_error();
    }
}

kr_obj_t displayio_ondiskbitmap_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw,
                                         const kr_obj_t *args) {
    kr_arg_check_num(n_args, n_kw, 1, 1, false);
    // Only a string is accepted here, so an already open file object is refused.
    kr_obj_t path = kr_arg_validate_type_string(args[0], KR_QSTR_file);
    // The mode is "rb" because BMP data is binary and must not be decoded as text. Opening comes
    // before the allocation below: if open() raises, for example for a missing file, no
    // OnDiskBitmap has been created.
    kr_obj_t file = kr_call_function_2(KR_OBJ_FROM_PTR(&kr_vfs_open_obj), path, KR_OBJ_NEW_QSTR(KR_QSTR_rb));
    auto *self = (displayio_ondiskbitmap_t *)kr_obj_malloc_helper(sizeof(displayio_ondiskbitmap_t), type);
    common_hal_displayio_ondiskbitmap_construct(self, file);
    return KR_OBJ_FROM_PTR(self);
}

kr_obj_t displayio_ondiskbitmap_obj_deinit(kr_obj_t self_in) {
    common_hal_displayio_ondiskbitmap_deinit(to_odb(self_in));
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_1(displayio_ondiskbitmap_deinit_obj, displayio_ondiskbitmap_obj_deinit);

kr_obj_t displayio_ondiskbitmap_obj_get_width(kr_obj_t self_in) {
    displayio_ondiskbitmap_t *self = to_odb(self_in);
    check_for_deinit(self);
    return KR_OBJ_NEW_SMALL_INT(common_hal_displayio_ondiskbitmap_get_width(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(displayio_ondiskbitmap_get_width_obj, displayio_ondiskbitmap_obj_get_width);
KR_DEFINE_CONST_PROP_GET(displayio_ondiskbitmap_width_obj, displayio_ondiskbitmap_get_width_obj);

kr_obj_t displayio_ondiskbitmap_obj_get_height(kr_obj_t self_in) {
    displayio_ondiskbitmap_t *self = to_odb(self_in);
    check_for_deinit(self);
    return KR_OBJ_NEW_SMALL_INT(common_hal_displayio_ondiskbitmap_get_height(self));
}
KR_DEFINE_CONST_FUN_OBJ_1(displayio_ondiskbitmap_get_height_obj, displayio_ondiskbitmap_obj_get_height);
KR_DEFINE_CONST_PROP_GET(displayio_ondiskbitmap_height_obj, displayio_ondiskbitmap_get_height_obj);

// The shader is already a Python object and is returned unconverted, whereas width and height are
// numbers that have to be packed as small ints.
kr_obj_t displayio_ondiskbitmap_obj_get_pixel_shader(kr_obj_t self_in) {
    displayio_ondiskbitmap_t *self = to_odb(self_in);
    check_for_deinit(self);
    return common_hal_displayio_ondiskbitmap_get_pixel_shader(self);
}
KR_DEFINE_CONST_FUN_OBJ_1(displayio_ondiskbitmap_get_pixel_shader_obj, displayio_ondiskbitmap_obj_get_pixel_shader);
KR_DEFINE_CONST_PROP_GET(displayio_ondiskbitmap_pixel_shader_obj, displayio_ondiskbitmap_get_pixel_shader_obj);

// __enter__ is the identity function, so "with OnDiskBitmap(path) as b" binds b to the very object
// that was constructed.
const kr_rom_map_elem_t displayio_ondiskbitmap_locals_dict_table[] = {
    {KR_ROM_QSTR(KR_QSTR_deinit), KR_ROM_PTR(&displayio_ondiskbitmap_deinit_obj)},
    {KR_ROM_QSTR(KR_QSTR___enter__), KR_ROM_PTR(&kr_identity_obj)},
    {KR_ROM_QSTR(KR_QSTR___exit__), KR_ROM_PTR(&default___exit___obj)},
    {KR_ROM_QSTR(KR_QSTR_height), KR_ROM_PTR(&displayio_ondiskbitmap_height_obj)},
    {KR_ROM_QSTR(KR_QSTR_pixel_shader), KR_ROM_PTR(&displayio_ondiskbitmap_pixel_shader_obj)},
    {KR_ROM_QSTR(KR_QSTR_width), KR_ROM_PTR(&displayio_ondiskbitmap_width_obj)},
};
KR_DEFINE_CONST_DICT(displayio_ondiskbitmap_locals_dict, displayio_ondiskbitmap_locals_dict_table);

}  // namespace

KR_DEFINE_CONST_OBJ_TYPE(displayio_ondiskbitmap_type, KR_QSTR_OnDiskBitmap, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, displayio_ondiskbitmap_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&displayio_ondiskbitmap_locals_dict));
