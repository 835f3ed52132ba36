// The host side of the simulated board: the console line over the process's
// standard input and output (raw terminal mode, restored at every exit), the
// wall clock that idles are paced to, and process exit. Only the kernel and
// the board's devices call in here; a host thread only watches standard input.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtos/kernel.h"

// The console key that ends the board when standard input is a terminal
// (Ctrl-]): the terminal is restored and the process exits with status 0.
constexpr uint8_t RTOS_HOST_QUIT_KEY = 0x1D;
// Bytes of console input held between the host and the console UART.
constexpr size_t RTOS_HOST_RX_BUFFER = 1024;

// Starts the console line: watches standard input, puts a terminal into raw
// mode (no echo, no signals, no output processing) and arranges for it to be
// restored at exit, at a fatal signal and on rtos_exit. [pacing]: idles and
// console waits keep simulated time from running ahead of the wall clock.
void rtos_host_init(bool pacing);
bool rtos_host_pacing();
// True while the console's terminal is in raw mode and standard error writes
// to a terminal: trace output then needs its own CR before each LF.
bool rtos_host_trace_needs_cr();
void rtos_host_set_pacing(bool pacing);
// True once standard input has ended: the console line stays idle from then on.
bool rtos_host_input_ended();
// After standard input has ended, the line delivers [byte] (0 to 255; -1: nothing)
// whenever the console has taken everything before it: for runners that
// want the end of input to read as a key (Ctrl-D).
void rtos_host_set_eof_byte(int byte);

// --- called by the kernel ------------------------------------------------------------------
// Looks at the host: takes waiting input (as much as the console can take)
// and pushes out buffered output. [waiting]: the board is waiting, so output
// goes out now whatever its amount. No system call when nothing is waiting.
void rtos_host_poll(bool waiting);
// What a host poll looks at first. Kept by rtos/host.cpp and the inline
// functions below; the kernel reaches it only through them.
struct rtos_host_poll_state_t {
    std::atomic<bool> input_ready;  // standard input is readable (raised by the watcher thread)
    // False only when the fields below were last seen to leave a poll
    // nothing to do: raised by every change that can give a poll work (output
    // buffered, a poller added, the end of input or its byte armed, a received
    // byte taken, the console's queue set or room made in it), lowered by the
    // idle test of an initialized line that finds them so. Up at start, so
    // that what was set up before the line started is looked at once. Line
    // bytes are fed at once as far as there is room, so bytes left queued
    // mean none: they wait for room to be made.
    bool may_work = true;
    bool initialized;
    bool eof_armed;  // input ended and an end-of-input byte is set: polls deliver it
    int poller_count;
    volatile size_t tx_len;  // output buffered
    size_t rx_count;         // input received that the console has not taken
    size_t line_len;         // bytes on the line that the console has had no room for
    const k_msgq *rx_queue;  // the console UART's receive queue (rtos_host_set_rx_queue)
};
extern rtos_host_poll_state_t rtos_host_poll_state;
// Bytes of console input the line may still hand over: the console's
// free room less the bytes already waiting for it here (its interrupt moves
// them over at the next yield point), so that what is pushed meanwhile is
// not dropped there, and no more than the line's own buffer holds. Read
// from the queue itself, so it is never out of date.
inline size_t rtos_host_rx_room() {
    const rtos_host_poll_state_t &s = rtos_host_poll_state;
    size_t room = RTOS_HOST_RX_BUFFER - s.rx_count;
    if (s.rx_queue != nullptr) {
        size_t r = k_msgq_num_free_get(s.rx_queue);
        r = r > s.rx_count ? r - s.rx_count : 0;
        room = r < room ? r : room;
    }
    return room;
}
// True when rtos_host_poll(false) now would do nothing at all (no input
// waiting, no output buffered, no pollers, no end-of-input byte or queued
// line bytes it could deliver, the console having no room for them): the
// kernel's slow path then leaves the call out. Inline, without calls: it is
// made at every host poll that falls due, and with may_work down it reads
// two bytes.
inline bool rtos_host_poll_idle() {
    rtos_host_poll_state_t &s = rtos_host_poll_state;
    if (s.input_ready.load(std::memory_order_acquire)) {
        return false;
    }
    if (!s.may_work || !s.initialized) {
        return true;
    }
    if (s.tx_len != 0 || s.poller_count != 0 ||
        ((s.line_len != 0 || (s.eof_armed && s.rx_count == 0)) && rtos_host_rx_room() != 0)) {
        return false;
    }
    s.may_work = false;
    return true;
}
// The kernel's queue [q] gave up messages (taken or purged): when it is the
// console's, a poll may now hand it input.
inline void rtos_host_queue_freed(const k_msgq *q) {
    if (q == rtos_host_poll_state.rx_queue) {
        rtos_host_poll_state.may_work = true;
    }
}
// Blocks until host input is waiting or [wall_ns] nanoseconds of wall time
// have passed (-1: without end); returns the wall time spent. Output is
// pushed out first.
int64_t rtos_host_wait(int64_t wall_ns);
// Wall clock in nanoseconds (monotonic).
int64_t rtos_host_wall_ns();
// The main thread waits in a polling loop: with pacing on, keeps simulated
// time from running ahead of the wall clock (sleeping on host input). Cheap
// when called often: it looks at the clocks once per 10 ms of simulated time.
void rtos_pace_point();
// A paced idle of [span] ns of simulated time (pacing on): waits the wall
// time the span takes, less what the board clock is behind the wall clock;
// returns the simulated time to move on by, less than [span] when input
// ended the wait early.
int64_t rtos_host_pace_idle(int64_t span);

