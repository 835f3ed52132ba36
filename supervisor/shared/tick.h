// The supervisor's clock and tick: milliseconds since start, the 1 ms tick
// that runs while some service claims it, and the timed delay of the main
// thread that serves background work while it waits.
#pragma once

#include <cstdint>

#include "py/obj.h"

// Milliseconds since start (raw ticks x 1000 / 1024, rounded down); the 32-bit
// form wraps after about 49.7 days.
uint64_t supervisor_ticks_ms64();
uint32_t supervisor_ticks_ms32();
// Subticks (1/32768 s) since start.
uint64_t _get_raw_subticks();

// Take / give back one claim on the 1 ms tick; the tick runs while any claim
// is outstanding. A surplus release leaves the count at 0.
void supervisor_enable_tick();
void supervisor_disable_tick();
// Outstanding claims (for tests).
size_t supervisor_tick_claims();
// The tick's work, in timer context every millisecond: queues the background
// tick (at most once however many milliseconds pass before it runs); between
// the drive-flush countdown and that, the keypad scanners that are due.
void supervisor_tick();
// The background tick, in the main thread from the background queue.
void supervisor_background_tick(void *unused);

// Timed delay of the main thread: serves background work and idles between
// deadlines; returns early (without raising) once a Python exception is
// pending. 0 returns at once.
void kr_hal_delay_ms(kr_uint_t ms);
