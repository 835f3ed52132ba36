// The terminalio module: the Terminal class and FONT, the built-in terminal font.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/terminalio/Terminal.h"
#include "supervisor/shared/terminal_font.h"

namespace {
// Publishes the terminal class and a ready-made font under the module's name, through a constant
// table that becomes the module's globals. FONT points at the font object itself, so a program can
// pass it straight to Terminal.
const kr_rom_map_elem_t terminalio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_terminalio)},
    {KR_ROM_QSTR(KR_QSTR_Terminal), KR_ROM_PTR(&terminalio_terminal_type)},
    {KR_ROM_QSTR(KR_QSTR_FONT), KR_ROM_PTR(&supervisor_terminal_font)},
};
KR_DEFINE_CONST_DICT(terminalio_module_globals, terminalio_module_globals_table);
}  // namespace

extern const kr_obj_module_t terminalio_module;
constinit const kr_obj_module_t terminalio_module = {{&kr_type_module}, (kr_obj_dict_t *)&terminalio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_terminalio, terminalio_module);
