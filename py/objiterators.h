// The built-in iterator classes that draw their items from other objects:
// filter, map, zip, reversed and enumerate. Each is its own iterator
// (KR_TF_ITER_NEXT); their records are private to their source files.
#pragma once

#include "py/obj.h"

extern const kr_obj_type_t kr_type_filter;
extern const kr_obj_type_t kr_type_map;
extern const kr_obj_type_t kr_type_zip;
extern const kr_obj_type_t kr_type_reversed;
extern const kr_obj_type_t kr_type_enumerate;
