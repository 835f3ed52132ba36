// The Python class tilepalettemapper.TilePaletteMapper over the mapper of
// shared-module/tilepalettemapper/TilePaletteMapper.h.
#pragma once

#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

extern const kr_obj_type_t tilepalettemapper_tilepalettemapper_type;
