// displayio.Colorspace (type name ColorSpace): ten constant members, listed in
// the locals table in its own order (not value order), printed with the module.
#include "shared-bindings/displayio/Colorspace.h"

#include "py/runtime.h"

namespace {
// Supplies the constant objects by which Python code names a pixel format, together with their
// type. An object joins a pointer to the type, a number from the native colorspace enum and an
// interned name. The locals table maps names to these objects, so looking up an attribute gives
// the same object each time. Native code goes the other way with fl_enum_value, as the
// ColorConverter constructor does. The print function adds the module name and leaves the rest to
// the shared enum helper.
void displayio_colorspace_print(const kr_print_t *print, kr_obj_t self, kr_print_kind_t kind) {
    fl_enum_obj_print_helper(KR_QSTR_displayio, print, self, kind);
}
}  // namespace

// Members spelt out: the interned-string scanner reads each name literally.
constinit const fl_enum_obj_t displayio_colorspace_RGB888_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_RGB888,
                                                           KR_QSTR_RGB888};
// A const at namespace scope is local to its source file unless declared extern. Colorspace.h does
// that for RGB888, which ColorConverter uses as its default; another member needed by address
// elsewhere must first be declared the same way.
constinit const fl_enum_obj_t displayio_colorspace_RGB565_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_RGB565,
                                                           KR_QSTR_RGB565};
constinit const fl_enum_obj_t displayio_colorspace_RGB555_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_RGB555,
                                                           KR_QSTR_RGB555};
// A swapped format is a member with its own value, not a flag added to RGB565, so code that
// switches on the number has to treat it as a separate case.
constinit const fl_enum_obj_t displayio_colorspace_RGB565_SWAPPED_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_RGB565_SWAPPED,
                                                           KR_QSTR_RGB565_SWAPPED};
constinit const fl_enum_obj_t displayio_colorspace_RGB555_SWAPPED_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_RGB555_SWAPPED,
                                                           KR_QSTR_RGB555_SWAPPED};
// constinit makes the compiler reject an initialiser that is not constant, so these objects are
// ready before any start-up code runs and do not depend on the initialisation order of other
// files.
constinit const fl_enum_obj_t displayio_colorspace_BGR565_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_BGR565,
                                                           KR_QSTR_BGR565};
constinit const fl_enum_obj_t displayio_colorspace_BGR555_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_BGR555,
                                                           KR_QSTR_BGR555};
constinit const fl_enum_obj_t displayio_colorspace_BGR565_SWAPPED_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_BGR565_SWAPPED,
                                                           KR_QSTR_BGR565_SWAPPED};
constinit const fl_enum_obj_t displayio_colorspace_BGR555_SWAPPED_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_BGR555_SWAPPED,
                                                           KR_QSTR_BGR555_SWAPPED};
// Defining an object does not make it visible to Python; it also needs an entry in the locals
// table below.
constinit const fl_enum_obj_t displayio_colorspace_L8_obj = {{&displayio_colorspace_type}, DISPLAYIO_COLORSPACE_L8,
                                                           KR_QSTR_L8};

namespace {
// In the class's own order, which is not value order.
const kr_rom_map_elem_t displayio_colorspace_locals_table[] = {
    {KR_ROM_QSTR(KR_QSTR_RGB888), KR_ROM_PTR(&displayio_colorspace_RGB888_obj)},
    {KR_ROM_QSTR(KR_QSTR_RGB565), KR_ROM_PTR(&displayio_colorspace_RGB565_obj)},
    {KR_ROM_QSTR(KR_QSTR_RGB565_SWAPPED), KR_ROM_PTR(&displayio_colorspace_RGB565_SWAPPED_obj)},
    {KR_ROM_QSTR(KR_QSTR_RGB555), KR_ROM_PTR(&displayio_colorspace_RGB555_obj)},
    {KR_ROM_QSTR(KR_QSTR_RGB555_SWAPPED), KR_ROM_PTR(&displayio_colorspace_RGB555_SWAPPED_obj)},
    {KR_ROM_QSTR(KR_QSTR_BGR565), KR_ROM_PTR(&displayio_colorspace_BGR565_obj)},
    {KR_ROM_QSTR(KR_QSTR_BGR565_SWAPPED), KR_ROM_PTR(&displayio_colorspace_BGR565_SWAPPED_obj)},
    {KR_ROM_QSTR(KR_QSTR_BGR555), KR_ROM_PTR(&displayio_colorspace_BGR555_obj)},
    {KR_ROM_QSTR(KR_QSTR_BGR555_SWAPPED), KR_ROM_PTR(&displayio_colorspace_BGR555_SWAPPED_obj)},
    {KR_ROM_QSTR(KR_QSTR_L8), KR_ROM_PTR(&displayio_colorspace_L8_obj)},
};
// Wraps the array as a constant dictionary, the form in which the type's locals_dict slot takes
// it.
KR_DEFINE_CONST_DICT(displayio_colorspace_locals_dict, displayio_colorspace_locals_table);
}  // namespace

// There is no make_new slot, so scripts cannot create further members. The flags are 0 because the
// table holds plain objects, whereas the classes with properties pass KR_TF_ACCESSORS.
KR_DEFINE_CONST_OBJ_TYPE(displayio_colorspace_type, KR_QSTR_ColorSpace, 0,
                         KR_SLOT(print, displayio_colorspace_print),
                         KR_SLOT(locals_dict, (kr_obj_dict_t *)&displayio_colorspace_locals_dict));