// --- the console line, for the console UART ------------------------------------------------
// Received bytes waiting for the UART, and taking one (-1 when none).
size_t rtos_host_rx_count();
int rtos_host_rx_get();
// The console UART's receive queue: host input is read only up to the
// room it has (null: the line's own buffer is the only limit).
void rtos_host_set_rx_queue(const k_msgq *queue);
// Sends bytes on the line (buffered; pushed out at host polls, idles and exit).
void rtos_host_tx(const uint8_t *data, size_t len);
// Pushes buffered output out now.
void rtos_host_flush();
// Whether the console's window title is one the board set: the quit key then
// clears it, so that the terminal is left as the board found it.
void rtos_host_note_title(bool set);

// --- the console line for a control client ------------------------------------------------
// The line queue holds bytes on their way to the console: a host poll moves
// as many as the console's receive queue has room for, in order, as a
// pipe's bytes reach it (the console has no line rate of its own).
constexpr size_t RTOS_HOST_LINE_MAX = 1 << 20;
// Puts [n] bytes on the console line now (the console takes what it has
// room for at once). False, queuing nothing, when the queue would then hold
// more than RTOS_HOST_LINE_MAX bytes.
bool rtos_host_line_send(const uint8_t *data, size_t n);
// While [on] (a held clock), standard input is read at host polls into a
// holding buffer of RTOS_HOST_HELD_MAX bytes (more waits in the pipe; the
// quit key still ends the board at once) and reaches the line, its end
// included, only at rtos_host_release_input: the start of the next interval
// the clock's holder grants.
constexpr size_t RTOS_HOST_HELD_MAX = 64 * 1024;
void rtos_host_hold_input(bool on);
void rtos_host_release_input();
// While [on], what the board sends on the console is also kept (at most
// RTOS_HOST_SENT_MAX bytes; older ones are dropped and counted) for
// rtos_host_take_sent.
constexpr size_t RTOS_HOST_SENT_MAX = 1 << 20;
void rtos_host_record_sent(bool on);
// Pushes buffered output out and appends to [out] what was sent since the
// last take; returns how many bytes were dropped meanwhile.
uint64_t rtos_host_take_sent(std::vector<uint8_t> *out);

// --- other host inputs and exit work --------------------------------------------------------
// A host thread other than the console's has input for the board: wakes a
// main thread blocked in rtos_host_wait. Any thread.
void rtos_host_notify();
// More input from another host thread is expected within [wall_ns] (a
// client that was just answered): waits until then spin before they sleep,
// so that input needs no wake-up. Main thread.
void rtos_host_expect_input(int64_t wall_ns);
// Adds [fn], run on the main thread at every host poll (cheap when it has
// nothing to do). At most RTOS_HOST_MAX_HOOKS pollers.
void rtos_host_add_poller(void (*fn)());
// Adds [fn], run at every exit of the process (rtos_exit, exit, a fatal
// signal: there only async-signal-safe work). At most RTOS_HOST_MAX_HOOKS.
void rtos_host_at_exit(void (*fn)());
constexpr int RTOS_HOST_MAX_HOOKS = 4;

// --- exit ----------------------------------------------------------------------------------
// Ends the process with [status]: output pushed out, terminal restored.
[[noreturn]] void rtos_exit(int status);

// --- test interface ------------------------------------------------------------------------
// Feeds [len] bytes to the console line as if typed (no host needed).
void rtos_host_inject_input(const uint8_t *data, size_t len);
// Output sent on the line since the last call, when the line is captured.
void rtos_host_capture_output(bool on);
size_t rtos_host_take_output(uint8_t *dst, size_t max);
