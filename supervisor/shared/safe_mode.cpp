// Safe-mode restart, minimal form: until the supervisor's start-up and
// retained-state handling exist, a restart into safe mode reports the reason
// on the RTOS console (standard error) and ends the process.
#include "supervisor/shared/safe_mode.h"

#include <cstdio>
#include <cstdlib>

void reset_into_safe_mode(safe_mode_t reason) {
    std::fprintf(stderr, "Restarting into safe mode, reason %d\n", (int)reason);
    std::fflush(stderr);
    std::_Exit(3);
}

void nlr_jump_fail(void *val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}
