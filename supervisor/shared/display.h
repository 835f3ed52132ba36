// The supervisor's display side: the splash group that displays show between
// runs and the display terminal drawn in it.
#pragma once

#include <cstdint>

#include "shared-module/displayio/Group.h"

// The splash group: static, read-only; shown by a display after construction
// and between runs, exported as displayio.FERROLITE_TERMINAL.
extern displayio_group_t ferrolite_splash;

// Builds the display terminal for a display of [width] x [height] pixels;
// nothing when one is built already.
void supervisor_start_terminal(uint16_t width, uint16_t height);
// Takes the terminal down; nothing when none is built.
void supervisor_stop_terminal();
