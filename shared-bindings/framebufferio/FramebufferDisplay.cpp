// framebufferio.FramebufferDisplay: the constructor (into the registry's
// display slot) and the members over the driver.
#include "shared-bindings/framebufferio/FramebufferDisplay.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/display_common.h"
#include "shared-bindings/displayio/__init__.h"
#include "shared-module/displayio/__init__.h"

// Creates displays that draw into a framebuffer object and exposes their members to Python. The
// constructor finds the native framebuffer, checks the rotation and the framebuffer protocol, then
// takes a display slot from the registry and lets the driver fill it. Most members come from
// macros shared with other display code, which use native_framebufferdisplay to get from self to
// the record. That function stands outside the unnamed namespace, so other sources can call it as
// well.
framebufferio_framebufferdisplay_obj_t *native_framebufferdisplay(kr_obj_t self_in) {
    return (framebufferio_framebufferdisplay_obj_t *)displayio_native_part(self_in,
                                                                           &framebufferio_framebufferdisplay_type);
}

namespace {

using fb_display_t = framebufferio_framebufferdisplay_obj_t;

kr_obj_t framebufferdisplay_make_new(const kr_obj_type_t *type, size_t n_args, size_t n_kw, const kr_obj_t *args) {
    (void)type;
    // Same order as the rows of allowed_args; the names index the parsed values.
    enum { ARG_framebuffer, ARG_rotation, ARG_auto_refresh };
    static const kr_arg_t allowed_args[] = {
        {KR_QSTR_framebuffer, KR_ARG_OBJ | KR_ARG_REQUIRED, {.u_obj = KR_OBJ_NULL}},
        {KR_QSTR_rotation, KR_ARG_INT | KR_ARG_KW_ONLY, {.u_int = 0}},
        {KR_QSTR_auto_refresh, KR_ARG_BOOL | KR_ARG_KW_ONLY, {.u_bool = true}},
    };
    kr_arg_val_t vals[KR_ARRAY_SIZE(allowed_args)];
    kr_arg_parse_all_kw_array(n_args, n_kw, args, KR_ARRAY_SIZE(allowed_args), allowed_args, vals);
    kr_obj_t framebuffer = vals[ARG_framebuffer].u_obj;
    const kr_obj_type_t *fb_type = kr_obj_get_type(framebuffer);
    // Only an instance of a Python class that offers the framebuffer protocol is unwrapped. A
    // native framebuffer skips this block, and an object without the protocol is left for the
    // check below to refuse.
    if ((fb_type->flags & KR_TF_USER_CLASS) != 0 && kr_proto_get(KR_QSTR_protocol_framebuffer, framebuffer)) {
        // The display draws into the instance's native part: the object of
        // the native base whose protocol the class inherits.
        const kr_obj_type_t *native_type = nullptr;
        // Called for the native base it stores in native_type; the count it returns is not needed.
        instance_count_native_bases(fb_type, &native_type);
        framebuffer = kr_obj_cast_to_native_base(framebuffer, native_type);
        // Raises if the subclass has not yet run super().__init__(), when its native part would
        // not be ready to draw into.
        kr_obj_assert_native_inited(framebuffer);
    }
    uint16_t rotation = display_validate_rotation(vals[ARG_rotation].u_int);
    // Looks at the object that will really be stored, after any unwrapping, and raises while no
    // slot has been taken yet.
    kr_proto_get_or_throw(KR_QSTR_protocol_framebuffer, framebuffer);
    auto *self = &allocate_display_or_raise()->framebuffer_display;
    self->base.type = &framebufferio_framebufferdisplay_type;
    // Receives the unwrapped object, so the framebuffer property gives back the native part and
    // not the subclass instance.
    common_hal_framebufferio_framebufferdisplay_construct(self, framebuffer, rotation, vals[ARG_auto_refresh].u_bool);
    return KR_OBJ_FROM_PTR(self);
}

// Supplies the property and method objects with the framebufferio_framebufferdisplay prefix that
// the table below lists, apart from framebuffer, which is defined on its own.
DISPLAY_COMMON_MEMBERS(framebufferio_framebufferdisplay, native_framebufferdisplay, true);
DISPLAY_PROPERTY_GET(framebufferio_framebufferdisplay, native_framebufferdisplay, framebuffer, display_group_or_none);

const kr_rom_map_elem_t framebufferdisplay_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_show), KR_ROM_PTR(&display_show_obj)},
    {KR_ROM_QSTR(KR_QSTR_refresh), KR_ROM_PTR(&framebufferio_framebufferdisplay_refresh_obj)},
    {KR_ROM_QSTR(KR_QSTR_fill_row), KR_ROM_PTR(&framebufferio_framebufferdisplay_fill_row_obj)},
    {KR_ROM_QSTR(KR_QSTR_auto_refresh), KR_ROM_PTR(&framebufferio_framebufferdisplay_auto_refresh_obj)},
    {KR_ROM_QSTR(KR_QSTR_brightness), KR_ROM_PTR(&framebufferio_framebufferdisplay_brightness_obj)},
    {KR_ROM_QSTR(KR_QSTR_width), KR_ROM_PTR(&framebufferio_framebufferdisplay_width_obj)},
    {KR_ROM_QSTR(KR_QSTR_height), KR_ROM_PTR(&framebufferio_framebufferdisplay_height_obj)},
    {KR_ROM_QSTR(KR_QSTR_rotation), KR_ROM_PTR(&framebufferio_framebufferdisplay_rotation_obj)},
    {KR_ROM_QSTR(KR_QSTR_framebuffer), KR_ROM_PTR(&framebufferio_framebufferdisplay_framebuffer_obj)},
    {KR_ROM_QSTR(KR_QSTR_root_group), KR_ROM_PTR(&framebufferio_framebufferdisplay_root_group_obj)},
};
KR_DEFINE_CONST_DICT(framebufferdisplay_locals_dict, framebufferdisplay_locals_table);

}  // namespace

// Has external linkage and is declared in the header, since native_framebufferdisplay uses its
// address before this point.
KR_DEFINE_CONST_OBJ_TYPE(framebufferio_framebufferdisplay_type, KR_QSTR_FramebufferDisplay, KR_TF_ACCESSORS,
                         KR_SLOT(make_new, framebufferdisplay_make_new),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&framebufferdisplay_locals_dict));
