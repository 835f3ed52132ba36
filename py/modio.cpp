// The io module: open and the two in-memory stream classes. A file of the same
// name on the drive takes its place (extensible module).
#include "extmod/vfs.h"
#include "py/objmodule.h"
#include "py/objstringio.h"

namespace {

const kr_rom_map_elem_t kr_module_io_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_io)},
    {KR_ROM_QSTR(KR_QSTR_open), KR_ROM_PTR(&kr_vfs_open_obj)},
    {KR_ROM_QSTR(KR_QSTR_StringIO), KR_ROM_PTR(&kr_type_stringio)},
    {KR_ROM_QSTR(KR_QSTR_BytesIO), KR_ROM_PTR(&kr_type_bytesio)},
};
KR_DEFINE_CONST_DICT(kr_module_io_globals, kr_module_io_globals_table);

}  // namespace

extern const kr_obj_module_t kr_module_io;
constinit const kr_obj_module_t kr_module_io = {{&kr_type_module}, (kr_obj_dict_t *)&kr_module_io_globals};
KR_REGISTER_EXTENSIBLE_MODULE(KR_QSTR_io, kr_module_io);
