// The board's one watchdog, microcontroller.watchdog, on a kernel one-shot
// timer: its expiry disarms the watchdog and hands the pre-built
// WatchDogTimeout to the main thread through the background queue. Only the
// raising mode is supported; the port reset disarms it.
#pragma once

#include <cstdint>

#include "py/obj.h"

enum watchdog_watchdogmode_t : uint8_t {
    WATCHDOGMODE_NONE = 0,
    WATCHDOGMODE_RAISE = 1,
    WATCHDOGMODE_RESET = 2,
};

struct watchdog_watchdogtimer_obj_t {
    kr_obj_base_t base;
    kr_float_t timeout;  // seconds; kept from run to run
    watchdog_watchdogmode_t mode;
    int channel_id;      // no hardware watchdog is installed: always -1
};

// Largest timeout in seconds (its milliseconds fit 32 bits).
constexpr int32_t WATCHDOG_MAX_TIMEOUT_S = 4294967;

extern watchdog_watchdogtimer_obj_t common_hal_mcu_watchdogtimer_obj;

kr_float_t common_hal_watchdog_get_timeout(watchdog_watchdogtimer_obj_t *self);
// Stores [timeout] (ValueError "%q must be <= %d" above WATCHDOG_MAX_TIMEOUT_S,
// nothing changed); while armed the count restarts with it.
void common_hal_watchdog_set_timeout(watchdog_watchdogtimer_obj_t *self, kr_float_t timeout);
watchdog_watchdogmode_t common_hal_watchdog_get_mode(watchdog_watchdogtimer_obj_t *self);
// Moves to [mode]: the current mode does nothing (no feed); NONE disarms, RAISE
// arms; RESET raises NotImplementedError and changes nothing.
void common_hal_watchdog_set_mode(watchdog_watchdogtimer_obj_t *self, watchdog_watchdogmode_t mode);
// Armed: restarts the count for the whole timeout; disarmed: nothing.
void common_hal_watchdog_feed(watchdog_watchdogtimer_obj_t *self);
// Disarms.
void common_hal_watchdog_reset(watchdog_watchdogtimer_obj_t *self);

// The port reset's first step: disarms the watchdog and drops an expiry not yet
// handed to the program, so no run is interrupted by an earlier one's watchdog.
void watchdog_reset();
// Collector root hook: the pre-built exception's traceback and chain.
void watchdog_gc_collect();
