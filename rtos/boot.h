// Start of the simulated board: the pre-boot tasks (which register command-
// line options), the command line, the flash file, the console line, then the
// application's entry on the RTOS main thread.
#pragma once

#include <cstddef>

typedef void (*rtos_pre_boot_task_t)();

// Runs the board; returns what [app_main] returns (the process's exit status).
// The platform's own options: --flash=PATH (the flash's backing file, default
// flash.bin in the working directory) and --no-pacing (idles not paced to the
// wall clock), and the simulated hardware's --hardware=FILE, --control=PATH,
// --trace=FILE, --trace-nets=LIST and --reset-cause=power-on|software; a
// refused one returns 2 before the board starts.
int rtos_boot(int argc, char **argv, const rtos_pre_boot_task_t *tasks, size_t task_count, int (*app_main)());
