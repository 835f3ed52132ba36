// The gifio module: GifWriter and OnDiskGif.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/gifio/GifWriter.h"
#include "shared-module/gifio/OnDiskGif.h"

namespace {
// Gathers the GIF writer and the on-disk GIF player into the constant globals of one gifio module.
const kr_rom_map_elem_t gifio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_gifio)},
    {KR_ROM_QSTR(KR_QSTR_GifWriter), KR_ROM_PTR(&gifio_gifwriter_type)},
    {KR_ROM_QSTR(KR_QSTR_OnDiskGif), KR_ROM_PTR(&gifio_ondiskgif_type)},
};
KR_DEFINE_CONST_DICT(gifio_module_globals, gifio_module_globals_table);
}  // namespace

// A const object at namespace scope has internal linkage in C++; this earlier extern declaration
// gives the module external linkage.
extern const kr_obj_module_t gifio_module;
constinit const kr_obj_module_t gifio_module = {{&kr_type_module}, (kr_obj_dict_t *)&gifio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_gifio, gifio_module);
