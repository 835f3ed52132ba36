// The colour wheel: a position on a 256-step wheel to a saturated 0xRRGGBB.
#pragma once

#include "py/obj.h"

// [pos] wrapped into [0, 256) (NaN, infinities and magnitudes of 2^31 or more
// included), then a linear fade red -> green -> blue -> red in thirds of 85.
int32_t colorwheel(kr_float_t pos);
