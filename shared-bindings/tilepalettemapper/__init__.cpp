// The tilepalettemapper module: the one class TilePaletteMapper.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/tilepalettemapper/TilePaletteMapper.h"

namespace {
// Makes the class importable by placing it in a constant globals table, which the module object
// points to and the registration ties to the module's name. There is no function or state here;
// all behaviour lives in the class.
const kr_rom_map_elem_t tilepalettemapper_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_tilepalettemapper)},
    {KR_ROM_QSTR(KR_QSTR_TilePaletteMapper), KR_ROM_PTR(&tilepalettemapper_tilepalettemapper_type)},
};
KR_DEFINE_CONST_DICT(tilepalettemapper_module_globals, tilepalettemapper_module_globals_table);
}  // namespace

extern const kr_obj_module_t tilepalettemapper_module;
// constinit makes the compiler reject an initialiser that would have to run at start-up.
constinit const kr_obj_module_t tilepalettemapper_module = {{&kr_type_module},
                                                            (kr_obj_dict_t *)&tilepalettemapper_module_globals};
KR_REGISTER_MODULE(KR_QSTR_tilepalettemapper, tilepalettemapper_module);
