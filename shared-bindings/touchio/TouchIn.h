// touchio.TouchIn: capacitive touch on a pin (shared-module/touchio measures).
#pragma once

#include "py/obj.h"

extern const kr_obj_type_t touchio_touchin_type;
