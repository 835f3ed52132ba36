// The aesio module: the AES class, the mode numbers, the block size and the
// accepted key sizes.
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/aesio/__init__.h"

namespace {

// The constant tuple (16, 24, 32): a tuple record with three inline items.
struct key_size_tuple_t {
    kr_obj_base_t base;
    size_t len;
    kr_obj_t items[3];
};
static_assert(offsetof(key_size_tuple_t, items) == offsetof(kr_obj_tuple_t, items), "tuple layout");
constinit const key_size_tuple_t kr_aes_key_size_obj = {
    {&kr_type_tuple}, 3, {KR_ROM_INT(16), KR_ROM_INT(24), KR_ROM_INT(32)}};

const kr_rom_map_elem_t aesio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_aesio)},
    {KR_ROM_QSTR(KR_QSTR_AES), KR_ROM_PTR(&aesio_aes_type)},
    {KR_ROM_QSTR(KR_QSTR_MODE_ECB), KR_ROM_INT(AES_MODE_ECB)},
    {KR_ROM_QSTR(KR_QSTR_MODE_CBC), KR_ROM_INT(AES_MODE_CBC)},
    {KR_ROM_QSTR(KR_QSTR_MODE_CTR), KR_ROM_INT(AES_MODE_CTR)},
    {KR_ROM_QSTR(KR_QSTR_block_size), KR_ROM_INT(AES_BLOCKLEN)},
    {KR_ROM_QSTR(KR_QSTR_key_size), KR_ROM_PTR(&kr_aes_key_size_obj)},
};
KR_DEFINE_CONST_DICT(aesio_module_globals, aesio_module_globals_table);

}  // namespace

extern const kr_obj_module_t aesio_module;
constinit const kr_obj_module_t aesio_module = {{&kr_type_module}, (kr_obj_dict_t *)&aesio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_aesio, aesio_module);
