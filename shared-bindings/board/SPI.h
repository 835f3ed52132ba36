// The board's default SPI bus: one static busio.SPI over the SPI controller
// the hardware file declares.
#pragma once

#include "py/obj.h"

// board.SPI(): the bus, built at the first call and kept for the process;
// ValueError "No default SPI bus" when the hardware file declares none.
extern const kr_obj_fun_builtin_fixed_t board_spi_obj_fun;
// After a run: a lock the program left held is freed, waiters forgotten.
void board_spi_reset();
