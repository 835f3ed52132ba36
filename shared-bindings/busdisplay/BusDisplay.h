// busdisplay.BusDisplay: the Python face of the bus display.
#pragma once

#include "py/obj.h"
#include "shared-module/busdisplay/BusDisplay.h"

// The driver record behind [self_in] (a BusDisplay or a subclass instance);
// TypeError for any other object.
busdisplay_busdisplay_obj_t *native_busdisplay(kr_obj_t self_in);
