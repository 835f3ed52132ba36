// The collections module: namedtuple, OrderedDict and deque. A file of the
// same name on the drive takes its place (extensible module).
#include "py/objdeque.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"

namespace {

const kr_rom_map_elem_t kr_module_collections_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_collections)},
    {KR_ROM_QSTR(KR_QSTR_namedtuple), KR_ROM_PTR(&kr_namedtuple_obj)},
    {KR_ROM_QSTR(KR_QSTR_OrderedDict), KR_ROM_PTR(&kr_type_ordereddict)},
    {KR_ROM_QSTR(KR_QSTR_deque), KR_ROM_PTR(&kr_type_deque)},
};
KR_DEFINE_CONST_DICT(kr_module_collections_globals, kr_module_collections_globals_table);

}  // namespace

extern const kr_obj_module_t kr_module_collections;
constinit const kr_obj_module_t kr_module_collections = {{&kr_type_module},
                                                         (kr_obj_dict_t *)&kr_module_collections_globals};
KR_REGISTER_EXTENSIBLE_MODULE(KR_QSTR_collections, kr_module_collections);
