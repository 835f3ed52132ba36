// The board module: the board's identifier and its named pins and default
// buses (this board names no pins; its default buses are those the hardware
// file declares).
#pragma once

#include "py/obj.h"

// The globals of the board module (searched first when a pin is named).
extern kr_obj_dict_t board_module_globals;
// Picks the module's table at start-up: with the default buses when the
// hardware file declares buses.
void board_pick_globals();

// Resets the board's default buses after every run of Python code: a held
// lock is released and the UART's received bytes are dropped.
void reset_board_buses();
