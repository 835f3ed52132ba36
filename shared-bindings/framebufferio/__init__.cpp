// The framebufferio module: FramebufferDisplay.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/framebufferio/FramebufferDisplay.h"

namespace {
// Exposes the FramebufferDisplay type to Python as the framebufferio module, through a constant
// globals table that the registered module object points to.
const kr_rom_map_elem_t framebufferio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_framebufferio)},
    {KR_ROM_QSTR(KR_QSTR_FramebufferDisplay), KR_ROM_PTR(&framebufferio_framebufferdisplay_type)},
};
KR_DEFINE_CONST_DICT(framebufferio_module_globals, framebufferio_module_globals_table);
}  // namespace

extern const kr_obj_module_t framebufferio_module;
// constinit demands constant initialisation, so the module object is complete before any startup
// code runs and an initialiser needing run-time work fails to compile.
constinit const kr_obj_module_t framebufferio_module = {{&kr_type_module},
                                                        (kr_obj_dict_t *)&framebufferio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_framebufferio, framebufferio_module);
