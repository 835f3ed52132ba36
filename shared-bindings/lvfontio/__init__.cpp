// The lvfontio module: OnDiskFont, fonts kept in LVGL binary font files.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/lvfontio/OnDiskFont.h"

namespace {
// Publishes the OnDiskFont type, defined elsewhere, as the one class of an importable module: the
// table becomes a constant dictionary, the module object points to it, and the registration ties
// it to its name.
const kr_rom_map_elem_t lvfontio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_lvfontio)},
    {KR_ROM_QSTR(KR_QSTR_OnDiskFont), KR_ROM_PTR(&lvfontio_ondiskfont_type)},
};
KR_DEFINE_CONST_DICT(lvfontio_module_globals, lvfontio_module_globals_table);
}  // namespace

extern const kr_obj_module_t lvfontio_module;
constinit const kr_obj_module_t lvfontio_module = {{&kr_type_module}, (kr_obj_dict_t *)&lvfontio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_lvfontio, lvfontio_module);
