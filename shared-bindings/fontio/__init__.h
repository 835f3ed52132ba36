// The fontio module's shared types: the Glyph record type that fonts answer.
#pragma once

#include "py/objnamedtuple.h"

// fontio.Glyph(bitmap, tile_index, width, height, dx, dy, shift_x, shift_y).
extern const kr_obj_namedtuple_type_n_t<8> fontio_glyph_type;
