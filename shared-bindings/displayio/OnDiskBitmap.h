// The Python class displayio.OnDiskBitmap over the BMP reader of
// shared-module/displayio/OnDiskBitmap.h (whose functions are the C interface).
#pragma once

#include "shared-module/displayio/OnDiskBitmap.h"

extern const kr_obj_type_t displayio_ondiskbitmap_type;
