// The Python class displayio.Bitmap over the pixel store of
// shared-module/displayio/Bitmap.h (whose functions are the C interface).
#pragma once

#include "shared-module/displayio/Bitmap.h"

extern const kr_obj_type_t displayio_bitmap_type;
