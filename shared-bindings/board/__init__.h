// The board module: the board's identifier and its named pins and default
// buses (this board names no pins and has no default buses).
#pragma once

#include "py/obj.h"

// The globals of the board module (searched first when a pin is named).
extern const kr_obj_dict_t board_module_globals;

// Resets the board's default buses after every run of Python code; this
// board has none, so it does nothing.
void reset_board_buses();
