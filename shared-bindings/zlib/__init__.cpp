// The zlib module: decompress(data, wbits=0) over shared-module/zlib.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/zlib/__init__.h"

namespace {

kr_obj_t zlib_decompress(size_t n_args, const kr_obj_t *args) {
    // A third argument (the buffer size of other implementations) is not used.
    kr_int_t wbits = n_args > 1 ? kr_obj_get_int_truncated(args[1]) : 0;
    return common_hal_zlib_decompress(args[0], wbits);
}
KR_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zlib_decompress_obj, 1, 3, zlib_decompress);

const kr_rom_map_elem_t zlib_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_zlib)},
    {KR_ROM_QSTR(KR_QSTR_decompress), KR_ROM_PTR(&zlib_decompress_obj)},
};
KR_DEFINE_CONST_DICT(zlib_globals, zlib_globals_table);

}  // namespace

extern const kr_obj_module_t zlib_module;
constinit const kr_obj_module_t zlib_module = {{&kr_type_module}, (kr_obj_dict_t *)&zlib_globals};
KR_REGISTER_MODULE(KR_QSTR_zlib, zlib_module);
