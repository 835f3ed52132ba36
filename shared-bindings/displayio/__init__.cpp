// The displayio module: its classes in the module's table order,
// release_displays() and the supervisor's splash group.
#include "shared-bindings/displayio/__init__.h"

#include "py/argcheck.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Colorspace.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/display.h"

void *displayio_native_part(kr_obj_t self_in, const kr_obj_type_t *type) {
    kr_obj_t native = kr_obj_cast_to_native_base(self_in, type);
    if (native == KR_OBJ_NULL) {
        kr_arg_validate_type(self_in, type, KR_QSTR_self);
    }
    kr_obj_assert_native_inited(native);
    return KR_OBJ_TO_PTR(native);
}

namespace {
kr_obj_t displayio_release_displays() {
    common_hal_displayio_release_displays();
    // An e-paper panel's redraw is waited for and that wait ends at a Ctrl-C,
    // which it leaves pending: raised here, inside the caller's try. (The
    // supervisor's own release at the end of a run must not raise.)
    kr_handle_pending(KR_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    return kr_const_none;
}
KR_DEFINE_CONST_FUN_OBJ_0(displayio_release_displays_obj, displayio_release_displays);

const kr_rom_map_elem_t displayio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_displayio)},
    {KR_ROM_QSTR(KR_QSTR_Bitmap), KR_ROM_PTR(&displayio_bitmap_type)},
    {KR_ROM_QSTR(KR_QSTR_ColorConverter), KR_ROM_PTR(&displayio_colorconverter_type)},
    {KR_ROM_QSTR(KR_QSTR_Colorspace), KR_ROM_PTR(&displayio_colorspace_type)},
    {KR_ROM_QSTR(KR_QSTR_Group), KR_ROM_PTR(&displayio_group_type)},
    {KR_ROM_QSTR(KR_QSTR_OnDiskBitmap), KR_ROM_PTR(&displayio_ondiskbitmap_type)},
    {KR_ROM_QSTR(KR_QSTR_Palette), KR_ROM_PTR(&displayio_palette_type)},
    {KR_ROM_QSTR(KR_QSTR_TileGrid), KR_ROM_PTR(&displayio_tilegrid_type)},
    {KR_ROM_QSTR(KR_QSTR_release_displays), KR_ROM_PTR(&displayio_release_displays_obj)},
    {KR_ROM_QSTR(KR_QSTR_FERROLITE_TERMINAL), KR_ROM_PTR(&ferrolite_splash)},
};
KR_DEFINE_CONST_DICT(displayio_module_globals, displayio_module_globals_table);
}  // namespace

extern const kr_obj_module_t displayio_module;
constinit const kr_obj_module_t displayio_module = {{&kr_type_module}, (kr_obj_dict_t *)&displayio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_displayio, displayio_module);
