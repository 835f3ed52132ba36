// The background-tick hooks of the port (empty on the simulated board).
#include "ports/zephyr-fl/background.h"

void port_start_background_tick() {}
void port_background_tick() {}
void port_finish_background_tick() {}
