// The sharpdisplay module: SharpMemoryFramebuffer.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/sharpdisplay/SharpMemoryFramebuffer.h"

namespace {
// Publishes the framebuffer type as an attribute of the sharpdisplay module.
const kr_rom_map_elem_t sharpdisplay_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_sharpdisplay)},
    {KR_ROM_QSTR(KR_QSTR_SharpMemoryFramebuffer), KR_ROM_PTR(&sharpdisplay_framebuffer_type)},
};
KR_DEFINE_CONST_DICT(sharpdisplay_module_globals, sharpdisplay_module_globals_table);
}  // namespace

// The extern declaration gives the const record external linkage, which it would not have by
// default; constinit then makes the compiler reject any initialiser that would have to run at
// startup.
extern const kr_obj_module_t sharpdisplay_module;
constinit const kr_obj_module_t sharpdisplay_module = {{&kr_type_module},
                                                       (kr_obj_dict_t *)&sharpdisplay_module_globals};
KR_REGISTER_MODULE(KR_QSTR_sharpdisplay, sharpdisplay_module);
