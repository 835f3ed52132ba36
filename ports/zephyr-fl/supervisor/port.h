// The port contract on the simulated board: start-up, the saved word and the
// retained-memory file, resets, the time base and idling, and the hooks the
// supervisor calls at fixed points (most have nothing to do here).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtos/kernel.h"
#include "supervisor/shared/safe_mode.h"

// --- start-up, retained state and resets ----------------------------------------------------
// Hardware reset-cause bits read at entry (see hwinfo's RESET_ bits).
extern uint32_t fl_reset_cause;
// Options of the simulator's command line and the reset count they act on.
extern int32_t native_sim_port_resets;            // 2147483647: no limit
extern const char *native_sim_retained_memory;    // null: no file
extern uint32_t native_sim_reset_port_count;
// The 1 ms supervisor tick timer (set up by port_init, run while claimed).
extern k_timer tick_timer;

// Layout of the retained-memory file: 8 bytes, host byte order.
struct fl_retained_data_t {
    uint32_t saved_word;
    uint32_t port_reset_count;
};
static_assert(sizeof(fl_retained_data_t) == 8);

// Adds --port-resets and --retained-memory to the simulator's options; a
// pre-boot task of the simulator, called by nothing else.
void native_sim_register_cmdline_opts();
// First start-up step: restores the retained file, lowers the main thread to
// priority 14, sets up the tick timer. Always SAFE_MODE_NONE.
safe_mode_t port_init();
void port_set_saved_word(uint32_t value);
uint32_t port_get_saved_word();
// Writes the saved word (and reset count) to the retained file now. The
// supervisor calls it after start-up replaced a safe-mode marker taken from
// the saved word, so that ending the process then does not bring the same
// safe mode back. Nothing else is persisted before reset_cpu.
void port_commit_saved_word();
// Reads / writes the retained-memory file (no file given: nothing happens).
void fl_retained_restore();
void fl_retained_save();
// Full restart: writes the retained file and ends the process with status 1.
[[noreturn]] void reset_cpu();
// The port's share of the reset between runs; ends the process with status 0
// at the (N+1)-th call of the chain when --port-resets=N.
void reset_port();
// Stack health before a traceback: always true (no stack checking here).
bool stack_ok();

// Hooks with nothing to do on this board, called at their fixed points.
void board_init();
void reset_board();
void reset_port_early();
void port_gc_deinit();
void port_gc_collect();
void stack_init();
void assert_heap_ok();
void port_boot_info();
void init_rxtx_leds();
void toggle_rx_led();
void toggle_tx_led();
void perfetto_emit_ferrolite_tracks();
void perfetto_emit_outer_heap_stats();
// Fixed answers: no boot button, no status LED.
bool port_boot_button_pressed();
uint8_t get_status_brightness();

// --- time base -----------------------------------------------------------------------------
// Raw ticks (1/1024 s) since start after a 100 microsecond busy wait; with
// [subticks], also the 1/32768 s subticks within the raw tick (0 to 31).
uint64_t port_get_raw_ticks(uint8_t *subticks);
// Sets up the 1 ms tick timer (port_init does; a test runner without the
// board's start-up calls it before a program claims the tick).
void port_tick_init();
// Start / stop the tick timer (first expiry after 1 ms, then every 1 ms).
void port_enable_tick();
void port_disable_tick();
// Arms the idle deadline [ticks] raw ticks from now unless an earlier one is armed.
void port_interrupt_after_ticks(uint32_t ticks);
// Main thread: sleeps until woken or until the armed deadline; then disarms it.
void port_idle_until_interrupt();
// Wake the main thread (thread context / interrupt or timer context).
void port_wake_main_task();
void port_wake_main_task_from_isr();
// RTOS sleep of the calling thread.
void port_task_sleep_ms(uint32_t msecs);
