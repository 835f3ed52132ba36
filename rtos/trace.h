// The trace (--trace=FILE): every net's changes as a Value Change Dump with
// simulated nanosecond times, for waveform viewers and sigrok-cli. One
// 1-bit wire per net, named after it; 0 and 1 for levels, z floating, x
// contention. Buffered, and flushed at every exit of the process.
#pragma once

#include <cstdint>

// Opens [path] and writes the header and every traced net's value at #0;
// [nets] is null (every net) or a comma-separated list of net names.
// 0, or prints "Error: ..." on standard error and returns 2.
int rtos_trace_open(const char *path, const char *nets);
bool rtos_trace_is_open();
// Pauses or resumes recording; resuming records every traced net's value
// at that time.
void rtos_trace_record(bool on);
// Writes out what is buffered (async-signal-safe).
void rtos_trace_flush();

// --- lines drawn by controllers ---------------------------------------------------------------
// A controller's line is a net that no driver moves: its controller draws
// it. [shown] becomes its value ('0', '1', 'z', 'x') for the trace's start
// and for every resume; set before the trace opens, it is the value at #0.
void rtos_trace_set_drawn(int net, char shown);
// Whether the trace records [net] now.
bool rtos_trace_records(int net);
// Draws [net] at [shown] from [t_ns], which may lie ahead of simulated time
// (a controller draws a whole transfer when it starts): the change is written
// in time order with every other change.
void rtos_trace_draw(int net, char shown, int64_t t_ns);
