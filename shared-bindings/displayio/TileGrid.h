// The Python class displayio.TileGrid over the layer of
// shared-module/displayio/TileGrid.h (whose functions are the C interface).
#pragma once

#include "shared-module/displayio/TileGrid.h"

extern const kr_obj_type_t displayio_tilegrid_type;

// The grid record behind a TileGrid or an instance of a subclass of it;
// NotImplementedError before the subclass's super().__init__().
displayio_tilegrid_t *native_tilegrid(kr_obj_t tilegrid_obj);
// Returns for a Palette, ColorConverter or TilePaletteMapper (exact types);
// TypeError "unsupported %q type" (pixel_shader) otherwise.
void displayio_tilegrid_validate_pixel_shader(kr_obj_t pixel_shader);
