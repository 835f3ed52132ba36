// Safe-mode restart, minimal form: until the supervisor's start-up and
// retained-state handling exist, a restart into safe mode reports the reason
// on the RTOS console (standard error) and ends the process.
#include "supervisor/shared/safe_mode.h"

#include <cstdio>
#include <cstdlib>

#include "ports/zephyr-fl/supervisor/port.h"
#include "rtos/host.h"

namespace {
// Saved-word marker of a safe-mode request: this value plus the reason << 8.
constexpr uint32_t SAFE_MODE_MARKER = 0xAD0000AF;
}  // namespace

void safe_mode_on_next_reset(safe_mode_t reason) {
    port_set_saved_word(SAFE_MODE_MARKER + ((uint32_t)reason << 8));
}

void reset_into_safe_mode(safe_mode_t reason) {
    std::fprintf(stderr, "Restarting into safe mode, reason %d\n", (int)reason);
    rtos_exit(3);
}

void nlr_jump_fail(void *val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}
