// The bytecode machine's background pass past its fast path, and the
// background-tick hooks of the port (empty on the simulated board).
#include "ports/zephyr-fl/background.h"

#include "supervisor/shared/background_callback.h"

void port_vm_background_slow() {
    rtos_yield_slow();
    if (background_callback_pending()) {
        background_callback_run_all();
    }
}

void port_start_background_tick() {}
void port_background_tick() {}
void port_finish_background_tick() {}
