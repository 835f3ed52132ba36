// The Python class displayio.Palette over the store of
// shared-module/displayio/Palette.h (whose functions are the C interface).
#pragma once

#include "shared-module/displayio/Palette.h"

extern const kr_obj_type_t displayio_palette_type;
