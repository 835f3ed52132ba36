// The Python class displayio.ColorConverter over the shader of
// shared-module/displayio/ColorConverter.h (whose functions are the C interface).
#pragma once

#include "shared-module/displayio/ColorConverter.h"

extern const kr_obj_type_t displayio_colorconverter_type;
