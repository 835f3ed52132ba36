// The vectorio module: the three shape classes.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/vectorio/Circle.h"
#include "shared-module/vectorio/Polygon.h"
#include "shared-module/vectorio/Rectangle.h"

namespace {
// Publishes the three shape classes under the module's name; the VectorShape type has no entry, so
// Python does not get it from here.
const kr_rom_map_elem_t vectorio_module_globals_table[] = {
    {KR_ROM_QSTR(KR_QSTR___name__), KR_ROM_QSTR(KR_QSTR_vectorio)},
    {KR_ROM_QSTR(KR_QSTR_Circle), KR_ROM_PTR(&vectorio_circle_type)},
    {KR_ROM_QSTR(KR_QSTR_Polygon), KR_ROM_PTR(&vectorio_polygon_type)},
    {KR_ROM_QSTR(KR_QSTR_Rectangle), KR_ROM_PTR(&vectorio_rectangle_type)},
};
KR_DEFINE_CONST_DICT(vectorio_module_globals, vectorio_module_globals_table);
}  // namespace

// A const object at namespace scope has internal linkage in C++; this declaration gives the
// definition below external linkage.
extern const kr_obj_module_t vectorio_module;
constinit const kr_obj_module_t vectorio_module = {{&kr_type_module}, (kr_obj_dict_t *)&vectorio_module_globals};
KR_REGISTER_MODULE(KR_QSTR_vectorio, vectorio_module);
