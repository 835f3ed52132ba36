// The sdcardio module: the SDCard class.
#include "py/objmodule.h"
#include "shared-module/sdcardio/SDCard.h"

namespace {

// Publishes the card type as an attribute of the sdcardio module.
const kr_rom_map_elem_t sdcardio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_sdcardio)},
    {KR_ROM_QSTR(KR_QSTR_SDCard), KR_ROM_PTR(&sdcardio_SDCard_type)},
};

}  // namespace

KR_DEFINE_CONST_DICT(sdcardio_module_globals, sdcardio_module_globals_table);

// A const object at namespace scope has internal linkage by default, so this declaration is what
// makes the module record visible to other sources.
extern const kr_obj_module_t sdcardio_module;
constinit const kr_obj_module_t sdcardio_module = {{&kr_type_module}, (kr_obj_dict_t *)&sdcardio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_sdcardio, sdcardio_module);
