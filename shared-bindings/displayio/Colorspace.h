// displayio.Colorspace: the enumeration of a ColorConverter's input formats.
#pragma once

#include "py/enum.h"
#include "shared-module/displayio/Palette.h"

extern const kr_obj_type_t displayio_colorspace_type;
extern const fl_enum_obj_t displayio_colorspace_RGB888_obj;
